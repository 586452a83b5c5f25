// Shared pieces of the blits: the draw-state context of one call, the pixel operations of the blend
// rules, and the per-pixel composition that every specialised loop is instantiated from.
#pragma once
#include <cstdint>
#include <cstring>

#include "softrender/blend_tables.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"

namespace softrender_detail {

// Which routine a loop belongs to; they differ in a few pixel rules.
enum Routine : int {
    kDraw = 0,     // unscaled blit, pixel-by-pixel half
    kRun = 1,      // unscaled blit, run-table half
    kStretch = 2,  // scaled blit
    kRotate = 3,   // rotated blit
};

// The source kind and blend settings every blit starts from. False when the call draws
// nothing: an unknown kind or mode, or a parameter that makes the blend a no-op.
struct BlitSetup {
    int Kind;
    bool Pal;
    bool Alpha;
    unsigned Mode;
    int P;
    int LoopMode;  // mode 1 at full strength runs the plain copy loops
};

inline bool PrepareBlit(const MEMIMG* src, BlitSetup* s)
{
    s->Kind = src->Kind;
    if (s->Kind != MEMIMG_KIND_RGB565 && s->Kind != MEMIMG_KIND_XRGB8888) return false;
    s->Pal = src->UsePalette == 1;
    s->Alpha = !s->Pal && src->UseAlpha == 1;
    s->Mode = unsigned(DrawBlendMode);
    if (s->Mode > 4) return false;
    s->P = DrawBlendParam;
    s->LoopMode = int(s->Mode);
    if (s->Mode == 1 && s->P == 255) s->LoopMode = 0;
    if ((s->Mode == 1 || s->Mode == 2) && s->P == 0) return false;
    if (s->Mode == 3 && s->P == 0 && !s->Pal) return false;
    return true;
}

// Per-call values: read once from the draw state before the loop.
struct BlitCtx {
    int P;
    const int32_t* MulP;   // BlendMulTable[p]
    const int32_t* SmulP;  // BlendMulTableSigned row p at v = 0
    const uint8_t* Mix64;  // BlendMix64Table[p / 4]
    const int32_t* MulR;   // brightness rows
    const int32_t* MulG;
    const int32_t* MulB;
    const uint8_t* Border;  // BlendGraphBorderTable
    const void* Palette;    // the source's palette lookup
    uint32_t Key;
};

inline void FillBlitCtx(BlitCtx* c, const MEMIMG* src)
{
    int p = DrawBlendParam & 0xFF;
    c->P = p;
    c->MulP = BlendMulTable[p];
    c->SmulP = &BlendMulTableSigned[p][255];
    c->Mix64 = &BlendMix64Table[p >> 2][0][0];
    c->MulR = BlendMulTable[DrawBrightness[2]];
    c->MulG = BlendMulTable[DrawBrightness[1]];
    c->MulB = BlendMulTable[DrawBrightness[0]];
    c->Border = BlendGraphBorderTable;
    c->Palette = src->PaletteLookup;
    c->Key = src->ColorKey;
}

inline bool BrightnessOn() { return DrawBrightnessValue() != 0xFFFFFF; }

// The draw-area clip: right raised to left and bottom to top, then each edge clamped into the clip.
inline void ClipToArea(RectInt* r, const RectInt& clip)
{
    if (r->right < r->left) r->right = r->left;
    if (r->bottom < r->top) r->bottom = r->top;
    auto clamp = [](int& v, int lo, int hi) {
        if (v > hi)
            v = hi;
        else if (v < lo)
            v = lo;
    };
    clamp(r->bottom, clip.top, clip.bottom);
    clamp(r->top, clip.top, clip.bottom);
    clamp(r->right, clip.left, clip.right);
    clamp(r->left, clip.left, clip.right);
}

inline uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t* p, uint32_t v)
{
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ---- Word operations of the blend rules ----

inline uint32_t CarryAdd0(uint32_t y, uint32_t d, bool repair)
{
    uint32_t u = (y & 0xF7DF) + (d & 0xF7DF);
    uint32_t c = u & 0x10820;
    uint32_t r = (u | (c - (c >> 5))) & 0xFFFF;
    if (repair) r |= (y | d) & 0x0820;
    return r;
}
inline uint32_t CarryAdd1(uint32_t y, uint32_t d, bool repair)
{
    uint32_t u = (y & 0xFEFEFF) + (d & 0xFEFEFF);
    uint32_t c = u & 0x1010100;
    uint32_t r = u | (c - (c >> 8));
    if (repair) r |= (y | d) & 0x10100;
    return r;
}
inline uint32_t BorrowSub0(uint32_t y, uint32_t d)
{
    uint32_t r = (d | 0x10820) - (y & 0xF7DF);
    uint32_t c = r & 0x10820;
    return (r & (c - (c >> 5))) & 0xFFFF;
}
inline uint32_t BorrowSub1(uint32_t y, uint32_t d)
{
    uint32_t r = (d | 0x1010100) - (y & 0xFEFEFF);
    uint32_t c = r & 0x1010100;
    return r & (c - (c >> 8));
}
// Two kind-0 pixels as one word, the left one in the low half.
inline uint32_t PairedAdd(uint32_t Y, uint32_t D)
{
    uint64_t u = uint64_t(Y & 0xF7DEF7DFu) + uint64_t(D & 0xF7DEF7DFu);
    uint64_t c = (u & 0x08210820u) | (u & 0x100000000ull);
    return uint32_t(u | (c - (c >> 5)));
}
inline uint32_t PairedSub(uint32_t Y, uint32_t D)
{
    uint32_t a = D | 0x08210820u, b = Y & 0xF7DEF7DFu;
    uint32_t r = a - b;
    bool borrowed = a < b;
    uint32_t c = r & 0x08210820u;
    uint32_t m = c - (c >> 5);
    if (!borrowed) m |= 0xF8000000u;
    return r & m;
}
inline uint32_t SatAddBytes(uint32_t y, uint32_t d)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; i += 8) {
        uint32_t v = ((y >> i) & 0xFF) + ((d >> i) & 0xFF);
        r |= (v > 255 ? 255 : v) << i;
    }
    return r;
}
inline uint32_t SatSubBytes(uint32_t y, uint32_t d)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; i += 8) {
        int v = int((d >> i) & 0xFF) - int((y >> i) & 0xFF);
        r |= uint32_t(v < 0 ? 0 : v) << i;
    }
    return r;
}
inline uint32_t HalfAverage0(uint32_t s, uint32_t d) { return ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF); }
inline uint32_t HalfAverage1(uint32_t s, uint32_t d) { return ((s >> 1) & 0x7F7F7F) + ((d >> 1) & 0x7F7F7F); }

