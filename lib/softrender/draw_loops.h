// Loop templates of the unscaled blit. Each instantiation is one specialised loop; the tables of
// loops are built in loop_tables.h.
#pragma once
#include <array>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "softrender/blit_core.h"

namespace softrender_detail {

// Inputs of one loop call, read by every loop below. D, S and G are the first rows, and each loop
// steps them by DPitch, SPitch and GPitch after each of the H rows of W pixels. G is read one byte
// per pixel, and only when the blend-graph flag is set. RunTable is read only by RunLoop.
struct DrawJob {
    uint8_t* D;
    const uint8_t* S;
    const uint8_t* G;
    int W, H;
    // Byte distances from one row to the next. They are added to the row pointers as they stand,
    // and the type is signed.
    intptr_t DPitch, SPitch, GPitch;
    // Run bytes for all rows, back to back. RunLoop keeps one pointer across rows, so each row's
    // runs must close with their own end byte (class 3).
    const uint8_t* RunTable;
    BlitCtx C;
};
using DrawLoopFn = void (*)(const DrawJob&);

// Keyed copy of one row of a plain source: pixels equal to the key leave the destination as it was.
template <int Kind>
inline void KeyedCopyRow(uint8_t* d, const uint8_t* s, int W, uint32_t key)
{
    int x = 0;
#if defined(__SSE2__)
    // The compare below uses the key cut to 16 bits, so a key above 0xFFFF would match pixels it
    // does not equal. No pixel can equal such a key, so the whole row is copied.
    if (Kind == MEMIMG_KIND_RGB565 && key > 0xFFFF) {
        std::memmove(d, s, size_t(W) * 2);  // no 16-bit pixel equals a wider key
        return;
    }
    const __m128i k = Kind == MEMIMG_KIND_RGB565 ? _mm_set1_epi16(int16_t(key)) : _mm_set1_epi32(int32_t(key));
    constexpr int step = Kind == MEMIMG_KIND_RGB565 ? 8 : 4, pb = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    // Each 16-byte step covers eight 16-bit or four 32-bit pixels. The scalar loop below finishes
    // the row from the x this loop leaves.
    for (; x + step <= W; x += step) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * pb));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x * pb));
        const __m128i m = Kind == MEMIMG_KIND_RGB565 ? _mm_cmpeq_epi16(sv, k) : _mm_cmpeq_epi32(sv, k);
        // Per-lane select: where the source equals the key the mask is all ones and the old
        // destination stays; elsewhere the source is written. The loads and stores are unaligned,
        // so rows need no alignment.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * pb),
                         _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, sv)));
    }
#endif
    // This covers the tail shorter than one step, or the whole row without SSE2.
    for (; x < W; ++x) {
        if constexpr (Kind == MEMIMG_KIND_RGB565) {
            uint32_t v = Load16(s + 2 * x);
            if (v != key) Store16(d + 2 * x, v);
        } else {
            uint32_t v = Load32(s + 4 * x);
            if (v != key) Store32(d + 4 * x, v);
        }
    }
}

