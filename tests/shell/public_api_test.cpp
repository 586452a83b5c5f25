#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "core/api_lock.h"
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
    EXPECT_EQ(gLibraryState.ApiLock.Depth, 0);

    EXPECT_EQ(ApiTerminateLibrary(), 0);
    EXPECT_EQ(LoadSharedFlag(gLibraryState.ApiLock.Initialised), 0);
    EXPECT_EQ(gLibraryState.ApiLock.Queue[0].Event, nullptr);
    EXPECT_EQ(ApiGetRandomInt(0), 0);  // the next call re-creates the lock
    EXPECT_EQ(LoadSharedFlag(gLibraryState.ApiLock.Initialised), 1);
}

TEST(PublicApiTest, ClipRectTakesNoLock)
{
    // Another thread holds the API lock: a clip that took it would wait for that thread.
    std::atomic<bool> held{false}, letGo{false};
    std::thread holder([&] {
        LockLibraryApi();
        held = true;
        while (!letGo) std::this_thread::yield();
        UnlockLibraryApi();
    });
    while (!held) std::this_thread::yield();
    RectInt rect{0, 0, 10, 10};
    const RectInt clip{2, 3, 5, 5};
    std::atomic<int> result{-2};
    std::thread caller([&] { result = ApiClipRect(&rect, &clip); });
    // Ends at once when no lock is taken; the deadline only bounds the failing case.
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        std::this_thread::yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (result == -2 && now.tv_sec - start.tv_sec < 30);
    bool finished = result != -2;
    letGo = true;
    holder.join();
    caller.join();
    EXPECT_TRUE(finished) << "the clip waited for the API lock";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rect.left, 2);
    EXPECT_EQ(rect.top, 3);
    EXPECT_EQ(rect.right, 5);
    EXPECT_EQ(rect.bottom, 5);
}
