// Span loops of the 3D triangle: the depth test, the perspective divide and the texel fetch, then the
// flat-shaded rules (the blits' own per-pixel templates) or the Gouraud rules of the vertex colour.
#pragma once
#include <array>
#include <utility>

#include "softrender/blit_core.h"

namespace softrender_detail {

// Interpolants, in the order of the running values.
enum Interp3D : int { kRhw = 0, kURhw, kVRhw, kDepth, kRed, kGreen, kBlue, kAlpha, kInterpCount };

// What a 3D span loop reads that stays fixed for the triangle. Each Step entry is added to the
// matching running value after every pixel, in Interp3D order, and may wrap as unsigned
// arithmetic.
struct Triangle3DJob {
    const uint8_t* SPixels;
    intptr_t SPitch;
    const uint8_t* GPixels;
    intptr_t GPitch;
    uint32_t TexW, TexH;
    bool ZWrite;
    uint32_t ConstQ;              // the perspective factor of a span of constant 1/w
    uint32_t Step[kInterpCount];  // per pixel, wrapping
    BlitCtx C;
};
using Triangle3DSpanFn = void (*)(const Triangle3DJob&, uint8_t* d, uint16_t* z, int n, uint32_t run[kInterpCount]);

// A vertex channel from its running value: toward zero, then held to 0..255.
inline int32_t VertexChannel(uint32_t running)
{
    int32_t r = int32_t(running);
    // Running colour values carry 14 fraction bits. Adding 0x3FFF to a negative value before the
    // arithmetic shift truncates toward zero instead of down, so -0x6000 (-1.5) gives -1 rather
    // than -2, and 255 << 14 gives 255.
    int32_t c = (r < 0 ? r + 0x3FFF : r) >> 14;
    return c < 0 ? 0 : c > 255 ? 255 : c;
}

// The Gouraud rules: the vertex colour vc modulates the texel, the vertex alpha va weighs modes 1 to 3.
template <int Kind, int Mode, bool BlendGraph, bool AlphaWeighted>
inline void GouraudOp(uint8_t* dp, uint32_t s, uint32_t a, uint32_t g, const int32_t vc[3], int32_t va)
{
    using C = Chan<Kind>;
    const int32_t t[3] = {int32_t((s >> C::RS) & C::RMAX), int32_t((s >> C::GS) & C::GMAX),
                          int32_t((s >> C::BS) & C::BMAX)};
    const uint32_t dw = LoadDst<Kind>(dp);
    const int32_t d[3] = {int32_t((dw >> C::RS) & C::RMAX), int32_t((dw >> C::GS) & C::GMAX),
                          int32_t((dw >> C::BS) & C::BMAX)};
    constexpr int width[3] = {C::RN, C::GN, C::BN};
    int32_t r[3];
    if constexpr (Mode == 2 || Mode == 3) {
        for (int i = 0; i < 3; ++i) {
            // Add and subtract scale the texel by vertex colour and vertex alpha, then by g and
            // texel alpha where present, dropping eight bits per factor: a channel of 31 with vc
            // and va both 255 gives (31 * 255 * 255) >> 16 = 30.
            const uint64_t tc = uint64_t(t[i]), vv = uint64_t(vc[i]), av = uint64_t(va);
            uint64_t x;
            if constexpr (!BlendGraph && !AlphaWeighted)
                x = (tc * av * vv) >> 16;
            else if constexpr (BlendGraph && !AlphaWeighted)
                x = (tc * vv * av * g) >> 24;
            else if constexpr (!BlendGraph && AlphaWeighted)
                x = (tc * a * av * vv) >> 24;
            else
                x = (((tc * vv) >> 8) * g * a * av) >> 24;
            r[i] = int32_t(x);
        }
        // The scaled channels are packed into one word and joined with the destination by the
        // kind's saturating carry add or borrow subtract.
        const uint32_t y = uint32_t(r[0]) << C::RS | uint32_t(r[1]) << C::GS | uint32_t(r[2]) << C::BS;
        if constexpr (Mode == 2)
            StoreWord<Kind>(dp, Kind == 0 ? CarryAdd0(y, dw, true) : CarryAdd1(y, dw, true));
        else
            StoreWord<Kind>(dp, Kind == 0 ? BorrowSub0(y, dw) : BorrowSub1(y, dw));
        return;
    } else if constexpr (Mode == 4) {
        for (int i = 0; i < 3; ++i) {
            // Multiply takes texel times vertex colour times destination, shifted down by the
            // channel width plus eight bits per extra factor; va is not used. For a 5-bit channel,
            // 31 * 255 * 31 >> 13 gives 29.
            const uint64_t tc = uint64_t(t[i]), vv = uint64_t(vc[i]), dc = uint64_t(d[i]);
            if constexpr (BlendGraph && AlphaWeighted)
                r[i] = int32_t((((tc * vv) >> 8) * a * g * dc) >> (width[i] + 16));
            else
                r[i] = int32_t((tc * vv * (BlendGraph ? g : 1) * (AlphaWeighted ? a : 1) * dc) >>
                               (width[i] + 8 * (1 + int(BlendGraph) + int(AlphaWeighted))));
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            // Modes 0 and 1 first modulate the texel by the vertex colour, dropping eight bits.
            // Mode 0 then replaces the destination, or moves toward sm by g, a or both, without
            // the vertex alpha.
            const int64_t sm = (int64_t(t[i]) * vc[i]) >> 8, dd = d[i];
            if constexpr (Mode == 0) {
                if constexpr (!BlendGraph && !AlphaWeighted)
                    r[i] = int32_t(sm);
                else if constexpr (BlendGraph && AlphaWeighted)
                    r[i] = int32_t((dd * 65536 + (sm - dd) * g * a) >> 16);
                else
                    r[i] = int32_t((dd * 256 + (sm - dd) * (BlendGraph ? g : a)) >> 8);
            } else {  // mode 1
                // Mode 1 moves the destination toward sm by va, times g and a where present, with
                // eight fraction bits per factor: d 100, sm 200, va 128 gives 100 + (100 * 128 >>
                // 8) = 150.
                int64_t w = va;
                int k = 8;
                if constexpr (BlendGraph) w *= g, k += 8;
                if constexpr (AlphaWeighted) w *= a, k += 8;
                r[i] = int32_t(dd + ((sm - dd) * w >> k));
            }
        }
    }
    const uint32_t v =
        (uint32_t(r[0]) & C::RMAX) << C::RS | (uint32_t(r[1]) & C::GMAX) << C::GS | (uint32_t(r[2]) & C::BMAX) << C::BS;
    if constexpr (Kind == 0)
        Store16(dp, v);
    else
        Store32(dp, (dw & 0xFF000000u) | v);
}

// Reads the texel with its alpha and key flag, then picks the Gouraud rule. With Trans, keyed
// texels are skipped, alpha 255 takes the unweighted rule and other alphas the weighted one.
// Without Trans, an alpha texture always takes the weighted rule. Without alpha data, or with a
// palette, 255 is passed and ignored.
template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Alpha, bool Trans>
inline void GouraudPixel(uint8_t* dp, const uint8_t* sp, const uint8_t* gp, const BlitCtx& c, const int32_t vc[3],
                         int32_t va)
{
    uint32_t s, A;
    bool keyed;
    ReadSource<Kind, Paletted, Alpha>(sp, c, &s, &A, &keyed);
    // gp is null unless BlendGraph, so it is dereferenced only then. g is the Border entry of the
    // blend-graph byte.
    const uint32_t g = BlendGraph ? c.Border[*gp] : 0;
    if constexpr (!Alpha || Paletted) {
        if (Trans && keyed) return;
        GouraudOp<Kind, Mode, BlendGraph, false>(dp, s, 255, g, vc, va);
    } else if constexpr (Trans) {
        if (A == 255) {
            GouraudOp<Kind, Mode, BlendGraph, false>(dp, s, 255, g, vc, va);
            return;
        }
        if (A == 0 && Mode != 4) return;  // the multiply weighs alpha 0 instead of skipping
        GouraudOp<Kind, Mode, BlendGraph, true>(dp, s, A, g, vc, va);
    } else {
        GouraudOp<Kind, Mode, BlendGraph, true>(dp, s, A, g, vc, va);
    }
}

// ConstantQ: 1/w does not change along the span, so the perspective factor is divided out once.
// FullOp: flat add or subtract of a plain texture at full strength: the texel itself is the amount.
template <int Kind, bool Paletted, bool Gouraud, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans,
          bool ConstantQ, bool FullOp>
void Triangle3DSpanBody(const Triangle3DJob& j, uint8_t* d, uint16_t* z, int n, uint32_t run[kInterpCount])
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == 0 ? 2 : 4;
    const BlitCtx c = j.C;
    const uint32_t W = j.TexW, H = j.TexH;
    for (int i = 0; i < n; ++i, d += db) {
        // The do-while(false) lets each test break out to skip the pixel while still reaching the
        // interpolant steps below.
        do {
            if (z) {
                // Depth is the running value shifted down eight bits, with the low 16 bits kept. A
                // pixel passes unless it is farther than the stored entry, so equal depths draw.
                // The entry is written before the texel tests, so pixels later skipped off the
                // texture or by the key still update it.
                const uint32_t D = uint32_t(int32_t(run[kDepth]) >> 8) & 0xFFFF;
                if (D > z[i]) break;
                if (j.ZWrite) z[i] = uint16_t(D);
            }
            uint32_t q;
            if constexpr (ConstantQ) {
                q = j.ConstQ;
            } else {
                const int32_t rhw = int32_t(run[kRhw]);
                if (rhw == 0) break;  // 1/w reached 0 inside the span: no texel to divide for
                q = uint32_t(0x20000000 / rhw);
            }
            // With u times rhw and rhw at the same scale, this is U times the width. For example,
            // rhw 2^20, u times rhw 2^19 (U 0.5) and W 256 give q 512 and (512 * 256 * 512) >> 19
            // = 128.
            const uint32_t u = (uint32_t(int32_t(run[kURhw]) >> 10) * W * q) >> 19;
            const uint32_t v = (uint32_t(int32_t(run[kVRhw]) >> 10) * H * q) >> 19;
            if (u >= W || v >= H) break;
            const uint8_t* sp = j.SPixels + intptr_t(v) * j.SPitch + intptr_t(u) * sb;
            const uint8_t* gp = BlendGraph ? j.GPixels + intptr_t(v) * j.GPitch + intptr_t(u) : nullptr;
            if constexpr (FullOp) {
                // The key is compared against the whole loaded word. For kind 1 the top byte is
                // then masked off, so only colour is added or subtracted.
                const uint32_t sv = Kind == 0 ? Load16(sp) : Load32(sp);
                if (Trans && sv == c.Key) break;
                const uint32_t y = Kind == 0 ? sv : sv & 0xFFFFFF, dw = LoadDst<Kind>(d);
                if constexpr (Mode == 2)
                    StoreWord<Kind>(d, Kind == 0 ? CarryAdd0(y, dw, true) : CarryAdd1(y, dw, true));
                else
                    StoreWord<Kind>(d, Kind == 0 ? BorrowSub0(y, dw) : BorrowSub1(y, dw));
            } else if constexpr (Gouraud) {
                const int32_t vc[3] = {VertexChannel(run[kRed]), VertexChannel(run[kGreen]), VertexChannel(run[kBlue])};
                GouraudPixel<Kind, Paletted, Mode, BlendGraph, Alpha, Trans>(d, sp, gp, c, vc,
                                                                             VertexChannel(run[kAlpha]));
            } else {
                DrawPixel<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kRotate>(d, sp, gp, c);
            }
        } while (false);
        // The flat half never reads the colour values, so only the first four need stepping.
        constexpr int live = Gouraud ? kInterpCount : kRed;
        // run is the caller's array, stepped after every pixel, drawn or skipped. It stays in line
        // with d and on return holds the values of the pixel past the span.
        for (int k = 0; k < live; ++k) run[k] += j.Step[k];
    }
}

