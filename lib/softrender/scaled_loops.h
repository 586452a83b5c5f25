// Loop templates of the stretched and the rotated blits; the tables are built in loop_tables.h.
#pragma once
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "softrender/blit_core.h"
#include "softrender/vector_ops.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace softrender_detail {

struct StretchJob {
    uint8_t* D;
    intptr_t DPitch;
    int Cw, Ch;
    const uint8_t* Srow;
    intptr_t SColStep, SRowStep;
    const uint8_t* Grow;
    intptr_t GColStep, GRowStep;
    int32_t StepX, StepY, Ex0, Ey0;
    BlitCtx C;
};
using StretchLoopFn = void (*)(const StretchJob&);

// Source column steps of each destination column of a row: every row picks the same columns, so the
// column accumulator runs once per call. Thread-local scratch, grown as needed.
inline const int32_t* StretchColumnSteps(const StretchJob& j)
{
    thread_local std::vector<int32_t> steps;
    if (steps.size() < size_t(j.Cw)) steps.resize(size_t(j.Cw));
    int32_t ex = j.Ex0, k = 0;
    for (int i = 0; i < j.Cw; ++i) {
        steps[size_t(i)] = k;
        ex -= 65536;
        while (ex <= 0) {
            ++k;
            ex += j.StepX;
        }
    }
    return steps.data();
}

