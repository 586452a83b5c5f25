/*
 * Per-pixel model of the MEMIMG drawing routines, written as plain loops over destination pixels.
 * ReadSrc decodes one texel into colour, alpha and a keyed flag. Pixel sorts it into skip,
 * unweighted or alpha-weighted and calls Operation, which blends by State.Mode: 0 is a copy or
 * weighted mix, 1 a blend by P, 2 a saturating add, 3 a saturating subtract and 4 a multiply;
 * WriteDst then stores the result. The draw, stretch, rotate and triangle routines mainly differ
 * in which destination pixels they visit and which texel each one reads. Kind 0 is 16-bit 565;
 * kind 1 is 32-bit with 8-bit channels and a fourth byte that colour stores keep.
 */
#include "reference_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/helpers.h"

namespace ref {

namespace {

// Bit position and width of the red, green and blue fields: entry 0 is 565 for kind 0, and entry 1
// is 8-8-8 for kind 1.
struct Layout {
    int Shift[3];  // red, green, blue
    int Width[3];
};
const Layout kLayouts[2] = {{{11, 5, 0}, {5, 6, 5}}, {{16, 8, 0}, {8, 8, 8}}};

// Returns channel c of word v as an unshifted integer; for example, kind 0 with v = 0xF800 and c =
// 0 gives 31. kind indexes kLayouts directly, so only 0 and 1 are valid.
uint32_t Ch(int kind, uint32_t v, int c)
{
    const Layout& L = kLayouts[kind];
    return (v >> L.Shift[c]) & ((1u << L.Width[c]) - 1);
}

// Inverse of Ch. Channel values are not masked, so a value wider than its field spills into the
// next one.
uint32_t Pack(int kind, const uint32_t ch[3])
{
    const Layout& L = kLayouts[kind];
    return ch[0] << L.Shift[0] | ch[1] << L.Shift[1] | ch[2] << L.Shift[2];
}

// Colour-channel store: kind 1 keeps the destination's fourth byte.
uint32_t StoreColor(int kind, uint32_t d, const uint32_t ch[3])
{
    return kind == 0 ? Pack(0, ch) : (d & 0xFF000000u) | Pack(1, ch);
}

// Byte of the packed brightness for channel c: red from bits 16..23, green from 8..15 and blue
// from 0..7.
uint32_t BrightByte(uint32_t bright, int c) { return (bright >> (16 - 8 * c)) & 0xFF; }

}  // namespace

// Per-channel saturating add. The lowest bits of green and red are cleared in both words, so the
// overflow of the channel below lands in that freed bit (bits 5, 11 and 16 for kind 0; 8, 16 and
// 24 for kind 1). c gathers these carries, and c - (c >> 5), or >> 8 for kind 1, turns each into
// an all-ones mask over the channel below. For example, blues 20 + 20 = 40 set bit 5, so c = 0x20,
// the mask is 0x1F and blue saturates to 31. repair ORs the cleared bits of either word back in.
uint32_t CarryAdd(int kind, uint32_t y, uint32_t d, bool repair)
{
    if (kind == 0) {
        uint32_t u = (y & 0xF7DF) + (d & 0xF7DF);
        uint32_t c = u & 0x10820;
        uint32_t r = (u | (c - (c >> 5))) & 0xFFFF;
        return repair ? r | ((y | d) & 0x0820) : r;
    }
    uint32_t u = (y & 0xFEFEFF) + (d & 0xFEFEFF);
    uint32_t c = u & 0x1010100;
    uint32_t r = u | (c - (c >> 8));
    return repair ? r | ((y | d) & 0x10100) : r;
}

// Per-channel d - y, clamped at zero. d gets a guard bit above each channel; a channel that
// underflows borrows its guard away, and the mask built from the surviving guards keeps only the
// channels that did not borrow. For example, blue 3 - 5 gives 0x23 - 5 = 0x1E: bit 5 is gone, so
// blue becomes 0. y loses the same low bits as in CarryAdd.
uint32_t BorrowSub(int kind, uint32_t y, uint32_t d)
{
    if (kind == 0) {
        uint32_t r = (d | 0x10820) - (y & 0xF7DF);
        uint32_t c = r & 0x10820;
        return r & (c - (c >> 5)) & 0xFFFF;
    }
    uint32_t r = (d | 0x1010100) - (y & 0xFEFEFF);
    uint32_t c = r & 0x1010100;
    return r & (c - (c >> 8));
}

// CarryAdd for two 565 pixels in one word, with the second pixel in the upper half. Bit 16, the
// second pixel's lowest blue bit, is also cleared so it can catch the first pixel's red carry, and
// the upper red's carry lands in bit 32, which the 64-bit sum keeps. As a result, the upper
// pixel's lowest blue bit can differ from CarryAdd on that pixel alone.
uint32_t PairAdd(uint32_t Y, uint32_t D)
{
    uint64_t u = uint64_t(Y & 0xF7DEF7DF) + (D & 0xF7DEF7DF);
    uint64_t c = (u & 0x08210820) | ((u >> 32) << 32);
    return uint32_t((u | (c - (c >> 5))) & 0xFFFFFFFF);
}

// Guard bits at 5, 11, 16, 21 and 27 cover every channel except the upper red. That channel's
// borrow shows only as a negative 64-bit result, and without such a borrow its bits 27..31 are
// kept.
uint32_t PairSub(uint32_t Y, uint32_t D)
{
    int64_t r64 = int64_t(D | 0x08210820) - int64_t(Y & 0xF7DEF7DF);
    bool borrowed = r64 < 0;
    uint32_t r = uint32_t(r64);
    uint32_t c = r & 0x08210820;
    uint32_t m = uint32_t(c - (c >> 5));
    if (!borrowed) m |= 0xF8000000;
    return r & m;
}

// Saturating add of each of the four bytes, the fourth included; for example, 0xF0 + 0x20 gives
// 0xFF.
uint32_t ByteSatAdd(uint32_t y, uint32_t d)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t v = ((y >> (8 * i)) & 0xFF) + ((d >> (8 * i)) & 0xFF);
        out |= std::min<uint32_t>(v, 255) << (8 * i);
    }
    return out;
}

// Each byte of d minus the same byte of y, stopped at 0, with the same operand order as BorrowSub.
uint32_t ByteSatSub(uint32_t y, uint32_t d)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        int v = int((d >> (8 * i)) & 0xFF) - int((y >> (8 * i)) & 0xFF);
        out |= uint32_t(std::max(v, 0)) << (8 * i);
    }
    return out;
}

// Averages by halving each word first. The shift moves every channel's low bit into the field
// below, and the masks drop those bits, so 1 and 1 average to 0, while 0xFFFF and 0 give 0x7BEF.
// For kind 1 the fourth byte comes out 0.
uint32_t HalfAvg(int kind, uint32_t s, uint32_t d)
{
    return kind == 0 ? ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF) : ((s >> 1) & 0x7F7F7F) + ((d >> 1) & 0x7F7F7F);
}

