// The DIB-header side of window presentation: reads BITMAPINFO and hands a plain description on.
#include "platform/gdi/window_present.h"

namespace plat {

// Accepts only 16- and 32-bit DIBs with a width of 1 to 32768 and a non-zero height of at most
// 32768 either way. A negative height means top-down, and the stored height is its magnitude.
bool DibViewFromInfo(const BITMAPINFO* info, const void* bits, DibView* out)
{
    if (!info || !bits || !out) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biWidth <= 0 || h.biHeight == 0 || (h.biBitCount != 16 && h.biBitCount != 32)) return false;
    if (h.biWidth > 1 << 15 || h.biHeight > 1 << 15 || h.biHeight < -(1 << 15)) return false;
    out->bits = static_cast<const uint8_t*>(bits);
    out->width = h.biWidth;
    out->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    out->topDown = h.biHeight < 0;
    out->bitCount = h.biBitCount;
    if (h.biCompression == D_BI_BITFIELDS) {
        // BI_BITFIELDS masks are read from the first three colour entries (red, green, blue) as
        // 32-bit words, with the blue byte lowest.
        auto mask = [&](int i) {
            const RGBQUAD& q = info->bmiColors[i];
            return uint32_t(q.rgbBlue) | uint32_t(q.rgbGreen) << 8 | uint32_t(q.rgbRed) << 16 |
                   uint32_t(q.rgbReserved) << 24;
        };
        out->r = mask(0);
        out->g = mask(1);
        out->b = mask(2);
    } else if (h.biCompression == D_BI_RGB) {
        // BI_RGB uses fixed layouts: 5:5:5 for 16 bits, and 8:8:8 in the low three bytes for 32
        // bits. Any other compression is refused.
        if (h.biBitCount == 16) {
            out->r = 0x7c00, out->g = 0x3e0, out->b = 0x1f;
        } else {
            out->r = 0xff0000, out->g = 0xff00, out->b = 0xff;
        }
    } else {
        return false;
    }
    return true;
}

int gdiwin::SetDIBitsToWindow(HDC dc, int xDest, int yDest, uint32_t width, uint32_t height, int xSrc, int ySrc,
                              uint32_t startScan, uint32_t lineCount, const void* bits, const BITMAPINFO* info)
{
    DibView dib;
    if (!dc || !DibViewFromInfo(info, bits, &dib)) return 0;
    // A nonzero startScan returns 0; lineCount is not read for anything else.
    if (startScan != 0 || int64_t(lineCount) < dib.height) {
        // Only whole-DIB band copies are used by the library.
        if (startScan != 0) return 0;
    }
    // ySrc counts from the DIB's lower-left origin.
    int top = dib.height - ySrc - int(height);
    // Turns the bottom-based ySrc into a row counted from the top. A 480-row DIB with ySrc 0 and
    // height 100 gives top 380, its bottom 100 rows. Source and destination are the same size, so
    // nothing is scaled.
    return gdiwin::DrawDib(dc, dib, xDest, yDest, int(width), int(height), xSrc, top, int(width), int(height));
}

int gdiwin::StretchDIBitsToWindow(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, uint32_t rop)
{
    DibView dib;
    if (!dc || rop != D_SRCCOPY || !DibViewFromInfo(info, bits, &dib)) return 0;
    // Non-positive sizes are refused, so no mirroring happens on this path.
    if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
    // Same bottom-to-top conversion as SetDIBitsToWindow, using the source height.
    int top = dib.height - ySrc - srcHeight;
    return gdiwin::DrawDib(dc, dib, xDest, yDest, destWidth, destHeight, xSrc, top, srcWidth, srcHeight);
}

int GetDIBits(HDC dc, uint32_t startScan, uint32_t lineCount, void* bits, const BITMAPINFO* info, uint32_t)
{
    DibView dib;
    if (!dc || !DibViewFromInfo(info, bits, &dib)) return 0;
    // The sum is checked in 64 bits so a large startScan plus lineCount cannot wrap. startScan
    // then serves as both the window row and the DIB row counted from the top.
    if (int64_t(startScan) + lineCount > dib.height) return 0;
    return gdiwin::ReadDib(dc, dib, int(startScan), int(lineCount));
}

}  // namespace plat
