// Loop templates of the stretched and the rotated blits; the tables are built in loop_tables.h.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/simd/texel_windows.h"
#include "softrender/blit_core.h"
#include "softrender/vector_ops.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Clang refuses 32-byte vectors passed between an avx2 function and the shared inline helpers,
// so its builds (the fuzzers) keep the generic forms.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#define SOFTRENDER_HAVE_AVX2_LOOPS 1
#else
#define SOFTRENDER_HAVE_AVX2_LOOPS 0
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
    // 2^63 / |Su| and 2^63 / |Sv| rounded up (0 for a zero step), set by SetRotateReciprocals: the
    // rows' spans divide by the steps with them.
    uint64_t URecip, VRecip;
    BlitCtx C;
};
using RotateLoopFn = void (*)(const RotateJob&);

inline uint64_t RotateStepReciprocal(uint32_t step)
{
    const int32_t s = int32_t(step);
    const uint64_t m = s < 0 ? uint64_t(-int64_t(s)) : uint64_t(s);
    return m == 0 ? 0 : (uint64_t(1) << 63) / m + 1;
}

inline void SetRotateReciprocals(RotateJob* j)
{
    j->URecip = RotateStepReciprocal(j->Su);
    j->VRecip = RotateStepReciprocal(j->Sv);
}

// The smallest x in [0, n] with x * m >= t, or n when there is none (m > 0, recip from
// RotateStepReciprocal(m), n * m below 2^62). With t clamped to [0, n * m], (t * recip) >> 63 is
// t / m plus less than 2^-1, so its floor is t / m's ceiling or one less; one step without a branch
// makes it exact.
SOFTRENDER_VEC_INLINE int RotateFirstAtLeast(int64_t t, int64_t m, uint64_t recip, int n)
{
    const int64_t top = int64_t(n) * m;
    const uint64_t c = uint64_t(t < 0 ? 0 : t > top ? top : t);
    const int64_t x = int64_t(uint64_t((unsigned __int128)c * recip >> 63));
    return int(x + int64_t(uint64_t(x * m) < c));
}

// The run of columns [*lo, *hi) where 0 <= b + x * s < limit (s != 0, m = |s|), empty when *lo >= *hi.
SOFTRENDER_VEC_INLINE void RotateAxisRun(int64_t b, int64_t s, int64_t m, uint32_t limit, uint64_t recip, int n,
                                         int* lo, int* hi)
{
    // Read backwards when s < 0.
    const int64_t t0 = s > 0 ? -b : b - int64_t(limit) + 1, t1 = s > 0 ? int64_t(limit) - b : b + 1;
    *lo = RotateFirstAtLeast(t0, m, recip, n);
    *hi = RotateFirstAtLeast(t1, m, recip, n);
}

// The row's values a + x * s pass from one window of 2^32 to the next: each window holds one run
// inside; [*lo, *hi) spans them all. True when one run at most is not empty.
__attribute__((noinline)) inline bool RotateAxisWrapped(int64_t a, int64_t s, uint32_t limit, uint64_t recip, int n,
                                                        int64_t w0, int64_t w1, int* lo, int* hi)
{
    if (w1 - w0 > 2) {
        *lo = 0;
        *hi = n;
        return false;
    }
    int l = n, h = 0, runs = 0;
    for (int64_t w = w0; w <= w1; ++w) {
        int x0, x1;
        RotateAxisRun(a - w * (int64_t(1) << 32), s, s < 0 ? -s : s, limit, recip, n, &x0, &x1);
        if (x0 >= x1) continue;
        l = std::min(l, x0);
        h = std::max(h, x1);
        ++runs;
    }
    *lo = l;
    *hi = h;
    return runs <= 1;
}

// The columns x in [0, n) of a row where (uint32_t)(start + x * step) < limit: [*lo, *hi), empty when
// *lo >= *hi. True when every column of it is inside; false only when the coordinate wraps through
// 2^32 into the source more than once in the row, and then [*lo, *hi) holds all those columns.
SOFTRENDER_VEC_INLINE bool RotateAxisInside(uint32_t start, uint32_t step, uint32_t limit, uint64_t recip, int n,
                                            int* lo, int* hi)
{
    const int64_t a = int32_t(start), s = int32_t(step);
    if (s == 0) {
        *lo = 0;
        *hi = start < limit ? n : 0;
        return true;
    }
    // Read as signed, the values are a + x * s without wrapping. Those in [0, 2^32) are inside below
    // limit; only a row reaching below limit - 2^32 or up to 2^32 has a second run.
    const int64_t last = a + s * (n - 1), low = s > 0 ? a : last, high = s > 0 ? last : a;
    if (low < int64_t(limit) - (int64_t(1) << 32) || high >= int64_t(1) << 32) [[unlikely]]
        return RotateAxisWrapped(a, s, limit, recip, n, low >> 32, high >> 32, lo, hi);
    RotateAxisRun(a, s, s < 0 ? -s : s, limit, recip, n, lo, hi);
    return true;
}

// The one call the loops make per row: the columns [*x, *end) that can land inside the source, empty
// (*x == *end) when none does. True when they are exactly the row's inside columns; false only when a
// coordinate wraps through 2^32 back into the source within the row, and then [*x, *end) holds every
// inside column and each is still to be tested.
SOFTRENDER_VEC_INLINE bool RotateRowInside(const RotateJob& j, uint32_t u0, uint32_t v0, int* x, int* end)
{
    int ul, uh, vl, vh;
    const bool uIn = RotateAxisInside(u0, j.Su, j.ULimit, j.URecip, j.W, &ul, &uh);
    const bool vIn = RotateAxisInside(v0, j.Sv, j.VLimit, j.VRecip, j.W, &vl, &vh);
    const int a = std::max(ul, vl), b = std::min(uh, vh);
    if (a >= b) {
        *x = *end = 0;
        return true;
    }
    *x = a;
    *end = b;
    return uIn && vIn;
}

// The rows' spans, as RotateRowInside gives them. When no coordinate of the box wraps (every draw
// whose box was tightened), each end of each axis's run moves by a fixed amount from one row to the
// next: it is kept as a quotient and remainder of the division by the step and moved as a line is
// drawn, and all rows are worked in one tight pass before the drawing. Otherwise every row asks
// RotateRowInside. The spans are kept in a thread-local buffer: one object per thread at a time.
class RotateRowSpans {
public:
    // Avx2: the processor has it (the loops of that form ask for it).
    explicit RotateRowSpans(const RotateJob& j, bool avx2 = false)
    {
        Axis u, v;
        if (!Init(&u, j.UTop, j.Du, j.Su, j.ULimit, j.W, j.Rows) ||
            !Init(&v, j.VTop, j.Dv, j.Sv, j.VLimit, j.W, j.Rows))
            return;
        thread_local std::vector<int32_t> buf;
        const size_t rows = (size_t(j.Rows) + 3) / 4 * 4;  // the vector pass works four at a time
        if (buf.size() < 2 * rows) buf.resize(2 * rows);
        Spans = buf.data();
#if SOFTRENDER_HAVE_AVX2_LOOPS
        if (avx2) {
            FillAvx2(u, v, j.W, j.Rows, buf.data());
            return;
        }
#endif
        (void)avx2;
        int32_t* out = buf.data();
        const int n = j.W;
        for (int r = 0; r < j.Rows; ++r, out += 2) {
            int ul, uh, vl, vh;
            u.Next(n, &ul, &uh);
            v.Next(n, &vl, &vh);
            const int lo = std::max(ul, vl), hi = std::min(uh, vh);
            out[0] = lo < hi ? lo : 0;
            out[1] = lo < hi ? hi : 0;
        }
    }

