// Weak stand-ins for services whose owners have not landed yet. Each owner implements the function
// with the identical signature in its own folder and deletes the stand-in here.
#include "graphics/neighbour_calls.h"

#define WEAK __attribute__((weak))

WEAK int GetScreenLogShowFlag() { return 0; }
WEAK int DrawScreenLog() { return 0; }
