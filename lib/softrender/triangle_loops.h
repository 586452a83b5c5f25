// Span loops of the textured triangle, one per pixel rule, built from the blits' per-pixel templates.
#pragma once
#include <array>
#include <utility>

#include "softrender/blit_core.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#define TARVO_TRIANGLE_AVX2 1
#include <immintrin.h>
#endif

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

#if defined(TARVO_TRIANGLE_AVX2)
inline bool TriangleAvx2()
{
    static const bool on = __builtin_cpu_supports("avx2");
    return on;
}

// Mode 1 of plain 32-bit texels onto a 32-bit target, eight pixels at a time. Each channel is
// d + floor((x - d) p / 256), which is (x p + d (256 - p)) >> 8: both terms are positive and their sum
// fits sixteen bits. Pixels whose point lies off the source, or whose texel is the key, keep theirs.
template <bool Trans>
__attribute__((target("avx2"))) void TriangleAlphaSpanAvx2(const TriangleJob& j, uint8_t* d, int n, uint32_t u,
                                                           uint32_t v)
{
    const BlitCtx c = j.C;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i flip = _mm256_set1_epi32(int32_t(0x80000000u));
    __m256i uV =
        _mm256_add_epi32(_mm256_set1_epi32(int32_t(u)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(j.Gux))));
    __m256i vV =
        _mm256_add_epi32(_mm256_set1_epi32(int32_t(v)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(j.Gvx))));
    const __m256i u8 = _mm256_set1_epi32(int32_t(j.Gux * 8u)), v8 = _mm256_set1_epi32(int32_t(j.Gvx * 8u));
    // Unsigned comparisons as signed ones with the top bit flipped.
    const __m256i uLim = _mm256_xor_si256(_mm256_set1_epi32(int32_t(j.ULimit)), flip);
    const __m256i vLim = _mm256_xor_si256(_mm256_set1_epi32(int32_t(j.VLimit)), flip);
    const __m256i key = _mm256_set1_epi32(int32_t(c.Key));
    const __m256i p = _mm256_set1_epi16(int16_t(c.P)), q = _mm256_set1_epi16(int16_t(256 - c.P));
    const __m256i top = _mm256_set1_epi32(int32_t(0xFF000000u)), zero = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 8, d += 32) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
        __m256i on = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(uLim, _mm256_xor_si256(uV, flip)),
                                                       _mm256_cmpgt_epi32(vLim, _mm256_xor_si256(vV, flip))),
                                      live);
        const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(on));
        if (mask) {
            alignas(32) uint32_t col[8], row[8], t[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(col), _mm256_srli_epi32(uV, 18));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row), _mm256_srli_epi32(vV, 18));
            for (int k = 0; k < 8; ++k)
                t[k] = mask >> k & 1 ? Load32(j.SPixels + intptr_t(row[k]) * j.SPitch + intptr_t(col[k]) * 4) : 0;
            const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
            if constexpr (Trans) on = _mm256_andnot_si256(_mm256_cmpeq_epi32(s, key), on);
            const __m256i old = _mm256_maskload_epi32(reinterpret_cast<const int*>(d), live);
            auto mix = [&](__m256i x, __m256i y) __attribute__((target("avx2")))
            {
                return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, p), _mm256_mullo_epi16(y, q)), 8);
            };
            const __m256i lo = mix(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(old, zero));
            const __m256i hi = mix(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(old, zero));
            const __m256i mixed = _mm256_blendv_epi8(_mm256_packus_epi16(lo, hi), old, top);
            _mm256_maskstore_epi32(reinterpret_cast<int*>(d), live, _mm256_blendv_epi8(old, mixed, on));
        }
        uV = _mm256_add_epi32(uV, u8);
        vV = _mm256_add_epi32(vV, v8);
    }
}
#endif

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void TriangleSpan(const TriangleJob& j, uint8_t* d, int n, uint32_t u, uint32_t v)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == 0 ? 2 : 4;
#if defined(TARVO_TRIANGLE_AVX2)
    if constexpr (Kind == MEMIMG_KIND_XRGB8888 && Mode == 1 && !Paletted && !BlendGraph && !Brightness && !Alpha)
        if (TriangleAvx2()) return TriangleAlphaSpanAvx2<Trans>(j, d, n, u, v);
#endif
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