    // True when the rows were worked in the one pass.
    bool Walked() const { return Spans != nullptr; }

    // Row r's span, u0 and v0 its first coordinates: as RotateRowInside.
    SOFTRENDER_VEC_INLINE bool Get(const RotateJob& j, int r, uint32_t u0, uint32_t v0, int* x, int* end) const
    {
        if (!Spans) return RotateRowInside(j, u0, v0, x, end);
        *x = Spans[2 * r];
        *end = Spans[2 * r + 1];
        return true;
    }

private:
    struct Axis {
        int64_t Lo = 0, LoR = 0;        // ceil(t / m) of the run's first end, and m * ceil(t / m) - t
        int64_t Dq = 0, Dr = 0;         // the same of its move per row (Dr < M)
        int64_t M = 1, Lq = 0, Lr = 0;  // the step's size; the same of the run's length in the source (limit)
        int64_t A = 0, D = 0;           // with no step: the coordinate and its move per row
        int64_t Dt = 0;                 // the near end's numerator's move per row
        uint32_t Limit = 0;
        bool Flat = false;

        void Next(int n, int* lo, int* hi)
        {
            if (Flat) {
                const bool in = uint32_t(A) < Limit;
                A += D;
                *lo = in ? 0 : n;
                *hi = in ? n : 0;
                return;
            }
            // The far end is the near one plus the limit: ceil((t + L) / m) = Lo + Lq - (LoR + Lr >= m).
            const int64_t far = Lo + Lq - int64_t(LoR + Lr >= M);
            *lo = int(std::clamp<int64_t>(Lo, 0, n));
            *hi = int(std::clamp<int64_t>(far, 0, n));
            // Without branches: which way they go follows no pattern the processor could learn.
            LoR += Dr;
            const int64_t c = -int64_t(LoR >= M);
            LoR -= M & c;
            Lo += Dq + c;
        }
    };

    // ceil(t / m) for m > 0.
    static int64_t CeilDiv(int64_t t, int64_t m) { return t / m + int64_t(t % m > 0); }

    // The axis along the row from start, moving by move per row; false when some row of the box
    // could wrap.
    static bool Init(Axis* x, uint32_t start, uint32_t move, uint32_t step, uint32_t limit, int w, int rows)
    {
        const int64_t a = int32_t(start), d = int32_t(move), s = int32_t(step);
        const int64_t top = int64_t(1) << 32, lastA = a + d * (rows - 1);
        // Every row inside [limit - 2^32, 2^32) (the values are linear: the corners bound them) has one
        // run at most, the same whether its first value is read as signed or not.
        for (int64_t first : {a, lastA})
            for (int64_t e : {first, first + s * (w - 1)})
                if (e < int64_t(limit) - top || e >= top) return false;
        x->Limit = limit;
        x->Flat = s == 0;
        x->A = a;
        x->D = d;
        if (s == 0) return true;
        const int64_t m = s < 0 ? -s : s, l = int64_t(limit);
        // The near end's numerator as in RotateAxisRun.
        const int64_t t = s > 0 ? -a : a - l + 1, dt = s > 0 ? -d : d;
        x->M = m;
        x->Lo = CeilDiv(t, m);
        x->LoR = x->Lo * m - t;
        x->Dt = dt;
        x->Dq = CeilDiv(dt, m);
        x->Dr = x->Dq * m - dt;
        x->Lq = CeilDiv(l, m);
        x->Lr = x->Lq * m - l;
        return true;
    }

#if SOFTRENDER_HAVE_AVX2_LOOPS
    struct Lanes {
        __m256i Q, R, A, Dq, Dr, M1, M, Lq, Lr, D, Limit;
        bool Flat;
    };

    // The axis's state for four rows from its next one, in the lanes; the axis moves on four rows.
    __attribute__((target("avx2"))) static Lanes FourRows(Axis* x)
    {
        alignas(32) int64_t q[4], r[4], a[4];
        for (int i = 0; i < 4; ++i) {
            q[i] = x->Lo, r[i] = x->LoR, a[i] = x->A;
            int lo, hi;
            x->Next(0, &lo, &hi);
        }
        Lanes l;
        l.Flat = x->Flat;
        l.Q = _mm256_load_si256(reinterpret_cast<const __m256i*>(q));
        l.R = _mm256_load_si256(reinterpret_cast<const __m256i*>(r));
        l.A = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
        const int64_t dq = CeilDiv(4 * x->Dt, x->M);
        l.Dq = _mm256_set1_epi64x(dq);
        l.Dr = _mm256_set1_epi64x(dq * x->M - 4 * x->Dt);
        l.M = _mm256_set1_epi64x(x->M);
        l.M1 = _mm256_set1_epi64x(x->M - 1);
        l.Lq = _mm256_set1_epi64x(x->Lq);
        l.Lr = _mm256_set1_epi64x(x->Lr);
        l.D = _mm256_set1_epi64x(4 * x->D);
        l.Limit = _mm256_set1_epi64x(int64_t(x->Limit));
        return l;
    }

    __attribute__((target("avx2"), always_inline)) static __m256i Clamp(__m256i x, __m256i n)
    {
        const __m256i zero = _mm256_setzero_si256();
        x = _mm256_blendv_epi8(x, zero, _mm256_cmpgt_epi64(zero, x));
        return _mm256_blendv_epi8(x, n, _mm256_cmpgt_epi64(x, n));
    }

