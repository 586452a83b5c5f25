// Stand-ins until fonts are built: there is no font to make, end or restore.
#include "font/not_built.h"

int InitializeFonts() { return 0; }
int TerminateFonts() { return 0; }
int RecreateAllFonts() { return 0; }