template <int Kind, bool Paletted, bool Alpha, bool BlendGraph, class PixelFn>
inline void StretchWalk(const StretchJob& j, PixelFn pixel)
{
    constexpr int db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    const int32_t* steps = StretchColumnSteps(j);
    uint8_t* drow = j.D;
    const uint8_t* srow = j.Srow;
    const uint8_t* grow = j.Grow;
    int32_t ey = j.Ey0;
    for (int r = 0;;) {
        for (int i = 0; i < j.Cw; ++i)
            pixel(drow + i * db, srow + steps[i] * j.SColStep, BlendGraph ? grow + steps[i] * j.GColStep : nullptr);
        if (++r == j.Ch) break;
        drow += j.DPitch;
        ey -= 65536;
        while (ey <= 0) {
            srow += j.SRowStep;
            if constexpr (BlendGraph) grow += j.GRowStep;
            ey += j.StepY;
        }
    }
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void StretchLoop(const StretchJob& j)
{
    const BlitCtx c = j.C;
    StretchWalk<Kind, Paletted, Alpha, BlendGraph>(j, [&c](uint8_t* dp, const uint8_t* sp, const uint8_t* gp) {
        DrawPixel<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kStretch>(dp, sp, gp, c);
    });
}

// Kind 1, mode 3 at p = 255 with the packed-byte loops: per-byte saturating subtract of the whole word.
template <bool Paletted, bool Trans>
void StretchSubMmxLoop(const StretchJob& j)
{
    const BlitCtx c = j.C;
    StretchWalk<MEMIMG_KIND_XRGB8888, Paletted, false, false>(j, [&c](uint8_t* dp, const uint8_t* sp, const uint8_t*) {
        uint32_t s, A;
        bool keyed;
        ReadSource<MEMIMG_KIND_XRGB8888, Paletted, false>(sp, c, &s, &A, &keyed);
        if (Trans && keyed) return;
        Store32(dp, SatSubBytes(s, Load32(dp)));
    });
}

struct RotateJob {
    uint8_t* D;
    intptr_t DPitch;
    int W, Rows;
    uint32_t UTop, VTop, Du, Dv, Su, Sv;
    uint32_t ULimit, VLimit;
    const uint8_t* SPixels;
    intptr_t SPitch;
    const uint8_t* GPixels;
    intptr_t GPitch;
    bool Spans;  // find each row's columns inside the source first (worth it when the box is wide and turned)
    BlitCtx C;
};
using RotateLoopFn = void (*)(const RotateJob&);

// A range [*lo, *hi) of k in [0, n) outside which (uint32_t)(start + k * step) < limit never holds.
// The 32-bit coordinate may wrap inside a row; every window of 2^32 it passes adds its k range.
// Worked in doubles and widened by one column each side, so rounding never loses a column.
inline void RotateSpan(uint32_t start, uint32_t step, uint32_t limit, int n, int* lo, int* hi)
{
    const double a = double(start), s = double(int32_t(step));
    const double last = a + s * double(n - 1);
    const double two32 = 4294967296.0;
    const double w0 = std::floor((a < last ? a : last) / two32), w1 = std::floor((a < last ? last : a) / two32);
    if (s == 0 || w1 - w0 > 2) {
        *lo = 0;
        *hi = limit == 0 ? 0 : n;
        return;
    }
    double kl = n, kh = -1;
    for (double w = w0; w <= w1; w += 1) {
        const double L = w * two32, H = L + double(limit);  // values in [L, H) are inside
        double k0 = (L - a) / s, k1 = (H - a) / s;
        if (s < 0) std::swap(k0, k1);
        k0 = std::floor(k0) - 1;
        k1 = std::ceil(k1) + 1;
        if (k0 < 0) k0 = 0;
        if (k1 > n - 1) k1 = n - 1;
        if (k0 > k1) continue;
        if (k0 < kl) kl = k0;
        if (k1 > kh) kh = k1;
    }
    if (kl > kh) {
        *lo = *hi = 0;
        return;
    }
    *lo = int(kl);
    *hi = int(kh) + 1;
}

// The columns [*lo, *hi) of a row that can land inside the source; false when there are none.
// Each column in it is still tested.
SOFTRENDER_VEC_INLINE bool RotateRowSpan(const RotateJob& j, uint32_t u0, uint32_t v0, int* lo, int* hi)
{
    *lo = 0;
    *hi = j.W;
    if (!j.Spans) return true;
    int ulo, uhi, vlo, vhi;
    RotateSpan(u0, j.Su, j.ULimit, j.W, &ulo, &uhi);
    RotateSpan(v0, j.Sv, j.VLimit, j.W, &vlo, &vhi);
    *lo = ulo > vlo ? ulo : vlo;
    *hi = uhi < vhi ? uhi : vhi;
    return *lo < *hi;
}

// Columns [k, end) of a row, one pixel at a time.
template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
SOFTRENDER_VEC_INLINE void RotateRowScalar(const RotateJob& j, const BlitCtx& c, uint8_t* dp, uint32_t u, uint32_t v,
                                           int k, int end)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    for (; k < end; ++k, dp += db, u += j.Su, v += j.Sv) {
        if (u >= j.ULimit || v >= j.VLimit) continue;
        const intptr_t col = intptr_t(u >> 18), row = intptr_t(v >> 18);
        const uint8_t* gp = BlendGraph ? j.GPixels + row * j.GPitch + col : nullptr;
        DrawPixel<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kRotate>(
            dp, j.SPixels + row * j.SPitch + col * sb, gp, c);
    }
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void RotateLoop(const RotateJob& j)
{
    constexpr int db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    // Copied out of the job: the pixel stores could otherwise alias it and force reloads.
    const RotateJob job = j;
    uint8_t* drow = job.D;
    uint32_t u0 = job.UTop, v0 = job.VTop;
    for (int r = 0; r < job.Rows; ++r, drow += job.DPitch, u0 += job.Du, v0 += job.Dv) {
        int lo, hi;
        if (!RotateRowSpan(job, u0, v0, &lo, &hi)) continue;
        RotateRowScalar<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans>(
            job, job.C, drow + intptr_t(lo) * db, u0 + uint32_t(lo) * job.Su, v0 + uint32_t(lo) * job.Sv, lo, hi);
    }
}

// The same loop on groups of eight destination pixels: the eight source pixels are fetched one by
// one (a lane outside the source reads the first pixel and is not stored), the blend is done on the
// group, and the row's last few pixels go one at a time.
template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans, class V>
SOFTRENDER_VEC_INLINE void RotateLoopGroups(const RotateJob& j)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    constexpr int kLanes = LanesOf<V>;
    const RotateJob job = j;
    const VecCtx vc = MakeVecCtx();
    uint8_t* drow = job.D;
    uint32_t u0 = job.UTop, v0 = job.VTop;
    for (int r = 0; r < job.Rows; ++r, drow += job.DPitch, u0 += job.Du, v0 += job.Dv) {
        int k, end;
        if (!RotateRowSpan(job, u0, v0, &k, &end)) continue;
        uint8_t* dp = drow + intptr_t(k) * db;
        uint32_t u = u0 + uint32_t(k) * job.Su, v = v0 + uint32_t(k) * job.Sv;
        const uint32_t su = job.Su, sv = job.Sv, uLimit = job.ULimit, vLimit = job.VLimit;
        const uint8_t* const sPixels = job.SPixels;
        const intptr_t sPitch = job.SPitch;
        for (; k + kLanes <= end; k += kLanes, dp += kLanes * db) {
            uint32_t raw[kLanes], keep[kLanes], w[kLanes] = {};
            for (int i = 0; i < kLanes; ++i, u += su, v += sv) {
                const bool inside = u < uLimit && v < vLimit;
                const intptr_t col = inside ? intptr_t(u >> 18) : 0, row = inside ? intptr_t(v >> 18) : 0;
                const uint8_t* sp = sPixels + row * sPitch + col * sb;
                keep[i] = inside ? ~0u : 0u;
                if constexpr (Paletted) {
                    const uint32_t index = *sp;
                    raw[i] = Kind == MEMIMG_KIND_RGB565 ? static_cast<const uint16_t*>(job.C.Palette)[index]
                                                        : static_cast<const uint32_t*>(job.C.Palette)[index];
                    if (Trans && index == job.C.Key) keep[i] = 0;
                } else if constexpr (sb == 2) {
                    raw[i] = Load16(sp);
                } else {
                    raw[i] = Load32(sp);
                }
                if constexpr (BlendGraph) w[i] = job.C.Border[job.GPixels[row * job.GPitch + col]];
            }
            SourceV<V> in;
            in.Keep = FromLanes<V>(keep);
            in.W = FromLanes<V>(w);
            SplitSourceV<Kind, Paletted, Alpha, Trans>(&in, FromLanes<V>(raw), job.C.Key);
            const V dw = LoadDstV<Kind, V>(dp);
            V keepV;
            const V out =
                DrawGroupV<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kRotate>(in, dw, &keepV, vc);
            StoreDstV<Kind>(dp, dw, out, keepV);
        }
        RotateRowScalar<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans>(job, job.C, dp, u, v, k, end);
    }
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void RotateLoopSse2(const RotateJob& j)
{
    RotateLoopGroups<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, U32x4>(j);
}

// Clang refuses 32-byte vectors passed between an avx2 function and the shared inline helpers,
// so its builds (the fuzzers) keep the generic form.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#define SOFTRENDER_HAVE_AVX2_LOOPS 1
// With AVX2 the eight source pixels of a plain or alpha source come in one gather; a paletted source
// or a blend graph needs a second lookup per pixel and keeps the fetch one by one.
// Eight 32-bit words at byte offsets from base. Plain loads: the processor's gather instruction is
// slower than them where the microcode guards it.
__attribute__((target("avx2"), always_inline)) inline __m256i Gather8(const int* base, __m256i off)
{
    alignas(32) int32_t o[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(base);
    return _mm256_setr_epi32(int(Load32(b + o[0])), int(Load32(b + o[1])), int(Load32(b + o[2])), int(Load32(b + o[3])),
                             int(Load32(b + o[4])), int(Load32(b + o[5])), int(Load32(b + o[6])),
                             int(Load32(b + o[7])));
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
__attribute__((target("avx2"))) void RotateLoopAvx2(const RotateJob& j)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    // Gather offsets are signed 32-bit; a 2-byte pixel is read as the upper half of the word before it
    // (the first pixel as the lower half of its own word), so no read leaves the source's bytes.
    const int64_t sourceBytes = int64_t(j.SPitch) * int64_t(j.VLimit >> 18);
    if (Paletted || BlendGraph || j.SPitch <= 0 || sourceBytes >= (int64_t(1) << 31) || sourceBytes < 4) {
        RotateLoopGroups<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, U32x8>(j);
        return;
    }
    const RotateJob job = j;
    const VecCtx vc = MakeVecCtx();
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i bias = _mm256_set1_epi32(int32_t(0x80000000u));
    const __m256i uLim = _mm256_set1_epi32(int32_t(job.ULimit ^ 0x80000000u));
    const __m256i vLim = _mm256_set1_epi32(int32_t(job.VLimit ^ 0x80000000u));
    const __m256i su8 = _mm256_set1_epi32(int32_t(job.Su * 8)), sv8 = _mm256_set1_epi32(int32_t(job.Sv * 8));
    const __m256i suL = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(job.Su)));
    const __m256i svL = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(job.Sv)));
    const __m256i pitch = _mm256_set1_epi32(int32_t(job.SPitch));
    const int* const base = reinterpret_cast<const int*>(job.SPixels);
    uint8_t* drow = job.D;
    uint32_t u0 = job.UTop, v0 = job.VTop;
    for (int r = 0; r < job.Rows; ++r, drow += job.DPitch, u0 += job.Du, v0 += job.Dv) {
        int k, end;
        if (!RotateRowSpan(job, u0, v0, &k, &end)) continue;
        uint8_t* dp = drow + intptr_t(k) * db;
        __m256i uV = _mm256_add_epi32(_mm256_set1_epi32(int32_t(u0 + uint32_t(k) * job.Su)), suL);
        __m256i vV = _mm256_add_epi32(_mm256_set1_epi32(int32_t(v0 + uint32_t(k) * job.Sv)), svL);
        for (; k + 8 <= end; k += 8, dp += 8 * db) {
            const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(uLim, _mm256_xor_si256(uV, bias)),
                                                    _mm256_cmpgt_epi32(vLim, _mm256_xor_si256(vV, bias)));
            const __m256i col = _mm256_srli_epi32(uV, 18), row = _mm256_srli_epi32(vV, 18);
            __m256i off = _mm256_and_si256(
                _mm256_add_epi32(_mm256_mullo_epi32(row, pitch), _mm256_slli_epi32(col, sb == 2 ? 1 : 2)), inside);
            __m256i raw;
            if constexpr (sb == 2) {
                const __m256i later = _mm256_cmpgt_epi32(off, _mm256_set1_epi32(1));
                off = _mm256_sub_epi32(off, _mm256_and_si256(later, _mm256_set1_epi32(2)));
                raw = Gather8(base, off);
                raw = _mm256_and_si256(_mm256_srlv_epi32(raw, _mm256_and_si256(later, _mm256_set1_epi32(16))),
                                       _mm256_set1_epi32(0xFFFF));
            } else {
                raw = Gather8(base, off);
            }
            SourceV<U32x8> in;
            in.Keep = U32x8(inside);
            in.W = Splat<U32x8>(0);
            SplitSourceV<Kind, Paletted, Alpha, Trans>(&in, U32x8(raw), job.C.Key);
            const U32x8 dw = LoadDstV<Kind, U32x8>(dp);
            U32x8 keepV;
            const U32x8 out =
                DrawGroupV<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kRotate>(in, dw, &keepV, vc);
            StoreDstV<Kind>(dp, dw, out, keepV);
            uV = _mm256_add_epi32(uV, su8);
            vV = _mm256_add_epi32(vV, sv8);
        }
        RotateRowScalar<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans>(
            job, job.C, dp, u0 + uint32_t(k) * job.Su, v0 + uint32_t(k) * job.Sv, k, end);
    }
}
#else
#define SOFTRENDER_HAVE_AVX2_LOOPS 0
template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void RotateLoopAvx2(const RotateJob& j)
{
    RotateLoopGroups<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, U32x8>(j);
}
#endif