    // The same pass on four rows at a time, a row in each 64-bit lane: the lanes start one row apart
    // and move by four rows. Writes a multiple of four rows.
    __attribute__((target("avx2"))) static void FillAvx2(Axis u, Axis v, int n, int rows, int32_t* out)
    {
        Lanes ls[2] = {FourRows(&u), FourRows(&v)};
        const __m256i nV = _mm256_set1_epi64x(n), low32 = _mm256_set1_epi64x(0xFFFFFFFF);
        for (int r = 0; r < rows; r += 4, out += 8) {
            __m256i lo[2], hi[2];
            for (int k = 0; k < 2; ++k) {
                Lanes& l = ls[k];
                if (l.Flat) {
                    const __m256i in = _mm256_cmpgt_epi64(l.Limit, _mm256_and_si256(l.A, low32));
                    lo[k] = _mm256_andnot_si256(in, nV);
                    hi[k] = _mm256_and_si256(in, nV);
                    l.A = _mm256_add_epi64(l.A, l.D);
                    continue;
                }
                const __m256i far = _mm256_add_epi64(_mm256_add_epi64(l.Q, l.Lq),
                                                     _mm256_cmpgt_epi64(_mm256_add_epi64(l.R, l.Lr), l.M1));
                lo[k] = Clamp(l.Q, nV);
                hi[k] = Clamp(far, nV);
                l.R = _mm256_add_epi64(l.R, l.Dr);
                const __m256i c = _mm256_cmpgt_epi64(l.R, l.M1);
                l.R = _mm256_sub_epi64(l.R, _mm256_and_si256(l.M, c));
                l.Q = _mm256_add_epi64(l.Q, _mm256_add_epi64(l.Dq, c));
            }
            // In [0, n] the high halves are 0: 32-bit compares serve.
            const __m256i a = _mm256_max_epi32(lo[0], lo[1]), b = _mm256_min_epi32(hi[0], hi[1]);
            const __m256i keep = _mm256_cmpgt_epi32(b, a);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(out),
                _mm256_or_si256(_mm256_and_si256(a, keep), _mm256_slli_epi64(_mm256_and_si256(b, keep), 32)));
        }
    }
#endif

    const int32_t* Spans = nullptr;
};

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
    const RotateRowSpans spans(job);
    for (int r = 0; r < job.Rows; ++r, drow += job.DPitch, u0 += job.Du, v0 += job.Dv) {
        int lo, hi;
        spans.Get(job, r, u0, v0, &lo, &hi);
        if (lo == hi) continue;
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
    const RotateRowSpans spans(job, kLanes == 8);  // eight lanes: the AVX2 form
    for (int r = 0; r < job.Rows; ++r, drow += job.DPitch, u0 += job.Du, v0 += job.Dv) {
        int k, end;
        spans.Get(job, r, u0, v0, &k, &end);
        if (k == end) continue;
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

#if SOFTRENDER_HAVE_AVX2_LOOPS
// Plain loads into lanes and 4 x 4 windows: the 3D device's sprite loops read texels the same way.
using plat::simd::Gather8;
using plat::simd::Gather8x16;
using plat::simd::PickFromWindow4x4;
using plat::simd::Rows2x4;
using plat::simd::StoreOffsets8;

// Sixteen 16-bit words at byte offsets from base, in 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i Gather16x16(const uint8_t* b, __m256i off0, __m256i off1)
{
    alignas(32) uint32_t o[16];
    StoreOffsets8(off0, o);
    StoreOffsets8(off1, o + 8);
    __m128i lo = _mm_cvtsi32_si128(Load16(b + o[0])), hi = _mm_cvtsi32_si128(Load16(b + o[8]));
    lo = _mm_insert_epi16(lo, Load16(b + o[1]), 1);
    hi = _mm_insert_epi16(hi, Load16(b + o[9]), 1);
    lo = _mm_insert_epi16(lo, Load16(b + o[2]), 2);
    hi = _mm_insert_epi16(hi, Load16(b + o[10]), 2);
    lo = _mm_insert_epi16(lo, Load16(b + o[3]), 3);
    hi = _mm_insert_epi16(hi, Load16(b + o[11]), 3);
    lo = _mm_insert_epi16(lo, Load16(b + o[4]), 4);
    hi = _mm_insert_epi16(hi, Load16(b + o[12]), 4);
    lo = _mm_insert_epi16(lo, Load16(b + o[5]), 5);
    hi = _mm_insert_epi16(hi, Load16(b + o[13]), 5);
    lo = _mm_insert_epi16(lo, Load16(b + o[6]), 6);
    hi = _mm_insert_epi16(hi, Load16(b + o[14]), 6);
    lo = _mm_insert_epi16(lo, Load16(b + o[7]), 7);
    hi = _mm_insert_epi16(hi, Load16(b + o[15]), 7);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Source pixels of eight destination columns of a row for the AVX2 loops (plain or alpha sources).
struct RotateFetch {
    const uint8_t* Pixels;
    intptr_t Pitch;
    uint32_t ULimit, VLimit;
    int64_t Su7, Sv7;  // seven column steps, signed
    int32_t Su, Sv;
    int ColMax, RowMax;   // the last column and row a 4 x 4 window may start at; -1 when the source is smaller
    bool Window;          // eight columns never cross more than four columns or rows of the source
    bool TryWindow;       // eight columns may fall in four columns and rows
    uint32_t ULow, VLow;  // from the first column to the one with the lowest column (row): 0 or seven steps
    __m256i SuL, SvL, ULim, VLim, PitchV;

    // The same for sixteen columns of a 16-bit source.
    int64_t Su15, Sv15;
    bool Window16;
    uint32_t ULow16, VLow16;
    __m256i SuA, SuB, SvA, SvB;  // steps of columns 0-3 and 8-11, and of 4-7 and 12-15
};

inline RotateFetch MakeRotateFetch(const RotateJob& j)
{
    RotateFetch f;
    f.Pixels = j.SPixels;
    f.Pitch = j.SPitch;
    f.ULimit = j.ULimit;
    f.VLimit = j.VLimit;
    f.Su = int32_t(j.Su);
    f.Sv = int32_t(j.Sv);
    f.Su7 = 7 * int64_t(f.Su);
    f.Sv7 = 7 * int64_t(f.Sv);
    f.ColMax = int(j.ULimit >> 18) - 4;
    f.RowMax = int(j.VLimit >> 18) - 4;
    const bool fits = f.ColMax >= 0 && f.RowMax >= 0;
    f.Window = fits && std::abs(f.Su7) <= 2 * 262144 && std::abs(f.Sv7) <= 2 * 262144;
    f.TryWindow = fits && std::abs(f.Su7) < 4 * 262144 && std::abs(f.Sv7) < 4 * 262144;
    f.Su15 = 15 * int64_t(f.Su);
    f.Sv15 = 15 * int64_t(f.Sv);
    f.Window16 = fits && std::abs(f.Su15) <= 3 * 262144 && std::abs(f.Sv15) <= 3 * 262144;
    f.ULow16 = f.Su < 0 ? uint32_t(f.Su15) : 0;
    f.VLow16 = f.Sv < 0 ? uint32_t(f.Sv15) : 0;
    f.ULow = f.Su < 0 ? uint32_t(f.Su7) : 0;
    f.VLow = f.Sv < 0 ? uint32_t(f.Sv7) : 0;
    return f;
}

__attribute__((target("avx2"), always_inline)) inline void InitRotateFetchV(RotateFetch* f)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    f->SuL = _mm256_mullo_epi32(lane, _mm256_set1_epi32(f->Su));
    f->SvL = _mm256_mullo_epi32(lane, _mm256_set1_epi32(f->Sv));
    // Packing the A and B lanes to 16 bits puts the sixteen columns in order.
    const __m256i a = _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11), b = _mm256_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15);
    f->SuA = _mm256_mullo_epi32(a, _mm256_set1_epi32(f->Su));
    f->SuB = _mm256_mullo_epi32(b, _mm256_set1_epi32(f->Su));
    f->SvA = _mm256_mullo_epi32(a, _mm256_set1_epi32(f->Sv));
    f->SvB = _mm256_mullo_epi32(b, _mm256_set1_epi32(f->Sv));
    f->ULim = _mm256_set1_epi32(int32_t(f->ULimit ^ 0x80000000u));
    f->VLim = _mm256_set1_epi32(int32_t(f->VLimit ^ 0x80000000u));
    f->PitchV = _mm256_set1_epi32(int32_t(f->Pitch));
}