// Blends source word s onto d according to st.Mode. G adds the graph weight w and AW adds the
// alpha A, each as an 8-bit factor, and mix64 allows the Mix64 path of mode 1. When brightness is
// not white, it first scales each source channel into x.
uint32_t Operation(int kind, const State& st, bool G, uint32_t w, bool AW, uint32_t A, bool mix64, uint32_t s,
                   uint32_t d)
{
    const bool brightOn = (st.Bright & 0xFFFFFF) != 0xFFFFFF;
    const uint32_t p = uint32_t(st.P);
    uint32_t sc[3], dc[3], x[3], out[3];
    for (int c = 0; c < 3; ++c) {
        sc[c] = Ch(kind, s, c);
        dc[c] = Ch(kind, d, c);
        x[c] = brightOn ? Mul(BrightByte(st.Bright, c), sc[c]) : sc[c];
    }
    const int n[3] = {kLayouts[kind].Width[0], kLayouts[kind].Width[1], kLayouts[kind].Width[2]};
    // Linear mix with weight W out of 2^k: out = (x W + dc (2^k - W)) >> k. With only a graph
    // weight of 128, k = 8 and each channel becomes the mean of source and destination, rounded
    // down.
    auto mix = [&](uint64_t W, int k) {
        for (int c = 0; c < 3; ++c) out[c] = uint32_t((x[c] * W + dc[c] * ((uint64_t(1) << k) - W)) >> k);
        return StoreColor(kind, d, out);
    };
    switch (st.Mode) {
        case 0:
            if (!G && !AW) {
                // A plain copy returns the whole source word (the low 16 bits for kind 0). With
                // brightness, only the colour fields change, and kind 1 keeps the destination's
                // fourth byte.
                if (!brightOn) return kind == 0 ? s & 0xFFFF : s;
                return StoreColor(kind, d, x);
            }
            // With both a graph and an alpha weight, W = w A out of 2^16.
            return mix(uint64_t(G ? w : 1) * (AW ? A : 1), 8 * (int(G) + int(AW)));
        case 1:
            // Unweighted kind 0 blends each channel through Mix64, given P / 4, only when mix64 is
            // set and brightness is off; otherwise it uses SMul on the signed difference x - dc.
            if (kind == 0 && !G && !AW) {
                for (int c = 0; c < 3; ++c) {
                    if (mix64 && !brightOn)
                        out[c] = Mix64(p / 4, x[c], dc[c]);
                    else
                        out[c] = uint32_t(int32_t(dc[c]) + SMul(int32_t(p), int32_t(x[c]) - int32_t(dc[c])));
                }
                return StoreColor(kind, d, out);
            }
            // Otherwise P is one more 8-bit factor of the weight. P = 64 with no other weight
            // moves a quarter of the way from dc to x.
            return mix(uint64_t(p) * (G ? w : 1) * (AW ? A : 1), 8 * (1 + int(G) + int(AW)));
        case 2:
        case 3: {
            uint32_t y[3];
            for (int c = 0; c < 3; ++c) {
                // y[c] is the amount added or subtracted: the source channel scaled by P and by
                // any weights.
                if (!G && !AW) {
                    y[c] = Mul(p, x[c]);
                } else if (kind == 1) {
                    uint64_t W = uint64_t(p) * (G ? w : 1) * (AW ? A : 1);
                    y[c] = uint32_t(x[c] * W >> (8 * (1 + int(G) + int(AW))));
                } else if (AW && !G) {
                    // For 565 with alpha only, alpha is applied before brightness and both before
                    // P, each step truncating; the other branches scale by brightness first.
                    uint32_t t = sc[c] * A / 256;
                    if (brightOn) t = Mul(BrightByte(st.Bright, c), t);
                    y[c] = Mul(p, t);
                } else {
                    uint64_t W = uint64_t(G ? w : 1) * (AW ? A : 1);
                    y[c] = Mul(p, uint32_t(x[c] * W >> (8 * (int(G) + int(AW)))));
                }
            }
            uint32_t word = Pack(kind, y);
            // Mode 2 adds with repair, so the operands' dropped low bits reappear; mode 3
            // subtracts with BorrowSub.
            return st.Mode == 2 ? CarryAdd(kind, word, d, true) : BorrowSub(kind, word, d);
        }
        // Multiply, reached for mode 4: out = x W dc >> (n + k), where n is the channel width. For
        // kind 1 with no weights, x = 128 and dc = 200 give 100.
        default: {
            uint64_t W = uint64_t(G ? w : 1) * (AW ? A : 1);
            int k = 8 * (int(G) + int(AW));
            for (int c = 0; c < 3; ++c) out[c] = uint32_t(x[c] * W * dc[c] >> (n[c] + k));
            return StoreColor(kind, d, out);
        }
    }
}

// Decodes texel (col, row) into colour S, alpha A (255 unless the image holds alpha) and Keyed. A
// palette image reads a one-byte index, keys on the index itself and looks the colour up at 2
// bytes per entry for kind 0 or 4 for kind 1. An alpha image has 4-byte pixels, with alpha in bits
// 16..23 beside a 565 colour for kind 0 or in the top byte for kind 1, and is never keyed. Other
// images key on the whole pixel word.
SrcPixel ReadSrc(const MEMIMG* src, int col, int row)
{
    const uint8_t* rowp = src->Pixels + intptr_t(row) * src->Pitch;
    SrcPixel px{0, 255, false};
    if (src->UsePalette == 1) {
        uint8_t idx = rowp[col];
        px.Keyed = idx == src->ColorKey;
        if (src->Kind == 0) {
            uint16_t v;
            std::memcpy(&v, static_cast<const uint8_t*>(src->PaletteLookup) + 2 * idx, 2);
            px.S = v;
        } else {
            std::memcpy(&px.S, static_cast<const uint8_t*>(src->PaletteLookup) + 4 * idx, 4);
        }
    } else if (src->UseAlpha == 1) {
        uint32_t v;
        std::memcpy(&v, rowp + 4 * col, 4);
        px.S = src->Kind == 0 ? v & 0xFFFF : v;
        px.A = src->Kind == 0 ? (v >> 16) & 0xFF : v >> 24;
    } else if (src->Kind == 0) {
        uint16_t v;
        std::memcpy(&v, rowp + 2 * col, 2);
        px.S = v;
        px.Keyed = px.S == src->ColorKey;
    } else {
        std::memcpy(&px.S, rowp + 4 * col, 4);
        px.Keyed = px.S == src->ColorKey;
    }
    return px;
}

// Picks the per-pixel case for the draw, stretch, rotate and texture-triangle paths. Images
// without alpha skip keyed texels when trans is set, and only Routine::Draw allows mix64. With
// alpha and trans, alpha 0 is skipped and 255 is drawn unweighted; without trans, every pixel is
// alpha-weighted. *skip tells the caller to leave d unwritten.
uint32_t Pixel(Routine r, const State& st, const MEMIMG* src, const SrcPixel& px, bool trans, bool G, uint32_t w,
               uint32_t d, bool* skip)
{
    *skip = false;
    const int kind = src->Kind;
    const bool alpha = src->UsePalette != 1 && src->UseAlpha == 1;
    const bool brightOn = (st.Bright & 0xFFFFFF) != 0xFFFFFF;
    if (!alpha) {
        if (trans && px.Keyed) {
            *skip = true;
            return d;
        }
        return Operation(kind, st, G, w, false, 255, r == Routine::Draw, px.S, d);
    }
    if (trans) {
        if (px.A == 0) {
            // In multiply mode, Draw and Rotate still draw alpha-0 texels with weight 0, which
            // sets every destination channel to 0; Stretch skips them.
            if (st.Mode == 4 && (r == Routine::Draw || r == Routine::Rotate))
                return Operation(kind, st, G, w, true, 0, false, px.S, d);
            *skip = true;
            return d;
        }
        if (px.A == 255) return Operation(kind, st, G, w, false, 255, false, px.S, d);
        return Operation(kind, st, G, w, true, px.A, false, px.S, d);
    }
    // Unweighted Draw in mode 0 without brightness copies the source word, which for kind 1
    // includes its alpha byte.
    if (r == Routine::Draw && st.Mode == 0 && !G && !brightOn) return px.S;
    return Operation(kind, st, G, w, true, px.A, false, px.S, d);
}

