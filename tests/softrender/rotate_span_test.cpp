// The rotated blit walks only each row's span: no column that lands inside the source may fall outside it,
// and a span said to be inside throughout is exactly the row's inside columns.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "softrender/scaled_loops.h"

using softrender_detail::RotateJob;
using softrender_detail::RotateRowInside;

namespace {

constexpr uint32_t kOne = 1u << 18;

bool Inside(const RotateJob& j, uint32_t u0, uint32_t v0, int k)
{
    return u0 + uint32_t(k) * j.Su < j.ULimit && v0 + uint32_t(k) * j.Sv < j.VLimit;
}

// True when the coordinate, read as signed, stays in 32 bits all along the row and the source is at
// most 2^31 wide: no value wraps into the source.
bool NoWrap(uint32_t start, uint32_t step, uint32_t limit, int w)
{
    const int64_t last = int64_t(int32_t(start)) + int64_t(w - 1) * int32_t(step);
    return last >= INT32_MIN && last <= INT32_MAX && limit <= 0x80000000u;
}

// Empty when the row's span is right, else what is wrong with it. A row whose coordinates do not
// wrap (every row of a draw on screen) must be said whole: the loops then test no column.
std::string CheckRow(const RotateJob& j, uint32_t u0, uint32_t v0)
{
    int x = -1, end = -1;
    const bool whole = RotateRowInside(j, u0, v0, &x, &end);
    if (x < 0 || end > j.W || x > end)
        return "span [" + std::to_string(x) + ", " + std::to_string(end) + ") out of row";
    int first = -1, last = -1;
    for (int k = 0; k < j.W; ++k) {
        const bool in = Inside(j, u0, v0, k);
        if (in && (k < x || k >= end)) return "column " + std::to_string(k) + " left out";
        if (whole && !in && k >= x && k < end) return "column " + std::to_string(k) + " claimed inside";
        if (in) {
            if (first < 0) first = k;
            last = k;
        }
    }
    if (NoWrap(u0, j.Su, j.ULimit, j.W) && NoWrap(v0, j.Sv, j.VLimit, j.W) && !whole)
        return "row without wrap not said whole";
    if (first < 0) return !whole || x == end ? "" : "span said whole on a row with no inside column";
    if (whole && (x != first || end != last + 1)) return "whole span wider than the inside columns";
    return "";
}

RotateJob Job(int w, uint32_t su, uint32_t sv, uint32_t uLimit, uint32_t vLimit)
{
    RotateJob j{};
    j.W = w;
    j.Su = su;
    j.Sv = sv;
    j.ULimit = uLimit;
    j.VLimit = vLimit;
    softrender_detail::SetRotateReciprocals(&j);
    return j;
}

TEST(RotateRowInside, EdgeRows)
{
    struct Case {
        const char* What;
        uint32_t U0, V0, Su, Sv, ULimit, VLimit;
        int W;
    };
    const uint32_t m = uint32_t(-int32_t(kOne));
    const Case cases[] = {
        {"starts on the edge", 0, 0, kOne, kOne / 3, 10 * kOne, 10 * kOne, 40},
        {"starts left of it", uint32_t(-3 * int32_t(kOne)), kOne, kOne, 0, 10 * kOne, 10 * kOne, 40},
        {"walks backwards into it", 12 * kOne, 2 * kOne, m, 1, 10 * kOne, 10 * kOne, 40},
        {"walks backwards out through 0", 3 * kOne + 5, kOne, m / 7, 9, 10 * kOne, 10 * kOne, 64},
        {"no step, inside", 5 * kOne, 2 * kOne, 0, 0, 10 * kOne, 10 * kOne, 40},
        {"no step, outside", 11 * kOne, 2 * kOne, 0, 0, 10 * kOne, 10 * kOne, 40},
        {"near the axis: v creeps", 0, 10 * kOne - 40, kOne, 1, 64 * kOne, 10 * kOne, 64},
        {"near the axis: v creeps back", 0, 39, kOne, uint32_t(-1), 64 * kOne, 10 * kOne, 64},
        {"last value exactly the limit", 0, 0, kOne, 0, 10 * kOne, kOne, 11},
        {"first value the limit minus one", 10 * kOne - 1, 0, m, 0, 10 * kOne, kOne, 40},
        {"one column in", 3 * kOne, 0, 20 * kOne, 0, 4 * kOne, kOne, 40},
        {"steps over the source", uint32_t(-kOne), 0, 6 * kOne, 0, 4 * kOne, kOne, 40},
        {"a magnified source: tiny steps", 100, 200, 26, 7, kOne, kOne, 4000},
        {"huge steps wrapping every column", 0x80000000u, 0, 0x7FFFFFFFu, 0, 16383 * kOne, kOne, 300},
        {"one below 2^32, tiny steps", uint32_t(-1), 0, 1, 0, kOne, kOne, 50},
        {"wraps into it halfway", 0x7FFFFF00u, 0, 0x01000000u, 0, 4 * kOne, kOne, 200},
        {"wraps into it twice", 0, 0, 0x40000001u, 0, 4 * kOne, kOne, 9},
        {"wide limits, wraps", 0x7FFF0000u, 5, 0x00400000u, 0, 16383 * kOne, 16383 * kOne, 3000},
        {"both axes wrap", 0xFFF00000u, 0x00100000u, 0x00080000u, 0xFFF80000u, 2 * kOne, 2 * kOne, 20000},
        {"one column wide", 5, 5, kOne, kOne, kOne, kOne, 1},
        {"one column wide, outside", kOne, 5, kOne, kOne, kOne, kOne, 1},
    };
    for (const Case& c : cases) {
        const RotateJob j = Job(c.W, c.Su, c.Sv, c.ULimit, c.VLimit);
        EXPECT_EQ(CheckRow(j, c.U0, c.V0), "") << c.What;
    }
}

// The division by the step: clamp(ceil(t / m), 0, n) for t on, next to and between multiples of m,
// the smallest and largest steps and the longest rows.
TEST(RotateRowInside, DividesExactly)
{
    std::mt19937_64 rng(5);
    const int64_t steps[] = {1, 2, 3, 7, 262143, 262144, 262145, 0x7FFFFFFF, 0x80000000};
    const int rows[] = {1, 2, 33, 640, 16384, 1 << 20};
    for (int64_t m : steps)
        for (int n : rows) {
            const uint64_t recip = softrender_detail::RotateStepReciprocal(uint32_t(m));
            for (int i = 0; i < 2000; ++i) {
                const int64_t k = int64_t(rng() % uint64_t(n + 3)) - 1;
                const int64_t t =
                    i % 4 == 3 ? int64_t(rng() % uint64_t(2 * n * m + 2)) - n * m / 2 : k * m + int64_t(i % 4) - 1;
                int64_t want = t <= 0 ? 0 : (t + m - 1) / m;
                want = want > n ? n : want;
                ASSERT_EQ(softrender_detail::RotateFirstAtLeast(t, m, recip, n), want)
                    << "t " << t << " m " << m << " n " << n;
            }
        }
}

TEST(RotateRowInside, SeededSweep)
{
    std::mt19937_64 rng(7);
    auto step = [&rng]() {
        switch (rng() % 5) {
            case 0:
                return uint32_t(rng());  // wraps within the row
            case 1:
                return uint32_t(int32_t(rng() % 600000) - 300000);
            case 2:
                return uint32_t(int32_t(rng() % 60000000) - 30000000);
            case 3:
                return uint32_t(int32_t(rng() % 64) - 32);  // near the axis, or hugely scaled
            default:
                return uint32_t(int32_t(rng() % 4000) - 2000);
        }
    };
    auto start = [&rng](uint32_t limit) {
        switch (rng() % 3) {
            case 0:
                return uint32_t(rng());
            case 1:
                return uint32_t(int64_t(rng() % (2ull * limit)) - limit / 2);
            default:
                return uint32_t(int64_t(limit) + int64_t(rng() % 64) - 32);  // on an edge
        }
    };
    for (int i = 0; i < 200000; ++i) {
        const int w = 1 + int(rng() % 400);
        const uint32_t uLimit = uint32_t(1 + rng() % 16383) << 18, vLimit = uint32_t(1 + rng() % 16383) << 18;
        const RotateJob j = Job(w, step(), step(), uLimit, vLimit);
        const uint32_t u0 = start(uLimit), v0 = start(vLimit);
        const std::string fault = CheckRow(j, u0, v0);
        ASSERT_EQ(fault, "") << i << ": u0 " << u0 << " v0 " << v0 << " su " << j.Su << " sv " << j.Sv << " limits "
                             << uLimit << " " << vLimit << " w " << w;
    }
}

// The spans worked for all rows in one pass (one row at a time, and four in vector lanes) are
// RotateRowInside's, row by row, on boxes that wrap (asked row by row) and boxes that do not
// (walked), near-axis and magnified ones among them.
TEST(RotateRowSpans, MatchRowByRow)
{
    std::mt19937_64 rng(11);
    auto signedIn = [&rng](int64_t lo, int64_t hi) { return lo + int64_t(rng() % uint64_t(hi - lo + 1)); };
    int walked = 0, asked = 0;
    for (int i = 0; i < 20000; ++i) {
        RotateJob j{};
        j.W = 1 + int(rng() % 300);
        j.Rows = 1 + int(rng() % 300);
        // Sources up to 16383 pixels wide: past 8192 (2^31) a value read as negative can be inside.
        auto limit = [&]() { return uint32_t(1 + rng() % (i % 10 == 0 ? 16383 : 2000)) << 18; };
        j.ULimit = limit();
        j.VLimit = limit();
        // Steps that divide 2^18 with coordinates on a grid land the ends on exact multiples.
        const bool grid = i % 4 == 3;
        auto step = [&](int64_t reach) {
            if (!grid) return uint32_t(signedIn(-reach, reach));
            const int64_t m = (rng() % 2 ? 3 : 4) << (16 - rng() % 5);
            return uint32_t(rng() % 2 ? m : -m);
        };
        auto at = [&](uint32_t lim) {
            const int64_t v = signedIn(-int64_t(lim), 2 * int64_t(lim));
            return uint32_t(grid ? v & ~int64_t(0xFFF) : v);
        };
        const int64_t reach = i % 3 == 0 ? 60000000 : i % 3 == 1 ? 600000 : 64;
        j.Su = step(reach);
        j.Sv = i % 7 == 0 ? 0 : step(reach);
        j.Du = i % 11 == 0 ? 0 : grid ? uint32_t(signedIn(-64, 64) << 12) : step(reach);
        j.Dv = grid ? uint32_t(signedIn(-64, 64) << 12) : step(reach);
        j.UTop = i % 5 == 0 ? uint32_t(rng()) : at(j.ULimit);
        j.VTop = i % 5 == 1 ? uint32_t(rng()) : at(j.VLimit);
        softrender_detail::SetRotateReciprocals(&j);
        for (bool avx2 : {false, true}) {
            if (avx2 && !(SOFTRENDER_HAVE_AVX2_LOOPS && __builtin_cpu_supports("avx2"))) continue;
            const softrender_detail::RotateRowSpans spans(j, avx2);
            (spans.Walked() ? walked : asked)++;
            uint32_t u0 = j.UTop, v0 = j.VTop;
            for (int r = 0; r < j.Rows; ++r, u0 += j.Du, v0 += j.Dv) {
                int x = -1, end = -1, wx = -1, wend = -1;
                const bool whole = RotateRowInside(j, u0, v0, &x, &end);
                ASSERT_EQ(spans.Get(j, r, u0, v0, &wx, &wend), whole) << i << " row " << r << " avx2 " << avx2;
                ASSERT_EQ(wx, x) << i << " row " << r << " avx2 " << avx2;
                ASSERT_EQ(wend, end) << i << " row " << r << " avx2 " << avx2;
            }
        }
    }
    EXPECT_GT(walked, 5000);
    EXPECT_GT(asked, 2000);
}

}  // namespace
