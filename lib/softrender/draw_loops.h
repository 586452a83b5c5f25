// Loop templates of the unscaled blit. Each instantiation is one specialised loop; the tables of
// loops are built in the draw_memimg_k*.cpp files.
#pragma once
#include <array>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "softrender/blit_core.h"

namespace softrender_detail {

struct DrawJob {
    uint8_t* d;
    const uint8_t* s;
    const uint8_t* g;
    int W, H;
    intptr_t dPitch, sPitch, gPitch;
    const uint8_t* runTable;
    BlitCtx c;
};
using DrawLoopFn = void (*)(const DrawJob&);


// Keyed copy of one row of a plain source: pixels equal to the key leave the destination as it was.
template <int K>
inline void KeyedCopyRow(uint8_t* d, const uint8_t* s, int W, uint32_t key)
{
    int x = 0;
#if defined(__SSE2__)
    if (K == 0 && key > 0xFFFF) {
        std::memmove(d, s, size_t(W) * 2);  // no 16-bit pixel equals a wider key
        return;
    }
    const __m128i k = K == 0 ? _mm_set1_epi16(int16_t(key)) : _mm_set1_epi32(int32_t(key));
    constexpr int step = K == 0 ? 8 : 4, pb = K == 0 ? 2 : 4;
    for (; x + step <= W; x += step) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * pb));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x * pb));
        const __m128i m = K == 0 ? _mm_cmpeq_epi16(sv, k) : _mm_cmpeq_epi32(sv, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * pb), _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, sv)));
    }
#endif
    for (; x < W; ++x) {
        if constexpr (K == 0) {
            uint32_t v = Load16(s + 2 * x);
            if (v != key) Store16(d + 2 * x, v);
        } else {
            uint32_t v = Load32(s + 4 * x);
            if (v != key) Store32(d + 4 * x, v);
        }
    }
}

template <int K, bool PAL, int MODE, bool G, bool B, bool AL, bool T>
void PixelLoop(const DrawJob& j)
{
    constexpr int sb = SrcBytes<K>(PAL, AL), db = K == 0 ? 2 : 4;
    uint8_t* d = j.d;
    const uint8_t* s = j.s;
    const uint8_t* g = j.g;
    const BlitCtx c = j.c;
    if constexpr (MODE == 0 && !G && !B && !T && !PAL && (!AL || K == 1)) {
        if (j.dPitch == j.sPitch && j.dPitch == intptr_t(j.W) * db) {
            std::memmove(d, s, size_t(j.H) * size_t(j.dPitch));  // contiguous rows: one block
            return;
        }
    }
    for (int y = 0; y < j.H; ++y, d += j.dPitch, s += j.sPitch, g += (G ? j.gPitch : 0)) {
        if constexpr (MODE == 0 && !G && !B && !T && !PAL && (!AL || K == 1)) {
            std::memmove(d, s, size_t(j.W) * db);  // whole words: copy the row as one block
        } else if constexpr (MODE == 0 && !G && !B && T && !PAL && !AL) {
            KeyedCopyRow<K>(d, s, j.W, c.key);
        } else {
            for (int x = 0; x < j.W; ++x)
                DrawPixel<K, PAL, MODE, G, B, AL, T, kDraw>(d + x * db, s + x * sb, G ? g + x : nullptr, c);
        }
    }
}

template <int K, bool PAL, int MODE, bool G, bool B, bool AL>
void RunLoop(const DrawJob& j)
{
    constexpr int sb = SrcBytes<K>(PAL, AL), db = K == 0 ? 2 : 4;
    uint8_t* drow = j.d;
    const uint8_t* srow = j.s;
    const uint8_t* grow = j.g;
    const uint8_t* rt = j.runTable;
    const BlitCtx c = j.c;
    for (int y = 0; y < j.H; ++y, drow += j.dPitch, srow += j.sPitch, grow += (G ? j.gPitch : 0)) {
        int x = 0;
        for (;;) {
            uint8_t byte = *rt++;
            int cls = byte >> 6, n = (byte & 0x3F) + 1;
            if (cls == 3) break;
            if (cls != 0) {
                for (int i = x; i < x + n; ++i) {
                    uint32_t s, A;
                    bool keyed;
                    ReadSource<K, PAL, AL && !PAL>(srow + i * sb, c, &s, &A, &keyed);
                    uint32_t w = G ? c.border[grow[i]] : 0;
                    if (cls == 2 && AL && !PAL)
                        ApplyOp<K, MODE, G, B, true, false>(drow + i * db, s, A, w, c);
                    else
                        ApplyOp<K, MODE, G, B, false, false>(drow + i * db, s, A, w, c);
                }
            }
            x += n;
        }
    }
}

