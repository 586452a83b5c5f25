// Stand-in until textured triangles are built: free-corner quads draw nothing.
#include "softrender/blit.h"

void DrawMemImgQuad(MEMIMG*, MEMIMG*, const int*, int, MEMIMG*) {}