// Four 16-bit pixels from each of two rows as one 16-byte table, in both halves.
__attribute__((target("avx2"), always_inline)) inline __m256i Rows2x4Table(const uint8_t* q, intptr_t pitch)
{
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    return _mm256_broadcastsi128_si256(
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(q + pitch))));
}

// The source words at (col, row) of each lane, read from the four columns and rows from (cl, rl).
template <int SrcBytes>
__attribute__((target("avx2"), always_inline)) inline __m256i RotateWindow8(const RotateFetch& f, __m256i col,
                                                                            __m256i row, int cl, int rl)
{
    const uint8_t* p = f.Pixels + intptr_t(rl) * f.Pitch + intptr_t(cl) * SrcBytes;
    const __m256i idx =
        _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(row, 2), col), _mm256_set1_epi32(rl * 4 + cl));
    return PickFromWindow4x4<SrcBytes>(p, f.Pitch, idx);
}

// The byte offsets in the source of eight columns at (uV, vV), and in *inside the lanes that land in
// it (the offsets of the others are 0). Inside: the caller knows all eight are inside.
template <int SrcBytes, bool Inside>
__attribute__((target("avx2"), always_inline)) inline __m256i RotateOffsets8(const RotateFetch& f, __m256i uV,
                                                                             __m256i vV, __m256i* inside)
{
    const __m256i col = _mm256_srli_epi32(uV, 18), row = _mm256_srli_epi32(vV, 18);
    const __m256i off =
        _mm256_add_epi32(_mm256_mullo_epi32(row, f.PitchV), _mm256_slli_epi32(col, SrcBytes == 2 ? 1 : 2));
    if constexpr (Inside) {
        *inside = _mm256_set1_epi32(-1);
        return off;
    }
    const __m256i bias = _mm256_set1_epi32(int32_t(0x80000000u));
    const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(f.ULim, _mm256_xor_si256(uV, bias)),
                                        _mm256_cmpgt_epi32(f.VLim, _mm256_xor_si256(vV, bias)));
    *inside = in;
    return _mm256_and_si256(off, in);
}

// The raw source words of the eight columns from (u, v) on, and in *inside the lanes that land in
// the source (the others read the first pixel). Inside: the caller knows all eight are inside. When
// the eight columns fall in four rows and four columns of the source (a magnified image), the window
// is read with four loads and the lanes picked from it; otherwise each pixel is read alone.
template <int SrcBytes, bool Inside, bool Windows = true>
__attribute__((target("avx2"), always_inline)) inline __m256i RotateFetch8(const RotateFetch& f, uint32_t u, uint32_t v,
                                                                           __m256i* inside)
{
    const __m256i uV = _mm256_add_epi32(_mm256_set1_epi32(int32_t(u)), f.SuL);
    const __m256i vV = _mm256_add_epi32(_mm256_set1_epi32(int32_t(v)), f.SvL);
    const __m256i col = _mm256_srli_epi32(uV, 18), row = _mm256_srli_epi32(vV, 18);
    if (Windows && Inside && f.Window) {
        // No wrap inside the eight columns: the lowest column and row are those of the first or the last.
        const int cl = std::min(int((u + f.ULow) >> 18), f.ColMax), rl = std::min(int((v + f.VLow) >> 18), f.RowMax);
        *inside = _mm256_set1_epi32(-1);
        return RotateWindow8<SrcBytes>(f, col, row, cl, rl);
    }
    const int64_t uE = int64_t(u) + f.Su7, vE = int64_t(v) + f.Sv7;
    // Both ends inside and no wrap between them: every column is inside.
    if (Windows && f.TryWindow &&
        (Inside || (u < f.ULimit && v < f.VLimit && uint64_t(uE) < f.ULimit && uint64_t(vE) < f.VLimit))) {
        const int c0 = int(u >> 18), c1 = int(uint32_t(uE) >> 18), r0 = int(v >> 18), r1 = int(uint32_t(vE) >> 18);
        const int cl = std::min(std::min(c0, c1), f.ColMax), rl = std::min(std::min(r0, r1), f.RowMax);
        if (f.Window || (std::max(c0, c1) - cl <= 3 && std::max(r0, r1) - rl <= 3)) {
            *inside = _mm256_set1_epi32(-1);
            return RotateWindow8<SrcBytes>(f, col, row, cl, rl);
        }
    }
    const __m256i off = RotateOffsets8<SrcBytes, Inside>(f, uV, vV, inside);
    return SrcBytes == 2 ? Gather8x16(f.Pixels, off) : Gather8(f.Pixels, off);
}

// Sixteen 16-bit source pixels in 16-bit lanes from the 4 x 4 window at p, (ur, vr) the first
// column's coordinates from the window's corner: two rows per 16-byte table, the lanes picked with
// byte shuffles.
__attribute__((target("avx2"), always_inline)) inline __m256i RotateWindow16(const RotateFetch& f, const uint8_t* p,
                                                                             uint32_t ur, uint32_t vr)
{
    const __m256i t01 = Rows2x4Table(p, f.Pitch), t23 = Rows2x4Table(p + 2 * f.Pitch, f.Pitch);
    const __m256i uS = _mm256_set1_epi32(int32_t(ur)), vS = _mm256_set1_epi32(int32_t(vr));
    const __m256i col = _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(uS, f.SuA), 18),
                                            _mm256_srli_epi32(_mm256_add_epi32(uS, f.SuB), 18));
    const __m256i row = _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(vS, f.SvA), 18),
                                            _mm256_srli_epi32(_mm256_add_epi32(vS, f.SvB), 18));
    const __m256i idx = _mm256_add_epi16(_mm256_slli_epi16(row, 2), col);
    const __m256i bytes =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(idx, _mm256_set1_epi16(7)), _mm256_set1_epi16(0x0202)),
                         _mm256_set1_epi16(0x0100));
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(t01, bytes), _mm256_shuffle_epi8(t23, bytes),
                              _mm256_cmpgt_epi16(idx, _mm256_set1_epi16(7)));
}

