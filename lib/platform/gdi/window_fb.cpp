// The window side of GDI presentation: DIB bits to and from a window's framebuffer, and BitBlt
// between window and surface device contexts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/pixels.h"
#include "platform/gdi/dib_view.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_dc.h"
#include "platform/window/window.h"

namespace plat {

namespace gdiwin {
namespace {

// Builds the source format from the DIB: bytes per pixel come from the bit count (16 bits give 2,
// 32 give 4), plus the view's channel masks and no alpha.
px::Format DibFormat(const DibView& d)
{
    px::Format f;
    f.bytes = d.bitCount / 8;
    f.r = d.r;
    f.g = d.g;
    f.b = d.b;
    f.a = 0;
    return f;
}

// Stored row size is the bits per row rounded up to 32. A 3-pixel 16-bit row is 48 bits, padded to
// 64, so 8 bytes.
int RowBytes(const DibView& d) { return ((d.width * d.bitCount + 31) / 32) * 4; }

// Maps a row counted from the top to its stored row. In a bottom-up DIB of height 10, row 0 from
// the top is stored row 9.
const uint8_t* DibRow(const DibView& d, int rowFromTop)
{
    int r = d.topDown ? rowFromTop : d.height - 1 - rowFromTop;
    return d.bits + size_t(r) * RowBytes(d);
}

// A target of drawing: a window's framebuffer, or a surface's pixels.
struct Canvas {
    HWND hwnd = nullptr;
    DirectDrawSurface* surface = nullptr;
    WindowFramebuffer fb{};
    uint8_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
    px::Format format;
    PALETTEENTRY colours[256] = {};
    // The registry is asked first: a surface DC opens its surface's pixels, and a registered DC
    // with no surface is refused. Otherwise a memory DC opens its selected bitmap. Anything else
    // must map to a window whose framebuffer can be locked, and it stays locked until Close.
    bool Open(HDC dc)
    {
        if (gdidc::Target* t = gdidc::Lookup(dc)) {
            if (!t->surface) return false;
            surface = t->surface;
            pixels = surface->Bits();
            width = surface->Width();
            height = surface->Height();
            pitch = surface->Pitch();
            format = px::FromDD(surface->Format(), surface->PaletteEntries());
            return true;
        }
        if (dc && dc->memory) return OpenBitmap(dc->Selected);
        hwnd = WindowFromDC(dc);
        if (!hwnd || !LockWindowFramebuffer(hwnd, &fb)) return false;
        pixels = reinterpret_cast<uint8_t*>(fb.pixels);
        width = fb.width;
        height = fb.height;
        pitch = fb.pitch;
        format = px::Xrgb8888();
        return true;
    }
    // A memory DC draws into its selected DIB section (8 bits and more; the stock bitmap is none).
    bool OpenBitmap(GdiObject* selected)
    {
        if (!selected || selected->Kind != kBitmapKind) return false;
        auto* b = static_cast<BitmapObject*>(selected);
        if (b->Stock || !b->Bits || b->BitCount < 8) return false;
        pixels = b->Bits;
        width = b->Width;
        height = b->Height;
        pitch = b->Stride;
        format.bytes = b->BitCount / 8;
        format.a = 0;
        if (b->BitCount == 8) {
            // The palette is copied into the canvas's own table and format.palette points at it,
            // so the format is only usable while this Canvas lives.
            for (int i = 0; i < b->PaletteCount; ++i)
                colours[i] = PALETTEENTRY{b->Palette[i].rgbRed, b->Palette[i].rgbGreen, b->Palette[i].rgbBlue, 0};
            format.r = format.g = format.b = 0;
            format.palette = colours;
        } else {
            format.r = b->R.Mask;
            format.g = b->G.Mask;
            format.b = b->B.Mask;
        }
        return true;
    }
    // Only a window framebuffer is unlocked here. A non-null rect is passed as the single area to
    // show.
    void Close(const RECT* shown)
    {
        if (hwnd) UnlockWindowFramebuffer(hwnd, shown, shown ? 1 : 0);
    }
};

}  // namespace

int DrawDib(HDC dc, const DibView& dib, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh)
{
    Canvas c;
    if (!c.Open(dc)) return 0;
    px::Format sf = DibFormat(dib);
    // The destination rectangle clipped to the canvas. When it is empty, nothing is drawn or
    // shown.
    RECT shown{std::max(dx, 0), std::max(dy, 0), std::min(dx + dw, c.width), std::min(dy + dh, c.height)};
    int lines = 0;
    if (shown.left < shown.right && shown.top < shown.bottom) {
        const int sb = sf.bytes, db = c.format.bytes;
        for (int y = shown.top; y < shown.bottom; ++y) {
            // Nearest source row, computed in 64 bits so the offset times sh cannot overflow. With
            // dh 200, sh 100 and y - dy 3 it is sy + 1. Rows that fall outside the DIB are
            // skipped.
            int srow = sy + int(int64_t(y - dy) * sh / dh);
            if (srow < 0 || srow >= dib.height) continue;
            const uint8_t* src = DibRow(dib, srow);
            uint8_t* dst = c.pixels + size_t(y) * c.pitch;
            // Unscaled rows convert in one run. A start left of the DIB moves the run right: sx -3
            // with x0 = dx gives s0 -3, so x0 advances by 3 and s0 becomes 0. The run's end is
            // then cut at the DIB's right edge.
            if (dw == sw) {
                int x0 = shown.left, x1 = shown.right;
                int s0 = sx + (x0 - dx);
                if (s0 < 0) x0 -= s0, s0 = 0;
                if (s0 + (x1 - x0) > dib.width) x1 = x0 + (dib.width - s0);
                if (x1 > x0)
                    px::ConvertRect(dst + size_t(x0) * db, 0, c.format, src + size_t(s0) * sb, 0, sf, x1 - x0, 1);
            } else {
                // Scaled rows pick the nearest source column for each pixel and convert that pixel
                // on its own through RGB.
                for (int x = shown.left; x < shown.right; ++x) {
                    int scol = sx + int(int64_t(x - dx) * sw / dw);
                    if (scol < 0 || scol >= dib.width) continue;
                    px::Write(dst + size_t(x) * db, db,
                              px::FromRgb(px::ToRgb(px::Read(src + size_t(scol) * sb, sb), sf), c.format));
                }
            }
            ++lines;
        }
    }
    bool any = shown.left < shown.right && shown.top < shown.bottom;
    // A primary surface is handed the changed area.
    if (c.surface && c.surface->IsPrimary() && any) c.surface->ShowRect(shown);
    c.Close(any ? &shown : nullptr);
    // Returns the full destination height whenever any part fell inside the canvas, however many
    // rows were skipped.
    return any ? dh : 0;
}

int ReadDib(HDC dc, const DibView& dib, int startRow, int rows)
{
    Canvas c;
    if (!c.Open(dc)) return 0;
    px::Format df = DibFormat(dib);
    // Window row y is converted into the DIB's row y counted from the top, as wide as both allow.
    // Rows below the canvas leave the DIB row as it was.
    for (int i = 0; i < rows; ++i) {
        int y = startRow + i;
        uint8_t* dst = const_cast<uint8_t*>(DibRow(dib, y));
        int w = std::min(dib.width, c.width);
        if (y < c.height && w > 0) {
            px::ConvertRect(dst, 0, df, c.pixels + size_t(y) * c.pitch, 0, c.format, w, 1);
        }
    }
    c.Close(nullptr);
    // Every requested row is counted, including rows that were not read.
    return rows;
}

}  // namespace gdiwin

int BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, uint32_t rop)
{
    // Only SRCCOPY with a positive width and height is accepted; anything else returns 0.
    if (rop != 0x00CC0020u || width <= 0 || height <= 0) return 0;
    gdiwin::Canvas s, d;
    if (!s.Open(src)) return 0;
    // Copy out first: source and destination may be one window.
    std::vector<uint8_t> copy(size_t(width) * height * s.format.bytes, 0);
    // Each row of the copy is width pixels in the source format. Parts of the rectangle outside
    // the source stay zero in their place: with xSrc -2, the first 2 pixels of every row stay
    // zero.
    for (int r = 0; r < height; ++r) {
        int sy = ySrc + r;
        if (sy < 0 || sy >= s.height) continue;
        int x0 = std::max(xSrc, 0), x1 = std::min(xSrc + width, s.width);
        if (x1 > x0)
            std::memcpy(copy.data() + (size_t(r) * width + (x0 - xSrc)) * s.format.bytes,
                        s.pixels + size_t(sy) * s.pitch + size_t(x0) * s.format.bytes,
                        size_t(x1 - x0) * s.format.bytes);
    }
    px::Format sf = s.format;
    // The source is closed before the destination is opened, so one window's framebuffer is never
    // locked twice at once.
    s.Close(nullptr);
    if (!d.Open(dst)) return 0;
    RECT shown{std::max(x, 0), std::max(y, 0), std::min(x + width, d.width), std::min(y + height, d.height)};
    bool any = shown.left < shown.right && shown.top < shown.bottom;
    // Copies only the clipped part. The read offset into the copy is how far the rectangle was cut
    // at the top and left, and the copy's pitch is width times the source pixel size.
    if (any)
        px::ConvertRect(d.pixels + size_t(shown.top) * d.pitch + size_t(shown.left) * d.format.bytes, d.pitch, d.format,
                        copy.data() + (size_t(shown.top - y) * width + (shown.left - x)) * sf.bytes, width * sf.bytes,
                        sf, shown.right - shown.left, shown.bottom - shown.top);
    if (d.surface && d.surface->IsPrimary() && any) d.surface->ShowRect(shown);
    d.Close(any ? &shown : nullptr);
    // Returns 1 once the destination has opened, even when nothing fell inside it.
    return 1;
}

}  // namespace plat