#if defined(__SSE2__)
// floor(n / 255) for 16-bit lanes n <= 65025: the table step Mul(p, x) without the table.
inline __m128i Div255(__m128i n)
{
    // (n + 1 + (n >> 8)) >> 8: n = 255 gives 256 >> 8 = 1, n = 254 gives 255 >> 8 = 0, and the top
    // value n = 65025 gives 65280 >> 8 = 255, so the sum never leaves 16 bits.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(n, _mm_set1_epi16(1)), _mm_srli_epi16(n, 8)), 8);
}
// Sign-extends the low 16 bits of each 32-bit lane so that a signed pack keeps them exactly.
inline __m128i Pack32To16(__m128i lo, __m128i hi)
{
    // The signed pack saturates values outside -32768..32767. Moving bit 15 into the sign first
    // keeps every 16-bit pattern, so 0xF800 comes out as 0xF800 and not 0x7FFF.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}
#endif

// Modes 2 and 3 of a plain source without weights or tint: amounts Mul(p, x), then the carry-mask
// add with repair or the borrow-mask subtract, several pixels per step. Returns the pixels done.
template <int Kind, int Mode, bool Trans>
inline int MaskOpRow(uint8_t* d, const uint8_t* s, int W, uint32_t key, int p)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), vp = _mm_set1_epi16(int16_t(p));
    if constexpr (Kind == MEMIMG_KIND_XRGB8888) {
        // m1 clears the lowest bits of the green and red bytes, so a carry out of the byte below
        // lands there. m2 marks those carry positions plus bit 24 for the red carry. m3 puts the
        // cleared low bits back from either operand.
        const __m128i m1 = _mm_set1_epi32(0xFEFEFF), m2 = _mm_set1_epi32(0x1010100), m3 = _mm_set1_epi32(0x10100);
        const __m128i colour = _mm_set1_epi32(0xFFFFFF), k = _mm_set1_epi32(int32_t(key));
        for (; x + 4 <= W; x += 4) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * x));
            // Each byte is widened to 16 bits and multiplied by p (at most 255 * 255 = 65025),
            // then passed through Div255, so each channel becomes floor(x * p / 255). The packus
            // brings the lanes back to bytes.
            const __m128i lo = Div255(_mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), vp));
            const __m128i hi = Div255(_mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), vp));
            // The top byte of the amount is cleared, so only the three colour bytes take part.
            const __m128i y = _mm_and_si128(_mm_packus_epi16(lo, hi), colour);
            __m128i r;
            if constexpr (Mode == 2) {
                // Carry-mask add: u adds the channels with their low bits dropped. A carry bit c
                // in u becomes the run of eight ones below it through c - (c >> 8); for example
                // bit 24 gives 0x1000000 - 0x10000 = 0xFF0000, which fills the red byte that
                // overflowed.
                const __m128i u = _mm_add_epi32(_mm_and_si128(y, m1), _mm_and_si128(dv, m1));
                const __m128i c = _mm_and_si128(u, m2);
                r = _mm_or_si128(_mm_or_si128(u, _mm_sub_epi32(c, _mm_srli_epi32(c, 8))),
                                 _mm_and_si128(_mm_or_si128(y, dv), m3));
            } else {
                // Borrow-mask subtract: the m2 guard bits are set in the destination before
                // subtracting. A guard survives only where the channel below did not borrow, and c
                // - (c >> 8) turns each survivor into a mask that keeps its channel. A channel
                // that went below zero becomes 0.
                const __m128i t = _mm_sub_epi32(_mm_or_si128(dv, m2), _mm_and_si128(y, m1));
                const __m128i c = _mm_and_si128(t, m2);
                r = _mm_and_si128(t, _mm_sub_epi32(c, _mm_srli_epi32(c, 8)));
            }
            // Keyed source pixels keep the old destination lane.
            if constexpr (Trans) {
                const __m128i m = _mm_cmpeq_epi32(sv, k);
                r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r);
        }
    } else {
        const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
        // This is the same carry and borrow scheme for 5-6-5 pixels, one pixel per 32-bit lane. a1
        // clears the low bits of red and green, a2 marks carries at bits 5, 11 and 16, a3 restores
        // the cleared bits, and the fill runs are five bits long.
        const __m128i a1 = _mm_set1_epi32(0xF7DF), a2 = _mm_set1_epi32(0x10820), a3 = _mm_set1_epi32(0x0820);
        // The 16-bit compare uses the key cut to 16 bits, so it is skipped when the key is wider;
        // no pixel can equal such a key.
        const bool keyFits = key <= 0xFFFF;
        const __m128i k = _mm_set1_epi16(int16_t(key));
        for (; x + 8 <= W; x += 8) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * x));
            // Each channel is taken out on its own (5, 6 and 5 bits), scaled by p / 255 with
            // Div255, and packed back into a 5-6-5 amount y.
            const __m128i yr = Div255(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(sv, 11), m5), vp));
            const __m128i yg = Div255(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(sv, 5), m6), vp));
            const __m128i yb = Div255(_mm_mullo_epi16(_mm_and_si128(sv, m5), vp));
            const __m128i y = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(yr, 11), _mm_slli_epi16(yg, 5)), yb);
            __m128i out[2];
            for (int h = 0; h < 2; ++h) {
                // The eight pixels are split into two sets of four zero-extended 32-bit lanes, so
                // a carry out of red has room at bit 16.
                const __m128i y32 = h == 0 ? _mm_unpacklo_epi16(y, zero) : _mm_unpackhi_epi16(y, zero);
                const __m128i d32 = h == 0 ? _mm_unpacklo_epi16(dv, zero) : _mm_unpackhi_epi16(dv, zero);
                if constexpr (Mode == 2) {
                    // For example, a carry out of blue sets bit 5, and 0x20 - 0x1 = 0x1F fills the
                    // blue field.
                    const __m128i u = _mm_add_epi32(_mm_and_si128(y32, a1), _mm_and_si128(d32, a1));
                    const __m128i c = _mm_and_si128(u, a2);
                    out[h] = _mm_or_si128(_mm_or_si128(u, _mm_sub_epi32(c, _mm_srli_epi32(c, 5))),
                                          _mm_and_si128(_mm_or_si128(y32, d32), a3));
                } else {
                    const __m128i t = _mm_sub_epi32(_mm_or_si128(d32, a2), _mm_and_si128(y32, a1));
                    const __m128i c = _mm_and_si128(t, a2);
                    out[h] = _mm_and_si128(t, _mm_sub_epi32(c, _mm_srli_epi32(c, 5)));
                }
            }
            // This returns to eight 16-bit pixels. Pack32To16 keeps each low half exactly, even
            // with red set, and the carry bit at 16 is dropped.
            __m128i r = Pack32To16(out[0], out[1]);
            if (Trans && keyFits) {
                const __m128i m = _mm_cmpeq_epi16(sv, k);
                r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), r);
        }
    }
