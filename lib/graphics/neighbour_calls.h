// Services of other subsystems that the graphics front end and the screen call. Those not yet
// built elsewhere have weak stand-ins in neighbour_calls.cpp (remove each when its owner lands).
#pragma once
#include <cstdint>

#include "file/file_access.h"
#include "image/image_loaders.h"


// Library core: window and message loop.
int WaitWhileInactive();
int ApplyWindowStyle();
int GetScreenLogShowFlag();
int DrawScreenLog();
int StartupScreenLog();

// Fonts.
int TerminateFonts();
int InitializeFonts();
int RecreateAllFonts();