// Sixteen 16-bit source pixels from (u, v) on when the source is magnified enough for them to fall in
// four columns and rows and they are all inside it; false otherwise. Inside: the caller knows all
// sixteen are inside.
template <bool Inside, bool Windows>
__attribute__((target("avx2"), always_inline)) inline bool RotateFetch16(const RotateFetch& f, uint32_t u, uint32_t v,
                                                                         __m256i* px)
{
    if (!Windows || !f.Window16) return false;  // trying it where it may not fit costs more than it saves
    int cl, rl;
    if (Inside) {
        cl = std::min(int((u + f.ULow16) >> 18), f.ColMax);
        rl = std::min(int((v + f.VLow16) >> 18), f.RowMax);
    } else {
        // Both ends inside and no wrap between them: every column is inside.
        const int64_t uE = int64_t(u) + f.Su15, vE = int64_t(v) + f.Sv15;
        if (!(u < f.ULimit && v < f.VLimit && uint64_t(uE) < f.ULimit && uint64_t(vE) < f.VLimit)) return false;
        const int c0 = int(u >> 18), c1 = int(uint32_t(uE) >> 18), r0 = int(v >> 18), r1 = int(uint32_t(vE) >> 18);
        cl = std::min(std::min(c0, c1), f.ColMax);
        rl = std::min(std::min(r0, r1), f.RowMax);
    }
    *px = RotateWindow16(f, f.Pixels + intptr_t(rl) * f.Pitch + intptr_t(cl) * 2, u - (uint32_t(cl) << 18),
                         v - (uint32_t(rl) << 18));
    return true;
}

// floor(p * x / 255) for x up to 256 as the high half of x * M: M = ceil(p * 65536 / 255) is over
// p * 65536 / 255 by less than one, which moves x * M / 65536 by less than the 1/255 between two
// quotients. p is below 255 (M must fit 16 bits).
constexpr uint16_t DivMagic255(uint32_t p) { return uint16_t((p * 65536 + 254) / 255); }
constexpr bool DivMagic255Exact()
{
    for (uint32_t p = 0; p < 255; ++p)
        for (uint32_t x = 0; x <= 256; ++x)
            if (x * DivMagic255(p) >> 16 != p * x / 255) return false;
    return true;
}
static_assert(DivMagic255Exact());

// floor(p * x / 255) in 16-bit lanes, m = DivMagic255(p) in every lane.
__attribute__((target("avx2"), always_inline)) inline __m256i MulP16(__m256i x, __m256i m)
{
    return _mm256_mulhi_epu16(x, m);
}

// y + SMul(p, x - y): the product of the magnitude, signed back; m as for MulP16.
__attribute__((target("avx2"), always_inline)) inline __m256i SignedMix16(__m256i x, __m256i y, __m256i m)
{
    const __m256i diff = _mm256_sub_epi16(x, y);
    return _mm256_add_epi16(y, _mm256_sign_epi16(MulP16(_mm256_abs_epi16(diff), m), diff));
}

// The amounts added or taken away by modes 2 and 3 below p = 255: each channel times p / 255, m as
// for MulP16. Sixteen 16-bit pixels; eight 32-bit pixels, the fourth byte 0.
__attribute__((target("avx2"), always_inline)) inline __m256i Amounts16(__m256i s, __m256i m)
{
    const __m256i r = MulP16(_mm256_srli_epi16(s, 11), m);
    const __m256i g = MulP16(_mm256_and_si256(_mm256_srli_epi16(s, 5), _mm256_set1_epi16(63)), m);
    const __m256i b = MulP16(_mm256_and_si256(s, _mm256_set1_epi16(31)), m);
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), b);
}
__attribute__((target("avx2"), always_inline)) inline __m256i Amounts32(__m256i s, __m256i m)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = MulP16(_mm256_unpacklo_epi8(s, zero), m), hi = MulP16(_mm256_unpackhi_epi8(s, zero), m);
    return _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(0xFFFFFF));
}

// The blend of sixteen 16-bit pixels (plain source, no weights, no tint), in 16-bit lanes; the
// same words as ApplyOp<kind 0, Mode, false, false, false, false>.
template <int Mode, bool Full>
__attribute__((target("avx2"), always_inline)) inline __m256i Blend16x16(__m256i s, __m256i d, uint32_t p)
{
    const __m256i m5 = _mm256_set1_epi16(31), m6 = _mm256_set1_epi16(63);
    if constexpr (Mode == 0) {
        return s;
    } else if constexpr (Mode == 1) {
        if (Full) return s;  // y + (x - y)
        const __m256i vp = _mm256_set1_epi16(int16_t(DivMagic255(p)));
        const __m256i r = SignedMix16(_mm256_srli_epi16(s, 11), _mm256_srli_epi16(d, 11), vp);
        const __m256i g = SignedMix16(_mm256_and_si256(_mm256_srli_epi16(s, 5), m6),
                                      _mm256_and_si256(_mm256_srli_epi16(d, 5), m6), vp);
        const __m256i b = SignedMix16(_mm256_and_si256(s, m5), _mm256_and_si256(d, m5), vp);
        return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), b);
    } else if constexpr (Mode == 2 || Mode == 3) {
        // at 255 the amounts are the source's own channels
        const __m256i y = Full ? s : Amounts16(s, _mm256_set1_epi16(int16_t(DivMagic255(p))));
        // The carry and borrow words of CarryAdd0 and BorrowSub0; red's bit 16 is found by comparing.
        const __m256i low = _mm256_set1_epi16(0x0820), top = _mm256_set1_epi16(int16_t(0xF800));
        const __m256i a1 = _mm256_set1_epi16(int16_t(0xF7DF));
        if constexpr (Mode == 2) {
            const __m256i ya = _mm256_and_si256(y, a1), da = _mm256_and_si256(d, a1);
            const __m256i u = _mm256_add_epi16(ya, da);
            const __m256i over = _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_adds_epu16(ya, da), u), top);
            const __m256i c = _mm256_and_si256(u, low);
            return _mm256_or_si256(_mm256_or_si256(u, _mm256_sub_epi16(c, _mm256_srli_epi16(c, 5))),
                                   _mm256_or_si256(over, _mm256_and_si256(_mm256_or_si256(y, d), low)));
        } else {
            const __m256i a = _mm256_or_si256(d, low), b = _mm256_and_si256(y, a1);
            const __m256i r = _mm256_sub_epi16(a, b);
            const __m256i kept = _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(a, b), a), top);
            const __m256i c = _mm256_and_si256(r, low);
            return _mm256_and_si256(r, _mm256_or_si256(_mm256_sub_epi16(c, _mm256_srli_epi16(c, 5)), kept));
        }
    } else {
        const __m256i r = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(s, 11), _mm256_srli_epi16(d, 11)), 5);
        const __m256i g = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(s, 5), m6),
                                                               _mm256_and_si256(_mm256_srli_epi16(d, 5), m6)),
                                            6);
        const __m256i b = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(s, m5), _mm256_and_si256(d, m5)), 5);
        return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), b);
    }
}