#else
    (void)d, (void)s, (void)W, (void)key, (void)p;
#endif
    return x;
}

// Mode 1 of a plain source without weights or tint: kind 1 the mix by p/256, kind 0 the 64-level
// mix of slab p / 4, several pixels per step. Returns the pixels done.
template <int Kind, bool Trans>
inline int MixRow(uint8_t* d, const uint8_t* s, int W, uint32_t key, int p)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    if constexpr (Kind == MEMIMG_KIND_XRGB8888) {
        // The weights p and 256 - p sum to 256, so the >> 8 below divides by the total. For p in
        // 0..256 each sum is at most 255 * 256 = 65280, which stays in the unsigned range that the
        // logical shift reads.
        const __m128i vp = _mm_set1_epi16(int16_t(p)), vq = _mm_set1_epi16(int16_t(256 - p));
        const __m128i colour = _mm_set1_epi32(0xFFFFFF), k = _mm_set1_epi32(int32_t(key));
        for (; x + 4 <= W; x += 4) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * x));
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), vp),
                                                            _mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), vq)),
                                              8);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), vp),
                                                            _mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), vq)),
                                              8);
            // Only the colour bytes take the mix; the top byte of each pixel is kept from the
            // destination.
            __m128i r = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(lo, hi), colour), _mm_andnot_si128(colour, dv));
            if constexpr (Trans) {
                const __m128i m = _mm_cmpeq_epi32(sv, k);
                r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r);
        }
    } else {
        // Kind 0 mixes in 64 levels, with i = p >> 2 as the source weight out of 63. For example,
        // p = 128 gives i = 32 and a destination weight of 31.
        const int i = p >> 2;
        const __m128i vi = _mm_set1_epi16(int16_t(i)), vj = _mm_set1_epi16(int16_t(63 - i));
        const __m128i one = _mm_set1_epi16(1), inv63 = _mm_set1_epi16(1040);
        const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
        const bool keyFits = key <= 0xFFFF;
        const __m128i k = _mm_set1_epi16(int16_t(key));
        // floor((i * x + (63 - i) * y) / 63) for channel values up to 63.
        auto mix = [&](__m128i xs, __m128i ys) {
            // (n + 1) * 1040 >> 16 divides by 63. For n = 63 * 31 = 1953 it gives 1954 * 1040 >>
            // 16 = 31, and the largest n, 63 * 63 = 3969, gives 63.
            const __m128i n = _mm_add_epi16(_mm_mullo_epi16(xs, vi), _mm_mullo_epi16(ys, vj));
            return _mm_mulhi_epu16(_mm_add_epi16(n, one), inv63);
        };
        for (; x + 8 <= W; x += 8) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * x));
            // Red needs no mask, because the shift by 11 leaves only its five bits in the 16-bit
            // lane.
            const __m128i r5 = mix(_mm_srli_epi16(sv, 11), _mm_srli_epi16(dv, 11));
            const __m128i g6 = mix(_mm_and_si128(_mm_srli_epi16(sv, 5), m6), _mm_and_si128(_mm_srli_epi16(dv, 5), m6));
            const __m128i b5 = mix(_mm_and_si128(sv, m5), _mm_and_si128(dv, m5));
            __m128i r = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r5, 11), _mm_slli_epi16(g6, 5)), b5);
            if (Trans && keyFits) {
                const __m128i m = _mm_cmpeq_epi16(sv, k);
                r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), r);
        }
    }
