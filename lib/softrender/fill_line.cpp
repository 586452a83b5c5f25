// Filled rectangles and one-pixel lines of one colour under the draw state.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/helpers.h"
#include "softrender/blit.h"
#include "softrender/blit_core.h"

using namespace softrender_detail;

namespace {

// The colour tinted by the draw brightness, in the fills' own shift form.
uint32_t PrepareColor(int kind, uint32_t color)
{
    // An untinted draw state returns the colour as given; otherwise each channel is scaled by its
    // brightness byte and shifted right by 8.
    if (!BrightnessOn()) return color;
    const uint32_t bb = DrawBrightness[0], bg = DrawBrightness[1], br = DrawBrightness[2];
    if (kind == MEMIMG_KIND_RGB565) {
        // Worked example: a 5:6:5 red field of 31 with a red brightness of 128 gives 31 * 128 >> 8
        // = 15.
        uint32_t r = ((color >> 11) & 0x1F) * br >> 8, g = ((color & 0x7E0) >> 5) * bg >> 8,
                 b = (color & 0x1F) * bb >> 8;
        return r << 11 | g << 5 | b;
    }
    uint32_t r = ((color >> 16) & 0xFF) * br >> 8, g = ((color >> 8) & 0xFF) * bg >> 8, b = (color & 0xFF) * bb >> 8;
    // Only red, green and blue are tinted; the top byte of a 32-bit colour passes through
    // unchanged.
    return (color & 0xFF000000u) | r << 16 | g << 8 | b;
}

// One colour on one pixel; the rule is chosen once per call.
struct PixelRule {
    int Kind;
    // Mode 4 (multiply) never reads P or Amount, so p does not change its result.
    int Mode;  // 0..4, mode 1 at p = 255 already turned into 0
    uint32_t S;
    // The tinted colour with each channel scaled by the blend parameter through BlendMulTable, so
    // p sets how much is added or subtracted.
    uint32_t Amount;  // modes 2 and 3
    int P;
    // Points at the middle of row p of the signed table, so the 16-bit alpha case can index it by
    // a signed difference between source and destination fields.
    const int32_t* SmulP;

    void Apply(uint8_t* dp) const
    {
        if (Kind == MEMIMG_KIND_RGB565) {
            uint32_t d = Load16(dp);
            switch (Mode) {
                case 0:
                    Store16(dp, S);
                    break;
                case 1: {
                    auto f = [&](int shift, uint32_t max) {
                        int32_t sv = int32_t((S >> shift) & max), dv = int32_t((d >> shift) & max);
                        // Each 5:6:5 field becomes the destination field plus the table entry for
                        // (source - destination), shifted back into place.
                        return uint32_t(dv + SmulP[sv - dv]) << shift;
                    };
                    Store16(dp, f(11, 31) | f(5, 63) | f(0, 31));
                    break;
                }
                case 2:
                    // Add and subtract use Amount, not S, so the blend parameter scales the colour
                    // before it meets the destination.
                    Store16(dp, CarryAdd0(Amount, d, true));
                    break;
                case 3:
                    Store16(dp, BorrowSub0(Amount, d));
                    break;
                default: {
                    // Multiply divides by the field's range: a source red of 16 over a destination
                    // red of 31 gives 16 * 31 >> 5 = 15.
                    uint32_t r = (((S >> 11) & 31) * ((d >> 11) & 31)) >> 5;
                    uint32_t g = (((S >> 5) & 63) * ((d >> 5) & 63)) >> 6;
                    uint32_t b = ((S & 31) * (d & 31)) >> 5;
                    Store16(dp, r << 11 | g << 5 | b);
                    break;
                }
            }
        } else {
            uint32_t d = Load32(dp);
            switch (Mode) {
                case 0:
                    Store32(dp, S);
                    break;
                case 1: {
                    auto f = [&](int shift) {
                        // Each 8-bit channel is mixed by WMix with P as the weight; the
                        // destination's top byte is kept in the store below.
                        return WMix((S >> shift) & 0xFF, (d >> shift) & 0xFF, uint32_t(P), 8) << shift;
                    };
                    Store32(dp, (d & 0xFF000000u) | f(16) | f(8) | f(0));
                    break;
                }
                case 2:
                    Store32(dp, CarryAdd1(Amount, d, true));
                    break;
                case 3:
                    Store32(dp, BorrowSub1(Amount, d));
                    break;
                default: {
                    auto f = [&](int shift) { return ((((S >> shift) & 0xFF) * ((d >> shift) & 0xFF)) >> 8) << shift; };
                    Store32(dp, (d & 0xFF000000u) | f(16) | f(8) | f(0));
                    break;
                }
            }
        }
    }
};

// Chooses the rule from the draw state; false when nothing is to be drawn.
bool MakeRule(int kind, uint32_t color, PixelRule* rule)
{
    const unsigned mode = unsigned(DrawBlendMode);
    // Modes above 4 draw nothing; a negative mode becomes a large unsigned value and is refused
    // too.
    if (mode > 4) return false;
    // Only the low byte counts, so a parameter of 256 acts as 0.
    const int p = DrawBlendParam & 0xFF;
    rule->Kind = kind;
    rule->Mode = int(mode);
    rule->P = p;
    rule->SmulP = &BlendMulTableSigned[p][255];
    // Alpha at full opacity becomes a plain store, which lets FillMemImgRectBlend take its
    // row-copy path.
    if (mode == 1 && p == 255) rule->Mode = 0;
    // Alpha, add and subtract at p = 0 leave every pixel as it is, so the caller skips the draw;
    // multiply still draws.
    if (mode >= 1 && mode <= 3 && p == 0) return false;
    rule->S = PrepareColor(kind, color);
    // Amount indexes the table by each field of the tinted colour: 5, 6 and 5 bits for kind 0, 8
    // bits per channel for kind 1.
    const int32_t* mul = BlendMulTable[p];
    if (kind == MEMIMG_KIND_RGB565)
        rule->Amount = uint32_t(mul[(rule->S >> 11) & 31]) << 11 | uint32_t(mul[(rule->S >> 5) & 63]) << 5 |
                       uint32_t(mul[rule->S & 31]);
    else
        rule->Amount = uint32_t(mul[(rule->S >> 16) & 0xFF]) << 16 | uint32_t(mul[(rule->S >> 8) & 0xFF]) << 8 |
                       uint32_t(mul[rule->S & 0xFF]);
    return true;
}

}  // namespace

