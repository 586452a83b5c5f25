// The blend rules on eight pixels at once: one pixel per 32-bit lane, the same integer results as
// ApplyOp. Written with the compiler's generic vectors, so that one text serves the SSE2 build and
// the AVX2 copy of the loops (a function with the avx2 target inlines these).
#pragma once
#include <cstdint>
#include <cstring>

#include "softrender/blit_core.h"

// Every function here is inlined, so the note on passing 32-byte vectors between functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define SOFTRENDER_VEC_INLINE inline __attribute__((always_inline))

namespace softrender_detail {

// Pixels as 32-bit lanes: eight for the AVX2 loops, four for the SSE2 ones (wider generic vectors
// split into SSE2 registers badly).
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
template <class V>
struct VecTraits;
template <>
struct VecTraits<U32x8> {
    using Signed = I32x8;
    typedef uint16_t Half __attribute__((vector_size(16)));
};
template <>
struct VecTraits<U32x4> {
    using Signed = I32x4;
    typedef uint16_t Half __attribute__((vector_size(8)));
};
template <class V>
constexpr int LanesOf = int(sizeof(V) / 4);

// Per-call values the vector rules read.
struct VecCtx {
    uint32_t P;
    uint32_t BR, BG, BB;  // brightness bytes
};

inline VecCtx MakeVecCtx()
{
    return {uint32_t(DrawBlendParam & 0xFF), DrawBrightness[2], DrawBrightness[1], DrawBrightness[0]};
}

template <class V = U32x8>
SOFTRENDER_VEC_INLINE V Splat(uint32_t v)
{
    return V{} + v;
}

// floor(n / 255) for n up to 65535: BlendMulTable without the table.
template <class V>
SOFTRENDER_VEC_INLINE V MulV(V a, V v)
{
    const V n = a * v;
    return (n + 1 + (n >> 8)) >> 8;
}

// d + floor((x - d) * W / 2^k) written as (x * W + d * (2^k - W)) >> k, exact while W <= 2^k.
template <int K, class V>
SOFTRENDER_VEC_INLINE V WMixV(V x, V d, V W)
{
    return (x * W + d * (Splat<V>(1u << K) - W)) >> K;
}

// d + SMul(p, x - d): the product truncated toward zero.
template <class V>
SOFTRENDER_VEC_INLINE V SignedMixV(V x, V d, V p)
{
    using I = typename VecTraits<V>::Signed;
    const I diff = I(x) - I(d);
    const I neg = diff < 0;
    const V mag = V((diff ^ neg) - neg);
    const V q = MulV(p, mag);
    return V(I(d) + ((I(q) ^ neg) - neg));
}

template <int Kind, class V>
SOFTRENDER_VEC_INLINE V PackV(V r, V g, V b)
{
    using C = Chan<Kind>;
    return r << C::RS | g << C::GS | b << C::BS;
}

// Three colour channels; kind 1 keeps the destination's fourth byte.
template <int Kind, class V>
SOFTRENDER_VEC_INLINE V ColorV(V dw, V r, V g, V b)
{
    if constexpr (Kind == MEMIMG_KIND_RGB565)
        return PackV<Kind>(r, g, b);
    else
        return (dw & 0xFF000000u) | PackV<Kind>(r, g, b);
}

// The new destination word of ApplyOp<Kind, Mode, BlendGraph, Brightness, AlphaWeighted, false>
// (the signed-table mix where kind 0 mode 1 has no weights).
template <int Kind, int Mode, bool BlendGraph, bool Brightness, bool AlphaWeighted, class V>
SOFTRENDER_VEC_INLINE V ApplyOpV(V s, V dw, V A, V w, const VecCtx& c)
{
    using C = Chan<Kind>;
    const V sr = (s >> C::RS) & C::RMAX, sg = (s >> C::GS) & C::GMAX, sb = (s >> C::BS) & C::BMAX;
    const V dr = (dw >> C::RS) & C::RMAX, dg = (dw >> C::GS) & C::GMAX, db = (dw >> C::BS) & C::BMAX;
    constexpr bool tintLater = Kind == MEMIMG_KIND_RGB565 && (Mode == 2 || Mode == 3) && AlphaWeighted && !BlendGraph;
    V xr = sr, xg = sg, xb = sb;
    if constexpr (Brightness && !tintLater) {
        xr = MulV(Splat<V>(c.BR), sr);
        xg = MulV(Splat<V>(c.BG), sg);
        xb = MulV(Splat<V>(c.BB), sb);
    }
    constexpr int nw = int(BlendGraph) + int(AlphaWeighted);
    V W = Splat<V>(1);
    if constexpr (BlendGraph) W = w;
    if constexpr (AlphaWeighted) W = BlendGraph ? W * A : A;
    if constexpr (Mode == 0) {
        if constexpr (nw == 0) {
            if constexpr (!Brightness)
                return Kind == MEMIMG_KIND_RGB565 ? (s & 0xFFFF) : s;
            else
                return ColorV<Kind>(dw, xr, xg, xb);
        } else {
            return ColorV<Kind>(dw, WMixV<8 * nw>(xr, dr, W), WMixV<8 * nw>(xg, dg, W), WMixV<8 * nw>(xb, db, W));
        }
    } else if constexpr (Mode == 1) {
        if constexpr (Kind == MEMIMG_KIND_RGB565 && nw == 0) {
            const V p = Splat<V>(c.P);
            return ColorV<Kind>(dw, SignedMixV(xr, dr, p), SignedMixV(xg, dg, p), SignedMixV(xb, db, p));
        } else {
            const V Wp = W * c.P;
            constexpr int k = 8 * (1 + nw);
            return ColorV<Kind>(dw, WMixV<k>(xr, dr, Wp), WMixV<k>(xg, dg, Wp), WMixV<k>(xb, db, Wp));
        }
    } else if constexpr (Mode == 2 || Mode == 3) {
        V yr, yg, yb;
        const V p = Splat<V>(c.P);
        if constexpr (nw == 0) {
            yr = MulV(p, xr);
            yg = MulV(p, xg);
            yb = MulV(p, xb);
        } else if constexpr (Kind == MEMIMG_KIND_XRGB8888) {
            const V Wp = W * c.P;
            constexpr int k = 8 * (1 + nw);
            yr = (xr * Wp) >> k;
            yg = (xg * Wp) >> k;
            yb = (xb * Wp) >> k;
        } else {
            constexpr int k = 8 * nw;
            V tr = (xr * W) >> k, tg = (xg * W) >> k, tb = (xb * W) >> k;
            if constexpr (Brightness && tintLater) {
                tr = MulV(Splat<V>(c.BR), tr);
                tg = MulV(Splat<V>(c.BG), tg);
                tb = MulV(Splat<V>(c.BB), tb);
            }
            yr = MulV(p, tr);
            yg = MulV(p, tg);
            yb = MulV(p, tb);
        }
        const V y = PackV<Kind>(yr, yg, yb);
        if constexpr (Kind == MEMIMG_KIND_RGB565) {
            if constexpr (Mode == 2) {
                const V u = (y & 0xF7DF) + (dw & 0xF7DF);
                const V cm = u & 0x10820;
                return ((u | (cm - (cm >> 5))) & 0xFFFF) | ((y | dw) & 0x0820);
            } else {
                const V r = (dw | 0x10820) - (y & 0xF7DF);
                const V cm = r & 0x10820;
                return (r & (cm - (cm >> 5))) & 0xFFFF;
            }
        } else {
            if constexpr (Mode == 2) {
                const V u = (y & 0xFEFEFF) + (dw & 0xFEFEFF);
                const V cm = u & 0x1010100;
                return u | (cm - (cm >> 8)) | ((y | dw) & 0x10100);
            } else {
                const V r = (dw | 0x1010100) - (y & 0xFEFEFF);
                const V cm = r & 0x1010100;
                return r & (cm - (cm >> 8));
            }
        }
    } else {
        if constexpr (nw == 0)
            return ColorV<Kind>(dw, (xr * dr) >> C::RN, (xg * dg) >> C::GN, (xb * db) >> C::BN);
        else
            return ColorV<Kind>(dw, (xr * W * dr) >> (C::RN + 8 * nw), (xg * W * dg) >> (C::GN + 8 * nw),
                                (xb * W * db) >> (C::BN + 8 * nw));
    }
}

// One group of source pixels as read: the colour word s (palette entry, 16-bit colour or 32-bit
// word), the alpha A, and which lanes are drawn (inside the source and not transparent).
template <class V>
struct SourceV {
    V S, A, W, Keep;
};

// The pixel rules of DrawPixel on a group: the new destination words, and in keep the lanes to store.
template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans, int Caller,
          class V>
SOFTRENDER_VEC_INLINE V DrawGroupV(const SourceV<V>& in, V dw, V* keep, const VecCtx& c)
{
    if constexpr (!Alpha || Paletted) {
        *keep = in.Keep;
        return ApplyOpV<Kind, Mode, BlendGraph, Brightness, false>(in.S, dw, in.A, in.W, c);
    } else if constexpr (Trans) {
        const V full = V(in.A == 255u);
        const V plain = ApplyOpV<Kind, Mode, BlendGraph, Brightness, false>(in.S, dw, in.A, in.W, c);
        const V weighted = ApplyOpV<Kind, Mode, BlendGraph, Brightness, true>(in.S, dw, in.A, in.W, c);
        // The multiply draws alpha-0 pixels black in the unscaled and the rotated blits.
        constexpr bool drawZero = Mode == 4 && (Caller == kDraw || Caller == kRotate);
        *keep = drawZero ? in.Keep : (in.Keep & ~V(in.A == 0u));
        return (plain & full) | (weighted & ~full);
    } else {
        *keep = in.Keep;
        if constexpr (Mode == 0 && !BlendGraph && !Brightness && Caller == kDraw)
            return Kind == MEMIMG_KIND_RGB565 ? (in.s & 0xFFFF) : in.s;
        else
            return ApplyOpV<Kind, Mode, BlendGraph, Brightness, true>(in.S, dw, in.A, in.W, c);
    }
}

// A vector from an array of lanes, built lane by lane (a vector load right after the scalar stores
// would stall on store forwarding).
template <class V>
SOFTRENDER_VEC_INLINE V FromLanes(const uint32_t* a)
{
    if constexpr (LanesOf<V> == 8)
        return V{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]};
    else
        return V{a[0], a[1], a[2], a[3]};
}

