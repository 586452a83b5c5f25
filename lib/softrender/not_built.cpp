// Weak default for the quad renderer until the textured-triangle renderer lands. The draw state and
// the screen facts are defined by the graphics front end and the screen back end.
#include "softrender/draw_state.h"
#include "softrender/memimg.h"

#define WEAK __attribute__((weak))

WEAK void DrawMemImgQuad(MEMIMG*, MEMIMG*, const int*, int, MEMIMG*) {}
