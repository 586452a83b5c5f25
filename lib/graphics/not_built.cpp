// Stand-ins for the on-screen log: it is never shown until it is built, so these keep the
// start-up, shut-down and presentation calls in place and do nothing.
#include "graphics/graphics.h"

int StartupScreenLog() { return 0; }
int EndScreenLog() { return 0; }
int GetScreenLogShowFlag() { return 0; }
int DrawScreenLog() { return 0; }