// ---- Fast paths for a plain source (no blend graph, no tint, no alpha) ----

template <int K, bool PAL>
inline uint32_t PlainSource(const uint8_t* sp, const BlitCtx& c, bool* keyed)
{
    uint32_t s, A;
    ReadSource<K, PAL, false>(sp, c, &s, &A, keyed);
    return s;
}

// Mode 1 at p = 128: the halving average.
template <int K, bool PAL, bool T>
void AverageLoop(const DrawJob& j)
{
    constexpr int sb = PAL ? 1 : (K == 0 ? 2 : 4), db = K == 0 ? 2 : 4;
    uint8_t* d = j.d;
    const uint8_t* s = j.s;
    for (int y = 0; y < j.H; ++y, d += j.dPitch, s += j.sPitch) {
        int x = 0;
#if defined(__SSE2__)
        if constexpr (!PAL) {
            constexpr int step = K == 0 ? 8 : 4;
            const __m128i mask = K == 0 ? _mm_set1_epi16(0x7BEF) : _mm_set1_epi32(0x7F7F7F);
            const __m128i k = K == 0 ? _mm_set1_epi16(int16_t(j.c.key)) : _mm_set1_epi32(int32_t(j.c.key));
            const bool keyFits = K == 1 || j.c.key <= 0xFFFF;
            for (; x + step <= j.W; x += step) {
                const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * sb));
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x * db));
                __m128i r = K == 0 ? _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(sv, 1), mask),
                                                   _mm_and_si128(_mm_srli_epi16(dv, 1), mask))
                                   : _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(sv, 1), mask),
                                                   _mm_and_si128(_mm_srli_epi32(dv, 1), mask));
                if (T && keyFits) {
                    const __m128i m = K == 0 ? _mm_cmpeq_epi16(sv, k) : _mm_cmpeq_epi32(sv, k);
                    r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * db), r);
            }
        }
#endif
        for (; x < j.W; ++x) {
            bool keyed;
            uint32_t sv = PlainSource<K, PAL>(s + x * sb, j.c, &keyed);
            if (T && keyed) continue;
            uint8_t* dp = d + x * db;
            if constexpr (K == 0)
                Store16(dp, HalfAverage0(sv, Load16(dp)));
            else
                Store32(dp, HalfAverage1(sv, Load32(dp)));
        }
    }
}

// Kind 0, modes 2 and 3 at p = 255: paired operations from the left edge of the row.
template <bool PAL, int MODE, bool T>
void PairedLoop0(const DrawJob& j)
{
    constexpr int sb = PAL ? 1 : 2;
    uint8_t* d = j.d;
    const uint8_t* s = j.s;
    auto single = [](uint32_t sv, uint8_t* dp) {
        uint32_t dv = Load16(dp);
        Store16(dp, MODE == 2 ? CarryAdd0(sv, dv, false) : BorrowSub0(sv, dv));
    };
    for (int y = 0; y < j.H; ++y, d += j.dPitch, s += j.sPitch) {
        int x = 0;
        for (; x + 1 < j.W; x += 2) {
            bool k0, k1;
            uint32_t s0 = PlainSource<0, PAL>(s + x * sb, j.c, &k0);
            uint32_t s1 = PlainSource<0, PAL>(s + (x + 1) * sb, j.c, &k1);
            uint8_t* dp = d + x * 2;
            if (T && (k0 || k1)) {
                if (!k0) single(s0, dp);
                if (!k1) single(s1, dp + 2);
                continue;
            }
            uint32_t Y = s0 | s1 << 16, D = Load32(dp);
            Store32(dp, MODE == 2 ? PairedAdd(Y, D) : PairedSub(Y, D));
        }
        if (x < j.W) {
            bool k0;
            uint32_t s0 = PlainSource<0, PAL>(s + x * sb, j.c, &k0);
            if (!(T && k0)) single(s0, d + x * 2);
        }
    }
}

