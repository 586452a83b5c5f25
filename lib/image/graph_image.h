// The decoded image as the loaders deliver it: format, size, pitch and a pixel block.
#pragma once
#include <cstdint>

#include "softrender/pixel_format.h"

// Owns its pixel block (library allocator); copying the record copies the pointer, and
// exactly one holder calls FreeGraphImage. Rows run top to bottom, pitch bytes apart.
struct GraphImage {
    PixelFormatInfo Format;
    int Width;
    int Height;
    int Pitch;
    uint8_t* Pixels;  // Pitch x Height bytes, or NULL
};

int AllocGraphImageARGB32(int width, int height, GraphImage* image);
int AllocGraphImageRGB24(int width, int height, GraphImage* image);
// Frees the pixel block and zeroes the whole record.
int FreeGraphImage(GraphImage* image);
int FreeLoadedGraphImage(GraphImage* image);
int FillGraphImage(GraphImage* image, int red, int green, int blue, int alpha);
// x and y must lie inside the image.
int SetGraphImagePixel(GraphImage* image, int x, int y, int red, int green, int blue, int alpha);
int GetGraphImagePixel(const GraphImage* image, int x, int y, int* red, int* green, int* blue, int* alpha);
// 0xAARRGGBB with each channel's top bit at bit 23/15/7 (31 for alpha, 0 without alpha).
// A paletted image gives the colour of the palette entry with alpha 0.
uint32_t GetGraphImagePixelColor(const GraphImage* image, int x, int y);