// ---- Channels ----

template <int Kind>
struct Chan;
template <>
struct Chan<MEMIMG_KIND_RGB565> {
    static constexpr int RS = 11, GS = 5, BS = 0, RN = 5, GN = 6, BN = 5;
    static constexpr uint32_t RMAX = 31, GMAX = 63, BMAX = 31;
};
template <>
struct Chan<MEMIMG_KIND_XRGB8888> {
    static constexpr int RS = 16, GS = 8, BS = 0, RN = 8, GN = 8, BN = 8;
    static constexpr uint32_t RMAX = 255, GMAX = 255, BMAX = 255;
};

template <int Kind>
inline uint32_t LoadDst(const uint8_t* d)
{
    if constexpr (Kind == MEMIMG_KIND_RGB565)
        return Load16(d);
    else
        return Load32(d);
}
template <int Kind>
inline void StoreWord(uint8_t* d, uint32_t v)
{
    if constexpr (Kind == MEMIMG_KIND_RGB565)
        Store16(d, v);
    else
        Store32(d, v);
}
// Stores three colour channels; kind 1 keeps the destination's fourth byte.
template <int Kind>
inline void StoreColor(uint8_t* d, uint32_t dword, uint32_t r, uint32_t g, uint32_t b)
{
    using C = Chan<Kind>;
    uint32_t v = r << C::RS | g << C::GS | b << C::BS;
    if constexpr (Kind == MEMIMG_KIND_RGB565)
        Store16(d, v);
    else
        Store32(d, (dword & 0xFF000000u) | v);
}

// d + floor((x - d) * W / 2^k), exact for any W below 2^24.
inline uint32_t WMix(uint32_t x, uint32_t d, uint32_t W, int k)
{
    int64_t v = int64_t(d) + ((int64_t(int32_t(x) - int32_t(d)) * int64_t(W)) >> k);
    return uint32_t(v);
}