#else
    (void)d, (void)s, (void)W, (void)key, (void)p;
#endif
    return x;
}

// Mode 4 of a plain source without weights or tint: each channel (x * d) >> n, several pixels per
// step in 16-bit lanes (the products stay below 2^16). Returns the pixels done.
template <int Kind, bool Trans>
inline int MultiplyRow(uint8_t* d, const uint8_t* s, int W, uint32_t key)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    if constexpr (Kind == MEMIMG_KIND_XRGB8888) {
        const __m128i colour = _mm_set1_epi32(0xFFFFFF), k = _mm_set1_epi32(int32_t(key));
        for (; x + 4 <= W; x += 4) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * x));
            // A byte times a byte is at most 65025, so the 16-bit low product is exact, and >> 8
            // gives floor(x * d / 256). The top byte is then taken from the destination.
            const __m128i lo =
                _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero)), 8);
            const __m128i hi =
                _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero)), 8);
            __m128i r = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(lo, hi), colour), _mm_andnot_si128(colour, dv));
            if constexpr (Trans) {
                const __m128i m = _mm_cmpeq_epi32(sv, k);
                r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r);
        }
    } else {
        const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
        const bool keyFits = key <= 0xFFFF;
        const __m128i k = _mm_set1_epi16(int16_t(key));
        for (; x + 8 <= W; x += 8) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * x));
            // Each channel is multiplied by the same destination channel and shifted by its width.
            // For green, 63 * 63 = 3969 >> 6 = 62; for red or blue, 31 * 31 = 961 >> 5 = 30. Every
            // product fits its lane.
            const __m128i r5 = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(sv, 11), _mm_srli_epi16(dv, 11)), 5);
            const __m128i g6 = _mm_srli_epi16(
                _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(sv, 5), m6), _mm_and_si128(_mm_srli_epi16(dv, 5), m6)), 6);
            const __m128i b5 = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(sv, m5), _mm_and_si128(dv, m5)), 5);
            __m128i r = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r5, 11), _mm_slli_epi16(g6, 5)), b5);
            if (Trans && keyFits) {
                const __m128i m = _mm_cmpeq_epi16(sv, k);
                r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), r);
        }
    }
#else
    (void)d, (void)s, (void)W, (void)key;
