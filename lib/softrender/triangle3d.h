// The perspective-correct 3D triangle with depth, flat or Gouraud shading and the five blend modes.
#pragma once
#include <cstdint>

#include "softrender/memimg.h"

// One vertex: screen position, depth 0 (near) to 1 (far), 1/w, colour 0xAARRGGBB, texture coordinates 0..1.
struct MemImgVertex3D {
    float X, Y, Z, Rhw;
    uint32_t Color;
    float U, V;
};

// zbuf: 16-bit depth entries of the destination's size, or null. tex null draws with a white texture.
void DrawMemImgTriangle3D(MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex, const MemImgVertex3D vertices[3], int transFlag,
                          const MEMIMG* blendGraph, int zWrite, int zWriteClipped, int gouraud, int clip);
