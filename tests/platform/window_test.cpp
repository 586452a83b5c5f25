// The window layer on the headless back end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/debug_output.h"
#include "platform/window/window.h"

using namespace plat;

namespace {

// One recorded call to RecordingProc: the window, the message and both parameters.
struct Seen {
    HWND Hwnd;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};
std::vector<Seen> g_seen;
// How many nested pumps inside RecordingProc are running right now. It must be back to 0 once the
// outer dispatch returns.
int g_nestedDepth = 0;

// Records each message. For D_WM_USER + 1 it pumps the queue from inside the procedure and returns
// 7 without calling DefWindowProcA. DispatchIsReentrant relies on both.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_seen.push_back({hwnd, message, wParam, lParam});
    if (message == D_WM_USER + 1) {
        // Re-entrant dispatch: a nested pump inside a window procedure.
        ++g_nestedDepth;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE)) DispatchMessageA(&m);
        --g_nestedDepth;
        return 7;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Registers "TestClass" on the headless back end with redraw styles and the arrow cursor. TearDown
// resets the window system and puts the desktop back to 1024 x 768 x 32, because
// CursorCountAndStockPaint changes it.
class WindowLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SelectWindowBackend("headless"));
        g_seen.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = D_CS_HREDRAW | D_CS_VREDRAW;
        wc.lpfnWndProc = RecordingProc;
        wc.hCursor = LoadCursorA(nullptr, D_IDC_ARROW);
        wc.lpszClassName = "TestClass";
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override
    {
        ResetWindowSystemForTests();
        HeadlessSetDesktop(1024, 768, 32);
    }
    // A popup with a caption, 300 by 200 at (10, 20). The headless frame leaves a 294 by 171
    // client area.
    HWND Make(uint32_t style = D_WS_POPUP | D_WS_CAPTION, uint32_t ex = 0)
    {
        return CreateWindowExA(ex, "TestClass", "T", style, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    }
    static void Drain()
    {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE)) DispatchMessageA(&m);
    }
};

TEST_F(WindowLayer, CreateAndDestroySendTheirMessagesSynchronously)
{
    HWND w = Make();
    ASSERT_NE(w, nullptr);
    // WM_CREATE was sent during CreateWindowExA, not queued: it is already recorded and the queue
    // is empty.
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].Message, D_WM_CREATE);
    EXPECT_EQ(CountQueuedMessages(), 0);
    g_seen.clear();
    // Posted before the destroy so the test can see that DestroyWindow drops it undelivered.
    PostMessageA(w, D_WM_USER, 0, 0);
    EXPECT_TRUE(DestroyWindow(w));
    // Only WM_DESTROY was seen; the posted D_WM_USER never reached the procedure.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].Message, D_WM_DESTROY);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(CountQueuedMessages(), 0) << "a destroyed window's messages are dropped";
    // The handle is dead, so a second destroy and a post to it both fail.
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_FALSE(PostMessageA(w, D_WM_USER, 0, 0));
}

TEST_F(WindowLayer, RegisteringTwiceOrUnknownClassFails)
{
    WNDCLASSEXA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "testclass";  // class names ignore case
    // The same name in another case clashes with "TestClass" from SetUp, so registration returns
    // 0.
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(CreateWindowExA(0, "Nope", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    HWND w = Make();
    EXPECT_FALSE(UnregisterClassA("TestClass", nullptr)) << "a class with a live window stays";
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("TestClass", nullptr));
}

TEST_F(WindowLayer, PeekFiltersByWindowThreadMessagesAndRange)
{
    HWND w = Make();
    // Clears the invalid area so that no WM_PAINT from this window joins the queue during the
    // peeks below.
    ValidateRect(w, nullptr);
    PostMessageA(w, D_WM_USER + 5, 1, 2);
    PostMessageA(nullptr, D_WM_USER + 6, 3, 4);
    PostQuitMessage(0);
    MSG m;
    // Thread messages only: the window's message is skipped.
    ASSERT_TRUE(PeekMessageA(&m, ThreadMessagesOnly(), 0, 0, D_PM_NOREMOVE));
    EXPECT_EQ(m.message, D_WM_USER + 6u);
    EXPECT_EQ(CountQueuedMessages(), 3) << "no-remove leaves it queued";
    ASSERT_TRUE(PeekMessageA(&m, ThreadMessagesOnly(), 0, 0, D_PM_REMOVE));
    EXPECT_EQ(m.message, D_WM_USER + 6u);
    // The range D_WM_QUIT to D_WM_QUIT matches only the quit message.
    ASSERT_TRUE(PeekMessageA(&m, ThreadMessagesOnly(), D_WM_QUIT, D_WM_QUIT, D_PM_REMOVE));
    EXPECT_EQ(m.message, D_WM_QUIT);
    EXPECT_FALSE(PeekMessageA(&m, ThreadMessagesOnly(), 0, 0, D_PM_REMOVE));
    // Only the window's message is left, with the parameters it was posted with.
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, D_PM_REMOVE));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_EQ(m.lParam, 2);
}