template <int Kind, bool Paletted, int Index>
constexpr StretchLoopFn StretchEntry()
{
    constexpr int mode = Index / 16;
    constexpr bool g = (Index >> 3) & 1, b = (Index >> 2) & 1, al = ((Index >> 1) & 1) && !Paletted, t = Index & 1;
    return &StretchLoop<Kind, Paletted, mode, g, b, al, t>;
}
template <int Kind, bool Paletted, size_t... Index>
constexpr std::array<StretchLoopFn, 80> MakeStretchTable(std::index_sequence<Index...>)
{
    return {StretchEntry<Kind, Paletted, int(Index)>()...};
}
// The rotated loops in three forms: one pixel at a time, and in groups with SSE2 or AVX2.
enum RotateForm : int { kRotateScalar = 0, kRotateSse2 = 1, kRotateAvx2 = 2 };

// The form this processor runs: AVX2 where it has it, else the one-pixel form.
int BestRotateForm();
// The rotated blit with a chosen form of its loops; DrawMemImgRotate uses BestRotateForm().
void DrawMemImgRotateForm(int form, MEMIMG* dst, MEMIMG* src, int cx, int cy, float angle, float scale, int transFlag,
                          int turnFlag, MEMIMG* blendGraph);

template <int Kind, bool Paletted, int Form, int Index>
constexpr RotateLoopFn RotateEntry()
{
    constexpr int mode = Index / 16;
    constexpr bool g = (Index >> 3) & 1, b = (Index >> 2) & 1, al = ((Index >> 1) & 1) && !Paletted, t = Index & 1;
    if constexpr (Form == kRotateScalar)
        return &RotateLoop<Kind, Paletted, mode, g, b, al, t>;
    else if constexpr (Form == kRotateSse2)
        return &RotateLoopSse2<Kind, Paletted, mode, g, b, al, t>;
    else
        return &RotateLoopAvx2<Kind, Paletted, mode, g, b, al, t>;
}
template <int Kind, bool Paletted, int Form, size_t... Index>
constexpr std::array<RotateLoopFn, 80> MakeRotateTable(std::index_sequence<Index...>)
{
    return {RotateEntry<Kind, Paletted, Form, int(Index)>()...};
}

}  // namespace softrender_detail
