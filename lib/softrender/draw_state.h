// The draw state and screen facts the software renderer reads. The graphics front end and the
// screen back end own and define them.
#pragma once
#include <cstdint>

#include "softrender/pixel_format.h"
#include "tarvo.h"

// Rectangle every software draw is clipped to (right and bottom exclusive).
extern RectInt DrawArea;
// 0 none, 1 alpha, 2 add, 3 subtract, 4 multiply.
extern int DrawBlendMode;
// 0..255.
extern int DrawBlendParam;
// Blue, green, red, ignored; 0xFFFFFF in the low 24 bits means no tint.
extern uint8_t DrawBrightness[4];
// 1 when the packed-byte loops are used.
extern int UseMmxFlag;

// Screen facts for MakeScreenColor and GetScreenColorRGB.
int GetDisplayColorBits();                          // bits per pixel of the display mode
const uint8_t* GetScreenPaletteEntries();           // 256 x (red, green, blue, flags), 8-bit display
const PixelFormatInfo* GetScreenPixelFormatInfo();  // the display's format

inline uint32_t DrawBrightnessValue()
{
    return uint32_t(DrawBrightness[0]) | uint32_t(DrawBrightness[1]) << 8 | uint32_t(DrawBrightness[2]) << 16;
}