// The blend of eight 32-bit pixels (plain source, no weights, no tint), the channels in 16-bit
// lanes; the same words as ApplyOp<kind 1, Mode, false, false, false, false>.
template <int Mode, bool Full>
__attribute__((target("avx2"), always_inline)) inline __m256i Blend32x8(__m256i s, __m256i d, uint32_t p)
{
    const __m256i zero = _mm256_setzero_si256(), colour = _mm256_set1_epi32(0xFFFFFF);
    const __m256i slo = _mm256_unpacklo_epi8(s, zero), shi = _mm256_unpackhi_epi8(s, zero);
    if constexpr (Mode == 0) {
        return s;
    } else if constexpr (Mode == 1 || Mode == 4) {
        const __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
        __m256i lo, hi;
        if constexpr (Mode == 1) {
            const __m256i vp = _mm256_set1_epi16(int16_t(p)), vq = _mm256_set1_epi16(int16_t(256 - p));
            lo = _mm256_add_epi16(_mm256_mullo_epi16(slo, vp), _mm256_mullo_epi16(dlo, vq));
            hi = _mm256_add_epi16(_mm256_mullo_epi16(shi, vp), _mm256_mullo_epi16(dhi, vq));
        } else {
            lo = _mm256_mullo_epi16(slo, dlo);
            hi = _mm256_mullo_epi16(shi, dhi);
        }
        const __m256i r = _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
        return _mm256_or_si256(_mm256_and_si256(r, colour), _mm256_andnot_si256(colour, d));
    } else {
        const __m256i y = Full ? _mm256_and_si256(s, colour) : Amounts32(s, _mm256_set1_epi16(int16_t(DivMagic255(p))));
        const __m256i m1 = _mm256_set1_epi32(0xFEFEFF), m2 = _mm256_set1_epi32(0x1010100);
        if constexpr (Mode == 2) {
            const __m256i u = _mm256_add_epi32(_mm256_and_si256(y, m1), _mm256_and_si256(d, m1));
            const __m256i c = _mm256_and_si256(u, m2);
            return _mm256_or_si256(_mm256_or_si256(u, _mm256_sub_epi32(c, _mm256_srli_epi32(c, 8))),
                                   _mm256_and_si256(_mm256_or_si256(y, d), _mm256_set1_epi32(0x10100)));
        } else {
            const __m256i t = _mm256_sub_epi32(_mm256_or_si256(d, m2), _mm256_and_si256(y, m1));
            const __m256i c = _mm256_and_si256(t, m2);
            return _mm256_and_si256(t, _mm256_sub_epi32(c, _mm256_srli_epi32(c, 8)));
        }
    }
}

// Plain source without blend graph or tint: the source words fetched eight at a time and blended
// in 16-bit lanes, sixteen 16-bit or eight 32-bit pixels per step.
// Keyed: the key can match a pixel (a 16-bit pixel never equals a wider key). Full: p is 255 in a
// mode that then takes the source's own channels. Windows: the source is magnified enough for a
// step's pixels to fall in a 4 x 4 window (the other loop carries none of the windows' work).
template <bool KeyedRow, bool FullRow, bool WindowsRow = true>
struct PlainRow {
    static constexpr bool Keyed = KeyedRow, Full = FullRow, Windows = WindowsRow;
    uint32_t P;
    __m256i K;
};

// One step of sixteen 16-bit pixels (eight when Half) from dp and (u, v), the lanes outside `lanes`
// left as they are.
template <int Mode, bool Inside, bool Half, class Row>
__attribute__((target("avx2"), always_inline)) inline void RotateStep16(const RotateFetch& f, const Row& pr,
                                                                        uint8_t* dp, uint32_t u, uint32_t v,
                                                                        __m256i lanes)
{
    __m256i s, keep = lanes;
    if (!Half && !Row::Windows) {
        // Each pixel read alone, straight into its 16-bit lane.
        const __m256i uV = _mm256_add_epi32(_mm256_set1_epi32(int32_t(u)), f.SuL);
        const __m256i vV = _mm256_add_epi32(_mm256_set1_epi32(int32_t(v)), f.SvL);
        const __m256i u8 = _mm256_set1_epi32(int32_t(8 * uint32_t(f.Su))),
                      v8 = _mm256_set1_epi32(int32_t(8 * uint32_t(f.Sv)));
        __m256i in0, in1;
        const __m256i o0 = RotateOffsets8<2, Inside>(f, uV, vV, &in0);
        const __m256i o1 = RotateOffsets8<2, Inside>(f, _mm256_add_epi32(uV, u8), _mm256_add_epi32(vV, v8), &in1);
        s = Gather16x16(f.Pixels, o0, o1);
        if (!Inside) keep = _mm256_and_si256(_mm256_permute4x64_epi64(_mm256_packs_epi32(in0, in1), 0xD8), lanes);
    } else if (Half || !RotateFetch16<Inside, Row::Windows>(f, u, v, &s)) {
        __m256i in0, in1 = _mm256_setzero_si256();
        const __m256i s0 = RotateFetch8<2, Inside, Row::Windows>(f, u, v, &in0);
        const __m256i s1 =
            Half ? _mm256_setzero_si256()
                 : RotateFetch8<2, Inside, Row::Windows>(f, u + 8 * uint32_t(f.Su), v + 8 * uint32_t(f.Sv), &in1);
        s = _mm256_permute4x64_epi64(_mm256_packus_epi32(s0, s1), 0xD8);
        if (!Inside) keep = _mm256_and_si256(_mm256_permute4x64_epi64(_mm256_packs_epi32(in0, in1), 0xD8), lanes);
    }
    if (Row::Keyed) keep = _mm256_andnot_si256(_mm256_cmpeq_epi16(s, pr.K), keep);
    if (_mm256_testz_si256(keep, keep)) return;  // all keyed or outside: the border of an effect
    if constexpr (Half) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
        const __m256i out = _mm256_blendv_epi8(_mm256_zextsi128_si256(d),
                                               Blend16x16<Mode, Row::Full>(s, _mm256_zextsi128_si256(d), pr.P), keep);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), _mm256_castsi256_si128(out));
    } else {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp),
                            _mm256_blendv_epi8(d, Blend16x16<Mode, Row::Full>(s, d, pr.P), keep));
    }
}

