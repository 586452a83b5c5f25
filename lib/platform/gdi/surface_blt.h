// BitBlt between the device contexts of the window layer (windows and DirectDraw surfaces) and
// memory DCs with a DIB section selected.
#pragma once
#include <cstdint>

#include "platform/window/window.h"

namespace plat {
int BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, uint32_t rop);
inline constexpr uint32_t D_BITBLT_SRCCOPY = 0x00CC0020;
}  // namespace plat
