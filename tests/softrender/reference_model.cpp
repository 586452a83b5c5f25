#include "reference_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/helpers.h"

namespace ref {

namespace {

struct Layout {
    int shift[3];  // red, green, blue
    int width[3];
};
const Layout kLayouts[2] = {{{11, 5, 0}, {5, 6, 5}}, {{16, 8, 0}, {8, 8, 8}}};

uint32_t Ch(int kind, uint32_t v, int c)
{
    const Layout& L = kLayouts[kind];
    return (v >> L.shift[c]) & ((1u << L.width[c]) - 1);
}

uint32_t Pack(int kind, const uint32_t ch[3])
{
    const Layout& L = kLayouts[kind];
    return ch[0] << L.shift[0] | ch[1] << L.shift[1] | ch[2] << L.shift[2];
}

// Colour-channel store: kind 1 keeps the destination's fourth byte.
uint32_t StoreColor(int kind, uint32_t d, const uint32_t ch[3])
{
    return kind == 0 ? Pack(0, ch) : (d & 0xFF000000u) | Pack(1, ch);
}

uint32_t BrightByte(uint32_t bright, int c) { return (bright >> (16 - 8 * c)) & 0xFF; }

}  // namespace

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

uint32_t PairAdd(uint32_t Y, uint32_t D)
{
    uint64_t u = uint64_t(Y & 0xF7DEF7DF) + (D & 0xF7DEF7DF);
    uint64_t c = (u & 0x08210820) | ((u >> 32) << 32);
    return uint32_t((u | (c - (c >> 5))) & 0xFFFFFFFF);
}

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

uint32_t ByteSatAdd(uint32_t y, uint32_t d)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t v = ((y >> (8 * i)) & 0xFF) + ((d >> (8 * i)) & 0xFF);
        out |= std::min<uint32_t>(v, 255) << (8 * i);
    }
    return out;
}

uint32_t ByteSatSub(uint32_t y, uint32_t d)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        int v = int((d >> (8 * i)) & 0xFF) - int((y >> (8 * i)) & 0xFF);
        out |= uint32_t(std::max(v, 0)) << (8 * i);
    }
    return out;
}

uint32_t HalfAvg(int kind, uint32_t s, uint32_t d)
{
    return kind == 0 ? ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF) : ((s >> 1) & 0x7F7F7F) + ((d >> 1) & 0x7F7F7F);
}

uint32_t Operation(int kind, const State& st, bool G, uint32_t w, bool AW, uint32_t A, bool mix64, uint32_t s,
                   uint32_t d)
{
    const bool brightOn = (st.bright & 0xFFFFFF) != 0xFFFFFF;
    const uint32_t p = uint32_t(st.p);
    uint32_t sc[3], dc[3], x[3], out[3];
    for (int c = 0; c < 3; ++c) {
        sc[c] = Ch(kind, s, c);
        dc[c] = Ch(kind, d, c);
        x[c] = brightOn ? Mul(BrightByte(st.bright, c), sc[c]) : sc[c];
    }
    const int n[3] = {kLayouts[kind].width[0], kLayouts[kind].width[1], kLayouts[kind].width[2]};
    auto mix = [&](uint64_t W, int k) {
        for (int c = 0; c < 3; ++c) out[c] = uint32_t((x[c] * W + dc[c] * ((uint64_t(1) << k) - W)) >> k);
        return StoreColor(kind, d, out);
    };
    switch (st.mode) {
        case 0:
            if (!G && !AW) {
                if (!brightOn) return kind == 0 ? s & 0xFFFF : s;
                return StoreColor(kind, d, x);
            }
            return mix(uint64_t(G ? w : 1) * (AW ? A : 1), 8 * (int(G) + int(AW)));
        case 1:
            if (kind == 0 && !G && !AW) {
                for (int c = 0; c < 3; ++c) {
                    if (mix64 && !brightOn)
                        out[c] = Mix64(p / 4, x[c], dc[c]);
                    else
                        out[c] = uint32_t(int32_t(dc[c]) + SMul(int32_t(p), int32_t(x[c]) - int32_t(dc[c])));
                }
                return StoreColor(kind, d, out);
            }
            return mix(uint64_t(p) * (G ? w : 1) * (AW ? A : 1), 8 * (1 + int(G) + int(AW)));
        case 2:
        case 3: {
            uint32_t y[3];
            for (int c = 0; c < 3; ++c) {
                if (!G && !AW) {
                    y[c] = Mul(p, x[c]);
                } else if (kind == 1) {
                    uint64_t W = uint64_t(p) * (G ? w : 1) * (AW ? A : 1);
                    y[c] = uint32_t(x[c] * W >> (8 * (1 + int(G) + int(AW))));
                } else if (AW && !G) {
                    uint32_t t = sc[c] * A / 256;
                    if (brightOn) t = Mul(BrightByte(st.bright, c), t);
                    y[c] = Mul(p, t);
                } else {
                    uint64_t W = uint64_t(G ? w : 1) * (AW ? A : 1);
                    y[c] = Mul(p, uint32_t(x[c] * W >> (8 * (int(G) + int(AW)))));
                }
            }
            uint32_t word = Pack(kind, y);
            return st.mode == 2 ? CarryAdd(kind, word, d, true) : BorrowSub(kind, word, d);
        }
        default: {
            uint64_t W = uint64_t(G ? w : 1) * (AW ? A : 1);
            int k = 8 * (int(G) + int(AW));
            for (int c = 0; c < 3; ++c) out[c] = uint32_t(x[c] * W * dc[c] >> (n[c] + k));
            return StoreColor(kind, d, out);
        }
    }
}

