// The rotated blit walks only each row's span: no column that lands inside the source may fall outside it,
// and a span said to be inside throughout has no column outside.
#include <gtest/gtest.h>

#include <random>

#include "softrender/scaled_loops.h"

using softrender_detail::RotateSpan;

namespace {

// First column in [0, n) inside the source that the span leaves out, or -1.
int MissedColumn(uint32_t start, uint32_t step, uint32_t limit, int n)
{
    int lo = 0, hi = 0;
    RotateSpan(start, step, limit, n, &lo, &hi);
    uint32_t u = start;
    for (int k = 0; k < n; ++k, u += step)
        if (u < limit && (k < lo || k >= hi)) return k;
    return -1;
}

TEST(RotateSpan, CoversEveryInsideColumnAcrossWraps)
{
    const uint32_t one = 1u << 18;
    struct Case {
        uint32_t Start, Step, Limit;
        int N;
    };
    const Case cases[] = {
        {0, one, 10 * one, 40},                             // starts at the edge
        {uint32_t(-3 * int32_t(one)), one, 10 * one, 40},   // starts left of it, wraps into it
        {12 * one, uint32_t(-int32_t(one)), 10 * one, 40},  // walks backwards into it
        {5 * one, 0, 10 * one, 40},                         // no step: all or nothing
        {11 * one, 0, 10 * one, 40},
        {0x80000000u, 0x7FFFFFFFu, 16383 * one, 300},  // huge steps wrapping every column
        {uint32_t(-1), 1, one, 50},
    };
    for (const Case& c : cases) EXPECT_EQ(MissedColumn(c.Start, c.Step, c.Limit, c.N), -1) << c.Start << " " << c.Step;

    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const int n = 1 + int(rng() % 300);
        const uint32_t limit = uint32_t(1 + rng() % 16383) << 18;
        const uint32_t start = rng() % 2 ? uint32_t(rng()) : uint32_t(int64_t(rng() % (2ull * limit)) - limit / 2);
        uint32_t step;
        switch (rng() % 4) {
            case 0:
                step = uint32_t(rng());
                break;
            case 1:
                step = uint32_t(int32_t(rng() % 600000) - 300000);
                break;
            case 2:
                step = uint32_t(int32_t(rng() % 60000000) - 30000000);
                break;
            default:
                step = uint32_t(int32_t(rng() % 4000) - 2000);
                break;
        }
        ASSERT_EQ(MissedColumn(start, step, limit, n), -1) << start << " " << step << " " << limit << " " << n;
    }
}

#if SOFTRENDER_HAVE_AVX2_LOOPS
TEST(RotateSpan, InsideSpanKeepsEveryInsideColumnAndClaimsNoOutsideOne)
{
    using softrender_detail::RotateInsideSpan;
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) {
        softrender_detail::RotateJob j{};
        j.ULimit = uint32_t(1 + rng() % 16383) << 18;
        j.VLimit = uint32_t(1 + rng() % 16383) << 18;
        const bool huge = rng() % 4 == 0;  // steps that wrap within a row
        j.Su = huge ? uint32_t(rng()) : uint32_t(int32_t(rng() % 1200000) - 600000);
        j.Sv = huge ? uint32_t(rng()) : uint32_t(int32_t(rng() % 1200000) - 600000);
        const uint32_t u0 = rng() % 2 ? uint32_t(rng()) : uint32_t(rng() % j.ULimit);
        const uint32_t v0 = rng() % 2 ? uint32_t(rng()) : uint32_t(rng() % j.VLimit);
        const int n = 1 + int(rng() % 200);
        int a = 0, b = n;
        const bool whole = RotateInsideSpan(j, u0, v0, &a, &b);
        for (int k = 0; k < n; ++k) {
            const bool in = u0 + uint32_t(k) * j.Su < j.ULimit && v0 + uint32_t(k) * j.Sv < j.VLimit;
            if (in) {
                ASSERT_TRUE(k >= a && k < b) << i << " column " << k << " left out";
            }
            if (whole && k >= a && k < b) {
                ASSERT_TRUE(in) << i << " column " << k << " claimed inside";
            }
        }
    }
}
#endif

}  // namespace
