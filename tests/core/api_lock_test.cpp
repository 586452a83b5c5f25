/*
 * These tests drive the library's one API lock from several threads and check it through its
 * shared ApiLockState fields. The checks cover the recursive depth and owner, the waiter queue
 * with one event per slot, handover in arrival order, the retry when the queue is full, the
 * quit-aware take used by the message thread, and rebuilding after a free. Helpers read the fields
 * under the lock's critical section, and tests spin until a given waiter count appears before they
 * release. Tests that put thread ids with no thread behind them into the queue must clear them
 * again before any release could hand the lock to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"

namespace {

// Every test reaches the same process-wide lock, so each test must leave it unlocked with an empty
// queue for the next.
ApiLockState& Lock() { return gLibraryState.ApiLock; }

// Reads the lock's fields under its own critical section.
template <class F>
auto Inspect(F read)
{
    // Holding the section keeps the read consistent with a thread that is queueing or being handed
    // the lock at that moment.
    plat::EnterCriticalSection(&Lock().Section);
    auto value = read(Lock());
    plat::LeaveCriticalSection(&Lock().Section);
    return value;
}

int Waiters()
{
    return Inspect([](ApiLockState& l) { return l.Waiters; });
}

// Spins until exactly n threads are queued; this is how a test knows a thread has blocked before
// it releases.
void WaitForWaiters(int n)
{
    while (Waiters() != n) std::this_thread::yield();
}

// Order of acquisition, written only while the API lock is held.
struct Order {
    // Names is touched only inside the lock, so its order is the order in which the threads got
    // it.
    std::vector<std::string> Names;
    void Run(const std::string& name)
    {
        LockLibraryApi();
        Names.push_back(name);
        UnlockLibraryApi();
    }
};

}  // namespace

class ApiLockThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taking the lock builds its events and section on first use, so the later Inspect calls
        // have a section to enter.
        LockLibraryApi();  // make sure the lock exists
        UnlockLibraryApi();
    }
};

TEST_F(ApiLockThreads, RecursiveTakesNeedAsManyReleases)
{
    LockLibraryApi();
    LockLibraryApi();
    EXPECT_EQ(Inspect([](ApiLockState& l) { return l.Depth; }), 2);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        LockLibraryApi();
        taken = true;
        UnlockLibraryApi();
    });
    // The other thread is queued, so the first release, taking the depth from 2 to 1, must not
    // hand the lock over.
    WaitForWaiters(1);
    UnlockLibraryApi();
    EXPECT_FALSE(taken.load());
    EXPECT_EQ(Inspect([](ApiLockState& l) { return l.Locked; }), 1);
    UnlockLibraryApi();
    other.join();
    EXPECT_TRUE(taken.load());
    // After the last release with no one left waiting, the test expects Owner to be back at
    // 0xFFFFFFFF.
    EXPECT_EQ(Inspect([](ApiLockState& l) { return l.Owner; }), 0xFFFFFFFFu);
}

TEST_F(ApiLockThreads, HandedOverInArrivalOrder)
{
    // Twenty rounds are run because the timing of D's arrival against B's wake-up differs from run
    // to run.
    for (int round = 0; round < 20; ++round) {
        Order order;
        LockLibraryApi();  // A
        std::thread b([&] { order.Run("B"); });
        WaitForWaiters(1);
        std::thread c([&] { order.Run("C"); });
        WaitForWaiters(2);
        UnlockLibraryApi();  // wakes B only
        // D arrives while B is being woken: it must queue behind C even if the lock is free.
        std::thread d([&] { order.Run("D"); });
        b.join();
        c.join();
        d.join();
        LockLibraryApi();
        // Taking the lock here orders this read of Names after all three threads' writes.
        EXPECT_EQ(order.Names, (std::vector<std::string>{"B", "C", "D"})) << "round " << round;
        UnlockLibraryApi();
    }
}

TEST_F(ApiLockThreads, ReleaseWakesOnlyTheHead)
{
    LockLibraryApi();
    std::atomic<bool> taken{false}, letGo{false};
    std::thread b([&] {
        LockLibraryApi();
        taken = true;
        while (!letGo) std::this_thread::yield();
        UnlockLibraryApi();
    });
    WaitForWaiters(1);
    // Behind B a waiter that never runs, so nothing but the release can set its event.
    plat::HANDLE second = Inspect([](ApiLockState& l) {
        l.Queue[1].ThreadId = 0x7FFF0001u;
        l.Waiters = 2;
        return l.Queue[1].Event;
    });
    // The event starts unset, so any later signalled state could only come from the release.
    ASSERT_EQ(plat::WaitForSingleObject(second, 0), plat::D_WAIT_TIMEOUT);
    UnlockLibraryApi();
    while (!taken) std::this_thread::yield();
    EXPECT_EQ(plat::WaitForSingleObject(second, 0), plat::D_WAIT_TIMEOUT) << "the release woke more than the head";
    // Once B holds the lock, the queue has moved up one place and the hand-written waiter is at
    // its head.
    EXPECT_EQ(Inspect([](ApiLockState& l) { return l.Queue[0].ThreadId; }), 0x7FFF0001u) << "B left the queue";
    // Take the stand-in out before B lets go, so nobody waits for it.
    Inspect([](ApiLockState& l) {
        l.Queue[0].ThreadId = 0;
        l.Waiters = 0;
        return 0;
    });
    letGo = true;
    b.join();
    // Clearing the event leaves slot 1 unsignalled for later tests.
    plat::ResetEvent(second);
}

TEST_F(ApiLockThreads, FullQueueMakesTheNextThreadRetryEveryMillisecond)
{
    // The wait below is measured on this fake clock, which is removed at the end so later tests
    // use the real one.
    plat::FakeClock clock;
    plat::SetClock(&clock);
    // Fill every pair with threads that do not exist; the lock itself is free.
    Inspect([](ApiLockState& l) {
        for (int i = 0; i < kApiLockQueueSize; ++i) l.Queue[i].ThreadId = 0x7FFF0000u + uint32_t(i);
        l.Waiters = kApiLockQueueSize;
        return 0;
    });
    std::atomic<bool> taken{false};
    std::thread late([&] {
        LockLibraryApi();
        taken = true;
        UnlockLibraryApi();
    });
    while (clock.Nanoseconds() < 50 * 1000000ull) std::this_thread::yield();  // 50 retries of 1 ms
    EXPECT_FALSE(taken.load());
    // The queue stayed full, so the late thread never found a free slot and is not counted as a
    // waiter.
    EXPECT_EQ(Waiters(), kApiLockQueueSize);
    // One pair frees: the late thread queues behind the others, so empty the queue instead.
    Inspect([](ApiLockState& l) {
        for (int i = 0; i < kApiLockQueueSize; ++i) l.Queue[i].ThreadId = 0;
        l.Waiters = 0;
        return 0;
    });
    late.join();
    EXPECT_TRUE(taken.load());
    plat::SetClock(nullptr);
}

TEST_F(ApiLockThreads, UnmatchedReleaseIsIgnored)
{
    // Releases with no matching take must leave Depth at 0 and must not disturb the next take.
    UnlockLibraryApi();
    UnlockLibraryApi();
    EXPECT_EQ(Inspect([](ApiLockState& l) { return l.Depth; }), 0);
    LockLibraryApi();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        LockLibraryApi();
        taken = true;
        UnlockLibraryApi();
    });
    WaitForWaiters(1);
    EXPECT_FALSE(taken.load());
    UnlockLibraryApi();
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(Inspect([](ApiLockState& l) { return l.Locked; }), 0);
}

TEST_F(ApiLockThreads, WokenHeadThatFindsTheLockTakenKeepsItsSinglePlace)
{
    LockLibraryApi();
    std::atomic<bool> taken{false};
    std::thread b([&] {
        LockLibraryApi();
        taken = true;
        UnlockLibraryApi();
    });
    WaitForWaiters(1);
    // A stray wake-up while A still holds the lock.
    plat::HANDLE event = Inspect([](ApiLockState& l) { return l.Queue[0].Event; });
    // Each stray SetEvent wakes B while A still holds the lock; B must go back to waiting in its
    // existing slot, so the count stays 1.
    for (int i = 0; i < 100; ++i) {
        plat::SetEvent(event);
        std::this_thread::yield();
        ASSERT_EQ(Waiters(), 1);
    }
    EXPECT_FALSE(taken.load());
    UnlockLibraryApi();
    b.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(Waiters(), 0);
}

TEST_F(ApiLockThreads, MessageThreadGivesUpOnQuitAndLeavesTheQueue)
{
    int quit = 0;
    LockLibraryApi();
    std::atomic<int> result{1};
    std::atomic<bool> cTaken{false};
    std::thread message([&] {
        // This returns 0 when the thread gets the lock and -1 once quit is set; in both cases the
        // thread leaves the queue afterwards.
        result = LockLibraryApiUnlessQuit(&quit);
        if (result == 0) UnlockLibraryApiNoYield();
        LeaveLibraryApiQueue();
    });
    WaitForWaiters(1);
    std::thread c([&] {
        LockLibraryApi();
        cTaken = true;
        UnlockLibraryApi();
    });
    WaitForWaiters(2);
    StoreSharedFlag(quit, 1);
    message.join();  // notices the flag within its 1000 ms wait slice
    EXPECT_EQ(result.load(), -1);
    // Only C is still queued, and it must not have the lock while A holds it.
    EXPECT_EQ(Waiters(), 1);
    EXPECT_FALSE(cTaken.load());
    UnlockLibraryApi();
    c.join();
    EXPECT_TRUE(cTaken.load());
}

TEST_F(ApiLockThreads, MessageThreadTakesTheLockInTurn)
{
    int quit = 0;
    LockLibraryApi();
    std::atomic<int> result{1};
    std::thread message([&] {
        result = LockLibraryApiUnlessQuit(&quit);
        if (result == 0) UnlockLibraryApiNoYield();
    });
    WaitForWaiters(1);
    // This release hands the lock to the message thread, which gets 0 and releases with the
    // no-yield form.
    UnlockLibraryApi();
    message.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(ApiLockThreads, FreedLockIsRecreatedByTheNextTake)
{
    // Freeing clears Initialised and the slot events; the first and last slots are checked here.
    FreeLibraryApiLock();
    EXPECT_EQ(LoadSharedFlag(Lock().Initialised), 0);
    EXPECT_EQ(Lock().Queue[0].Event, nullptr);
    EXPECT_EQ(Lock().Queue[kApiLockQueueSize - 1].Event, nullptr);
    LockLibraryApi();
    EXPECT_EQ(LoadSharedFlag(Lock().Initialised), 1);
    EXPECT_NE(Inspect([](ApiLockState& l) { return l.Queue[kApiLockQueueSize - 1].Event; }), nullptr);
    UnlockLibraryApi();
}
