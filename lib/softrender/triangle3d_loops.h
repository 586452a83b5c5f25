// Span loops of the 3D triangle: the depth test, the perspective divide and the texel fetch, then the
// flat-shaded rules (the blits' own per-pixel templates) or the Gouraud rules of the vertex colour.
#pragma once
#include <array>
#include <utility>

#include "softrender/blit_core.h"

namespace softrender_detail {

// Interpolants, in the order of the running values.
enum Interp3D : int { kRhw = 0, kURhw, kVRhw, kDepth, kRed, kGreen, kBlue, kAlpha, kInterpCount };

struct Triangle3DJob {
    const uint8_t* sPixels;
    intptr_t sPitch;
    const uint8_t* gPixels;
    intptr_t gPitch;
    uint32_t texW, texH;
    bool zWrite;
    uint32_t constQ;              // the perspective factor of a span of constant 1/w
    uint32_t step[kInterpCount];  // per pixel, wrapping
    BlitCtx c;
};
using Triangle3DSpanFn = void (*)(const Triangle3DJob&, uint8_t* d, uint16_t* z, int n, uint32_t run[kInterpCount]);

// A vertex channel from its running value: toward zero, then held to 0..255.
inline int32_t VertexChannel(uint32_t running)
{
    int32_t r = int32_t(running);
    int32_t c = (r < 0 ? r + 0x3FFF : r) >> 14;
    return c < 0 ? 0 : c > 255 ? 255 : c;
}

// The Gouraud rules: the vertex colour vc modulates the texel, the vertex alpha va weighs modes 1 to 3.
template <int K, int MODE, bool G, bool AW>
inline void GouraudOp(uint8_t* dp, uint32_t s, uint32_t a, uint32_t g, const int32_t vc[3], int32_t va)
{
    using C = Chan<K>;
    const int32_t t[3] = {int32_t((s >> C::RS) & C::RMAX), int32_t((s >> C::GS) & C::GMAX),
                          int32_t((s >> C::BS) & C::BMAX)};
    const uint32_t dw = LoadDst<K>(dp);
    const int32_t d[3] = {int32_t((dw >> C::RS) & C::RMAX), int32_t((dw >> C::GS) & C::GMAX),
                          int32_t((dw >> C::BS) & C::BMAX)};
    constexpr int width[3] = {C::RN, C::GN, C::BN};
    int32_t r[3];
    if constexpr (MODE == 2 || MODE == 3) {
        for (int i = 0; i < 3; ++i) {
            const uint64_t T = uint64_t(t[i]), V = uint64_t(vc[i]), A = uint64_t(va);
            uint64_t x;
            if constexpr (!G && !AW)
                x = (T * A * V) >> 16;
            else if constexpr (G && !AW)
                x = (T * V * A * g) >> 24;
            else if constexpr (!G && AW)
                x = (T * a * A * V) >> 24;
            else
                x = (((T * V) >> 8) * g * a * A) >> 24;
            r[i] = int32_t(x);
        }
        const uint32_t y = uint32_t(r[0]) << C::RS | uint32_t(r[1]) << C::GS | uint32_t(r[2]) << C::BS;
        if constexpr (MODE == 2)
            StoreWord<K>(dp, K == 0 ? CarryAdd0(y, dw, true) : CarryAdd1(y, dw, true));
        else
            StoreWord<K>(dp, K == 0 ? BorrowSub0(y, dw) : BorrowSub1(y, dw));
        return;
    } else if constexpr (MODE == 4) {
        for (int i = 0; i < 3; ++i) {
            const uint64_t T = uint64_t(t[i]), V = uint64_t(vc[i]), D = uint64_t(d[i]);
            if constexpr (G && AW)
                r[i] = int32_t((((T * V) >> 8) * a * g * D) >> (width[i] + 16));
            else
                r[i] = int32_t((T * V * (G ? g : 1) * (AW ? a : 1) * D) >> (width[i] + 8 * (1 + int(G) + int(AW))));
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            const int64_t sm = (int64_t(t[i]) * vc[i]) >> 8, dd = d[i];
            if constexpr (MODE == 0) {
                if constexpr (!G && !AW)
                    r[i] = int32_t(sm);
                else if constexpr (G && AW)
                    r[i] = int32_t((dd * 65536 + (sm - dd) * g * a) >> 16);
                else
                    r[i] = int32_t((dd * 256 + (sm - dd) * (G ? g : a)) >> 8);
            } else {  // MODE 1
                int64_t w = va;
                int k = 8;
                if constexpr (G) w *= g, k += 8;
                if constexpr (AW) w *= a, k += 8;
                r[i] = int32_t(dd + ((sm - dd) * w >> k));
            }
        }
    }
    const uint32_t v =
        (uint32_t(r[0]) & C::RMAX) << C::RS | (uint32_t(r[1]) & C::GMAX) << C::GS | (uint32_t(r[2]) & C::BMAX) << C::BS;
    if constexpr (K == 0)
        Store16(dp, v);
    else
        Store32(dp, (dw & 0xFF000000u) | v);
}

template <int K, bool PAL, int MODE, bool G, bool AL, bool T>
inline void GouraudPixel(uint8_t* dp, const uint8_t* sp, const uint8_t* gp, const BlitCtx& c, const int32_t vc[3],
                         int32_t va)
{
    uint32_t s, A;
    bool keyed;
    ReadSource<K, PAL, AL>(sp, c, &s, &A, &keyed);
    const uint32_t g = G ? c.border[*gp] : 0;
    if constexpr (!AL || PAL) {
        if (T && keyed) return;
        GouraudOp<K, MODE, G, false>(dp, s, 255, g, vc, va);
    } else if constexpr (T) {
        if (A == 255) {
            GouraudOp<K, MODE, G, false>(dp, s, 255, g, vc, va);
            return;
        }
        if (A == 0 && MODE != 4) return;  // the multiply weighs alpha 0 instead of skipping
        GouraudOp<K, MODE, G, true>(dp, s, A, g, vc, va);
    } else {
        GouraudOp<K, MODE, G, true>(dp, s, A, g, vc, va);
    }
}

// CONST_Q: 1/w does not change along the span, so the perspective factor is divided out once.
// FULL_OP: flat add or subtract of a plain texture at full strength: the texel itself is the amount.
template <int K, bool PAL, bool GOURAUD, int MODE, bool G, bool B, bool AL, bool T, bool CONST_Q, bool FULL_OP>
void Triangle3DSpanBody(const Triangle3DJob& j, uint8_t* d, uint16_t* z, int n, uint32_t run[kInterpCount])
{
    constexpr int sb = SrcBytes<K>(PAL, AL), db = K == 0 ? 2 : 4;
    const BlitCtx c = j.c;
    const uint32_t W = j.texW, H = j.texH;
    for (int i = 0; i < n; ++i, d += db) {
        do {
            if (z) {
                const uint32_t D = uint32_t(int32_t(run[kDepth]) >> 8) & 0xFFFF;
                if (D > z[i]) break;
                if (j.zWrite) z[i] = uint16_t(D);
            }
            uint32_t q;
            if constexpr (CONST_Q) {
                q = j.constQ;
            } else {
                const int32_t rhw = int32_t(run[kRhw]);
                if (rhw == 0) break;  // 1/w reached 0 inside the span: no texel to divide for
                q = uint32_t(0x20000000 / rhw);
            }
            const uint32_t u = (uint32_t(int32_t(run[kURhw]) >> 10) * W * q) >> 19;
            const uint32_t v = (uint32_t(int32_t(run[kVRhw]) >> 10) * H * q) >> 19;
            if (u >= W || v >= H) break;
            const uint8_t* sp = j.sPixels + intptr_t(v) * j.sPitch + intptr_t(u) * sb;
            const uint8_t* gp = G ? j.gPixels + intptr_t(v) * j.gPitch + intptr_t(u) : nullptr;
            if constexpr (FULL_OP) {
                const uint32_t sv = K == 0 ? Load16(sp) : Load32(sp);
                if (T && sv == c.key) break;
                const uint32_t y = K == 0 ? sv : sv & 0xFFFFFF, dw = LoadDst<K>(d);
                if constexpr (MODE == 2)
                    StoreWord<K>(d, K == 0 ? CarryAdd0(y, dw, true) : CarryAdd1(y, dw, true));
                else
                    StoreWord<K>(d, K == 0 ? BorrowSub0(y, dw) : BorrowSub1(y, dw));
            } else if constexpr (GOURAUD) {
                const int32_t vc[3] = {VertexChannel(run[kRed]), VertexChannel(run[kGreen]), VertexChannel(run[kBlue])};
                GouraudPixel<K, PAL, MODE, G, AL, T>(d, sp, gp, c, vc, VertexChannel(run[kAlpha]));
            } else {
                DrawPixel<K, PAL, MODE, G, B, AL, T, kRotate>(d, sp, gp, c);
            }
        } while (false);
        // The flat half never reads the colour values, so only the first four need stepping.
        constexpr int live = GOURAUD ? kInterpCount : kRed;
        for (int k = 0; k < live; ++k) run[k] += j.step[k];
    }
}

template <int K, bool PAL, bool GOURAUD, int MODE, bool G, bool B, bool AL, bool T>
void Triangle3DSpan(const Triangle3DJob& j, uint8_t* d, uint16_t* z, int n, uint32_t run[kInterpCount])
{
    constexpr bool fullCapable = !GOURAUD && (MODE == 2 || MODE == 3) && !PAL && !G && !B && !AL;
    if (j.step[kRhw] == 0) {
        // The span start already left out a 1/w of 0.
        Triangle3DJob k = j;
        k.constQ = uint32_t(0x20000000 / int32_t(run[kRhw]));
        if (fullCapable && j.c.p == 255)
            Triangle3DSpanBody<K, PAL, GOURAUD, MODE, G, B, AL, T, true, fullCapable>(k, d, z, n, run);
        else
            Triangle3DSpanBody<K, PAL, GOURAUD, MODE, G, B, AL, T, true, false>(k, d, z, n, run);
    } else if (fullCapable && j.c.p == 255) {
        Triangle3DSpanBody<K, PAL, GOURAUD, MODE, G, B, AL, T, false, fullCapable>(j, d, z, n, run);
    } else {
        Triangle3DSpanBody<K, PAL, GOURAUD, MODE, G, B, AL, T, false, false>(j, d, z, n, run);
    }
}

template <int K, bool PAL, bool GOURAUD, int I>
constexpr Triangle3DSpanFn Triangle3DEntry()
{
    constexpr int mode = I / 16;
    constexpr bool g = (I >> 3) & 1, b = ((I >> 2) & 1) && !GOURAUD, al = ((I >> 1) & 1) && !PAL, t = I & 1;
    return &Triangle3DSpan<K, PAL, GOURAUD, mode, g, b, al, t>;
}
template <int K, bool PAL, bool GOURAUD, size_t... I>
constexpr std::array<Triangle3DSpanFn, 80> MakeTriangle3DTable(std::index_sequence<I...>)
{
    return {Triangle3DEntry<K, PAL, GOURAUD, int(I)>()...};
}

// Tables by LoopIndex per kind, palette setting and half.
const Triangle3DSpanFn* Triangle3DTable(int kind, bool pal, bool gouraud);

}  // namespace softrender_detail
