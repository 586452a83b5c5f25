// Loop templates of the stretched and the rotated blits; the tables are built in loop_tables.h.
#pragma once
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "softrender/blit_core.h"

namespace softrender_detail {

struct StretchJob {
    uint8_t* d;
    intptr_t dPitch;
    int cw, ch;
    const uint8_t* srow;
    intptr_t sColStep, sRowStep;
    const uint8_t* grow;
    intptr_t gColStep, gRowStep;
    int32_t stepX, stepY, ex0, ey0;
    BlitCtx c;
};
using StretchLoopFn = void (*)(const StretchJob&);

// Source column steps of each destination column of a row: every row picks the same columns, so the
// column accumulator runs once per call. Thread-local scratch, grown as needed.
inline const int32_t* StretchColumnSteps(const StretchJob& j)
{
    thread_local std::vector<int32_t> steps;
    if (steps.size() < size_t(j.cw)) steps.resize(size_t(j.cw));
    int32_t ex = j.ex0, k = 0;
    for (int i = 0; i < j.cw; ++i) {
        steps[size_t(i)] = k;
        ex -= 65536;
        while (ex <= 0) {
            ++k;
            ex += j.stepX;
        }
    }
    return steps.data();
}

template <int Kind, bool Paletted, bool Alpha, bool BlendGraph, class PixelFn>
inline void StretchWalk(const StretchJob& j, PixelFn pixel)
{
    constexpr int db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    const int32_t* steps = StretchColumnSteps(j);
    uint8_t* drow = j.d;
    const uint8_t* srow = j.srow;
    const uint8_t* grow = j.grow;
    int32_t ey = j.ey0;
    for (int r = 0;;) {
        for (int i = 0; i < j.cw; ++i)
            pixel(drow + i * db, srow + steps[i] * j.sColStep, BlendGraph ? grow + steps[i] * j.gColStep : nullptr);
        if (++r == j.ch) break;
        drow += j.dPitch;
        ey -= 65536;
        while (ey <= 0) {
            srow += j.sRowStep;
            if constexpr (BlendGraph) grow += j.gRowStep;
            ey += j.stepY;
        }
    }
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void StretchLoop(const StretchJob& j)
{
    const BlitCtx c = j.c;
    StretchWalk<Kind, Paletted, Alpha, BlendGraph>(j, [&c](uint8_t* dp, const uint8_t* sp, const uint8_t* gp) {
        DrawPixel<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kStretch>(dp, sp, gp, c);
    });
}

// Kind 1, mode 3 at p = 255 with the packed-byte loops: per-byte saturating subtract of the whole word.
template <bool Paletted, bool Trans>
void StretchSubMmxLoop(const StretchJob& j)
{
    const BlitCtx c = j.c;
    StretchWalk<MEMIMG_KIND_XRGB8888, Paletted, false, false>(j, [&c](uint8_t* dp, const uint8_t* sp, const uint8_t*) {
        uint32_t s, A;
        bool keyed;
        ReadSource<MEMIMG_KIND_XRGB8888, Paletted, false>(sp, c, &s, &A, &keyed);
        if (Trans && keyed) return;
        Store32(dp, SatSubBytes(s, Load32(dp)));
    });
}

struct RotateJob {
    uint8_t* d;
    intptr_t dPitch;
    int W, rows;
    uint32_t uTop, vTop, du, dv, su, sv;
    uint32_t uLimit, vLimit;
    const uint8_t* sPixels;
    intptr_t sPitch;
    const uint8_t* gPixels;
    intptr_t gPitch;
    bool spans;  // find each row's columns inside the source first (worth it when the box is wide and turned)
    BlitCtx c;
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

// Kind-0 add/subtract amounts without weights: y = mul[r] << 11 | mul[g] << 5 | mul[b] from two
// lookups (red and green together, blue alone). Kept per thread for each row of the multiply
// table, and rebuilt when that row's contents change.
struct AmountTable0 {
    int32_t row[64];
    uint16_t rg[2048];
    uint16_t b[32];
};
inline const AmountTable0* AmountTableFor(const int32_t* mul, int p)
{
    thread_local std::unique_ptr<AmountTable0> cache[256];
    std::unique_ptr<AmountTable0>& slot = cache[p & 0xFF];
    if (slot && std::memcmp(slot->row, mul, sizeof slot->row) == 0) return slot.get();
    if (!slot) slot = std::make_unique<AmountTable0>();
    AmountTable0* t = slot.get();
    std::memcpy(t->row, mul, sizeof t->row);
    for (uint32_t i = 0; i < 2048; ++i) t->rg[i] = uint16_t(uint32_t(mul[i >> 6]) << 11 | uint32_t(mul[i & 63]) << 5);
    for (uint32_t i = 0; i < 32; ++i) t->b[i] = uint16_t(mul[i]);
    return t;
}

template <int Kind, bool Paletted, int Mode, bool BlendGraph, bool Brightness, bool Alpha, bool Trans>
void RotateLoop(const RotateJob& j)
{
    constexpr int sb = SrcBytes<Kind>(Paletted, Alpha), db = Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    const BlitCtx c = j.c;
    // Copied out of the job: the pixel stores could otherwise alias it and force reloads.
    const uint32_t su = j.su, sv = j.sv, uLimit = j.uLimit, vLimit = j.vLimit, du = j.du, dv = j.dv;
    const int W = j.W, rows = j.rows;
    const uint8_t* const sPixels = j.sPixels;
    const uint8_t* const gPixels = j.gPixels;
    const intptr_t sPitch = j.sPitch, gPitch = j.gPitch, dPitch = j.dPitch;
    constexpr bool kAmountTable =
        Kind == MEMIMG_KIND_RGB565 && (Mode == 2 || Mode == 3) && !BlendGraph && !Brightness && (Paletted || !Alpha);
    const AmountTable0* amounts = nullptr;
    if constexpr (kAmountTable) amounts = AmountTableFor(c.mulP, c.p);
    uint8_t* drow = j.d;
    uint32_t u0 = j.uTop, v0 = j.vTop;
    for (int r = 0; r < rows; ++r, drow += dPitch, u0 += du, v0 += dv) {
        // Only the columns that can land inside the source are walked; each is still tested.
        int lo = 0, hi = W;
        if (j.spans) {
            int ulo, uhi, vlo, vhi;
            RotateSpan(u0, su, uLimit, W, &ulo, &uhi);
            RotateSpan(v0, sv, vLimit, W, &vlo, &vhi);
            lo = ulo > vlo ? ulo : vlo;
            hi = uhi < vhi ? uhi : vhi;
            if (lo >= hi) continue;
        }
        uint32_t u = u0 + uint32_t(lo) * su, v = v0 + uint32_t(lo) * sv;
        uint8_t* dp = drow + intptr_t(lo) * db;
        for (int k = lo; k < hi; ++k, dp += db, u += su, v += sv) {
            if (u >= uLimit || v >= vLimit) continue;
            const intptr_t col = intptr_t(u >> 18), row = intptr_t(v >> 18);
            const uint8_t* gp = BlendGraph ? gPixels + row * gPitch + col : nullptr;
            const uint8_t* sp = sPixels + row * sPitch + col * sb;
            if constexpr (kAmountTable) {
                uint32_t s, A;
                bool keyed;
                ReadSource<Kind, Paletted, Alpha>(sp, c, &s, &A, &keyed);
                if (Trans && keyed) continue;
                const uint32_t y = uint32_t(amounts->rg[(s >> 5) & 2047]) | amounts->b[s & 31];
                const uint32_t dw = Load16(dp);
                Store16(dp, Mode == 2 ? CarryAdd0(y, dw, true) : BorrowSub0(y, dw));
            } else {
                DrawPixel<Kind, Paletted, Mode, BlendGraph, Brightness, Alpha, Trans, kRotate>(dp, sp, gp, c);
            }
        }
    }
}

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
template <int Kind, bool Paletted, int Index>
constexpr RotateLoopFn RotateEntry()
{
    constexpr int mode = Index / 16;
    constexpr bool g = (Index >> 3) & 1, b = (Index >> 2) & 1, al = ((Index >> 1) & 1) && !Paletted, t = Index & 1;
    return &RotateLoop<Kind, Paletted, mode, g, b, al, t>;
}
template <int Kind, bool Paletted, size_t... Index>
constexpr std::array<RotateLoopFn, 80> MakeRotateTable(std::index_sequence<Index...>)
{
    return {RotateEntry<Kind, Paletted, int(Index)>()...};
}

}  // namespace softrender_detail
