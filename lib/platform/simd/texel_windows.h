// Source texels read into eight 32-bit lanes, shared by the software renderer's scaled blits and the
// 3D device's sprite loops: through a window of four columns and four rows (eight neighbouring
// pixels of a magnified source fall in one), or one by one.
#pragma once
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#include <immintrin.h>
// Clang refuses 32-byte vectors passed between an avx2 function and the inline helpers.
#define TARVO_HAVE_TEXEL_WINDOWS 1
#define TARVO_TEXEL_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace plat {
namespace simd {

inline uint16_t LoadTexel16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t LoadTexel32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The offsets go through memory: the compiler would otherwise extract each lane, two operations apiece.
TARVO_TEXEL_INLINE void StoreOffsets8(__m256i off, uint32_t* o)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
    __asm__("" : "+m"(*reinterpret_cast<uint32_t(*)[8]>(o)));
}

// Eight 32-bit words at byte offsets from b, each loaded straight into its lane: the processor's
// gather instruction is slower than plain loads where the microcode guards it.
TARVO_TEXEL_INLINE __m256i Gather8(const uint8_t* b, __m256i off)
{
    alignas(32) uint32_t o[8];
    StoreOffsets8(off, o);
    __m128i lo = _mm_cvtsi32_si128(int(LoadTexel32(b + o[0]))), hi = _mm_cvtsi32_si128(int(LoadTexel32(b + o[4])));
    lo = _mm_insert_epi32(lo, int(LoadTexel32(b + o[1])), 1);
    hi = _mm_insert_epi32(hi, int(LoadTexel32(b + o[5])), 1);
    lo = _mm_insert_epi32(lo, int(LoadTexel32(b + o[2])), 2);
    hi = _mm_insert_epi32(hi, int(LoadTexel32(b + o[6])), 2);
    lo = _mm_insert_epi32(lo, int(LoadTexel32(b + o[3])), 3);
    hi = _mm_insert_epi32(hi, int(LoadTexel32(b + o[7])), 3);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Eight 16-bit words at byte offsets from b, each in a 32-bit lane.
TARVO_TEXEL_INLINE __m256i Gather8x16(const uint8_t* b, __m256i off)
{
    alignas(32) uint32_t o[8];
    StoreOffsets8(off, o);
    __m128i w = _mm_cvtsi32_si128(LoadTexel16(b + o[0]));
    w = _mm_insert_epi16(w, LoadTexel16(b + o[1]), 1);
    w = _mm_insert_epi16(w, LoadTexel16(b + o[2]), 2);
    w = _mm_insert_epi16(w, LoadTexel16(b + o[3]), 3);
    w = _mm_insert_epi16(w, LoadTexel16(b + o[4]), 4);
    w = _mm_insert_epi16(w, LoadTexel16(b + o[5]), 5);
    w = _mm_insert_epi16(w, LoadTexel16(b + o[6]), 6);
    w = _mm_insert_epi16(w, LoadTexel16(b + o[7]), 7);
    return _mm256_cvtepu16_epi32(w);
}

// Four pixels from each of two rows as eight 32-bit words.
template <int Bytes>
TARVO_TEXEL_INLINE __m256i Rows2x4(const uint8_t* q, intptr_t pitch)
{
    if constexpr (Bytes == 2)
        return _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)),
                                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + pitch))));
    else
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + pitch)), 1);
}

// The words of the 4 x 4 window whose top-left pixel is at p, lane i taking the one at idx i =
// row * 4 + column within the window (0..15).
template <int Bytes>
TARVO_TEXEL_INLINE __m256i PickFromWindow4x4(const uint8_t* p, intptr_t pitch, __m256i idx)
{
    const __m256i a = Rows2x4<Bytes>(p, pitch), b = Rows2x4<Bytes>(p + 2 * pitch, pitch);
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(a, idx)),
                                                _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(b, idx)),
                                                _mm256_castsi256_ps(_mm256_slli_epi32(idx, 28))));
}

}  // namespace simd
}  // namespace plat
#else
#define TARVO_HAVE_TEXEL_WINDOWS 0
#endif
