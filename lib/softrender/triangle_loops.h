// Span loops of the textured triangle, one per pixel rule, built from the blits' per-pixel templates.
#pragma once
#include <array>
#include <utility>

#include "softrender/blit_core.h"

namespace softrender_detail {

// What a span loop reads, fixed for the whole triangle.
struct TriangleJob {
    const uint8_t* SPixels;
    intptr_t SPitch;
    const uint8_t* GPixels;
    intptr_t GPitch;
    uint32_t ULimit, VLimit;  // source size in 14.18
    uint32_t Gux, Gvx;        // steps per column
    uint32_t Flat;            // tinted colour of the flat path
    BlitCtx C;
};
// Draws n pixels from d rightward, starting at source point (u, v).
using TriangleSpanFn = void (*)(const TriangleJob&, uint8_t* d, int n, uint32_t u, uint32_t v);

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void TriangleSpan(const TriangleJob& j, uint8_t* d, int n, uint32_t u, uint32_t v)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == 0 ? 2 : 4;
    const BlitCtx c = j.C;
    const uint32_t uLimit = j.ULimit, vLimit = j.VLimit, gux = j.Gux, gvx = j.Gvx;
    if constexpr ((Mode == 2 || Mode == 3) && !Paletted && !BlendGraph && !Brightness && !Alpha) {
        // At full strength the scaled amount is the texel itself: the saturating word operation alone.
        if (c.P == 255) {
            for (int i = 0; i < n; ++i, d += db, u += gux, v += gvx) {
                if (u >= uLimit || v >= vLimit) continue;
                const uint8_t* sp = j.SPixels + intptr_t(v >> 18) * j.SPitch + intptr_t(u >> 18) * sb;
                const uint32_t s = Kind == 0 ? Load16(sp) : Load32(sp) & 0xFFFFFF;
                if (Trans && (Kind == 0 ? Load16(sp) : Load32(sp)) == c.Key) continue;
                const uint32_t dw = LoadDst<Kind>(d);
                if constexpr (Mode == 2)
                    StoreWord<Kind>(d, Kind == 0 ? CarryAdd0(s, dw, true) : CarryAdd1(s, dw, true));
                else
                    StoreWord<Kind>(d, Kind == 0 ? BorrowSub0(s, dw) : BorrowSub1(s, dw));
            }
            return;
        }
    }
    for (int i = 0; i < n; ++i, d += db, u += gux, v += gvx) {
        if (u >= uLimit || v >= vLimit) continue;  // unsigned: negative points fail too
        const intptr_t col = intptr_t(u >> 18), row = intptr_t(v >> 18);
        const uint8_t* sp = j.SPixels + row * j.SPitch + col * sb;
        const uint8_t* gp = BlendGraph ? j.GPixels + row * j.GPitch + col : nullptr;
        // The rotated blit's rules are the triangle's: no 64-level mix, alpha 0 in mode 4 draws black.
        DrawPixel<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kRotate>(d, sp, gp, c);
    }
}

// The flat path: one colour already tinted, the k = 0 rule of the mode.
template <int Kind, int Mode>
void TriangleFlatSpan(const TriangleJob& j, uint8_t* d, int n, uint32_t, uint32_t)
{
    constexpr int db = Kind == 0 ? 2 : 4;
    const BlitCtx c = j.C;
    const uint32_t s = j.Flat;
    if constexpr (Mode == 0) {
        for (int i = 0; i < n; ++i, d += db) StoreWord<Kind>(d, s);
    } else {
        for (int i = 0; i < n; ++i, d += db) ApplyOp<Kind, Mode, false, false, false, false>(d, s, 255, 0, c);
    }
}

template <int Kind, bool Paletted, int Index>
constexpr TriangleSpanFn TriangleEntry()
{
    constexpr int mode = Index / 16;
    constexpr bool g = (Index >> 3) & 1, b = (Index >> 2) & 1, al = ((Index >> 1) & 1) && !Paletted, t = Index & 1;
    return &TriangleSpan<Kind, Paletted, mode, g, b, al, t>;
}
template <int Kind, bool Paletted, size_t... Index>
constexpr std::array<TriangleSpanFn, 80> MakeTriangleTable(std::index_sequence<Index...>)
{
    return {TriangleEntry<Kind, Paletted, int(Index)>()...};
}

// Tables by LoopIndex, per kind and palette setting; the flat loops by mode.
const TriangleSpanFn* TriangleTable(int kind, bool pal);
const TriangleSpanFn* TriangleFlatTable(int kind);

}  // namespace softrender_detail
