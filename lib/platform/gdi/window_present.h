// Presentation through GDI: DIB bits drawn into a window's device context (SetDIBitsToDevice,
// StretchDIBits), the window read back into DIB bits (GetDIBits), BitBlt between window and
// surface device contexts, and the device caps the screen code reads. SetDIBitsToDevice and
// StretchDIBits (gdi.h) come here for any DC that is not a memory DC.
#pragma once
#include <cstdint>

#include "platform/gdi/dib_view.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"

namespace plat {

inline constexpr int D_VREFRESH = 116;

// Reads lineCount rows of the window's client area from startScan into DIB bits of the given format.
int GetDIBits(HDC dc, uint32_t startScan, uint32_t lineCount, void* bits, const BITMAPINFO* info, uint32_t usage);
// SRCCOPY between window, surface and memory device contexts (a memory DC's selected DIB section
// of 8 bits or more), converting between their formats; onto an 8-bit surface through its palette.
int BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, uint32_t rop);
inline int GdiFlush() { return 1; }

bool DibViewFromInfo(const BITMAPINFO* info, const void* bits, DibView* out);

namespace gdiwin {
// Top-down or bottom-up DIB bits of 16 or 32 bits (BI_RGB or BI_BITFIELDS) into a window or
// surface DC. ySrc counts from the bottom of the DIB, as GDI counts it for any DIB.
int SetDIBitsToWindow(HDC dc, int xDest, int yDest, uint32_t width, uint32_t height, int xSrc, int ySrc,
                      uint32_t startScan, uint32_t lineCount, const void* bits, const BITMAPINFO* info);
int StretchDIBitsToWindow(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                          int srcHeight, const void* bits, const BITMAPINFO* info, uint32_t rop);
// Nearest-scaled copy of (sx, sy, sw, sh) of the DIB (rows counted from the top) to (dx, dy, dw, dh).
int DrawDib(HDC dc, const DibView& dib, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh);
int ReadDib(HDC dc, const DibView& dib, int startRow, int rows);
}  // namespace gdiwin

}  // namespace plat
