// Span loops of the textured triangle, one per pixel rule, built from the blits' per-pixel templates.
#pragma once
#include <array>
#include <utility>

#include "softrender/blit_core.h"

namespace softrender_detail {

// What a span loop reads, fixed for the whole triangle.
struct TriangleJob {
    const uint8_t* sPixels;
    intptr_t sPitch;
    const uint8_t* gPixels;
    intptr_t gPitch;
    uint32_t uLimit, vLimit;  // source size in 14.18
    uint32_t gux, gvx;        // steps per column
    uint32_t flat;            // tinted colour of the flat path
    BlitCtx c;
};
// Draws n pixels from d rightward, starting at source point (u, v).
using TriangleSpanFn = void (*)(const TriangleJob&, uint8_t* d, int n, uint32_t u, uint32_t v);

template <int K, bool PAL, int MODE, bool G, bool B, bool AL, bool T>
void TriangleSpan(const TriangleJob& j, uint8_t* d, int n, uint32_t u, uint32_t v)
{
    constexpr int sb = SrcBytes<K>(PAL, AL), db = K == 0 ? 2 : 4;
    const BlitCtx c = j.c;
    const uint32_t uLimit = j.uLimit, vLimit = j.vLimit, gux = j.gux, gvx = j.gvx;
    if constexpr ((MODE == 2 || MODE == 3) && !PAL && !G && !B && !AL) {
        // At full strength the scaled amount is the texel itself: the saturating word operation alone.
        if (c.p == 255) {
            for (int i = 0; i < n; ++i, d += db, u += gux, v += gvx) {
                if (u >= uLimit || v >= vLimit) continue;
                const uint8_t* sp = j.sPixels + intptr_t(v >> 18) * j.sPitch + intptr_t(u >> 18) * sb;
                const uint32_t s = K == 0 ? Load16(sp) : Load32(sp) & 0xFFFFFF;
                if (T && (K == 0 ? Load16(sp) : Load32(sp)) == c.key) continue;
                const uint32_t dw = LoadDst<K>(d);
                if constexpr (MODE == 2)
                    StoreWord<K>(d, K == 0 ? CarryAdd0(s, dw, true) : CarryAdd1(s, dw, true));
                else
                    StoreWord<K>(d, K == 0 ? BorrowSub0(s, dw) : BorrowSub1(s, dw));
            }
            return;
        }
    }
    for (int i = 0; i < n; ++i, d += db, u += gux, v += gvx) {
        if (u >= uLimit || v >= vLimit) continue;  // unsigned: negative points fail too
        const intptr_t col = intptr_t(u >> 18), row = intptr_t(v >> 18);
        const uint8_t* sp = j.sPixels + row * j.sPitch + col * sb;
        const uint8_t* gp = G ? j.gPixels + row * j.gPitch + col : nullptr;
        // The rotated blit's rules are the triangle's: no 64-level mix, alpha 0 in mode 4 draws black.
        DrawPixel<K, PAL, MODE, G, B, AL, T, kRotate>(d, sp, gp, c);
    }
}

// The flat path: one colour already tinted, the k = 0 rule of the mode.
template <int K, int MODE>
void TriangleFlatSpan(const TriangleJob& j, uint8_t* d, int n, uint32_t, uint32_t)
{
    constexpr int db = K == 0 ? 2 : 4;
    const BlitCtx c = j.c;
    const uint32_t s = j.flat;
    if constexpr (MODE == 0) {
        for (int i = 0; i < n; ++i, d += db) StoreWord<K>(d, s);
    } else {
        for (int i = 0; i < n; ++i, d += db) ApplyOp<K, MODE, false, false, false, false>(d, s, 255, 0, c);
    }
}

template <int K, bool PAL, int I>
constexpr TriangleSpanFn TriangleEntry()
{
    constexpr int mode = I / 16;
    constexpr bool g = (I >> 3) & 1, b = (I >> 2) & 1, al = ((I >> 1) & 1) && !PAL, t = I & 1;
    return &TriangleSpan<K, PAL, mode, g, b, al, t>;
}
template <int K, bool PAL, size_t... I>
constexpr std::array<TriangleSpanFn, 80> MakeTriangleTable(std::index_sequence<I...>)
{
    return {TriangleEntry<K, PAL, int(I)>()...};
}

// Tables by LoopIndex, per kind and palette setting; the flat loops by mode.
const TriangleSpanFn* TriangleTable(int kind, bool pal);
const TriangleSpanFn* TriangleFlatTable(int kind);

}  // namespace softrender_detail