// One step of eight 32-bit pixels, as RotateStep16.
template <int Mode, bool Inside, class Row>
__attribute__((target("avx2"), always_inline)) inline void RotateStep8(const RotateFetch& f, const Row& pr, uint8_t* dp,
                                                                       uint32_t u, uint32_t v, __m256i lanes)
{
    __m256i in;
    const __m256i s = RotateFetch8<4, Inside, Row::Windows>(f, u, v, &in);
    __m256i keep = Inside ? lanes : _mm256_and_si256(in, lanes);
    if (Row::Keyed) keep = _mm256_andnot_si256(_mm256_cmpeq_epi32(s, pr.K), keep);
    if (_mm256_testz_si256(keep, keep)) return;
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp),
                        _mm256_blendv_epi8(d, Blend32x8<Mode, Row::Full>(s, d, pr.P), keep));
}

// The last step of a row: N lanes from column `at`, drawing those in [x, end); Checked when some of
// the lanes may be outside the source.
template <int Kind, int Mode, bool Checked, int N, class Row>
__attribute__((target("avx2"), always_inline)) inline void RotateLastStep(const RotateFetch& f, const Row& pr,
                                                                          uint8_t* dp, uint32_t u, uint32_t v, int x,
                                                                          int end, int at)
{
    constexpr int db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    const uint32_t back = uint32_t(x - at);
    dp -= intptr_t(back) * db;
    u -= back * uint32_t(f.Su), v -= back * uint32_t(f.Sv);
    if constexpr (Kind == MEMIMG_KIND_RGB565) {
        const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m256i lanes = _mm256_andnot_si256(_mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(x - at)), lane),
                                                  _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(end - at)), lane));
        RotateStep16<Mode, !Checked, N == 8>(f, pr, dp, u, v, lanes);
    } else {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i lanes = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(x - at), lane),
                                                  _mm256_cmpgt_epi32(_mm256_set1_epi32(end - at), lane));
        RotateStep8<Mode, !Checked>(f, pr, dp, u, v, lanes);
    }
}

// A row's last one to three columns go to the one-pixel loop: a whole step for them measures slower
// where each pixel is read alone.
constexpr int kRotateOnePixelTail = 4;

// Columns [x, end) of a row of a box w columns wide, from dp and (u, v); returns the first column
// left for the one-pixel loop. The row's last columns are one more step placed to end at `end` (as
// far left as the box allows), its lanes outside [x, end) left as they are: the box's own pixels,
// so the read and write stay inside the destination. Only the last one to three columns of a row, or
// a box narrower than one step, go one pixel at a time.
template <int Kind, int Mode, bool Inside, class Row>
__attribute__((target("avx2"), always_inline)) inline int RotateRowAvx2Plain(const RotateFetch& f, const Row& pr,
                                                                             uint8_t*& dp, uint32_t& u, uint32_t& v,
                                                                             int x, int end, int w)
{
    constexpr int db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    const uint32_t su = uint32_t(f.Su), sv = uint32_t(f.Sv);
    const int first = x;
    const __m256i all = _mm256_set1_epi32(-1);
    int n = 8;  // lanes of the last step
    if constexpr (Kind == MEMIMG_KIND_RGB565) {
        for (; x + 16 <= end; x += 16, dp += 32, u += 16 * su, v += 16 * sv)
            RotateStep16<Mode, Inside, false>(f, pr, dp, u, v, all);
        if (end - x < kRotateOnePixelTail || w < 8) return x;
        if (end - x > 8) {
            if (w >= 16) {
                n = 16;
            } else {
                RotateStep16<Mode, Inside, true>(f, pr, dp, u, v, all);
                x += 8, dp += 16, u += 8 * su, v += 8 * sv;
            }
        }
    } else {
        for (; x + 8 <= end; x += 8, dp += 32, u += 8 * su, v += 8 * sv)
            RotateStep8<Mode, Inside>(f, pr, dp, u, v, all);
        if (end - x < kRotateOnePixelTail || w < 8) return x;
    }
    // Lanes outside [first, end) may be outside the source.
    const int at = std::max(end - n, 0);
    const bool checked = !Inside || end - n < first;
    if (n == 16)
        checked ? RotateLastStep<Kind, Mode, true, 16>(f, pr, dp, u, v, x, end, at)
                : RotateLastStep<Kind, Mode, false, 16>(f, pr, dp, u, v, x, end, at);
    else
        checked ? RotateLastStep<Kind, Mode, true, 8>(f, pr, dp, u, v, x, end, at)
                : RotateLastStep<Kind, Mode, false, 8>(f, pr, dp, u, v, x, end, at);
    dp += intptr_t(end - x) * db;
    u += uint32_t(end - x) * su, v += uint32_t(end - x) * sv;
    return end;
}

// A word no worked amount equals, for keyed pixels: in 16 bits red 31 needs p = 255, and in 32 bits
// the fourth byte of an amount is 0.
template <int Kind>
constexpr uint32_t kAmountKeyed = Kind == MEMIMG_KIND_RGB565 ? 0xFFFF : 0xFF000000u;

// The amounts of modes 2 and 3 below p = 255 of every pixel of the rotated source, worked once into
// a thread-local copy (keyed pixels as kAmountKeyed): a magnified draw reads each pixel many times.
template <int Kind>
__attribute__((target("avx2"))) const uint8_t* RotateAmounts(const RotateJob& j, bool keyed, intptr_t* pitch)
{
    constexpr int sb = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    thread_local std::vector<uint8_t> buf;
    const intptr_t rowBytes = intptr_t(j.ULimit >> 18) * sb, rows = intptr_t(j.VLimit >> 18);
    *pitch = (rowBytes + 31) / 32 * 32;
    if (buf.size() < size_t(*pitch * rows)) buf.resize(size_t(*pitch * rows));
    const __m256i m = _mm256_set1_epi16(int16_t(DivMagic255(uint32_t(j.C.P))));
    const __m256i key =
        Kind == MEMIMG_KIND_RGB565 ? _mm256_set1_epi16(int16_t(j.C.Key)) : _mm256_set1_epi32(int32_t(j.C.Key));
    const __m256i mark = _mm256_set1_epi32(int32_t(kAmountKeyed<Kind> * (Kind == MEMIMG_KIND_RGB565 ? 0x10001u : 1u)));
    for (intptr_t r = 0; r < rows; ++r) {
        const uint8_t* sp = j.SPixels + r * j.SPitch;
        uint8_t* dp = buf.data() + r * *pitch;
        for (intptr_t x = 0; x < rowBytes; x += 32) {
            alignas(32) uint8_t tail[32] = {};
            const uint8_t* q = sp + x;
            if (x + 32 > rowBytes) q = static_cast<const uint8_t*>(std::memcpy(tail, q, size_t(rowBytes - x)));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            __m256i y = Kind == MEMIMG_KIND_RGB565 ? Amounts16(w, m) : Amounts32(w, m);
            if (keyed)
                y = _mm256_blendv_epi8(
                    y, mark, Kind == MEMIMG_KIND_RGB565 ? _mm256_cmpeq_epi16(w, key) : _mm256_cmpeq_epi32(w, key));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + x), y);
        }
    }
    return buf.data();
}