// Picks the span body at run time. It uses a constant perspective factor when the 1/w step is
// zero, and the saturating word path for a flat add or subtract of a plain texture at P 255.
template <int Kind, bool Paletted, bool Gouraud, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void Triangle3DSpan(const Triangle3DJob& j, uint8_t* d, uint16_t* z, int n, uint32_t run[kInterpCount])
{
    constexpr bool fullCapable =
        !Gouraud && (Mode == 2 || Mode == 3) && !Paletted && !BlendGraph && !Brightness && !Alpha;
    if (j.Step[kRhw] == 0) {
        // The span start already left out a 1/w of 0.
        Triangle3DJob k = j;
        k.ConstQ = uint32_t(0x20000000 / int32_t(run[kRhw]));
        if (fullCapable && j.C.P == 255)
            Triangle3DSpanBody<Kind, Paletted, Gouraud, Mode, BlendGraph, Brightness, Alpha, Trans, true, fullCapable>(
                k, d, z, n, run);
        else
            Triangle3DSpanBody<Kind, Paletted, Gouraud, Mode, BlendGraph, Brightness, Alpha, Trans, true, false>(
                k, d, z, n, run);
    } else if (fullCapable && j.C.P == 255) {
        Triangle3DSpanBody<Kind, Paletted, Gouraud, Mode, BlendGraph, Brightness, Alpha, Trans, false, fullCapable>(
            j, d, z, n, run);
    } else {
        Triangle3DSpanBody<Kind, Paletted, Gouraud, Mode, BlendGraph, Brightness, Alpha, Trans, false, false>(j, d, z,
                                                                                                              n, run);
    }
}

template <int Kind, bool Paletted, bool Gouraud, int Index>
constexpr Triangle3DSpanFn Triangle3DEntry()
{
    // Index 45 is 2 * 16 + 0b1101: mode 2 with blend graph, brightness and key. Mode is Index /
    // 16, so 0 to 4 over 80 entries. Brightness is dropped for Gouraud and alpha for paletted
    // sources, so such indices share one loop.
    constexpr int mode = Index / 16;
    constexpr bool g = (Index >> 3) & 1, b = ((Index >> 2) & 1) && !Gouraud, al = ((Index >> 1) & 1) && !Paletted,
                   t = Index & 1;
    return &Triangle3DSpan<Kind, Paletted, Gouraud, mode, g, b, al, t>;
}
template <int Kind, bool Paletted, bool Gouraud, size_t... Index>
constexpr std::array<Triangle3DSpanFn, 80> MakeTriangle3DTable(std::index_sequence<Index...>)
{
    return {Triangle3DEntry<Kind, Paletted, Gouraud, int(Index)>()...};
}

// Tables by LoopIndex per kind, palette setting and half.
const Triangle3DSpanFn* Triangle3DTable(int kind, bool pal, bool gouraud);

}  // namespace softrender_detail