void FillMemImgRectBlend(MEMIMG* image, const RectInt* rect, uint32_t color)
{
    // Paletted images and images with alpha are left untouched.
    if (image->UsePalette == 1 || image->UseAlpha == 1) return;
    RectInt r = rect ? *rect : RectInt{0, 0, image->Width, image->Height};
    // Reversed corners are swapped, so left 10 and right 2 become left 2 and right 10.
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
    // The rectangle is clipped to DrawArea only, not to the image, so DrawArea must lie inside the
    // image.
    ClipToArea(&r, DrawArea);
    if (r.right <= r.left || r.bottom <= r.top) return;
    const int kind = image->Kind;
    if (kind != MEMIMG_KIND_RGB565 && kind != MEMIMG_KIND_XRGB8888) return;
    PixelRule rule;
    if (!MakeRule(kind, color, &rule)) return;
    const int pb = kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    const int w = r.right - r.left;
    if (rule.Mode == 0) {
        // The first row pixel by pixel (kind 0 two pixels per 32-bit store), the others copied from it.
        uint8_t* first = image->Pixels + intptr_t(r.top) * image->Pitch + intptr_t(r.left) * pb;
        if (kind == MEMIMG_KIND_RGB565) {
            // Two 5:6:5 pixels go into one 32-bit store; with w = 5, stores at x = 0 and 2 cover
            // four pixels and x = 4 is written alone.
            const uint32_t pair = (rule.S & 0xFFFF) | (rule.S & 0xFFFF) << 16;
            int x = 0;
            for (; x + 1 < w; x += 2) Store32(first + 2 * x, pair);
            if (x < w) Store16(first + 2 * x, rule.S);
        } else {
            for (int x = 0; x < w; ++x) Store32(first + 4 * x, rule.S);
        }
        // Every later row is a byte copy of the finished first row.
        for (int y = r.top + 1; y < r.bottom; ++y)
            std::memcpy(image->Pixels + intptr_t(y) * image->Pitch + intptr_t(r.left) * pb, first, size_t(w) * pb);
        return;
    }
    // Blending reads each destination pixel, so every pixel goes through the chosen rule.
    for (int y = r.top; y < r.bottom; ++y) {
        uint8_t* row = image->Pixels + intptr_t(y) * image->Pitch + intptr_t(r.left) * pb;
        for (int x = 0; x < w; ++x) rule.Apply(row + intptr_t(x) * pb);
    }
}