class WindowLayerThreads : public WindowLayer {};

TEST_F(WindowLayerThreads, PostIntoTheOwnersQueueAndPeekOnlyTheirOwn)
{
    HWND w = Make();
    ValidateRect(w, nullptr);
    // A post to w from another thread goes into the queue of w's own thread, the test thread. So
    // the other thread's peek finds nothing until it posts a thread message to itself.
    std::thread other([&] {
        PostMessageA(w, D_MM_MCINOTIFY, 1, 0);
        MSG m;
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE)) << "the window's messages are not here";
        PostMessageA(nullptr, D_WM_USER, 0, 0);  // its own thread message
        EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
    });
    other.join();
    MSG m;
    // After the join the test thread finds exactly the one message posted from the other thread,
    // carrying w.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
    EXPECT_EQ(m.message, D_MM_MCINOTIFY);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
}

TEST_F(WindowLayer, PaintComesFromTheInvalidAreaUntilValidated)
{
    HWND w = Make();
    MSG m;
    // The window is invalid but not shown, so no WM_PAINT is made for it.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, D_WM_PAINT, D_WM_PAINT, D_PM_REMOVE)) << "never shown";
    ShowWindow(w, D_SW_SHOW);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
    EXPECT_EQ(m.message, D_WM_PAINT);
    // Removing WM_PAINT does not validate the window: it comes back on every peek until BeginPaint
    // and EndPaint.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE)) << "WM_PAINT stays until validated";
    PAINTSTRUCT ps;
    ASSERT_NE(BeginPaint(w, &ps), nullptr);
    // rcPaint covers the whole client area: 300 - 6 wide and 200 - 29 high for this frame.
    EXPECT_EQ(ps.rcPaint.right, 300 - 6);
    EXPECT_EQ(ps.rcPaint.bottom, 200 - 29);
    EndPaint(w, &ps);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
    RECT r{1, 2, 3, 4};
    InvalidateRect(w, &r, 0);
    g_seen.clear();
    UpdateWindow(w);  // sends WM_PAINT now; the default procedure validates
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].Message, D_WM_PAINT);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
}

TEST_F(WindowLayer, TranslateMakesTheControlCharacters)
{
    // One key message to translate: the input message, the key, the modifier bits, the message
    // expected out (0 for none) and its character.
    struct Case {
        UINT Message;
        WPARAM Vk;
        uint32_t Mods;
        UINT Out;
        WPARAM Ch;
    } cases[] = {
        {D_WM_KEYDOWN, D_VK_BACK, 0, D_WM_CHAR, 8},
        {D_WM_KEYDOWN, D_VK_TAB, 0, D_WM_CHAR, 9},
        {D_WM_KEYDOWN, D_VK_RETURN, 0, D_WM_CHAR, 13},
        {D_WM_KEYDOWN, D_VK_RETURN, D_MOD_CONTROL, D_WM_CHAR, 10},
        {D_WM_KEYDOWN, D_VK_ESCAPE, 0, D_WM_CHAR, 27},
        {D_WM_KEYDOWN, 'A', D_MOD_CONTROL, D_WM_CHAR, 1},
        {D_WM_KEYDOWN, 'Z', D_MOD_CONTROL, D_WM_CHAR, 26},
        {D_WM_SYSKEYDOWN, D_VK_RETURN, D_MOD_ALT, D_WM_SYSCHAR, 13},
        {D_WM_KEYDOWN, 'A', 0, 0, 0},  // printable keys arrive as text input instead
        {D_WM_KEYDOWN, D_VK_LEFT, 0, 0, 0},
    };
    HWND w = Make();
    ValidateRect(w, nullptr);
    for (const Case& c : cases) {
        // The modifiers go in the message's last field, where TranslateMessage reads them. Return
        // alone gives 13, and with control it gives 10.
        MSG in{w, c.Message, c.Vk, 0, 0, {0, 0}, c.Mods};
        // TranslateMessage returns 1 only when it posts a character message.
        EXPECT_EQ(TranslateMessage(&in), c.Out ? 1 : 0) << c.Vk;
        MSG m;
        if (c.Out) {
            ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
            EXPECT_EQ(m.message, c.Out);
            EXPECT_EQ(m.wParam, c.Ch);
        }
        // At most one message is posted per key, so the queue is empty afterwards.
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
    }
}