// Operation of one source colour s (channels in their own width) on the pixel at dp.
// AW: the variant weighted by the alpha A. MIX64: kind 0 mode 1 without weights uses the 64-level mix.
template <int Kind, int Mode, bool BlendGraph, bool Brightness, bool AlphaWeighted, bool UseMix64>
inline void ApplyOp(uint8_t* dp, uint32_t s, uint32_t A, uint32_t w, const BlitCtx& c)
{
    using C = Chan<Kind>;
    uint32_t sr = (s >> C::RS) & C::RMAX, sg = (s >> C::GS) & C::GMAX, sb = (s >> C::BS) & C::BMAX;
    const uint32_t dw = LoadDst<Kind>(dp);
    uint32_t dr = (dw >> C::RS) & C::RMAX, dg = (dw >> C::GS) & C::GMAX, db = (dw >> C::BS) & C::BMAX;
    // Tint first, except for the kind-0 add/subtract amounts of an alpha source without blend graph.
    constexpr bool tintLater = Kind == MEMIMG_KIND_RGB565 && (Mode == 2 || Mode == 3) && AlphaWeighted && !BlendGraph;
    uint32_t xr = sr, xg = sg, xb = sb;
    if constexpr (Brightness && !tintLater) {
        xr = uint32_t(c.MulR[sr]);
        xg = uint32_t(c.MulG[sg]);
        xb = uint32_t(c.MulB[sb]);
    }
    if constexpr (Mode == 0) {
        if constexpr (!BlendGraph && !AlphaWeighted) {
            if constexpr (!Brightness)
                StoreWord<Kind>(dp, s);
            else
                StoreColor<Kind>(dp, dw, xr, xg, xb);
        } else {
            uint32_t W = (BlendGraph ? w : 1) * (AlphaWeighted ? A : 1);
            constexpr int k = 8 * (int(BlendGraph) + int(AlphaWeighted));
            StoreColor<Kind>(dp, dw, WMix(xr, dr, W, k), WMix(xg, dg, W, k), WMix(xb, db, W, k));
        }
    } else if constexpr (Mode == 1) {
        if constexpr (Kind == MEMIMG_KIND_RGB565 && !BlendGraph && !AlphaWeighted) {
            if constexpr (UseMix64 && !Brightness) {
                StoreColor<Kind>(dp, dw, c.Mix64[xr * 64 + dr], c.Mix64[xg * 64 + dg], c.Mix64[xb * 64 + db]);
            } else {
                StoreColor<Kind>(dp, dw, uint32_t(int32_t(dr) + c.SmulP[int32_t(xr) - int32_t(dr)]),
                                 uint32_t(int32_t(dg) + c.SmulP[int32_t(xg) - int32_t(dg)]),
                                 uint32_t(int32_t(db) + c.SmulP[int32_t(xb) - int32_t(db)]));
            }
        } else {
            uint32_t W = uint32_t(c.P) * (BlendGraph ? w : 1) * (AlphaWeighted ? A : 1);
            constexpr int k = 8 * (1 + int(BlendGraph) + int(AlphaWeighted));
            StoreColor<Kind>(dp, dw, WMix(xr, dr, W, k), WMix(xg, dg, W, k), WMix(xb, db, W, k));
        }
    } else if constexpr (Mode == 2 || Mode == 3) {
        uint32_t yr, yg, yb;
        if constexpr (!BlendGraph && !AlphaWeighted) {
            yr = uint32_t(c.MulP[xr]);
            yg = uint32_t(c.MulP[xg]);
            yb = uint32_t(c.MulP[xb]);
        } else if constexpr (Kind == MEMIMG_KIND_XRGB8888) {
            uint64_t W = uint64_t(c.P) * (BlendGraph ? w : 1) * (AlphaWeighted ? A : 1);
            constexpr int k = 8 * (1 + int(BlendGraph) + int(AlphaWeighted));
            yr = uint32_t((xr * W) >> k);
            yg = uint32_t((xg * W) >> k);
            yb = uint32_t((xb * W) >> k);
        } else {
            uint32_t W = (BlendGraph ? w : 1) * (AlphaWeighted ? A : 1);
            constexpr int k = 8 * (int(BlendGraph) + int(AlphaWeighted));
            uint32_t tr = (xr * W) >> k, tg = (xg * W) >> k, tb = (xb * W) >> k;
            if constexpr (Brightness && tintLater) {
                tr = uint32_t(c.MulR[tr]);
                tg = uint32_t(c.MulG[tg]);
                tb = uint32_t(c.MulB[tb]);
            }
            yr = uint32_t(c.MulP[tr]);
            yg = uint32_t(c.MulP[tg]);
            yb = uint32_t(c.MulP[tb]);
        }
        uint32_t y = yr << C::RS | yg << C::GS | yb << C::BS;
        if constexpr (Mode == 2)
            StoreWord<Kind>(dp, Kind == MEMIMG_KIND_RGB565 ? CarryAdd0(y, dw, true) : CarryAdd1(y, dw, true));
        else
            StoreWord<Kind>(dp, Kind == MEMIMG_KIND_RGB565 ? BorrowSub0(y, dw) : BorrowSub1(y, dw));
    } else {  // MODE 4
        if constexpr (!BlendGraph && !AlphaWeighted) {
            StoreColor<Kind>(dp, dw, (xr * dr) >> C::RN, (xg * dg) >> C::GN, (xb * db) >> C::BN);
        } else {
            uint64_t W = uint64_t(BlendGraph ? w : 1) * (AlphaWeighted ? A : 1);
            constexpr int k = 8 * (int(BlendGraph) + int(AlphaWeighted));
            StoreColor<Kind>(dp, dw, uint32_t((xr * W * dr) >> (C::RN + k)), uint32_t((xg * W * dg) >> (C::GN + k)),
                             uint32_t((xb * W * db) >> (C::BN + k)));
        }
    }
}