SrcPixel ReadSrc(const MEMIMG* src, int col, int row)
{
    const uint8_t* rowp = src->Pixels + intptr_t(row) * src->Pitch;
    SrcPixel px{0, 255, false};
    if (src->UsePalette == 1) {
        uint8_t idx = rowp[col];
        px.keyed = idx == src->ColorKey;
        if (src->Kind == 0) {
            uint16_t v;
            std::memcpy(&v, static_cast<const uint8_t*>(src->PaletteLookup) + 2 * idx, 2);
            px.s = v;
        } else {
            std::memcpy(&px.s, static_cast<const uint8_t*>(src->PaletteLookup) + 4 * idx, 4);
        }
    } else if (src->UseAlpha == 1) {
        uint32_t v;
        std::memcpy(&v, rowp + 4 * col, 4);
        px.s = src->Kind == 0 ? v & 0xFFFF : v;
        px.A = src->Kind == 0 ? (v >> 16) & 0xFF : v >> 24;
    } else if (src->Kind == 0) {
        uint16_t v;
        std::memcpy(&v, rowp + 2 * col, 2);
        px.s = v;
        px.keyed = px.s == src->ColorKey;
    } else {
        std::memcpy(&px.s, rowp + 4 * col, 4);
        px.keyed = px.s == src->ColorKey;
    }
    return px;
}

uint32_t Pixel(Routine r, const State& st, const MEMIMG* src, const SrcPixel& px, bool trans, bool G, uint32_t w,
               uint32_t d, bool* skip)
{
    *skip = false;
    const int kind = src->Kind;
    const bool alpha = src->UsePalette != 1 && src->UseAlpha == 1;
    const bool brightOn = (st.bright & 0xFFFFFF) != 0xFFFFFF;
    if (!alpha) {
        if (trans && px.keyed) {
            *skip = true;
            return d;
        }
        return Operation(kind, st, G, w, false, 255, r == Routine::Draw, px.s, d);
    }
    if (trans) {
        if (px.A == 0) {
            if (st.mode == 4 && (r == Routine::Draw || r == Routine::Rotate))
                return Operation(kind, st, G, w, true, 0, false, px.s, d);
            *skip = true;
            return d;
        }
        if (px.A == 255) return Operation(kind, st, G, w, false, 255, false, px.s, d);
        return Operation(kind, st, G, w, true, px.A, false, px.s, d);
    }
    if (r == Routine::Draw && st.mode == 0 && !G && !brightOn) return px.s;
    return Operation(kind, st, G, w, true, px.A, false, px.s, d);
}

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
    if (st->mode < 0 || st->mode > 4) return false;
    if (st->mode == 1 && st->p == 255) st->mode = 0;
    if ((st->mode == 1 || st->mode == 2) && st->p == 0) return false;
    if (st->mode == 3 && st->p == 0 && !pal) return false;
    return true;
}

void Clip(RectInt* r, const RectInt& c)
{
    if (r->right < r->left) r->right = r->left;
    if (r->bottom < r->top) r->bottom = r->top;
    r->bottom = std::min(std::max(r->bottom, c.top), c.bottom);
    r->top = std::min(std::max(r->top, c.top), c.bottom);
    r->right = std::min(std::max(r->right, c.left), c.right);
    r->left = std::min(std::max(r->left, c.left), c.right);
}