TEST_F(WindowLayer, DispatchIsReentrant)
{
    HWND w = Make();
    ValidateRect(w, nullptr);
    // Dispatching the first of these runs a nested pump inside RecordingProc. That pump dispatches
    // the other two before the outer dispatch returns 7.
    PostMessageA(w, D_WM_USER + 1, 0, 0);
    PostMessageA(w, D_WM_USER + 2, 0, 0);
    PostMessageA(w, D_WM_USER + 3, 0, 0);
    g_seen.clear();
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&m), 7);
    // The order is D_WM_USER + 1, then + 2 and + 3 from the nested pump.
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[1].Message, D_WM_USER + 2u);
    EXPECT_EQ(g_seen[2].Message, D_WM_USER + 3u);
    EXPECT_EQ(g_nestedDepth, 0);
}

TEST_F(WindowLayer, GeometryAddsTheFrameAndNotifiesOnlyRealChanges)
{
    uint32_t style = D_WS_POPUP | D_WS_CAPTION;
    RECT r{0, 0, 480, 480};
    // The caption frame is 3 on each side, 26 on top and 3 below. The client edge adds 2 on every
    // side, giving 5 and 28.
    AdjustWindowRectEx(&r, style, 0, D_WS_EX_CLIENTEDGE);
    EXPECT_EQ(r.left, -5);
    EXPECT_EQ(r.top, -28);
    EXPECT_EQ(r.right, 485);
    EXPECT_EQ(r.bottom, 485);
    HWND w = Make(style);
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    EXPECT_EQ(wr.left, 10);
    EXPECT_EQ(wr.right - wr.left, 300);
    EXPECT_EQ(cr.right, 294);
    EXPECT_EQ(cr.bottom, 171);
    POINT p{0, 0};
    // The client origin on screen is (10 + 3, 20 + 26) = (13, 46).
    ClientToScreen(w, &p);
    EXPECT_EQ(p.x, 13);
    EXPECT_EQ(p.y, 46);

    g_seen.clear();
    // This is the geometry the window already has, so nothing is sent.
    SetWindowPos(w, nullptr, 10, 20, 300, 200, D_SWP_NOZORDER);
    EXPECT_TRUE(g_seen.empty()) << "same geometry: no WM_MOVE or WM_SIZE";
    // x -20 moves the client origin to (-20 + 3, 20 + 26) = (-17, 46), packed as signed 16-bit
    // halves. Height 210 gives a client height of 210 - 29 = 181.
    MoveWindow(w, -20, 20, 300, 210, 1);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].Message, D_WM_MOVE);
    EXPECT_EQ(static_cast<int16_t>(g_seen[0].LParam & 0xFFFF), -17) << "client x, signed";
    EXPECT_EQ(static_cast<int16_t>((g_seen[0].LParam >> 16) & 0xFFFF), 46);
    EXPECT_EQ(g_seen[1].Message, D_WM_SIZE);
    EXPECT_EQ(g_seen[1].WParam, D_SIZE_RESTORED);
    EXPECT_EQ(g_seen[1].LParam, 294 | (181 << 16));

    // Style words are data; the client area keeps its place when the frame changes.
    SetWindowLongA(w, D_GWL_STYLE, D_WS_POPUP | D_WS_SYSMENU);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongA(w, D_GWL_STYLE)), D_WS_POPUP | D_WS_SYSMENU);
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    // Without a caption this style adds no side frame, so the outer width equals the client width.
    EXPECT_EQ(wr.right - wr.left, cr.right);
}