#endif
    return x;
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void PixelLoop(const DrawJob& j)
{
    // sb is the source stride that SrcBytes derives from the flags. db is the destination stride:
    // 2 bytes for kind 0 (RGB565) and 4 otherwise.
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    uint8_t* d = j.D;
    const uint8_t* s = j.S;
    const uint8_t* g = j.G;
    const BlitCtx c = j.C;
    if constexpr (Mode == 0 && !BlendGraph && !Brightness && !Trans && !Paletted &&
                  (!Alpha || Kind == MEMIMG_KIND_XRGB8888)) {
        // A straight copy whose rows are contiguous in both images is one memmove of the whole
        // rectangle; memmove also tolerates overlapping memory.
        if (j.DPitch == j.SPitch && j.DPitch == intptr_t(j.W) * db) {
            std::memmove(d, s, size_t(j.H) * size_t(j.DPitch));  // contiguous rows: one block
            return;
        }
    }
    // g moves only with the blend-graph flag; without it, the per-pixel call is given nullptr.
    for (int y = 0; y < j.H; ++y, d += j.DPitch, s += j.SPitch, g += (BlendGraph ? j.GPitch : 0)) {
        if constexpr (Mode == 0 && !BlendGraph && !Brightness && !Trans && !Paletted &&
                      (!Alpha || Kind == MEMIMG_KIND_XRGB8888)) {
            std::memmove(d, s, size_t(j.W) * db);  // whole words: copy the row as one block
        } else if constexpr (Mode == 0 && !BlendGraph && !Brightness && Trans && !Paletted && !Alpha) {
            KeyedCopyRow<Kind>(d, s, j.W, c.Key);
        } else {
            int x = 0;
            // At most one of these helpers matches the flags. Each does whole SIMD steps and
            // returns where it stopped (0 without SSE2), and DrawPixel finishes the row one pixel
            // at a time.
            if constexpr ((Mode == 2 || Mode == 3) && !BlendGraph && !Brightness && !Alpha && !Paletted)
                x = MaskOpRow<Kind, Mode, Trans>(d, s, j.W, c.Key, c.P);
            if constexpr (Mode == 1 && !BlendGraph && !Brightness && !Alpha && !Paletted)
                x = MixRow<Kind, Trans>(d, s, j.W, c.Key, c.P);
            if constexpr (Mode == 4 && !BlendGraph && !Brightness && !Alpha && !Paletted)
                x = MultiplyRow<Kind, Trans>(d, s, j.W, c.Key);
            for (; x < j.W; ++x)
                DrawPixel<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kDraw>(
                    d + x * db, s + x * sb, BlendGraph ? g + x : nullptr, c);
        }
    }
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha>
void RunLoop(const DrawJob& j)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    uint8_t* drow = j.D;
    const uint8_t* srow = j.S;
    const uint8_t* grow = j.G;
    const uint8_t* rt = j.RunTable;
    const BlitCtx c = j.C;
    // One pass per row; the run table pointer carries on from the previous row's end byte.
    for (int y = 0; y < j.H; ++y, drow += j.DPitch, srow += j.SPitch, grow += (BlendGraph ? j.GPitch : 0)) {
        int x = 0;
        for (;;) {
            uint8_t byte = *rt++;
            // A run byte holds its class in the top two bits and its length minus one in the low
            // six, so lengths run from 1 to 64. For example, 0x45 is class 1 with 6 pixels.
            int cls = byte >> 6, n = (byte & 0x3F) + 1;
            // Class 3 ends the row, and its length bits are not read.
            if (cls == 3) break;
            // Class 0 skips its pixels and leaves the destination as it was; classes 1 and 2 draw
            // theirs.
            if (cls != 0) {
                for (int i = x; i < x + n; ++i) {
                    uint32_t s, A;
                    bool keyed;
                    ReadSource<Kind, Paletted, Alpha && !Paletted>(srow + i * sb, c, &s, &A, &keyed);
                    // The pixel's blend-graph byte indexes c.Border for the weight passed to
                    // ApplyOp.
                    uint32_t w = BlendGraph ? c.Border[grow[i]] : 0;
                    // Class 2 runs from an alpha source use the ApplyOp variant with its fifth
                    // flag set; every other drawn pixel uses the variant with it cleared.
                    if (cls == 2 && Alpha && !Paletted)
                        ApplyOp<Kind, Mode, BlendGraph, Brightness, true, false>(drow + i * db, s, A, w, c);
                    else
                        ApplyOp<Kind, Mode, BlendGraph, Brightness, false, false>(drow + i * db, s, A, w, c);
                }
            }
            // Skipped and drawn runs both advance x by their length.
            x += n;
        }
    }
}

// ---- Fast paths for a plain source (no blend graph, no tint, no alpha) ----

template <int Kind, bool Paletted>
inline uint32_t PlainSource(const uint8_t* sp, const BlitCtx& c, bool* keyed)
{
    uint32_t s, A;
    // The alpha flag is fixed off; A is filled and dropped, and only the colour and the keyed flag
    // are returned.
    ReadSource<Kind, Paletted, false>(sp, c, &s, &A, keyed);
    return s;
}

// Mode 1 at p = 128: the halving average.
template <int Kind, bool Paletted, bool Trans>
void AverageLoop(const DrawJob& j)
{
    constexpr int sb = Paletted ? 1 : (Kind == MEMIMG_KIND_RGB565 ? 2 : 4), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    uint8_t* d = j.D;
    const uint8_t* s = j.S;
    for (int y = 0; y < j.H; ++y, d += j.DPitch, s += j.SPitch) {
        int x = 0;
#if defined(__SSE2__)
        if constexpr (!Paletted) {
            constexpr int step = Kind == MEMIMG_KIND_RGB565 ? 8 : 4;
            // Halving before adding keeps each sum inside its channel. The masks drop the bit that
            // the shift moved in from the channel above (for kind 1, the whole top byte as well).
            // Each half is floored, so 201 and 101 give 100 + 50 = 150.
            const __m128i mask = Kind == MEMIMG_KIND_RGB565 ? _mm_set1_epi16(0x7BEF) : _mm_set1_epi32(0x7F7F7F);
            const __m128i k =
                Kind == MEMIMG_KIND_RGB565 ? _mm_set1_epi16(int16_t(j.C.Key)) : _mm_set1_epi32(int32_t(j.C.Key));
            // Kind 1 compares all 32 bits, so its key always fits. Kind 0 skips the compare for a
            // key above 0xFFFF, which no pixel can equal.
            const bool keyFits = Kind == MEMIMG_KIND_XRGB8888 || j.C.Key <= 0xFFFF;
            for (; x + step <= j.W; x += step) {
                const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * sb));
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x * db));
                __m128i r = Kind == MEMIMG_KIND_RGB565 ? _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(sv, 1), mask),
                                                                       _mm_and_si128(_mm_srli_epi16(dv, 1), mask))
                                                       : _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(sv, 1), mask),
                                                                       _mm_and_si128(_mm_srli_epi32(dv, 1), mask));
                if (Trans && keyFits) {
                    const __m128i m = Kind == MEMIMG_KIND_RGB565 ? _mm_cmpeq_epi16(sv, k) : _mm_cmpeq_epi32(sv, k);
                    r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * db), r);
            }
        }
