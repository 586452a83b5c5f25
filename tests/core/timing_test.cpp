/*
 * Tests the timing functions against a fake clock that SetUp installs with plat::SetClock. Each
 * test writes fields of gLibraryState to pick the millisecond timer, the performance counter or
 * the time-stamp counter. SetUp saves those five fields and TearDown puts them back and drops the
 * fake clock, so no test sees state left by another.
 */
#include <gtest/gtest.h>

#include "core/library_state.h"
#include "core/timing.h"
#include "platform/kernel/clock.h"

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The braces fill Saved in member order, so this list must follow the order of the fields
        // in Saved.
        saved_ = {gLibraryState.PerfCounterUsable, gLibraryState.PerfCounterFrequency,
                  gLibraryState.TimeStampCounterUsable, gLibraryState.TimeStampCounterFrequency,
                  gLibraryState.Initialised};
        plat::SetClock(&clock_);
    }
    void TearDown() override
    {
        // Undoes SetUp's installation before the saved library fields are written back.
        plat::SetClock(nullptr);
        gLibraryState.PerfCounterUsable = saved_.PerfUsable;
        gLibraryState.PerfCounterFrequency = saved_.PerfFrequency;
        gLibraryState.TimeStampCounterUsable = saved_.TscUsable;
        gLibraryState.TimeStampCounterFrequency = saved_.TscFrequency;
        gLibraryState.Initialised = saved_.Initialised;
    }
    struct Saved {
        int PerfUsable;
        uint64_t PerfFrequency;
        int TscUsable;
        uint64_t TscFrequency;
        int Initialised;
    } saved_{};
    plat::FakeClock clock_;
};

TEST_F(TimingTest, MillisecondsWrapAndMicrosecondsWidenWithoutSign)
{
    gLibraryState.PerfCounterUsable = 0;
    // At 0xFFFFFFFF ms the signed millisecond count reads -1, while the microsecond count widens
    // without sign: 4294967295 * 1000 = 4294967295000.
    clock_.SetMilliseconds(0xFFFFFFFFull);
    EXPECT_EQ(GetMillisecondCount(0), -1);
    EXPECT_EQ(GetMicrosecondCount(0), 4294967295000ull);
    clock_.AdvanceMilliseconds(1);
    // One more millisecond wraps 2^32 to 0, and the microsecond count wraps with it, so it is
    // built from the 32-bit millisecond value.
    EXPECT_EQ(GetMillisecondCount(), 0);
    EXPECT_EQ(GetMicrosecondCount(), 0u);
    clock_.SetMilliseconds(1234);
    EXPECT_EQ(GetMicrosecondCount(0), 1234000u);
}

TEST_F(TimingTest, PerformanceCounterScaledExactly)
{
    gLibraryState.PerfCounterUsable = 1;
    gLibraryState.PerfCounterFrequency = 3579545;
    clock_.SetPerformanceFrequency(3579545);
    // 3.1536e12 ms is about 1.13e16 ticks at 3579545 Hz, and multiplying that by 1e6 gives about
    // 1.13e22, which is above the 64-bit limit of about 1.8e19.
    clock_.SetMilliseconds(1000ull * 3600 * 24 * 365 * 100);  // a century of counting: the product overflows 64 bits
    const uint64_t count = clock_.QueryPerformanceCounter();
    // The reference value is worked out in 128-bit arithmetic so that it is exact.
    const uint64_t expected = uint64_t((unsigned __int128)count * 1000000 / 3579545);
    EXPECT_EQ(GetMicrosecondCount(0), expected);
}

TEST_F(TimingTest, TimeStampCounterOnlyWhenAskedAndStarted)
{
    gLibraryState.PerfCounterUsable = 0;
    gLibraryState.TimeStampCounterUsable = 1;
    gLibraryState.TimeStampCounterFrequency = 2000000000;
    clock_.SetTimeStampFrequency(2000000000);
    clock_.SetMilliseconds(1500);
    gLibraryState.Initialised = 0;
    // Although 1 asks for the counter, Initialised is 0, so 1500 ms gives 1500000 µs from the
    // millisecond timer.
    EXPECT_EQ(GetMicrosecondCount(1), 1500000u);  // before start-up: the millisecond timer
    gLibraryState.Initialised = 1;
    clock_.AdvanceMilliseconds(0);
    EXPECT_EQ(GetMicrosecondCount(1), 1500000u);  // from the counter: 3e9 ticks at 2 GHz
    EXPECT_EQ(GetMicrosecondCount(0), 1500000u);
    // With the counter now at 4 GHz, 1500 ms reads as 6e9 ticks, and dividing by the stored 2e9
    // gives 3000000 µs. Argument 0 stays on the millisecond timer.
    clock_.SetTimeStampFrequency(4000000000);  // the counter now runs ahead of the stored rate
    EXPECT_EQ(GetMicrosecondCount(1), 3000000u);
    EXPECT_EQ(GetMicrosecondCount(0), 1500000u);
}

TEST_F(TimingTest, LocalDateTime)
{
    // The fields follow SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
    // milliseconds. The 1 is the weekday, and it is not checked below.
    plat::SYSTEMTIME time{2007, 12, 1, 31, 23, 59, 59, 999};
    clock_.SetLocalTime(time);
    DateTimeRecord record{};
    EXPECT_EQ(GetLocalDateTime(&record), 0);
    EXPECT_EQ(record.Year, 2007);
    EXPECT_EQ(record.Month, 12);
    EXPECT_EQ(record.Day, 31);
    EXPECT_EQ(record.Hour, 23);
    EXPECT_EQ(record.Minute, 59);
    EXPECT_EQ(record.Second, 59);
}