// Destination pixels sit PixelByte apart; kind 0 reads 2 bytes and kind 1 reads 4.
uint32_t ReadDst(const MEMIMG* img, int x, int y)
{
    const uint8_t* p = img->Pixels + intptr_t(y) * img->Pitch + intptr_t(x) * img->FormatInfo->PixelByte;
    if (img->Kind == 0) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Kind 0 stores only the low 16 bits of v.
void WriteDst(MEMIMG* img, int x, int y, uint32_t v)
{
    uint8_t* p = img->Pixels + intptr_t(y) * img->Pitch + intptr_t(x) * img->FormatInfo->PixelByte;
    if (img->Kind == 0) {
        uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

namespace {

// The mode and parameter cases shared by the routines: false when nothing is drawn.
bool Effective(State* st, bool pal)
{
    if (st->Mode < 0 || st->Mode > 4) return false;
    // Mode 1 at full strength is a copy, so it becomes mode 0 in the caller's copy of the state.
    if (st->Mode == 1 && st->P == 255) st->Mode = 0;
    if ((st->Mode == 1 || st->Mode == 2) && st->P == 0) return false;
    // Subtract at P 0 still runs for palette sources.
    if (st->Mode == 3 && st->P == 0 && !pal) return false;
    return true;
}

// Forces right >= left and bottom >= top, then clamps each edge into c, so the result is empty
// rather than inverted. For example, {-2, 1, 2, 9} in {0, 0, 4, 3} becomes {0, 1, 2, 3}.
void Clip(RectInt* r, const RectInt& c)
{
    if (r->right < r->left) r->right = r->left;
    if (r->bottom < r->top) r->bottom = r->top;
    r->bottom = std::min(std::max(r->bottom, c.top), c.bottom);
    r->top = std::min(std::max(r->top, c.top), c.bottom);
    r->right = std::min(std::max(r->right, c.left), c.right);
    r->left = std::min(std::max(r->left, c.left), c.right);
}

// Graph images hold one byte per pixel, which callers use as an index into border to get the
// weight w.
uint8_t GraphByte(const MEMIMG* g, int col, int row) { return g->Pixels[intptr_t(row) * g->Pitch + col]; }

}  // namespace

// Draws src with its top-left corner at (x, y), clipped to area. Source and destination must share
// kind 0 or 1, and the destination must hold neither a palette nor alpha; otherwise nothing is
// drawn. The fast cases are tried in order: the run-table path, the 50% blend, and add or subtract
// at full strength. Everything else goes through Pixel.
void DrawMemImg(const State& st0, const RectInt& area, MEMIMG* dst, const MEMIMG* src, int x, int y, int transFlag,
                const MEMIMG* graph, const uint8_t* border)
{
    if (src->Kind != dst->Kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    if (src->Kind != 0 && src->Kind != 1) return;
    RectInt r = {x, y, x + src->Width, y + src->Height};
    Clip(&r, area);
    const int W = r.right - r.left, H = r.bottom - r.top;
    if (W <= 0 || H <= 0) return;
    const bool pal = src->UsePalette == 1;
    const bool alpha = !pal && src->UseAlpha == 1;
    State st = st0;
    if (!Effective(&st, pal)) return;
    const bool brightOn = (st.Bright & 0xFFFFFF) != 0xFFFFFF;
    const bool G = graph != nullptr;
    const int kind = src->Kind;
    // The run-table path needs transFlag to be exactly 1, a valid table, and the whole image
    // inside area.
    const bool runHalf = transFlag == 1 && src->RunTableValid == 1 && W == src->Width && H == src->Height;
    // plain means no graph, brightness, alpha or run table, so the fast cases below see only
    // colour words.
    const bool plain = !G && !brightOn && !alpha && !runHalf;
    const bool trans = transFlag != 0;
    for (int row = 0; row < H; ++row) {
        const int sy = r.top - y + row, dy = r.top + row;
        for (int i = 0; i < W; ++i) {
            const int sx = r.left - x + i, dx = r.left + i;
            SrcPixel px = ReadSrc(src, sx, sy);
            uint32_t w = G ? border[GraphByte(graph, sx, sy)] : 0;
            uint32_t d = ReadDst(dst, dx, dy);
            if (runHalf) {
                // Classes as the run table holds them.
                int cls;
                if (alpha)
                    cls = px.A == 0 ? 0 : px.A == 255 ? 1 : 2;
                else
                    cls = px.Keyed ? 0 : 1;
                // Unlike Pixel, the table path has no multiply-mode case for alpha 0 and no
                // straight copy for mode 0.
                if (cls == 0) continue;
                uint32_t out = cls == 2 ? Operation(kind, st, G, w, true, px.A, false, px.S, d)
                                        : Operation(kind, st, G, w, false, 255, false, px.S, d);
                WriteDst(dst, dx, dy, out);
                continue;
            }
            // A blend at P 128 becomes HalfAvg of source and destination.
            if (plain && st.Mode == 1 && st.P == 128) {
                if (!(trans && px.Keyed)) WriteDst(dst, dx, dy, HalfAvg(kind, px.S, d));
                continue;
            }
            if (plain && (st.Mode == 2 || st.Mode == 3) && st.P == 255) {
                if (kind == 1) {
                    if (trans && px.Keyed) continue;
                    // Mmx selects per-byte saturation, which also saturates the fourth byte,
                    // instead of the carry and borrow forms without repair.
                    uint32_t out = st.Mmx == 1 ? (st.Mode == 2 ? ByteSatAdd(px.S, d) : ByteSatSub(px.S, d))
                                               : (st.Mode == 2 ? CarryAdd(1, px.S, d, false) : BorrowSub(1, px.S, d));
                    WriteDst(dst, dx, dy, out);
                    continue;
                }
                // Pairs from the left edge of the clipped row.
                if (i % 2 == 0 && i + 1 < W) {
                    // Pixels i and i + 1 of the clipped row go through PairAdd or PairSub
                    // together, so which pixels pair up depends on where the clip starts. The last
                    // pixel of an odd width falls to the single path below.
                    SrcPixel px1 = ReadSrc(src, sx + 1, sy);
                    uint32_t d1 = ReadDst(dst, dx + 1, dy);
                    bool k0 = trans && px.Keyed, k1 = trans && px1.Keyed;
                    auto single = [&](uint32_t s, uint32_t dv) {
                        return st.Mode == 2 ? CarryAdd(0, s, dv, false) : BorrowSub(0, s, dv);
                    };
                    // If either pixel is keyed, the other one is done alone with CarryAdd or
                    // BorrowSub.
                    if (k0 || k1) {
                        if (!k0) WriteDst(dst, dx, dy, single(px.S, d));
                        if (!k1) WriteDst(dst, dx + 1, dy, single(px1.S, d1));
                    } else {
                        uint32_t Y = (px.S & 0xFFFF) | px1.S << 16, D = d | d1 << 16;
                        uint32_t out = st.Mode == 2 ? PairAdd(Y, D) : PairSub(Y, D);
                        WriteDst(dst, dx, dy, out & 0xFFFF);
                        WriteDst(dst, dx + 1, dy, out >> 16);
                    }
                    ++i;
                    continue;
                }
                if (!(trans && px.Keyed))
                    WriteDst(dst, dx, dy, st.Mode == 2 ? CarryAdd(0, px.S, d, false) : BorrowSub(0, px.S, d));
                continue;
            }
            bool skip;
            uint32_t out = Pixel(Routine::Draw, st, src, px, trans, G, w, d, &skip);
            if (!skip) WriteDst(dst, dx, dy, out);
        }
    }
}

// Draws src scaled into rect, whose corners may come in either order; a swapped pair mirrors that
// axis. A zero-size rect draws nothing, and an unmirrored 1:1 rect is passed to DrawMemImg.
void DrawMemImgStretch(const State& st0, const RectInt& area, MEMIMG* dst, const MEMIMG* src, const int rect[4],
                       int transFlag, const MEMIMG* graph, const uint8_t* border)
{
    const bool mx = rect[2] < rect[0], my = rect[3] < rect[1];
    const int left = std::min(rect[0], rect[2]), right = std::max(rect[0], rect[2]);
    const int top = std::min(rect[1], rect[3]), bottom = std::max(rect[1], rect[3]);
    const int dw = right - left, dh = bottom - top;
    if (dw == 0 || dh == 0) return;
    if (src->Width == dw && src->Height == dh && !mx && !my) {
        DrawMemImg(st0, area, dst, src, left, top, transFlag, graph, border);
        return;
    }
    if (src->Kind != dst->Kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    if (src->Kind != 0 && src->Kind != 1) return;
    // 16.16 destination pixels per source pixel, taken from the unclipped rect so clipping does
    // not shift the mapping. A source width of 4 drawn into 8 gives 131072, and destination offset
    // 3 then maps to column 3 * 65536 / 131072 = 1.
    const int64_t stepX = int64_t(dw) * 65536 / src->Width, stepY = int64_t(dh) * 65536 / src->Height;
    RectInt r = {left, top, right, bottom};
    Clip(&r, area);
    if (r.right <= r.left || r.bottom <= r.top) return;
    const bool pal = src->UsePalette == 1;
    const bool alpha = !pal && src->UseAlpha == 1;
    State st = st0;
    if (!Effective(&st, pal)) return;
    const bool brightOn = (st.Bright & 0xFFFFFF) != 0xFFFFFF;
    const bool G = graph != nullptr;
    // The only fast case here is a full-strength per-byte subtract on plain kind 1 pixels, and it
    // skips the graph lookup.
    const bool plainSub = st.Mode == 3 && st.P == 255 && !G && !brightOn && !alpha && src->Kind == 1 && st.Mmx == 1;
    for (int dy = r.top; dy < r.bottom; ++dy) {
        int rowNum = int(int64_t(dy - top) * 65536 / stepY);
        int sy = my ? src->Height - 1 - rowNum : rowNum;
        for (int dx = r.left; dx < r.right; ++dx) {
            int colNum = int(int64_t(dx - left) * 65536 / stepX);
            int sx = mx ? src->Width - 1 - colNum : colNum;
            SrcPixel px = ReadSrc(src, sx, sy);
            uint32_t d = ReadDst(dst, dx, dy);
            if (plainSub) {
                if (!(transFlag && px.Keyed)) WriteDst(dst, dx, dy, ByteSatSub(px.S, d));
                continue;
            }
            uint32_t w = G ? border[GraphByte(graph, sx, sy)] : 0;
            bool skip;
            uint32_t out = Pixel(Routine::Stretch, st, src, px, transFlag != 0, G, w, d, &skip);
            if (!skip) WriteDst(dst, dx, dy, out);
        }
    }
}

// Draws a RotationMap: each destination pixel with a non-negative column reads the texel the map
// names. The map already carries the clipping to the area, and mode changes follow Effective.
void DrawMemImgRotate(const State& st0, MEMIMG* dst, const MEMIMG* src, const RotateMap& map, int transFlag,
                      const MEMIMG* graph, const uint8_t* border)
{
    if (src->Kind != dst->Kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    const bool pal = src->UsePalette == 1;
    State st = st0;
    if (!Effective(&st, pal)) return;
    const bool G = graph != nullptr;
    for (int j = 0; j < map.H; ++j)
        for (int i = 0; i < map.W; ++i) {
            int col = map.Col[size_t(j) * map.W + i], row = map.Row[size_t(j) * map.W + i];
            if (col < 0) continue;
            int dx = map.Left + i, dy = map.Top + j;
            SrcPixel px = ReadSrc(src, col, row);
            uint32_t w = G ? border[GraphByte(graph, col, row)] : 0;
            bool skip;
            uint32_t out = Pixel(Routine::Rotate, st, src, px, transFlag != 0, G, w, ReadDst(dst, dx, dy), &skip);
            if (!skip) WriteDst(dst, dx, dy, out);
        }
}

// For each pixel of a dw by dh destination, finds the source texel of a w by h image rotated by
// angle, scaled by scale and centred at (cx, cy). Positions are 14.18 fixed point (one = 2^18) in
// wrapping 32-bit arithmetic, and entries the image does not cover stay -1.
RotateMap RotationMap(int w, int h, int dw, int dh, int cx, int cy, float angle, float scale, const RectInt& area)
{
    RotateMap map{0, 0, dw, dh, std::vector<int>(size_t(dw * dh), -1), std::vector<int>(size_t(dw * dh), -1)};
    const int64_t one = 262144;
    // wrap keeps the low 32 bits of v as a signed value, and whole truncates a 14.18 value toward
    // zero.
    auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    auto whole = [&](int32_t v) { return int32_t(v / one); };
    float sinN, cosN, sinA, cosA;
    ComputeSinCos(-angle, &sinN, &cosN);
    ComputeSinCos(angle, &sinA, &cosA);
    const int32_t SN = TruncateFloatToInt(sinN * 262144.0f), CN = TruncateFloatToInt(cosN * 262144.0f);
    const int32_t SA = TruncateFloatToInt(sinA * 262144.0f), CA = TruncateFloatToInt(cosA * 262144.0f);
    const float hw = float(unsigned(w)) * scale * 0.5f, hh = float(unsigned(h)) * scale * 0.5f;
    const float a = float(CA) * hw, b = float(SA) * hw, c = float(CA) * hh, d = float(SA) * hh;
    const int32_t X0 = wrap(int64_t(cx) * one), Y0 = wrap(int64_t(cy) * one);
    // Offsets of the four corners of the scaled, rotated image from its centre, in 14.18 units.
    const float offX[4] = {d - a, -a - d, a - d, a + d}, offY[4] = {-b - c, c - b, b + c, b - c};
    int32_t x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = wrap(int64_t(X0) + TruncateFloatToInt(offX[i]));
        y[i] = wrap(int64_t(Y0) + TruncateFloatToInt(offY[i]));
    }
    // Steps of u and v per destination column: cos(angle) / scale and sin(-angle) / scale, in
    // 14.18.
    const int32_t su = TruncateFloatToInt(float(CA) / scale), sv = TruncateFloatToInt(float(SN) / scale);
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 1; i < 4; ++i) {
        if (x[i] < x[minX]) minX = i;
        if (x[i] > x[maxX]) maxX = i;
        if (y[i] < y[minY]) minY = i;
        if (y[i] > y[maxY]) maxY = i;
    }
    // Bounding box of the corners in whole pixels, widened by 2 on the left and top and by 4 on
    // the right and bottom.
    int left = whole(x[minX]) - 2, top = whole(y[minY]) - 2, right = whole(x[maxX]) + 4, bottom = whole(y[maxY]) + 4;
    // Clipped to the area as ClipRect does: each edge into the area, right and bottom not before left and top.
    right = std::max(right, left);
    bottom = std::max(bottom, top);
    bottom = std::clamp(bottom, area.top, area.bottom);
    top = std::clamp(top, area.top, area.bottom);
    right = std::clamp(right, area.left, area.right);
    left = std::clamp(left, area.left, area.right);
    // Nothing is mapped when the box is empty or when all four corners share one y.
    if (left == right || top == bottom || minY == maxY) return map;
    const int rows = bottom - top;
    // Inverse rotation of a destination offset, divided by scale and moved to the source centre
    // (w/2, h/2 in whole pixels).
    auto back = [&](int64_t ox, int64_t oy, int32_t* u, int32_t* v) {
        const int32_t iu = wrap(int64_t(CN) * ox - int64_t(SN) * oy), iv = wrap(int64_t(SN) * ox + int64_t(CN) * oy);
        *u = wrap(int64_t(TruncateFloatToInt(float(double(iu) / double(scale)))) + int64_t(w / 2) * one);
        *v = wrap(int64_t(TruncateFloatToInt(float(double(iv) / double(scale)))) + int64_t(h / 2) * one);
    };
    int32_t uTop, vTop, uBottom, vBottom;
    back(int64_t(left) - cx, int64_t(top) - cy, &uTop, &vTop);
    back(int64_t(left) - cx, int64_t(bottom) - cy, &uBottom, &vBottom);
    // Per-row steps come from the left column's top and bottom positions, divided by the row count
    // with truncation.
    const int32_t du = wrap(int64_t(uBottom) - uTop) / rows, dv = wrap(int64_t(vBottom) - vTop) / rows;
    const uint64_t uLimit = uint64_t(w) * uint64_t(one), vLimit = uint64_t(h) * uint64_t(one);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < right - left; ++k) {
            // u = uTop + r du + k su in 32-bit wrap-around arithmetic.
            const uint32_t u = uint32_t(uTop) + uint32_t(r) * uint32_t(du) + uint32_t(k) * uint32_t(su);
            const uint32_t v = uint32_t(vTop) + uint32_t(r) * uint32_t(dv) + uint32_t(k) * uint32_t(sv);
            // u and v are unsigned, so a position left of or above the image wraps to a huge
            // value, and one test rejects both sides. The >> 18 then gives the whole texel.
            if (u >= uLimit || v >= vLimit) continue;
            const int dx = left + k, dy = top + r;
            // Entries outside the destination array are dropped; the map is indexed dy * dw + dx.
            if (dx < 0 || dy < 0 || dx >= dw || dy >= dh) continue;
            map.Col[size_t(dy * dw + dx)] = int(u >> 18);
            map.Row[size_t(dy * dw + dx)] = int(v >> 18);
        }
    return map;
}

namespace {

// 14.18 positions and the edge sides of the triangle, straight from the rules in 64-bit arithmetic.
struct Edge {
    // X and Y are the 14.18 start, Step is the x change per row, and Rows is the number of whole
    // rows down to the segment's end.
    int64_t X, Y, Step, Rows;
};
// W32 wraps to a signed 32-bit value; Trunc turns 14.18 into whole pixels, rounding toward zero.
int64_t W32(int64_t v) { return int64_t(int32_t(uint32_t(uint64_t(v)))); }
int64_t Trunc(int64_t v) { return v / 262144; }
// Rows counts whole rows of the y difference, so a segment shorter than one row gets Rows 0 and
// keeps Step 0.
Edge MakeEdge(int64_t x, int64_t y, int64_t lx, int64_t ly)
{
    Edge e{x, y, 0, (ly - y) / 262144};
    if (e.Rows > 0) e.Step = W32((lx - x) / e.Rows);
    return e;
}

}  // namespace

// Draws a 2D triangle with vertices v[i] = {x, y, u, v}, textured from src or, when src is null,
// filled with the colour flat. It walks spans row by row between a left and a right side, each
// made of edge segments. When spans is given, it logs each row's unclipped ends.
void DrawMemImgTriangle(const State& st0, const RectInt& area0, MEMIMG* dst, const MEMIMG* src, const int v[3][4],
                        int transFlag, const MEMIMG* graph, const uint8_t* border, uint32_t flat,
                        std::vector<TriangleSpanLog>* spans)
{
    if (dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    const int kind = dst->Kind;
    // At 8192, w * 2^18 reaches 2^31, which no longer fits a signed 32-bit 14.18 value.
    if (src && (src->Kind != kind || src->Width >= 8192 || src->Height >= 8192)) return;
    State st = st0;
    if (st.Mode < 0 || st.Mode > 4) return;
    if (st.Mode == 1 && st.P == 255) st.Mode = 0;
    // Unlike Effective, this refuses subtract at P 0 for palette sources too.
    if (st.Mode >= 1 && st.Mode <= 3 && st.P == 0) return;
    RectInt area{std::max(area0.left, 0), std::max(area0.top, 0), std::min(area0.right, dst->Width),
                 std::min(area0.bottom, dst->Height)};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        // Vertices become 14.18 positions at pixel centres; 131072 is half a pixel.
        X[i] = W32(int64_t(v[i][0]) * 262144 + 131072);
        Y[i] = W32(int64_t(v[i][1]) * 262144 + 131072);
    }
    // Stable orders by X and by Y.
    int xo[3] = {0, 1, 2}, yo[3] = {0, 1, 2};
    std::stable_sort(xo, xo + 3, [&](int a, int b) { return X[a] < X[b]; });
    std::stable_sort(yo, yo + 3, [&](int a, int b) { return Y[a] < Y[b]; });
    const int* a = v[xo[0]];
    const int* b = v[xo[1]];
    const int* c = v[xo[2]];
    const int64_t dxB = b[0] - a[0], dyB = b[1] - a[1], dxC = c[0] - a[0], dyC = c[1] - a[1];
    // Cross product of the edges from the leftmost vertex a. Zero means the vertices are
    // collinear, and nothing is drawn.
    const int64_t det = W32(dxC * dyB - dxB * dyC);
    if (det == 0) return;
    // Gradients of u and v per pixel in x and y, by Cramer's rule, scaled to 14.18.
    auto grad = [&](int64_t n) { return W32(int64_t(double(n) * 262144.0 / double(det))); };
    const int64_t gux = grad((c[2] - a[2]) * dyB - (b[2] - a[2]) * dyC);
    const int64_t guy = grad((b[2] - a[2]) * dxC - (c[2] - a[2]) * dxB);
    const int64_t gvx = grad((c[3] - a[3]) * dyB - (b[3] - a[3]) * dyC);
    const int64_t gvy = grad((b[3] - a[3]) * dxC - (c[3] - a[3]) * dxB);
    // Texture positions are measured from a's whole-pixel position: U0 + (x - ox) gux + (row - oy)
    // guy.
    const int64_t ox = Trunc(X[xo[0]]), oy = Trunc(Y[xo[0]]);
    const int64_t U0 = int64_t(a[2]) * 262144, V0 = int64_t(a[3]) * 262144;

    // Each side as a list of segments; the left side's second segment restarts the row count.
    std::vector<Edge> L, R;
    const int t = yo[0], m = yo[1], bt = yo[2];
    if (Y[t] == Y[m]) {
        int l = X[m] < X[t] ? m : t, r = l == t ? m : t;
        L = {MakeEdge(X[l], Y[l], X[bt], Y[bt])};
        R = {MakeEdge(X[r], Y[r], X[bt], Y[bt])};
    } else if (Y[m] == Y[bt]) {
        int l = X[bt] < X[m] ? bt : m, r = l == m ? bt : m;
        L = {MakeEdge(X[t], Y[t], X[l], Y[l])};
        R = {MakeEdge(X[t], Y[t], X[r], Y[r])};
    } else if (double(X[m] - X[t]) / double(Y[m] - Y[t]) >= double(X[bt] - X[t]) / double(Y[bt] - Y[t])) {
        L = {MakeEdge(X[t], Y[t], X[bt], Y[bt])};
        R = {MakeEdge(X[t], Y[t], X[m], Y[m]), MakeEdge(X[m] + 1, Y[m], X[bt], Y[bt])};
    } else {
        L = {MakeEdge(X[t], Y[t], X[m], Y[m]), MakeEdge(X[m], Y[m], X[bt], Y[bt])};
        R = {MakeEdge(X[t], Y[t], X[bt], Y[bt])};
    }
    // A segment spanning less than one row stops the whole triangle; for example, a middle vertex
    // half a pixel below the top but not level with it gives Rows 0.
    for (const Edge& e : L)
        if (e.Rows <= 0) return;
    for (const Edge& e : R)
        if (e.Rows <= 0) return;

    size_t li = 0, ri = 0;
    int64_t lk = 0, rk = 0;  // rows done in the current segments
    // Rows start at the top vertex's whole row, and the left side drives the row number.
    int64_t row = Trunc(L[0].Y);
    const bool G = graph != nullptr;
    for (;;) {
        const int64_t xlRaw = Trunc(W32(L[li].X + lk * L[li].Step));
        const int64_t xr = Trunc(W32(R[ri].X + rk * R[ri].Step));
        if (spans) spans->push_back({int(row), int(xlRaw), int(xr)});
        const int64_t xl = std::max<int64_t>(xlRaw, area.left);
        if (row >= area.top && row < area.bottom) {
            // Both ends are inclusive. The row test above and these bounds do the clipping, after
            // spans has already seen the raw ends.
            for (int64_t x = xl; x <= xr && x < area.right; ++x) {
                const uint32_t d = ReadDst(dst, int(x), int(row));
                uint32_t out;
                bool skip = false;
                if (!src) {
                    uint32_t ch[3];
                    // A flat fill applies brightness to the colour once, then blends with a
                    // white-brightness copy of the state so brightness is not applied twice.
                    for (int k = 0; k < 3; ++k) ch[k] = Mul(BrightByte(st.Bright, k), Ch(kind, flat, k));
                    const uint32_t s = kind == 0 ? Pack(0, ch) : (flat & 0xFF000000u) | Pack(1, ch);
                    State plain = st;
                    plain.Bright = 0xFFFFFF;
                    out = Operation(kind, plain, false, 0, false, 255, false, s, d);
                } else {
                    // Negative positions wrap when made unsigned, so the bound test below also
                    // drops texels left of or above the image.
                    const uint32_t u = uint32_t(U0 + (x - ox) * gux + (row - oy) * guy);
                    const uint32_t vv = uint32_t(V0 + (x - ox) * gvx + (row - oy) * gvy);
                    if (u >= uint32_t(src->Width) * 262144u || vv >= uint32_t(src->Height) * 262144u) continue;
                    const int col = int(u >> 18), srow = int(vv >> 18);
                    const uint32_t w = G ? border[GraphByte(graph, col, srow)] : 0;
                    out = Pixel(Routine::Rotate, st, src, ReadSrc(src, col, srow), transFlag != 0, G, w, d, &skip);
                }
                if (!skip) WriteDst(dst, int(x), int(row), out);
            }
        }
        ++row, ++lk, ++rk;
        // When a left segment ends, the walk moves to the next one and resets row to its start.
        // The end of either side's last segment ends the triangle.
        if (lk == L[li].Rows) {
            if (li + 1 == L.size()) return;
            ++li, lk = 0;
            row = Trunc(L[li].Y);
        }
        if (rk == R[ri].Rows) {
            if (ri + 1 == R.size()) return;
            ++ri, rk = 0;
        }
    }
}

namespace {

// Truncates toward zero and maps out-of-range values, and NaN (which fails both tests), to
// INT32_MIN.
int32_t Trunc32(double v) { return v > -2147483649.0 && v < 2147483648.0 ? int32_t(v) : INT32_MIN; }
// Half of v read as signed, rounding toward zero: 0xFFFFFFFF (-1) gives 0.
uint32_t HalfOf(uint32_t v) { return uint32_t(int32_t(v) / 2); }

// One Gouraud pixel: the vertex colour vc and alpha va in place of brightness and parameter.
bool GouraudPixel(int kind, int mode, const MEMIMG* tex, const SrcPixel& px, bool trans, bool G, uint32_t g,
                  const int vc[3], int va, uint32_t d, uint32_t* out)
{
    // Skip rules follow Pixel's, except that alpha 0 is drawn in mode 4 for every caller.
    // Brightness, P and the mode-0 copy shortcut play no part: vc scales the texel by vc / 256,
    // and va takes P's place.
    const bool alpha = tex->UsePalette != 1 && tex->UseAlpha == 1;
    bool useA = false;
    if (!alpha) {
        if (trans && px.Keyed) return false;
    } else if (trans) {
        if (px.A == 0 && mode != 4) return false;
        useA = px.A != 255;
    } else {
        useA = true;
    }
    const int64_t a = px.A;
    int64_t r[3];
    for (int c = 0; c < 3; ++c) {
        const int64_t t = Ch(kind, px.S, c), dc = Ch(kind, d, c), V = vc[c];
        const int w = kLayouts[kind].Width[c];
        switch (mode) {
            case 0: {
                // Mode 0 scales the texel by the vertex colour and then mixes toward it with g and
                // a as 8-bit weights. With no weights, t = 31 and V = 128 give 15.
                const int64_t sm = t * V / 256;
                if (!G && !useA)
                    r[c] = sm;
                else if (G && useA)
                    r[c] = (dc * 65536 + (sm - dc) * g * a) >> 16;
                else
                    r[c] = (dc * 256 + (sm - dc) * (G ? g : a)) >> 8;
                break;
            }
            case 1: {
                const int64_t sm = t * V / 256;
                // The mode 1 weight is va, with g and a as further 8-bit factors. t = 31 and V =
                // 255 give sm = 30, and va = 128 over dc = 0 then gives 15.
                int64_t wt = va;
                int n = 8;
                if (G) wt *= g, n += 8;
                if (useA) wt *= a, n += 8;
                r[c] = dc + ((sm - dc) * wt >> n);
                break;
            }
            case 2:
            case 3:
                // Each branch divides by 2^8 per factor among V, va, g and a.
                if (!G && !useA)
                    r[c] = t * va * V / 65536;
                else if (G && !useA)
                    r[c] = t * V * va * g / 16777216;
                else if (!G)
                    r[c] = t * a * va * V / 16777216;
                else
                    r[c] = (t * V / 256) * g * a * va / 16777216;
                break;
            default: {
                // Multiply divides by 2^w for the destination channel and by 2^8 for each other
                // factor.
                if (G && useA)
                    r[c] = (t * V / 256) * a * g * dc / (int64_t(1) << (w + 16));
                else
                    r[c] = t * V * (G ? g : 1) * (useA ? a : 1) * dc / (int64_t(1) << (w + 8 * (1 + G + useA)));
            }
        }
    }
    uint32_t ch[3];
    // Channels are masked to their width, so an out-of-range result wraps instead of saturating.
    for (int c = 0; c < 3; ++c) ch[c] = uint32_t(r[c]) & ((1u << kLayouts[kind].Width[c]) - 1);
    if (mode == 2 || mode == 3) {
        const uint32_t y = Pack(kind, ch);
        *out = mode == 2 ? CarryAdd(kind, y, d, true) : BorrowSub(kind, y, d);
    } else {
        *out = StoreColor(kind, d, ch);
    }
    return true;
}

}  // namespace

// Texel rule for the 3D triangle: GouraudPixel when gouraud is set, otherwise Pixel as for
// Routine::Rotate. Returns false when nothing is written.
bool TrianglePixel3D(int kind, const State& st, const MEMIMG* tex, const SrcPixel& px, bool trans, bool hasGraph,
                     uint32_t g, bool gouraud, const int vc[3], int va, uint32_t d, uint32_t* out)
{
    if (gouraud) return GouraudPixel(kind, st.Mode, tex, px, trans, hasGraph, g, vc, va, d, out);
    bool skip = false;
    *out = Pixel(Routine::Rotate, st, tex, px, trans, hasGraph, g, d, &skip);
    return !skip;
}

// Draws a perspective-textured 3D triangle into dst, with an optional 16-bit depth buffer and
// Gouraud colours. Attributes are set up as planes over the screen and evaluated per pixel in
// wrapping 32-bit fixed point. Coverage comes from the exact edge lines, and pixels that the
// stepped edges could round either way are still drawn but also listed in open.
void DrawMemImgTriangle3D(const State& st0, const RectInt& area0, MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex,
                          const MemImgVertex3D v[3], int transFlag, const MEMIMG* graph, const uint8_t* border,
                          int zWrite, int gouraud, std::vector<std::pair<int, int>>* open)
{
    const int kind = dst->Kind;
    if (tex->Kind != kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    // The depth buffer must match dst in size and is read as 16-bit entries.
    if (zbuf && (zbuf->Width != dst->Width || zbuf->Height != dst->Height)) return;
    State st = st0;
    const bool pal = tex->UsePalette == 1;
    if (st.Mode < 0 || st.Mode > 4) return;
    // Gouraud triangles skip the P-based mode changes because GouraudPixel uses va in place of P.
    if (!gouraud) {
        if (st.Mode == 1 && st.P == 255) st.Mode = 0;
        if ((st.Mode == 1 || st.Mode == 2) && st.P == 0) return;
        if (st.Mode == 3 && st.P == 0 && !pal) return;
    }
    const RectInt area{std::max(area0.left, 0), std::max(area0.top, 0), std::min(area0.right, dst->Width),
                       std::min(area0.bottom, dst->Height)};
    // Extremes, rejection.
    float minX = v[0].X, maxX = v[0].X, minY = v[0].Y, maxY = v[0].Y, minZ = v[0].Z, maxZ = v[0].Z;
    for (int i = 1; i < 3; ++i) {
        minX = std::min(minX, v[i].X), maxX = std::max(maxX, v[i].X);
        minY = std::min(minY, v[i].Y), maxY = std::max(maxY, v[i].Y);
        minZ = std::min(minZ, v[i].Z), maxZ = std::max(maxZ, v[i].Z);
    }
    // The triangle is rejected when its box misses area, all its depths lie outside [0, 1), or it
    // is under 1.1 pixels tall or wide. The negated tests also reject NaN.
    if (float(area.left) > maxX || !(float(area.right) > minX) || float(area.top) > maxY ||
        !(float(area.bottom) > minY) || !(maxZ >= 0) || minZ >= 1 || !(maxY - minY >= 1.1f) || !(maxX - minX >= 1.1f))
        return;
    int xo[3] = {0, 1, 2}, yo[3] = {0, 1, 2};
    std::stable_sort(xo, xo + 3, [&](int i, int j) { return v[i].X < v[j].X; });
    std::stable_sort(yo, yo + 3, [&](int i, int j) { return v[i].Y < v[j].Y; });
    const MemImgVertex3D &a = v[xo[0]], &b = v[xo[1]], &c = v[xo[2]];
    const float p1 = b.X - a.X, q1 = b.Y - a.Y, p2 = c.X - a.X, q2 = c.Y - a.Y;
    const float det = p1 * q2 - p2 * q1;
    if (!(det != 0)) return;
    const float inv = 1.0f / det;
    uint32_t sx[8], sy[8], s0[8];
    // plane solves f = f0 + fx x + fy y through a, b and c with Cramer's rule, and stores the
    // three factors as 32-bit fixed point at the given scale.
    auto plane = [&](int k, float fa, float f1, float f2, double scale) {
        const float fx = (f1 * q2 - f2 * q1) * inv, fy = (f2 * p1 - f1 * p2) * inv;
        const float f0 = fa - fx * a.X - fy * a.Y;
        sx[k] = uint32_t(Trunc32(double(fx) * scale));
        sy[k] = uint32_t(Trunc32(double(fy) * scale));
        s0[k] = uint32_t(Trunc32(double(f0) * scale));
    };
    auto q = [&](int k, float fa, float fb, float fc, double scale) { plane(k, fa, fb - fa, fc - fa, scale); };
    // rhw, u * rhw and v * rhw use a scale of 2^26, Z uses 2^24, and the colour bytes use 2^14.
    q(0, a.Rhw, b.Rhw, c.Rhw, 67108864.0);
    const float ua = a.U * a.Rhw, ub = b.U * b.Rhw, uc = c.U * c.Rhw;
    q(1, ua, ub, uc, 67108864.0);
    const float va_ = a.V * a.Rhw, vb = b.V * b.Rhw, vcv = c.V * c.Rhw;
    q(2, va_, vb, vcv, 67108864.0);
    q(3, a.Z, b.Z, c.Z, 16777216.0);
    // Planes 4..6 take the red, green and blue of Color, and plane 7 takes its top byte, which
    // becomes va.
    const int sh[4] = {16, 8, 0, 24};
    for (int i = 0; i < 4; ++i) {
        const int ca = int(a.Color >> sh[i] & 0xFF), cb = int(b.Color >> sh[i] & 0xFF),
                  cc = int(c.Color >> sh[i] & 0xFF);
        plane(4 + i, float(ca), float(cb - ca), float(cc - ca), 16384.0);
    }
    // Plane k at the centre of pixel (x, row): half of each step is added for the 0.5 offset, all
    // in wrapping 32-bit arithmetic.
    auto at = [&](int k, int x, int row) {
        return sx[k] * uint32_t(x) + HalfOf(sx[k]) + sy[k] * uint32_t(row) + s0[k] + HalfOf(sy[k]);
    };

    // Coverage from the edge lines themselves. A row is drawn when its centre lies below T and above B,
    // both taken to 14.18 toward zero. Its span runs between two edge lines, the one lying left on that row
    // bounding it on the left. A row that holds a corner (T, M or B lies in it), and the first row when
    // its centre lies at or below M (14.18) on a triangle that is neither flat, takes the triangle's own
    // sides: the line T-B with T-M where the centre lies above M, else with M-B. Other rows: on a flat top
    // (T and M in one truncated row) the lines from T and from M to B; on a flat bottom (M and B in one)
    // the lines from T to M and to B; otherwise the line T-B with T-M on rows whose centre lies above M
    // (14.18) and on the first row, and with M-B further down, moved to start one pixel right of M when M
    // lies right of T-B. A centre is covered when it lies strictly right of the left line and on or left
    // of the right line. On the rows of the triangle's own sides that is all; on the others the span ends
    // round toward zero, so column 0 takes in centres up to one pixel past either line, and the walk steps
    // the lines in 14.18, so a centre within its error of a line may go either way: such a pixel is drawn
    // here and reported in open. So is every pixel of a row where a line leaves the range of 14.18
    // positions.
    struct Line {
        double X0, Y0, X1, Y1;
        double At(double y) const { return X0 + (y - Y0) * ((X1 - X0) / (Y1 - Y0)); }
    };
    const MemImgVertex3D &T = v[yo[0]], &M = v[yo[1]], &B = v[yo[2]];
    auto through = [](double x0, double y0, const MemImgVertex3D& q) { return Line{x0, y0, q.X, q.Y}; };
    auto tr = [](float f) { return Trunc32(double(f)); };
    // q18 truncates to 14.18 and returns the result as a double, so the row tests work at the
    // walk's precision.
    auto q18 = [](float f) { return double(Trunc32(double(f) * 262144.0)) / 262144.0; };
    const double topY = q18(T.Y), bottomY = q18(B.Y), midY = q18(M.Y);
    const bool flatTop = tr(T.Y) == tr(M.Y), flatBottom = !flatTop && tr(M.Y) == tr(B.Y);
    // mLeft means M lies left of the line T-B, judged from the sign of the cross product.
    const bool mLeft = (double(B.X) - T.X) * (double(M.Y) - T.Y) > (double(M.X) - T.X) * (double(B.Y) - T.Y);
    const Line tb = through(T.X, T.Y, B), tm = through(T.X, T.Y, M), mb = through(M.X, M.Y, B);
    const Line upper[2] = {flatTop ? tb : tm, flatTop ? mb : tb};
    const Line lower[2] = {through(mLeft ? double(M.X) : double(M.X) + 1.0, M.Y, B), tb};
    // First row whose centre lies strictly below topY: topY = 2.5 gives row 3, whose centre 3.5 is
    // the first one past 2.5.
    const int64_t firstRow = std::max<int64_t>(area.top, int64_t(std::floor(topY - 0.5)) + 1);
    int64_t lowerFrom = INT64_MAX;  // the row where the walk starts the lower lines
    const bool G = graph != nullptr;
    // One pixel: depth, perspective divide, texel and the pixel rules.
    auto shade = [&](int x, int row) {
        uint16_t* zp = zbuf ? reinterpret_cast<uint16_t*>(zbuf->Pixels + intptr_t(row) * zbuf->Pitch) + x : nullptr;
        if (zp) {
            // Depth is plane 3 shifted down 8 bits to 16. A value larger than the stored one fails
            // and an equal one passes. The buffer is updated before the texel is fetched, so a
            // pixel later rejected for its texel still writes depth.
            const uint32_t D = uint32_t(int32_t(at(3, x, row)) >> 8) & 0xFFFF;
            if (D > *zp) return;
            if (zWrite) *zp = uint16_t(D);
        }
        const int32_t rhw = int32_t(at(0, x, row));
        if (rhw == 0) return;
        // Perspective divide: u * rhw >> 10 is at scale 2^16, 0x20000000 / rhw is 2^3 / rhw, and
        // the final >> 19 cancels 2^16 · 2^3, leaving u times the texture width.
        const uint32_t qq = uint32_t(0x20000000 / rhw);
        const uint32_t u = (uint32_t(int32_t(at(1, x, row)) >> 10) * uint32_t(tex->Width) * qq) >> 19;
        const uint32_t vv = (uint32_t(int32_t(at(2, x, row)) >> 10) * uint32_t(tex->Height) * qq) >> 19;
        if (u >= uint32_t(tex->Width) || vv >= uint32_t(tex->Height)) return;
        const SrcPixel px = ReadSrc(tex, int(u), int(vv));
        const uint32_t g = G ? border[GraphByte(graph, int(u), int(vv))] : 0;
        const uint32_t d = ReadDst(dst, x, row);
        int vc[3] = {0, 0, 0}, va = 0;
        if (gouraud) {
            for (int k = 0; k < 3; ++k) {
                const int32_t r = int32_t(at(4 + k, x, row));
                // Colour planes are at scale 2^14. Adding 0x3FFF to negative values makes the
                // shift round toward zero, and the result is clamped to a byte.
                vc[k] = std::clamp((r < 0 ? r + 0x3FFF : r) >> 14, 0, 255);
            }
            const int32_t ra = int32_t(at(7, x, row));
            va = std::clamp((ra < 0 ? ra + 0x3FFF : ra) >> 14, 0, 255);
        }
        uint32_t out;
        if (TrianglePixel3D(kind, st, tex, px, transFlag != 0, G, g, gouraud != 0, vc, va, d, &out))
            WriteDst(dst, x, row, out);
    };
    // Rows run while their centre lies above bottomY.
    for (int64_t row = firstRow; row < area.bottom && double(row) + 0.5 < bottomY; ++row) {
        const double c = double(row) + 0.5;
        // lowerFrom is set once, at the first row after firstRow whose centre reaches midY; flat
        // triangles never use the lower lines.
        if (!flatTop && !flatBottom && row > firstRow && c >= midY && lowerFrom == INT64_MAX) lowerFrom = row;
        // The rows of the triangle's own sides.
        bool own = !flatTop && !flatBottom && row == firstRow && c >= midY;
        // A row holds a vertex when that vertex's y floors to the row.
        for (const MemImgVertex3D* e : {&T, &M, &B}) own = own || std::floor(double(e->Y)) == double(row);
        if (own) {
            const double sa = tb.At(c), sb = c < double(M.Y) ? tm.At(c) : mb.At(c);
            const double l = std::min(sa, sb), r = std::max(sa, sb);
            if (!(l <= r)) continue;
            // Takes the first centre strictly right of l and the last centre at or left of r: l =
            // 2.5 gives column 3, and r = 5.5 gives column 5.
            const int64_t x0 = int64_t(std::clamp(std::floor(l - 0.5) + 1, double(area.left), double(area.right)));
            const int64_t x1 = int64_t(std::clamp(std::floor(r - 0.5), double(area.left - 1), double(area.right - 1)));
            if (x0 > x1 || at(0, int(x0), int(row)) == 0) continue;
            for (int64_t x = x0; x <= x1; ++x) shade(int(x), int(row));
            continue;
        }
        const bool low = row >= lowerFrom;
        const Line* lines = low ? lower : upper;
        const int64_t from = low ? lowerFrom : firstRow;
        // Each line's x on the row and the walk's error bound there.
        double x[2], err[2];
        bool inRange = true;
        for (int i = 0; i < 2; ++i) {
            const Line& e = lines[i];
            const double x0 = e.At(double(from) + 0.5);
            x[i] = e.At(c);
            // The bound grows by 2^-18 per row walked from the segment's first row, plus magnitude
            // terms at 2^-20.
            err[i] = double(row - from + 4) / 262144.0 +
                     (std::fabs(x0 - e.X0) + std::fabs(x0) + std::fabs(x[i] - x0)) / 1048576.0;
            // Positions or slopes of 4096 or more count as out of range, and the whole clipped row
            // is then open.
            inRange = inRange && std::fabs(x0) < 4096 && std::fabs(x[i]) < 4096 &&
                      std::fabs((e.X1 - e.X0) / (e.Y1 - e.Y0)) < 4096;
        }
        const int li = x[0] <= x[1] ? 0 : 1, ri = 1 - li;
        // The widest and the narrowest span the walk can give; the pixels between are open.
        int64_t x0w = area.left, x1w = area.right - 1, x0n = 1, x1n = 0;
        if (inRange) {
            // Converting to int64 truncates toward zero; subtracting or adding err gives the
            // widest and narrowest possible start and end.
            x0w = std::max<int64_t>(int64_t(x[li] + 0.5 - err[li]), area.left);
            x0n = std::max<int64_t>(int64_t(x[li] + 0.5 + err[li]), area.left);
            x1n = std::min<int64_t>(int64_t(x[ri] - 0.5 - err[ri]), area.right - 1);
            x1w = std::min<int64_t>(int64_t(x[ri] - 0.5 + err[ri]), area.right - 1);
        }
        if (x0w > x1w) continue;
        // A span whose first pixel has rhw 0 is left out.
        if (at(0, int(x0w), int(row)) == 0 || (x0n <= x1n && at(0, int(x0n), int(row)) == 0)) x0n = 1, x1n = 0;
        for (int x = int(x0w); x <= int(x1w); ++x) {
            if (open && (x < x0n || x > x1n)) open->push_back({x, int(row)});
            shade(x, int(row));
        }
    }
}

}  // namespace ref