#endif
        // The rest of the row, and every paletted row, go through PlainSource and the scalar
        // average; a keyed pixel leaves the destination untouched.
        for (; x < j.W; ++x) {
            bool keyed;
            uint32_t sv = PlainSource<Kind, Paletted>(s + x * sb, j.C, &keyed);
            if (Trans && keyed) continue;
            uint8_t* dp = d + x * db;
            if constexpr (Kind == MEMIMG_KIND_RGB565)
                Store16(dp, HalfAverage0(sv, Load16(dp)));
            else
                Store32(dp, HalfAverage1(sv, Load32(dp)));
        }
    }
}

// Kind 0, modes 2 and 3 at p = 255, four pairs per step: the paired operation on each 32-bit lane,
// the single operation where the other pixel of a pair is transparent. Returns the pixels done.
template <int Mode, bool Trans>
inline int PairedRow0(uint8_t* d, const uint8_t* s, int W, uint32_t key)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Two 5-6-5 pixels share each 32-bit lane. pm drops the low bits of both reds and greens, and
    // the upper pixel's low blue bit, so the lower red's carry lands at bit 16. pg marks the carry
    // or guard bits 5, 11, 16, 21 and 27.
    const __m128i pm = _mm_set1_epi32(int32_t(0xF7DEF7DFu)), pg = _mm_set1_epi32(0x08210820);
    // The upper pixel's red carry would leave the lane past bit 31, so it is found separately, and
    // top fills that red field.
    const __m128i top = _mm_set1_epi32(int32_t(0xF8000000u));
    const __m128i a1 = _mm_set1_epi32(0xF7DF), a2 = _mm_set1_epi32(0x10820);
    const bool keyFits = key <= 0xFFFF;
    const __m128i k = _mm_set1_epi16(int16_t(key));
    for (; x + 8 <= W; x += 8) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * x));
        __m128i r;
        if constexpr (Mode == 2) {
            const __m128i a = _mm_and_si128(sv, pm), b = _mm_and_si128(dv, pm);
            const __m128i u = _mm_add_epi32(a, b);
            // Carry out of bit 31, taken from the sign bits: it is set where both tops are set, or
            // where either is set and the sum's top is clear. The arithmetic shift spreads it over
            // the lane.
            const __m128i carry =
                _mm_srai_epi32(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(u, _mm_or_si128(a, b))), 31);
            const __m128i c = _mm_and_si128(u, pg);
            // c - (c >> 5) turns each carry into the run of bits below it; for example bit 16
            // gives 0x10000 - 0x800 = 0xF800, which fills the lower pixel's red.
            const __m128i m = _mm_add_epi32(_mm_sub_epi32(c, _mm_srli_epi32(c, 5)), _mm_and_si128(carry, top));
            r = _mm_or_si128(u, m);
        } else {
            // Guard bits are set in the destination; a guard that survives the subtract marks a
            // channel that did not borrow.
            const __m128i a = _mm_or_si128(dv, pg), b = _mm_and_si128(sv, pm);
            const __m128i t = _mm_sub_epi32(a, b);
            // The upper red has no guard above it, so its borrow out of bit 31 comes from the sign
            // bits; top is kept only where there was none.
            const __m128i borrow =
                _mm_srai_epi32(_mm_or_si128(_mm_andnot_si128(a, b),
                                            _mm_and_si128(_mm_or_si128(_mm_xor_si128(a, _mm_set1_epi32(-1)), b), t)),
                               31);
            const __m128i c = _mm_and_si128(t, pg);
            const __m128i m = _mm_or_si128(_mm_sub_epi32(c, _mm_srli_epi32(c, 5)), _mm_andnot_si128(borrow, top));
            r = _mm_and_si128(t, m);
        }
        if (Trans && keyFits) {
            // kp marks each keyed 16-bit pixel. any spreads the mark over both halves of its
            // 32-bit lane, because the paired result of that lane mixes both pixels.
            const __m128i kp = _mm_cmpeq_epi16(sv, k);
            const __m128i any = _mm_or_si128(kp, _mm_or_si128(_mm_slli_epi32(kp, 16), _mm_srli_epi32(kp, 16)));
            if (_mm_movemask_epi8(any) != 0) {
                // Single operations, each pixel alone, in 32-bit lanes.
                __m128i single[2];
                for (int h = 0; h < 2; ++h) {
                    const __m128i y32 = h == 0 ? _mm_unpacklo_epi16(sv, zero) : _mm_unpackhi_epi16(sv, zero);
                    const __m128i d32 = h == 0 ? _mm_unpacklo_epi16(dv, zero) : _mm_unpackhi_epi16(dv, zero);
                    if constexpr (Mode == 2) {
                        const __m128i u = _mm_add_epi32(_mm_and_si128(y32, a1), _mm_and_si128(d32, a1));
                        const __m128i c = _mm_and_si128(u, a2);
                        single[h] = _mm_or_si128(u, _mm_sub_epi32(c, _mm_srli_epi32(c, 5)));
                    } else {
                        const __m128i t = _mm_sub_epi32(_mm_or_si128(d32, a2), _mm_and_si128(y32, a1));
                        const __m128i c = _mm_and_si128(t, a2);
                        single[h] = _mm_and_si128(t, _mm_sub_epi32(c, _mm_srli_epi32(c, 5)));
                    }
                }
                const __m128i sgl = Pack32To16(single[0], single[1]);
                const __m128i lone = _mm_or_si128(_mm_and_si128(kp, dv), _mm_andnot_si128(kp, sgl));
                // Lanes holding a keyed pixel take the single results, where keyed pixels keep the
                // destination; all other lanes keep the paired result.
                r = _mm_or_si128(_mm_and_si128(any, lone), _mm_andnot_si128(any, r));
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), r);
    }
