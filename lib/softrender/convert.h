// Moving a rectangle of pixels from one pixel format into another.
#pragma once
#include <cstdint>

#include "softrender/pixel_format.h"
#include "tarvo.h"

// Converts srcRect of the source into the destination at (destX, destY). Source and destination may
// be the same memory (an exact alias: same pixels, pitch and position). Returns 0, the highest index
// copied for an 8-bit to 8-bit copy, or -1 (empty rectangle, colour into an 8-bit destination).
int ConvertPixelRect(void* destPixels, int destPitch, const PixelFormatInfo* destFormat, const void* srcPixels,
                     int srcPitch, const PixelFormatInfo* srcFormat, const void* alphaPixels, int alphaPitch,
                     const PixelFormatInfo* alphaFormat, int destX, int destY, const RectInt* srcRect, int mirror,
                     int keyToAlpha, uint32_t colorKey, int ditherMode, int zeroColor, int alphaFromRed,
                     int transparentCopy);

// ORs value into the none-mask bits of every pixel of the rectangle.
int FillNoneMaskBitsRect(RectInt* rect, void* pixels, int pitch, const PixelFormatInfo* format, uint32_t value);