TEST_F(WindowLayer, TimersPostWmTimerAndDispatchTheirProcedure)
{
    // Static so that the lambda, which captures nothing and so can be passed as a plain timer
    // procedure, can still reach it.
    static int fired = 0;
    fired = 0;
    HWND w = Make();
    ValidateRect(w, nullptr);
    // An elapse of 0 makes WM_TIMER ready at the first peek. The procedure counts only calls for
    // its own id.
    SetTimer(w, 32767, 0, [](HWND, UINT, uintptr_t id, uint32_t) { fired += id == 32767; });
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
    EXPECT_EQ(m.message, D_WM_TIMER);
    // Dispatching WM_TIMER runs the procedure given to SetTimer.
    DispatchMessageA(&m);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(KillTimer(w, 32767));
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE));
}

TEST_F(WindowLayer, CursorCountAndStockPaint)
{
    // The display counter starts at 0: each hide takes one off, each show adds one, and the new
    // value is returned.
    EXPECT_EQ(ShowCursor(0), -1);
    EXPECT_EQ(ShowCursor(0), -2);
    EXPECT_EQ(ShowCursor(1), -1);
    HWND w = Make();
    HDC dc = GetDC(w);
    // As a COLORREF, 0x0000FF has red in its low byte. The framebuffer holds it as 0xFF0000, and
    // the rectangle reaching past every side fills it corner to corner.
    HBRUSH red = CreateSolidBrush(0x0000FF);
    RECT all{-5, -5, 1000, 1000};
    EXPECT_TRUE(FillRect(dc, &all, red));
    WindowFramebuffer fb;
    ASSERT_TRUE(LockWindowFramebuffer(w, &fb));
    EXPECT_EQ(fb.pixels[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(fb.pixels[fb.width * fb.height - 1] & 0xFFFFFF, 0xFF0000u);
    UnlockWindowFramebuffer(w, nullptr, 0);
    DeleteObject(red);
    ReleaseDC(w, dc);
    HDC screen = GetDC(nullptr);
    // The desktop changes after the screen DC was taken, and the device caps report the new depth.
    HeadlessSetDesktop(800, 600, 24);
    EXPECT_EQ(GetDeviceCaps(screen, D_BITSPIXEL) * GetDeviceCaps(screen, D_PLANES), 24);
    EXPECT_EQ(GetSystemMetrics(D_SM_CXSCREEN), 800);
    ReleaseDC(nullptr, screen);
}

TEST_F(WindowLayer, CodePagesRoundTripAndDropUnmappable)
{
    std::string sjis = "\x83\x5E\x83\x8B\x83\x94\x83\x49";  // katakana in CP932
    std::string utf8 = Cp932ToUtf8(sjis);
    EXPECT_EQ(utf8, "\xE3\x82\xBF\xE3\x83\xAB\xE3\x83\xB4\xE3\x82\xAA");
    // Converting to UTF-8 and back gives the same bytes.
    EXPECT_EQ(Utf8ToCp932(utf8), sjis);
    EXPECT_EQ(Utf8ToCp932("a\xF0\x9F\x98\x80z"), "az") << "an emoji has no CP932 form";
}

TEST_F(WindowLayer, SecondProcessSeesTheClassLock)
{
    // A window of a class is visible to other processes until its process ends.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // toParent carries the child's answer and toChild releases the child. Both processes hold all
    // four descriptors after the fork.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    HeadlessShareInstanceLocks(true);
    if (pid == 0) {
        // The child drops the window state it got from the parent and turns sharing on again
        // before making its window.
        ResetWindowSystemForTests();
        HeadlessShareInstanceLocks(true);
        WNDCLASSEXA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "SingleInstanceProbe";
        RegisterClassExA(&wc);
        HWND w = CreateWindowExA(0, "SingleInstanceProbe", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        // 'y' if the window was made. The child then blocks on toChild, so its window stays alive
        // while the parent runs its checks.
        char c = w ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        _exit(0);  // the lock goes with the process
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_NE(FindWindowA("SingleInstanceProbe", nullptr), nullptr);
    // The child's window is found from another process, and with the class name in any case.
    EXPECT_NE(FindWindowA("singleinstanceprobe", nullptr), nullptr);
    EXPECT_EQ(FindWindowA("SomeOtherClass", nullptr), nullptr);
    (void)!write(toChild[1], &c, 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child has exited, so its window is no longer found.
    EXPECT_EQ(FindWindowA("SingleInstanceProbe", nullptr), nullptr);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

}  // namespace
