// Presentation through GDI: DIB bits drawn into a window's device context (SetDIBitsToDevice,
// StretchDIBits), the window read back into DIB bits (GetDIBits), BitBlt between window and
// surface device contexts, and the device caps the screen code reads.
//
// The window layer's device context type is named DeviceContext directly here: this header is
// included beside the DIB-section header, whose own HDC is another type.
#pragma once
#include <cstdint>

#include "platform/gdi/gdi.h"

namespace plat {

struct DeviceContext;  // a window's, the screen's, or a surface's device context

// The window layer's calls (the same functions as in platform/window/window.h).
DeviceContext* GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, DeviceContext* dc);
int GetDeviceCaps(DeviceContext* dc, int index);
int GetSystemMetrics(int index);

inline constexpr int D_VREFRESH = 116;

// Top-down or bottom-up DIB bits of 16 or 32 bits (BI_RGB or BI_BITFIELDS) into the window.
// ySrc of StretchDIBits counts from the bottom of the DIB, as GDI counts it for any DIB.
int SetDIBitsToDevice(DeviceContext* dc, int xDest, int yDest, uint32_t width, uint32_t height, int xSrc, int ySrc,
                      uint32_t startScan, uint32_t lineCount, const void* bits, const BITMAPINFO* info,
                      uint32_t usage);
int StretchDIBits(DeviceContext* dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, uint32_t usage,
                  uint32_t rop);
// Reads lineCount rows of the window's client area from startScan into DIB bits of the given format.
int GetDIBits(DeviceContext* dc, uint32_t startScan, uint32_t lineCount, void* bits, const BITMAPINFO* info,
              uint32_t usage);
// SRCCOPY between window and surface device contexts, converting between their formats.
int BitBlt(DeviceContext* dst, int x, int y, int width, int height, DeviceContext* src, int xSrc, int ySrc,
           uint32_t rop);
inline int GdiFlush() { return 1; }

// A description of DIB bits that the window side reads without the DIB-section header.
struct DibView {
    const uint8_t* bits;
    int width, height;  // height positive
    bool topDown;
    int bitCount;  // 16 or 32
    uint32_t r, g, b;
};
bool DibViewFromInfo(const BITMAPINFO* info, const void* bits, DibView* out);

namespace gdiwin {
// Nearest-scaled copy of (sx, sy, sw, sh) of the DIB (rows counted from the top) to (dx, dy, dw, dh).
int DrawDib(DeviceContext* dc, const DibView& dib, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh);
int ReadDib(DeviceContext* dc, const DibView& dib, int startRow, int rows);
}  // namespace gdiwin

}  // namespace plat
