#include <gtest/gtest.h>

#include "core/library_state.h"
#include "core/timing.h"
#include "platform/kernel/clock.h"

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = {gLibraryState.perfCounterUsable, gLibraryState.perfCounterFrequency,
                  gLibraryState.timeStampCounterUsable, gLibraryState.timeStampCounterFrequency,
                  gLibraryState.initialised};
        plat::SetClock(&clock_);
    }
    void TearDown() override
    {
        plat::SetClock(nullptr);
        gLibraryState.perfCounterUsable = saved_.perfUsable;
        gLibraryState.perfCounterFrequency = saved_.perfFrequency;
        gLibraryState.timeStampCounterUsable = saved_.tscUsable;
        gLibraryState.timeStampCounterFrequency = saved_.tscFrequency;
        gLibraryState.initialised = saved_.initialised;
    }
    struct Saved {
        int perfUsable;
        uint64_t perfFrequency;
        int tscUsable;
        uint64_t tscFrequency;
        int initialised;
    } saved_{};
    plat::FakeClock clock_;
};

TEST_F(TimingTest, MillisecondsWrapAndMicrosecondsWidenWithoutSign)
{
    gLibraryState.perfCounterUsable = 0;
    clock_.SetMilliseconds(0xFFFFFFFFull);
    EXPECT_EQ(GetMillisecondCount(0), -1);
    EXPECT_EQ(GetMicrosecondCount(0), 4294967295000ull);
    clock_.AdvanceMilliseconds(1);
    EXPECT_EQ(GetMillisecondCount(), 0);
    EXPECT_EQ(GetMicrosecondCount(), 0u);
    clock_.SetMilliseconds(1234);
    EXPECT_EQ(GetMicrosecondCount(0), 1234000u);
}

TEST_F(TimingTest, PerformanceCounterScaledExactly)
{
    gLibraryState.perfCounterUsable = 1;
    gLibraryState.perfCounterFrequency = 3579545;
    clock_.SetPerformanceFrequency(3579545);
    clock_.SetMilliseconds(1000ull * 3600 * 24 * 365 * 100);  // a century of counting: the product overflows 64 bits
    const uint64_t count = clock_.QueryPerformanceCounter();
    const uint64_t expected = uint64_t((unsigned __int128)count * 1000000 / 3579545);
    EXPECT_EQ(GetMicrosecondCount(0), expected);
}

TEST_F(TimingTest, TimeStampCounterOnlyWhenAskedAndStarted)
{
    gLibraryState.perfCounterUsable = 0;
    gLibraryState.timeStampCounterUsable = 1;
    gLibraryState.timeStampCounterFrequency = 2000000000;
    clock_.SetTimeStampFrequency(2000000000);
    clock_.SetMilliseconds(1500);
    gLibraryState.initialised = 0;
    EXPECT_EQ(GetMicrosecondCount(1), 1500000u);  // before start-up: the millisecond timer
    gLibraryState.initialised = 1;
    clock_.AdvanceMilliseconds(0);
    EXPECT_EQ(GetMicrosecondCount(1), 1500000u);  // from the counter: 3e9 ticks at 2 GHz
    EXPECT_EQ(GetMicrosecondCount(0), 1500000u);
    clock_.SetTimeStampFrequency(4000000000);  // the counter now runs ahead of the stored rate
    EXPECT_EQ(GetMicrosecondCount(1), 3000000u);
    EXPECT_EQ(GetMicrosecondCount(0), 1500000u);
}

TEST_F(TimingTest, LocalDateTime)
{
    plat::SYSTEMTIME time{2007, 12, 1, 31, 23, 59, 59, 999};
    clock_.SetLocalTime(time);
    DateTimeRecord record{};
    EXPECT_EQ(GetLocalDateTime(&record), 0);
    EXPECT_EQ(record.year, 2007);
    EXPECT_EQ(record.month, 12);
    EXPECT_EQ(record.day, 31);
    EXPECT_EQ(record.hour, 23);
    EXPECT_EQ(record.minute, 59);
    EXPECT_EQ(record.second, 59);
}