#else
    (void)d, (void)s, (void)W, (void)key;
#endif
    return x;
}

// Kind 0, modes 2 and 3 at p = 255: paired operations from the left edge of the row.
template <bool Paletted, int Mode, bool Trans>
void PairedLoop0(const DrawJob& j)
{
    constexpr int sb = Paletted ? 1 : 2;
    uint8_t* d = j.D;
    const uint8_t* s = j.S;
    // Works on one pixel alone; it is used beside a keyed pixel and for the last pixel of an odd
    // row.
    auto single = [](uint32_t sv, uint8_t* dp) {
        uint32_t dv = Load16(dp);
        Store16(dp, Mode == 2 ? CarryAdd0(sv, dv, false) : BorrowSub0(sv, dv));
    };
    for (int y = 0; y < j.H; ++y, d += j.DPitch, s += j.SPitch) {
        int x = 0;
        // SSE2 handles whole steps of eight pixels, an even count, so the pairing below still
        // starts at an even x.
        if constexpr (!Paletted) x = PairedRow0<Mode, Trans>(d, s, j.W, j.C.Key);
        for (; x + 1 < j.W; x += 2) {
            bool k0, k1;
            uint32_t s0 = PlainSource<MEMIMG_KIND_RGB565, Paletted>(s + x * sb, j.C, &k0);
            uint32_t s1 = PlainSource<MEMIMG_KIND_RGB565, Paletted>(s + (x + 1) * sb, j.C, &k1);
            uint8_t* dp = d + x * 2;
            // If either pixel of a pair is keyed, the other one is done alone and the keyed one is
            // left as it was.
            if (Trans && (k0 || k1)) {
                if (!k0) single(s0, dp);
                if (!k1) single(s1, dp + 2);
                continue;
            }
            // s0 goes into the low half and s1 into the high half, the same layout PairedRow0 uses
            // for each lane.
            uint32_t Y = s0 | s1 << 16, D = Load32(dp);
            Store32(dp, Mode == 2 ? PairedAdd(Y, D) : PairedSub(Y, D));
        }
        // With an odd width, the last pixel has no partner and is done alone.
        if (x < j.W) {
            bool k0;
            uint32_t s0 = PlainSource<MEMIMG_KIND_RGB565, Paletted>(s + x * sb, j.C, &k0);
            if (!(Trans && k0)) single(s0, d + x * 2);
        }
    }
}