// Kind 1, modes 2 and 3 at p = 255: per-byte saturation with the packed-byte loops, else the
// carry-mask add without repair or the borrow-mask subtract.
template <bool PAL, int MODE, bool T, bool MMX>
void Fast1Loop(const DrawJob& j)
{
    constexpr int sb = PAL ? 1 : 4;
    uint8_t* d = j.d;
    const uint8_t* s = j.s;
    for (int y = 0; y < j.H; ++y, d += j.dPitch, s += j.sPitch) {
        int x = 0;
#if defined(__SSE2__)
        if constexpr (MMX && !PAL) {
            // Four pixels per step with the packed saturating byte operations.
            const __m128i k = _mm_set1_epi32(int32_t(j.c.key));
            for (; x + 4 <= j.W; x += 4) {
                const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * x));
                __m128i r = MODE == 2 ? _mm_adds_epu8(dv, sv) : _mm_subs_epu8(dv, sv);
                if constexpr (T) {
                    const __m128i m = _mm_cmpeq_epi32(sv, k);
                    r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r);
            }
        }
#endif
        for (; x < j.W; ++x) {
            bool keyed;
            uint32_t sv = PlainSource<1, PAL>(s + x * sb, j.c, &keyed);
            if (T && keyed) continue;
            uint8_t* dp = d + x * 4;
            uint32_t dv = Load32(dp);
            if constexpr (MMX)
                Store32(dp, MODE == 2 ? SatAddBytes(sv, dv) : SatSubBytes(sv, dv));
            else
                Store32(dp, MODE == 2 ? CarryAdd1(sv, dv, false) : BorrowSub1(sv, dv));
        }
    }
}

template <int K, bool PAL, int I>
constexpr DrawLoopFn PixelEntry()
{
    constexpr int mode = I / 16;
    constexpr bool g = (I >> 3) & 1, b = (I >> 2) & 1, al = ((I >> 1) & 1) && !PAL, t = I & 1;
    return &PixelLoop<K, PAL, mode, g, b, al, t>;
}
template <int K, bool PAL, size_t... I>
constexpr std::array<DrawLoopFn, 80> MakePixelTable(std::index_sequence<I...>)
{
    return {PixelEntry<K, PAL, int(I)>()...};
}
template <int K, bool PAL, int I>
constexpr DrawLoopFn RunEntry()
{
    constexpr int mode = I / 16;
    constexpr bool g = (I >> 3) & 1, b = (I >> 2) & 1, al = ((I >> 1) & 1) && !PAL;
    return &RunLoop<K, PAL, mode, g, b, al>;
}
template <int K, bool PAL, size_t... I>
constexpr std::array<DrawLoopFn, 80> MakeRunTable(std::index_sequence<I...>)
{
    return {RunEntry<K, PAL, int(I)>()...};
}

// Fast-path loops: [0] average, [1] add, [2] subtract; each without and with transparency;
// kind 1 add and subtract also with the packed-byte loops ([3], [4]).
struct FastLoops {
    DrawLoopFn average[2];
    DrawLoopFn add[2];
    DrawLoopFn sub[2];
    DrawLoopFn addMmx[2];
    DrawLoopFn subMmx[2];
};

// Tables per kind and palette setting, defined in the draw_memimg_k*.cpp files.
const DrawLoopFn* DrawPixelTable(int kind, bool pal);
const DrawLoopFn* DrawRunTable(int kind, bool pal);
const FastLoops& DrawFastLoops(int kind, bool pal);

}  // namespace softrender_detail
