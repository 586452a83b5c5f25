#include <gtest/gtest.h>

#include "core/library_state.h"
#include "core/random.h"
#include "platform/kernel/clock.h"
#include "tarvo.h"

TEST(PublicApiTest, ForwardsUnderTheLockAndFreesItAtTheEnd)
{
    plat::FakeClock clock;
    clock.SetMilliseconds(0x100000000ull + 77);
    plat::SetClock(&clock);
    EXPECT_EQ(ApiGetMillisecondCount(), 77);
    plat::SetClock(nullptr);

    SeedRandomGenerator(4357);
    EXPECT_EQ(ApiGetRandomInt(9), 6);
    EXPECT_EQ(gLibraryState.apiLock.depth, 0);

    EXPECT_EQ(ApiTerminateLibrary(), 0);
    EXPECT_EQ(LoadSharedFlag(gLibraryState.apiLock.initialised), 0);
    EXPECT_EQ(gLibraryState.apiLock.queue[0].event, nullptr);
    EXPECT_EQ(ApiGetRandomInt(0), 0);  // the next call re-creates the lock
    EXPECT_EQ(LoadSharedFlag(gLibraryState.apiLock.initialised), 1);
}

TEST(PublicApiTest, ClipRectTakesNoLock)
{
    RectInt rect{0, 0, 10, 10};
    const RectInt clip{0, 0, 5, 5};
    EXPECT_EQ(ApiClipRect(&rect, &clip), 0);  // served by the graphics front end
}
