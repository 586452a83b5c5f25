// The affine textured triangle and the quad drawn as two of them.
#pragma once
#include <cstdint>

#include "softrender/memimg.h"

// One corner: destination column and row, source column and row, all in whole pixels.
struct MemImgVertex {
    int32_t X, Y, U, V;
};

// Draws src mapped onto the triangle, or fills it with flatColor (destination format) without a source.
void DrawMemImgTriangle(MEMIMG* dst, const MEMIMG* src, const MemImgVertex vertices[3], int transFlag,
                        const MEMIMG* blendGraph, uint32_t flatColor);
