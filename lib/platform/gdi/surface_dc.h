// Device contexts of DirectDraw surfaces and of our memory bitmaps. They have no window, so the
// window layer never sees them as its own; this registry says what they stand for.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace plat {
class DirectDrawSurface;

namespace gdidc {

// A bitmap made by CreateCompatibleBitmap: 32-bit X8R8G8B8 pixels.
struct MemoryBitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

struct Target {
    DirectDrawSurface* surface = nullptr;  // a surface's DC
    MemoryBitmap* bitmap = nullptr;        // a memory DC's selected bitmap
    bool memoryDC = false;
};

HDC MakeSurfaceDC(DirectDrawSurface* surface);
HDC MakeMemoryDC();
// Null when the DC is not one of ours (a window or screen DC).
Target* Lookup(HDC dc);
void Free(HDC dc);

}  // namespace gdidc
}  // namespace plat
