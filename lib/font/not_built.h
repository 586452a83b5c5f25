// Fonts are not built yet: the graphics device starts, ends and restores them through these.
// Their stand-ins in not_built.cpp do nothing; whoever builds fonts deletes both files.
#pragma once

int InitializeFonts();
int TerminateFonts();
int RecreateAllFonts();