void FillMemImgBox(MEMIMG* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    // x2 and y2 become the exclusive right and bottom, so (0, 0, 4, 4) fills 4 by 4 pixels.
    const RectInt r = {x1, y1, x2, y2};
    FillMemImgRectBlend(image, &r, color);
}

void DrawMemImgLine(MEMIMG* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    const RectInt a = DrawArea;
    // Only a line whose bounding box misses DrawArea is dropped here; a line passing outside a
    // corner is clipped below.
    if (std::max(x1, x2) < a.left || std::max(y1, y2) < a.top || std::min(x1, x2) >= a.right ||
        std::min(y1, y2) >= a.bottom)
        return;
    // kx is x per unit y and ky is y per unit x, with intercepts x0 and y0; a slope is 0 when its
    // axis has no extent.
    const double kx = y1 == y2 ? 0.0 : (double(x2) - x1) / (double(y2) - y1);
    const double ky = x1 == x2 ? 0.0 : (double(y2) - y1) / (double(x2) - x1);
    const double x0 = x1 - y1 * kx, y0 = y1 - x1 * ky;
    auto T = [](double v) { return TruncateDoubleToInt(v); };
    // The start is moved onto the first or last column inside the area, the end one column beyond
    // it, because the loop stops before the end point.
    if (x1 < a.left) {
        x1 = a.left;
        y1 = T(y0 + ky * a.left);
    } else if (x1 >= a.right) {
        x1 = a.right - 1;
        y1 = T(y0 + ky * (a.right - 1));
    }
    if (x2 < a.left) {
        x2 = a.left - 1;
        y2 = T(y0 + ky * (a.left - 1));
    } else if (x2 >= a.right) {
        x2 = a.right;
        y2 = T(y0 + ky * a.right);
    }
    if (y1 < a.top) {
        y1 = a.top;
        x1 = T(x0 + kx * a.top);
    } else if (y1 >= a.bottom) {
        y1 = a.bottom - 1;
        x1 = T(x0 + kx * (a.bottom - 1));
    }
    if (y2 < a.top) {
        y2 = a.top - 1;
        x2 = T(x0 + kx * (a.top - 1));
    } else if (y2 >= a.bottom) {
        y2 = a.bottom;
        x2 = T(x0 + kx * a.bottom);
    }
    // Truncation can leave a point off the area, so the start is forced inside and the end to at
    // most one pixel outside.
    auto clamp = [](int32_t& v, int lo, int hi) { v = v < lo ? lo : v > hi ? hi : v; };
    clamp(x1, a.left, a.right - 1);
    clamp(x2, a.left - 1, a.right);
    clamp(y1, a.top, a.bottom - 1);
    clamp(y2, a.top - 1, a.bottom);
    const int dx = x2 - x1, dy = y2 - y1;
    // A line that clips down to a single point draws nothing.
    if (dx == 0 && dy == 0) return;
    const int kind = image->Kind;
    if ((kind != MEMIMG_KIND_RGB565 && kind != MEMIMG_KIND_XRGB8888) || image->UsePalette == 1) return;
    PixelRule rule;
    if (!MakeRule(kind, color, &rule)) return;
    const int pb = image->FormatInfo->PixelByte;
    const int adx = std::abs(dx), ady = std::abs(dy);
    // Bresenham stepping: the major axis moves every pixel and the minor axis when err reaches
    // major; dx 4, dy 2 draws (0,0), (1,0), (2,1), (3,1).
    const bool xMajor = adx >= ady;
    const int major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int x = x1, y = y1, err = 0;
    // major pixels are drawn, so the end point itself is never drawn.
    for (int i = 0; i < major; ++i) {
        rule.Apply(image->Pixels + intptr_t(y) * image->Pitch + intptr_t(x) * pb);
        if (xMajor)
            x += sx;
        else
            y += sy;
        err += minor;
        if (err >= major) {
            if (xMajor)
                y += sy;
            else
                x += sx;
            err -= major;
        }
    }
}

void DrawMemImgLineList(MEMIMG* image, const MemImgLine* lines, int32_t count)
{
    // Each line is clipped and drawn on its own; a count of 0 or less draws none.
    for (int32_t i = 0; i < count; ++i)
        DrawMemImgLine(image, lines[i].X1, lines[i].Y1, lines[i].X2, lines[i].Y2, lines[i].Color);
}