// Reads one source pixel: colour word s (palette entry, 16-bit colour, or 32-bit word), alpha A,
// and whether it equals the colour key (paletted: the index; otherwise the raw value).
template <int Kind, bool Paletted, bool Alpha>
inline void ReadSource(const uint8_t* sp, const BlitCtx& c, uint32_t* s, uint32_t* A, bool* keyed)
{
    if constexpr (Paletted) {
        uint32_t idx = *sp;
        *keyed = idx == c.Key;
        if constexpr (Kind == MEMIMG_KIND_RGB565)
            *s = static_cast<const uint16_t*>(c.Palette)[idx];
        else
            *s = static_cast<const uint32_t*>(c.Palette)[idx];
        *A = 255;
    } else if constexpr (Alpha) {
        uint32_t v = Load32(sp);
        if constexpr (Kind == MEMIMG_KIND_RGB565) {
            *s = v & 0xFFFF;
            *A = (v >> 16) & 0xFF;
        } else {
            *s = v;
            *A = v >> 24;
        }
        *keyed = false;
    } else {
        *s = Kind == MEMIMG_KIND_RGB565 ? Load16(sp) : Load32(sp);
        *keyed = *s == c.Key;
        *A = 255;
    }
}

// One source pixel onto one destination pixel, as the routine's rules say.
template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans, int Caller>
inline void DrawPixel(uint8_t* dp, const uint8_t* sp, const uint8_t* gp, const BlitCtx& c)
{
    uint32_t s, A;
    bool keyed;
    ReadSource<Kind, Paletted, Alpha>(sp, c, &s, &A, &keyed);
    uint32_t w = 0;
    if constexpr (BlendGraph) w = c.Border[*gp];
    constexpr bool mix64 = Caller == kDraw;
    if constexpr (!Alpha || Paletted) {
        if constexpr (Trans)
            if (keyed) return;
        ApplyOp<Kind, Mode, BlendGraph, Brightness, false, mix64>(dp, s, A, w, c);
    } else if constexpr (Trans) {
        if (A == 0) {
            // The multiply draws alpha-0 pixels black in the unscaled and the rotated blits.
            if constexpr (Mode == 4 && (Caller == kDraw || Caller == kRotate))
                ApplyOp<Kind, Mode, BlendGraph, Brightness, true, false>(dp, s, 0, w, c);
            return;
        }
        if (A == 255) {
            ApplyOp<Kind, Mode, BlendGraph, Brightness, false, false>(dp, s, 255, w, c);
            return;
        }
        ApplyOp<Kind, Mode, BlendGraph, Brightness, true, false>(dp, s, A, w, c);
    } else {
        if constexpr (Mode == 0 && !BlendGraph && !Brightness && Caller == kDraw)
            StoreWord<Kind>(dp, s);
        else
            ApplyOp<Kind, Mode, BlendGraph, Brightness, true, false>(dp, s, A, w, c);
    }
}

// Index of a loop in a (kind, palette) table: mode, blend graph, brightness, alpha, transparency.
constexpr int LoopIndex(int mode, bool g, bool b, bool al, bool t)
{
    return mode * 16 + int(g) * 8 + int(b) * 4 + int(al) * 2 + int(t);
}

template <int Kind>
constexpr int SrcBytes(bool pal, bool al)
{
    return pal ? 1 : (Kind == MEMIMG_KIND_XRGB8888 || al) ? 4 : 2;
}

}  // namespace softrender_detail
