// ProcessMessage, the message thread and waiting while inactive.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "library_fixture.h"
#include "platform/kernel/sync.h"
#include "shell/message_loop.h"
#include "shell/startup.h"
#include "tarvo.h"

using namespace plat;

namespace {

std::vector<uint32_t> g_dispatched;
std::vector<uint32_t> g_dispatchTimes;  // the clock at each dispatch
LRESULT RecordUserMessages(HWND, uint32_t message, WPARAM, LPARAM)
{
    if (message >= D_WM_USER && message < D_WM_USER + 100) {
        g_dispatched.push_back(message);
        g_dispatchTimes.push_back(timeGetTime());
    }
    return 0;
}

class MessageLoopThreads : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        g_dispatched.clear();
        g_dispatchTimes.clear();
        gLibraryState.WindowMode = 1;
        gLibraryState.MessageCallback = RecordUserMessages;
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        window_ = gLibraryState.Window;
    }
    void TearDown() override
    {
        clock_.OnSleep = nullptr;
        SetAdvance(1);
        ApiTerminateLibrary();
        LibraryFixture::TearDown();
    }
    // One call on the main thread, holding the lock as the public function does.
    int Pump()
    {
        LockLibraryApi();
        int result = ShellProcessMessage();
        UnlockLibraryApi();
        return result;
    }
    // The message thread reads the clock while it holds the lock.
    void SetAdvance(uint32_t ms)
    {
        LockLibraryApi();
        clock_.SetAdvancePerRead(ms);
        UnlockLibraryApi();
    }
    void SetRunInBackground(int flag)
    {
        LockLibraryApi();
        gLibraryState.RunInBackground = flag;
        UnlockLibraryApi();
    }
    HWND window_ = nullptr;
};

TEST_F(MessageLoopThreads, HandlesWaitingMessagesInPassesOfFive)
{
    // Inactive but running in the background, each pass ends with a 1 ms sleep: the clock at
    // each dispatch tells the pass. Only this thread's sleeps move the time.
    clock_.FakeSleepsOnlyOnThisThread();
    SetAdvance(0);
    SetRunInBackground(1);
    HeadlessSetFocus(window_, false);
    Pump();
    LockLibraryApi();
    ASSERT_EQ(gLibraryState.Active, 0);
    UnlockLibraryApi();
    for (uint32_t i = 0; i < 6; ++i) PostMessageA(window_, D_WM_USER + i, 0, 0);
    g_dispatchTimes.clear();
    uint32_t start = timeGetTime();
    EXPECT_EQ(Pump(), 0);
    ASSERT_EQ(g_dispatched.size(), 6u);
    // Five in the first pass, one in the second, and a third that finds none.
    EXPECT_EQ(g_dispatchTimes, std::vector<uint32_t>({start, start, start, start, start, start + 1}));
    EXPECT_EQ(timeGetTime(), start + 3);

    // Thread messages come before the window's: one posted last still takes a place in the
    // first pass, leaving the fifth window message to the second.
    for (uint32_t i = 0; i < 5; ++i) PostMessageA(window_, D_WM_USER + i, 0, 0);
    PostMessageA(nullptr, D_WM_USER + 9, 0, 0);
    g_dispatchTimes.clear();
    start = timeGetTime();
    EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(g_dispatchTimes, std::vector<uint32_t>({start, start, start, start, start + 1}));
    EXPECT_EQ(CountQueuedMessages(), 0);
    SetRunInBackground(0);
    HeadlessSetFocus(window_, true);
}

TEST_F(MessageLoopThreads, QuitEndsTheCallAndLaterMessagesAreDropped)
{
    Pump();
    PostQuitMessage(0);
    PostMessageA(window_, D_WM_USER + 7, 0, 0);
    EXPECT_EQ(Pump(), -1);
    EXPECT_TRUE(g_dispatched.empty()) << "a message taken after the quit is not dispatched";
    EXPECT_EQ(Pump(), -1);
}

TEST_F(MessageLoopThreads, CloseButtonEndsTheProgram)
{
    HeadlessPressCloseButton(window_);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i) result = ApiProcessMessage();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(gLibraryState.EndingState, 4);
    EXPECT_TRUE(LogHasInOrder({"ウインドウを閉じようとしています\n", "ソフトを終了する準備が整いました\n"}));
}