// Splits raw source words into colour and alpha, and marks keyed lanes as not drawn.
template <int Kind, bool Paletted, bool Alpha, bool Trans, class V>
SOFTRENDER_VEC_INLINE void SplitSourceV(SourceV<V>* in, V raw, uint32_t key)
{
    if constexpr (Paletted) {
        in->S = raw;  // already looked up; the key was tested on the index
        in->A = Splat<V>(255);
    } else if constexpr (Alpha) {
        if constexpr (Kind == MEMIMG_KIND_RGB565) {
            in->S = raw & 0xFFFF;
            in->A = (raw >> 16) & 0xFF;
        } else {
            in->S = raw;
            in->A = raw >> 24;
        }
    } else {
        in->S = raw;
        in->A = Splat<V>(255);
        if constexpr (Trans) in->Keep &= ~V(raw == key);
    }
}

template <int Kind, class V>
SOFTRENDER_VEC_INLINE V LoadDstV(const uint8_t* d)
{
    if constexpr (Kind == MEMIMG_KIND_RGB565) {
        typename VecTraits<V>::Half h;
        std::memcpy(&h, d, sizeof h);
        return __builtin_convertvector(h, V);
    } else {
        V v;
        std::memcpy(&v, d, sizeof v);
        return v;
    }
}

// Stores the lanes in keep and leaves the others as they were.
template <int Kind, class V>
SOFTRENDER_VEC_INLINE void StoreDstV(uint8_t* d, V dw, V result, V keep)
{
    const V v = (result & keep) | (dw & ~keep);
    if constexpr (Kind == MEMIMG_KIND_RGB565) {
        const auto h = __builtin_convertvector(v, typename VecTraits<V>::Half);
        std::memcpy(d, &h, sizeof h);
    } else {
        std::memcpy(d, &v, sizeof v);
    }
}

}  // namespace softrender_detail