uint8_t GraphByte(const MEMIMG* g, int col, int row) { return g->Pixels[intptr_t(row) * g->Pitch + col]; }

}  // namespace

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
    const bool brightOn = (st.bright & 0xFFFFFF) != 0xFFFFFF;
    const bool G = graph != nullptr;
    const int kind = src->Kind;
    const bool runHalf = transFlag == 1 && src->RunTableValid == 1 && W == src->Width && H == src->Height;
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
                    cls = px.keyed ? 0 : 1;
                if (cls == 0) continue;
                uint32_t out = cls == 2 ? Operation(kind, st, G, w, true, px.A, false, px.s, d)
                                        : Operation(kind, st, G, w, false, 255, false, px.s, d);
                WriteDst(dst, dx, dy, out);
                continue;
            }
            if (plain && st.mode == 1 && st.p == 128) {
                if (!(trans && px.keyed)) WriteDst(dst, dx, dy, HalfAvg(kind, px.s, d));
                continue;
            }
            if (plain && (st.mode == 2 || st.mode == 3) && st.p == 255) {
                if (kind == 1) {
                    if (trans && px.keyed) continue;
                    uint32_t out = st.mmx == 1 ? (st.mode == 2 ? ByteSatAdd(px.s, d) : ByteSatSub(px.s, d))
                                               : (st.mode == 2 ? CarryAdd(1, px.s, d, false) : BorrowSub(1, px.s, d));
                    WriteDst(dst, dx, dy, out);
                    continue;
                }
                // Pairs from the left edge of the clipped row.
                if (i % 2 == 0 && i + 1 < W) {
                    SrcPixel px1 = ReadSrc(src, sx + 1, sy);
                    uint32_t d1 = ReadDst(dst, dx + 1, dy);
                    bool k0 = trans && px.keyed, k1 = trans && px1.keyed;
                    auto single = [&](uint32_t s, uint32_t dv) {
                        return st.mode == 2 ? CarryAdd(0, s, dv, false) : BorrowSub(0, s, dv);
                    };
                    if (k0 || k1) {
                        if (!k0) WriteDst(dst, dx, dy, single(px.s, d));
                        if (!k1) WriteDst(dst, dx + 1, dy, single(px1.s, d1));
                    } else {
                        uint32_t Y = (px.s & 0xFFFF) | px1.s << 16, D = d | d1 << 16;
                        uint32_t out = st.mode == 2 ? PairAdd(Y, D) : PairSub(Y, D);
                        WriteDst(dst, dx, dy, out & 0xFFFF);
                        WriteDst(dst, dx + 1, dy, out >> 16);
                    }
                    ++i;
                    continue;
                }
                if (!(trans && px.keyed))
                    WriteDst(dst, dx, dy, st.mode == 2 ? CarryAdd(0, px.s, d, false) : BorrowSub(0, px.s, d));
                continue;
            }
            bool skip;
            uint32_t out = Pixel(Routine::Draw, st, src, px, trans, G, w, d, &skip);
            if (!skip) WriteDst(dst, dx, dy, out);
        }
    }
}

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
    const int64_t stepX = int64_t(dw) * 65536 / src->Width, stepY = int64_t(dh) * 65536 / src->Height;
    RectInt r = {left, top, right, bottom};
    Clip(&r, area);
    if (r.right <= r.left || r.bottom <= r.top) return;
    const bool pal = src->UsePalette == 1;
    const bool alpha = !pal && src->UseAlpha == 1;
    State st = st0;
    if (!Effective(&st, pal)) return;
    const bool brightOn = (st.bright & 0xFFFFFF) != 0xFFFFFF;
    const bool G = graph != nullptr;
    const bool plainSub = st.mode == 3 && st.p == 255 && !G && !brightOn && !alpha && src->Kind == 1 && st.mmx == 1;
    for (int dy = r.top; dy < r.bottom; ++dy) {
        int rowNum = int(int64_t(dy - top) * 65536 / stepY);
        int sy = my ? src->Height - 1 - rowNum : rowNum;
        for (int dx = r.left; dx < r.right; ++dx) {
            int colNum = int(int64_t(dx - left) * 65536 / stepX);
            int sx = mx ? src->Width - 1 - colNum : colNum;
            SrcPixel px = ReadSrc(src, sx, sy);
            uint32_t d = ReadDst(dst, dx, dy);
            if (plainSub) {
                if (!(transFlag && px.keyed)) WriteDst(dst, dx, dy, ByteSatSub(px.s, d));
                continue;
            }
            uint32_t w = G ? border[GraphByte(graph, sx, sy)] : 0;
            bool skip;
            uint32_t out = Pixel(Routine::Stretch, st, src, px, transFlag != 0, G, w, d, &skip);
            if (!skip) WriteDst(dst, dx, dy, out);
        }
    }
}