// The rows of a plain source; with `amounts` the vector steps read the worked amounts instead.
template <int Kind, int Mode, bool Trans, class Row>
__attribute__((target("avx2"))) void RotateRowsAvx2Plain(const RotateJob& j, const uint8_t* amounts = nullptr,
                                                         intptr_t amountPitch = 0)
{
    constexpr int db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    const RotateJob job = j;
    RotateFetch f = MakeRotateFetch(job);
    const uint32_t key = amounts ? kAmountKeyed<Kind> : job.C.Key;
    if (amounts) f.Pixels = amounts, f.Pitch = amountPitch;
    InitRotateFetchV(&f);
    Row pr;
    pr.P = uint32_t(job.C.P);
    pr.K = Kind == MEMIMG_KIND_RGB565 ? _mm256_set1_epi16(int16_t(key)) : _mm256_set1_epi32(int32_t(key));
    uint8_t* drow = job.D;
    uint32_t u0 = job.UTop, v0 = job.VTop;
    const RotateRowSpans spans(job, true);
    for (int r = 0; r < job.Rows; ++r, drow += job.DPitch, u0 += job.Du, v0 += job.Dv) {
        int x, end;
        const bool exact = spans.Get(job, r, u0, v0, &x, &end);
        if (x == end) continue;
        uint8_t* dp = drow + intptr_t(x) * db;
        uint32_t u = u0 + uint32_t(x) * job.Su, v = v0 + uint32_t(x) * job.Sv;
        x = exact ? RotateRowAvx2Plain<Kind, Mode, true>(f, pr, dp, u, v, x, end, job.W)
                  : RotateRowAvx2Plain<Kind, Mode, false>(f, pr, dp, u, v, x, end, job.W);
        RotateRowScalar<Kind, false, Mode, false, false, false, Trans>(job, job.C, dp, u, v, x, end);
    }
}

template <int Kind, int Mode, bool Trans, bool Full>
__attribute__((target("avx2"))) void RotateRowsAvx2PlainPick(const RotateJob& j, bool keyed, bool windows)
{
    if (windows)
        keyed ? RotateRowsAvx2Plain<Kind, Mode, Trans, PlainRow<true, Full, true>>(j)
              : RotateRowsAvx2Plain<Kind, Mode, Trans, PlainRow<false, Full, true>>(j);
    else
        keyed ? RotateRowsAvx2Plain<Kind, Mode, Trans, PlainRow<true, Full, false>>(j)
              : RotateRowsAvx2Plain<Kind, Mode, Trans, PlainRow<false, Full, false>>(j);
}

template <int Kind, int Mode, bool Trans>
__attribute__((target("avx2"))) void RotateLoopAvx2Plain(const RotateJob& j)
{
    const bool keyed = Trans && (Kind == MEMIMG_KIND_XRGB8888 || j.C.Key <= 0xFFFF);
    if constexpr (Mode == 2 || Mode == 3) {
        const int64_t sourcePixels = int64_t(j.ULimit >> 18) * int64_t(j.VLimit >> 18);
        if (j.C.P != 255 && sourcePixels > 0 && int64_t(j.W) * j.Rows >= 4 * sourcePixels) {
            intptr_t pitch;
            const uint8_t* amounts = RotateAmounts<Kind>(j, keyed, &pitch);
            keyed ? RotateRowsAvx2Plain<Kind, Mode, Trans, PlainRow<true, true>>(j, amounts, pitch)
                  : RotateRowsAvx2Plain<Kind, Mode, Trans, PlainRow<false, true>>(j, amounts, pitch);
            return;
        }
    }
    // Below about 1.25x no window can hold a step's pixels: that loop reads each pixel alone.
    const RotateFetch f = MakeRotateFetch(j);
    const bool windows = f.TryWindow || (Kind == MEMIMG_KIND_RGB565 && f.Window16);
    if constexpr (Mode == 2 || Mode == 3 || (Mode == 1 && Kind == MEMIMG_KIND_RGB565)) {
        if (j.C.P == 255) {
            RotateRowsAvx2PlainPick<Kind, Mode, Trans, true>(j, keyed, windows);
            return;
        }
    }
    RotateRowsAvx2PlainPick<Kind, Mode, Trans, false>(j, keyed, windows);
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
__attribute__((target("avx2"))) void RotateLoopAvx2(const RotateJob& j)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    // Gather offsets are signed 32-bit.
    const int64_t sourceBytes = int64_t(j.SPitch) * int64_t(j.VLimit >> 18);
    if (Paletted || BlendGraph || j.SPitch <= 0 || sourceBytes >= (int64_t(1) << 31)) {
        RotateLoopGroups<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, U32x8>(j);
        return;
    }
    if constexpr (!Paletted && !BlendGraph && !Brightness && !Alpha) {
        RotateLoopAvx2Plain<Kind, Mode, Trans>(j);
        return;
    }
    const RotateJob job = j;
    const VecCtx vc = MakeVecCtx();
    RotateFetch f = MakeRotateFetch(job);
    InitRotateFetchV(&f);
    uint8_t* drow = job.D;
    uint32_t u0 = job.UTop, v0 = job.VTop;
    const RotateRowSpans spans(job, true);
    for (int r = 0; r < job.Rows; ++r, drow += job.DPitch, u0 += job.Du, v0 += job.Dv) {
        int k, end;
        const bool exact = spans.Get(job, r, u0, v0, &k, &end);
        if (k == end) continue;
        uint8_t* dp = drow + intptr_t(k) * db;
        uint32_t u = u0 + uint32_t(k) * job.Su, v = v0 + uint32_t(k) * job.Sv;
        for (; k + 8 <= end; k += 8, dp += 8 * db, u += 8 * job.Su, v += 8 * job.Sv) {
            __m256i inside;
            const __m256i raw =
                exact ? RotateFetch8<sb, true>(f, u, v, &inside) : RotateFetch8<sb, false>(f, u, v, &inside);
            SourceV<U32x8> in;
            in.Keep = U32x8(inside);
            in.W = Splat<U32x8>(0);
            SplitSourceV<Kind, Paletted, Alpha, Trans>(&in, U32x8(raw), job.C.Key);
            const U32x8 dw = LoadDstV<Kind, U32x8>(dp);
            U32x8 keepV;
            const U32x8 out =
                DrawGroupV<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kRotate>(in, dw, &keepV, vc);
            StoreDstV<Kind>(dp, dw, out, keepV);
        }
        RotateRowScalar<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans>(job, job.C, dp, u, v, k, end);
    }
}
#else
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