// Kind 1, modes 2 and 3 at p = 255: per-byte saturation with the packed-byte loops, else the
// carry-mask add without repair or the borrow-mask subtract.
template <bool Paletted, int Mode, bool Trans, bool PackedBytes>
void Fast1Loop(const DrawJob& j)
{
    constexpr int sb = Paletted ? 1 : 4;
    uint8_t* d = j.D;
    const uint8_t* s = j.S;
    for (int y = 0; y < j.H; ++y, d += j.DPitch, s += j.SPitch) {
        int x = 0;
#if defined(__SSE2__)
        if constexpr (PackedBytes && !Paletted) {
            // Four pixels per step with the packed saturating byte operations.
            const __m128i k = _mm_set1_epi32(int32_t(j.C.Key));
            for (; x + 4 <= j.W; x += 4) {
                const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * x));
                // adds_epu8 and subs_epu8 clamp every byte, the top byte included, at 255 or 0.
                __m128i r = Mode == 2 ? _mm_adds_epu8(dv, sv) : _mm_subs_epu8(dv, sv);
                if constexpr (Trans) {
                    const __m128i m = _mm_cmpeq_epi32(sv, k);
                    r = _mm_or_si128(_mm_and_si128(m, dv), _mm_andnot_si128(m, r));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r);
            }
        }
#endif
        for (; x < j.W; ++x) {
            bool keyed;
            uint32_t sv = PlainSource<MEMIMG_KIND_XRGB8888, Paletted>(s + x * sb, j.C, &keyed);
            if (Trans && keyed) continue;
            uint8_t* dp = d + x * 4;
            uint32_t dv = Load32(dp);
            // Scalar path for the tail and for paletted sources. PackedBytes chooses between the
            // byte-saturating helpers and the carry and borrow helpers.
            if constexpr (PackedBytes)
                Store32(dp, Mode == 2 ? SatAddBytes(sv, dv) : SatSubBytes(sv, dv));
            else
                Store32(dp, Mode == 2 ? CarryAdd1(sv, dv, false) : BorrowSub1(sv, dv));
        }
    }
}

template <int Kind, bool Paletted, int Index>
constexpr DrawLoopFn PixelEntry()
{
    // Index packs the loop's flags: Index / 16 is the mode (0 to 4, hence 80 entries), bit 3 the
    // blend graph, bit 2 brightness, bit 1 alpha and bit 0 transparency.
    constexpr int mode = Index / 16;
    // Alpha is forced off for paletted sources, so their entries with bit 1 set repeat the ones
    // without it.
    constexpr bool g = (Index >> 3) & 1, b = (Index >> 2) & 1, al = ((Index >> 1) & 1) && !Paletted, t = Index & 1;
    return &PixelLoop<Kind, Paletted, mode, g, b, al, t>;
}
template <int Kind, bool Paletted, size_t... Index>
constexpr std::array<DrawLoopFn, 80> MakePixelTable(std::index_sequence<Index...>)
{
    // The index_sequence supplies Index from 0 to 79, and each entry is picked at compile time.
    return {PixelEntry<Kind, Paletted, int(Index)>()...};
}
template <int Kind, bool Paletted, int Index>
constexpr DrawLoopFn RunEntry()
{
    constexpr int mode = Index / 16;
    // Bit 0 is not read here, because RunLoop takes no transparency flag; indices that differ only
    // in bit 0 get the same loop.
    constexpr bool g = (Index >> 3) & 1, b = (Index >> 2) & 1, al = ((Index >> 1) & 1) && !Paletted;
    return &RunLoop<Kind, Paletted, mode, g, b, al>;
}
template <int Kind, bool Paletted, size_t... Index>
constexpr std::array<DrawLoopFn, 80> MakeRunTable(std::index_sequence<Index...>)
{
    return {RunEntry<Kind, Paletted, int(Index)>()...};
}

// Fast-path loops, each without and with transparency: the average, the add and the subtract, and
// the add and subtract with the packed-byte loops (kind 1; kind 0 has the paired loops in both).
struct FastLoops {
    // In each array of this struct, index 0 holds the loop without transparency and index 1 the
    // loop with it.
    DrawLoopFn Average[2];
    DrawLoopFn Add[2];
    DrawLoopFn Sub[2];
    DrawLoopFn AddMmx[2];
    DrawLoopFn SubMmx[2];
};

}  // namespace softrender_detail