void DrawMemImgRotate(const State& st0, MEMIMG* dst, const MEMIMG* src, const RotateMap& map, int transFlag,
                      const MEMIMG* graph, const uint8_t* border)
{
    if (src->Kind != dst->Kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    const bool pal = src->UsePalette == 1;
    State st = st0;
    if (!Effective(&st, pal)) return;
    const bool G = graph != nullptr;
    for (int j = 0; j < map.h; ++j)
        for (int i = 0; i < map.w; ++i) {
            int col = map.col[size_t(j) * map.w + i], row = map.row[size_t(j) * map.w + i];
            if (col < 0) continue;
            int dx = map.left + i, dy = map.top + j;
            SrcPixel px = ReadSrc(src, col, row);
            uint32_t w = G ? border[GraphByte(graph, col, row)] : 0;
            bool skip;
            uint32_t out = Pixel(Routine::Rotate, st, src, px, transFlag != 0, G, w, ReadDst(dst, dx, dy), &skip);
            if (!skip) WriteDst(dst, dx, dy, out);
        }
}

RotateMap RotationMap(int w, int h, int dw, int dh, int cx, int cy, float angle, float scale, const RectInt& area)
{
    RotateMap map{0, 0, dw, dh, std::vector<int>(size_t(dw * dh), -1), std::vector<int>(size_t(dw * dh), -1)};
    const int64_t one = 262144;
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
    const float offX[4] = {d - a, -a - d, a - d, a + d}, offY[4] = {-b - c, c - b, b + c, b - c};
    int32_t x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = wrap(int64_t(X0) + TruncateFloatToInt(offX[i]));
        y[i] = wrap(int64_t(Y0) + TruncateFloatToInt(offY[i]));
    }
    const int32_t su = TruncateFloatToInt(float(CA) / scale), sv = TruncateFloatToInt(float(SN) / scale);
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 1; i < 4; ++i) {
        if (x[i] < x[minX]) minX = i;
        if (x[i] > x[maxX]) maxX = i;
        if (y[i] < y[minY]) minY = i;
        if (y[i] > y[maxY]) maxY = i;
    }
    int left = whole(x[minX]) - 2, top = whole(y[minY]) - 2, right = whole(x[maxX]) + 4, bottom = whole(y[maxY]) + 4;
    // Clipped to the area as ClipRect does: each edge into the area, right and bottom not before left and top.
    right = std::max(right, left);
    bottom = std::max(bottom, top);
    bottom = std::clamp(bottom, area.top, area.bottom);
    top = std::clamp(top, area.top, area.bottom);
    right = std::clamp(right, area.left, area.right);
    left = std::clamp(left, area.left, area.right);
    if (left == right || top == bottom || minY == maxY) return map;
    const int rows = bottom - top;
    auto back = [&](int ox, int oy, int32_t* u, int32_t* v) {
        const int32_t iu = wrap(int64_t(CN) * ox - int64_t(SN) * oy), iv = wrap(int64_t(SN) * ox + int64_t(CN) * oy);
        *u = wrap(int64_t(TruncateFloatToInt(float(double(iu) / double(scale)))) + int64_t(w / 2) * one);
        *v = wrap(int64_t(TruncateFloatToInt(float(double(iv) / double(scale)))) + int64_t(h / 2) * one);
    };
    int32_t uTop, vTop, uBottom, vBottom;
    back(left - cx, top - cy, &uTop, &vTop);
    back(left - cx, bottom - cy, &uBottom, &vBottom);
    const int32_t du = wrap(int64_t(uBottom) - uTop) / rows, dv = wrap(int64_t(vBottom) - vTop) / rows;
    const uint64_t uLimit = uint64_t(w) * uint64_t(one), vLimit = uint64_t(h) * uint64_t(one);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < right - left; ++k) {
            // u = uTop + r du + k su in 32-bit wrap-around arithmetic.
            const uint32_t u = uint32_t(uTop) + uint32_t(r) * uint32_t(du) + uint32_t(k) * uint32_t(su);
            const uint32_t v = uint32_t(vTop) + uint32_t(r) * uint32_t(dv) + uint32_t(k) * uint32_t(sv);
            if (u >= uLimit || v >= vLimit) continue;
            const int dx = left + k, dy = top + r;
            if (dx < 0 || dy < 0 || dx >= dw || dy >= dh) continue;
            map.col[size_t(dy * dw + dx)] = int(u >> 18);
            map.row[size_t(dy * dw + dx)] = int(v >> 18);
        }
    return map;
}

}  // namespace ref
