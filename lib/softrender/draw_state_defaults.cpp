// Weak defaults for the draw state and screen facts owned by the graphics front end and the screen
// back end: full-screen clip, no blending, no tint, packed-byte loops on, a 32-bit X8R8G8B8 display.
#include "softrender/draw_state.h"
#include "softrender/memimg.h"

#define WEAK __attribute__((weak))

WEAK RectInt DrawArea = {0, 0, 0, 0};
WEAK int DrawBlendMode = 0;
WEAK int DrawBlendParam = 255;
WEAK uint8_t DrawBrightness[4] = {255, 255, 255, 0};
WEAK int UseMmxFlag = 1;

WEAK int GetDisplayColorBits() { return 32; }
WEAK const uint8_t* GetScreenPaletteEntries() { return nullptr; }
WEAK const PixelFormatInfo* GetScreenPixelFormatInfo() { return GetMemImgPixelFormatInfo(1, 0, 0); }
WEAK void DrawMemImgQuad(MEMIMG*, MEMIMG*, const int*, int, MEMIMG*) {}
