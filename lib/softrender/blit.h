// Fills, lines and blits of memory images under the draw state.
#pragma once
#include <cstdint>

#include "softrender/memimg.h"
#include "tarvo.h"

struct MemImgLine {
    int32_t X1, Y1, X2, Y2;
    uint32_t Color;  // raw pixel value of the target's format
    int32_t Spare;
};

void FillMemImgRectBlend(MEMIMG* image, const RectInt* rect, uint32_t color);
void FillMemImgBox(MEMIMG* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
void DrawMemImgLine(MEMIMG* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
void DrawMemImgLineList(MEMIMG* image, const MemImgLine* lines, int32_t count);

// Unscaled blit of the whole source with its top-left pixel at (x, y).
void DrawMemImg(MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y, int32_t transFlag, MEMIMG* blendGraph);
// Scaled blit into rect[4] = {x1, y1, x2, y2}; x2 < x1 mirrors left-right, y2 < y1 upside down.
void DrawMemImgStretch(MEMIMG* dst, MEMIMG* src, const int32_t* rect, int32_t transFlag, MEMIMG* blendGraph);
// Turned by angle (radians, clockwise on screen) and scaled about (cx, cy).
void DrawMemImgRotate(MEMIMG* dst, MEMIMG* src, int cx, int cy, float angle, float scale, int transFlag, int turnFlag,
                      MEMIMG* blendGraph);

// The textured-triangle renderer's quad draw, used for mirrored turned draws.
void DrawMemImgQuad(MEMIMG* dst, MEMIMG* src, const int corners[8], int transFlag, MEMIMG* blendGraph);