TEST_F(MessageLoopThreads, InactiveWindowHoldsTheMainThreadUntilActivated)
{
    SetAdvance(0);
    HeadlessSetFocus(window_, false);
    uint64_t start = clock_.Nanoseconds();
    std::thread activator([&] {
        // Each held pass sleeps 1 ms on the fake clock: activate once the main thread is
        // surely held and at least 50 such sleeps have passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (clock_.Nanoseconds() - start < 50'000'000ull) std::this_thread::yield();
        HeadlessSetFocus(window_, true);
    });
    EXPECT_EQ(Pump(), 0);
    activator.join();
    EXPECT_GE(clock_.Nanoseconds() - start, 50'000'000ull);
    LockLibraryApi();
    EXPECT_EQ(gLibraryState.Active, 1);
    UnlockLibraryApi();

    // Running in the background, the call returns after its passes.
    SetRunInBackground(1);
    HeadlessSetFocus(window_, false);
    EXPECT_EQ(Pump(), 0);
    LockLibraryApi();
    EXPECT_EQ(gLibraryState.Active, 0);
    UnlockLibraryApi();
}

TEST_F(MessageLoopThreads, WaitWhileInactiveOffTheMainThreadReturnsAtOnce)
{
    SetRunInBackground(1);
    HeadlessSetFocus(window_, false);
    Pump();
    SetRunInBackground(0);
    auto done = std::async(std::launch::async, [] {
        LockLibraryApi();
        ShellWaitWhileInactive();
        UnlockLibraryApi();
    });
    // Ends at once when right; the limit only bounds a hang, sized for the slowest build.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    HeadlessSetFocus(window_, true);
}

std::mutex g_workMutex;
std::vector<uint32_t> g_workTimes;
std::atomic<uint32_t> g_mainThread{0};

// The message thread sleeps 17 ms after each of its calls.
void RecordMessageThreadCalls(uint32_t milliseconds)
{
    if (milliseconds != 17 || GetCurrentThreadId() == g_mainThread) return;
    std::lock_guard<std::mutex> lock(g_workMutex);
    if (g_workTimes.size() < 20) g_workTimes.push_back(timeGetTime());
}

TEST_F(MessageLoopThreads, MessageThreadDoesThePerCallWorkEvery17Ms)
{
    g_mainThread = GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(g_workMutex);
        g_workTimes.clear();
    }
    SetAdvance(0);
    clock_.OnSleep = RecordMessageThreadCalls;
    // The main thread is busy elsewhere: it holds no lock and pumps nothing. Until 20 records,
    // or two minutes for the slowest build.
    for (int i = 0; i < 12000; ++i) {
        {
            std::lock_guard<std::mutex> lock(g_workMutex);
            if (g_workTimes.size() >= 20) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    clock_.OnSleep = nullptr;
    std::lock_guard<std::mutex> lock(g_workMutex);
    ASSERT_GE(g_workTimes.size(), 5u);
    for (size_t i = 1; i < g_workTimes.size(); ++i) EXPECT_EQ(g_workTimes[i] - g_workTimes[i - 1], 17u) << i;
}

TEST_F(MessageLoopThreads, ChangeWindowModeDoesNotWaitForEverForTheDisplayChange)
{
    LockLibraryApi();
    EXPECT_EQ(ChangeWindowMode(1), 0) << "same mode";
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(gLibraryState.WindowMode, 0);
    EXPECT_EQ(gLibraryState.ModeChangeRunning, 0);
    uint32_t style = static_cast<uint32_t>(GetWindowLongA(window_, D_GWL_STYLE));
    EXPECT_EQ(style & ~D_WS_VISIBLE, D_WS_POPUP);
    RECT client;
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right, 640);
    // A display change ends the wait at once.
    PostMessageA(window_, D_WM_DISPLAYCHANGE, 32, 1024 | (768 << 16));
    uint64_t before = clock_.Nanoseconds();
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_LT(clock_.Nanoseconds() - before, uint64_t(kDisplayChangeWaitMs) * 1000000ull);
    EXPECT_EQ(gLibraryState.WindowMode, 1);
    UnlockLibraryApi();
    EXPECT_TRUE(
        LogHasInOrder({"ChangeWindowMode実行 \n", "ChangeWindowMode実行 \n", "ウインドウモードフラグが倒されました\n",
                       "ウインドウスタイルをフルスクリーンモード用に変更します... 完了\n",
                       "ウインドウモードフラグが立てられました\n"}));
}

TEST_F(MessageLoopThreads, AltEnterSwitchesOnTheNextCallWhenAllowed)
{
    static int callbacks = 0;
    callbacks = 0;
    LockLibraryApi();
    gLibraryState.UserModeSwitchAllowed = 1;
    gLibraryState.ModeChangeCallback = [](void*) { ++callbacks; };
    UnlockLibraryApi();
    MSG altEnter{window_, D_WM_SYSKEYDOWN, D_VK_RETURN, 0, 0, {0, 0}, D_MOD_ALT};
    HeadlessInjectMessage(altEnter);
    Pump();  // translated into WM_SYSCHAR 13: the request
    EXPECT_EQ(gLibraryState.ModeChangeRequested, 1);
    Pump();  // served
    EXPECT_EQ(gLibraryState.WindowMode, 0);
    EXPECT_EQ(callbacks, 1);
}

}  // namespace
