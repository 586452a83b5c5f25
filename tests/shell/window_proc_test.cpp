// The window procedure and the window's style and size, driven with scripted messages.
#include "core/api_lock.h"
#include "core/library_state.h"
#include "graphics/graphics.h"
#include "library_fixture.h"
#include "screen/screen.h"
#include "shell/main_window.h"
#include "shell/message_loop.h"
#include "shell/window_style.h"
#include "tarvo.h"

using namespace plat;

namespace {

class WindowProcThreads : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        gLibraryState.windowMode = 1;
        ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        window_ = gLibraryState.window;
        LockLibraryApi();  // the procedure runs inside library calls
    }
    void TearDown() override
    {
        UnlockLibraryApi();
        ApiTerminateLibrary();
        LibraryFixture::TearDown();
    }
    LRESULT Send(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return SendMessageA(window_, message, wParam, lParam);
    }
    uint32_t PixelAt(int x, int y)
    {
        WindowFramebuffer fb;
        EXPECT_TRUE(LockWindowFramebuffer(window_, &fb));
        uint32_t p = fb.pixels[y * (fb.pitch / 4) + x] & 0xFFFFFF;
        UnlockWindowFramebuffer(window_, nullptr, 0);
        return p;
    }
    HWND window_ = nullptr;
};

TEST_F(WindowProcThreads, ActivationKeepsTheFlagAndCallsTheCallback)
{
    static int calls[2];
    calls[0] = calls[1] = 0;
    static int marker;
    gLibraryState.activationCallbackData = &marker;
    gLibraryState.activationCallback = [](int active, void* data) { calls[active] += data == &marker; };
    Send(D_WM_ACTIVATE, D_WA_INACTIVE);
    EXPECT_EQ(gLibraryState.active, 0);
    Send(D_WM_ACTIVATE, D_WA_ACTIVE);
    EXPECT_EQ(gLibraryState.active, 1);
    Send(D_WM_ACTIVATEAPP, 0);  // taken as a deactivation
    EXPECT_EQ(gLibraryState.active, 0);
    Send(D_WM_ACTIVATEAPP, 1);  // nothing
    EXPECT_EQ(gLibraryState.active, 0);
    EXPECT_EQ(calls[0], 2);
    EXPECT_EQ(calls[1], 1);
    // During the window set-up only the flag changes.
    gLibraryState.creatingWindow = 1;
    Send(D_WM_ACTIVATE, D_WA_ACTIVE);
    EXPECT_EQ(gLibraryState.active, 1);
    EXPECT_EQ(calls[1], 1);
    gLibraryState.creatingWindow = 0;
}

TEST_F(WindowProcThreads, PaintBeforeStartUpFillsWithTheBackgroundColour)
{
    gLibraryState.initialised = 0;
    InvalidateRect(window_, nullptr, 0);
    UpdateWindow(window_);
    EXPECT_EQ(PixelAt(0, 0), 0x000000u);
    gLibraryState.backgroundColorSet = 1;
    gLibraryState.backgroundRed = 0x12;
    gLibraryState.backgroundGreen = 0x34;
    gLibraryState.backgroundBlue = 0x56;
    RECT part{0, 0, 10, 10};
    InvalidateRect(window_, &part, 0);
    UpdateWindow(window_);
    EXPECT_EQ(PixelAt(9, 9), 0x123456u);
    EXPECT_EQ(PixelAt(10, 10), 0x000000u) << "only the invalid area";
    // Once started, painting presents the back screen instead of filling.
    gLibraryState.initialised = 1;
    InvalidateRect(window_, nullptr, 0);
    UpdateWindow(window_);
    EXPECT_EQ(PixelAt(100, 100), 0x000000u);
    EXPECT_EQ(gLibraryState.painting, 0);
}

TEST_F(WindowProcThreads, CloseDestroysUnlessKeptOpenWhileRunning)
{
    gLibraryState.keepWindowOnClose = 1;
    EXPECT_EQ(Send(D_WM_CLOSE), 0);
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_EQ(gLibraryState.endingState, 4);
    gLibraryState.keepWindowOnClose = 0;
    EXPECT_EQ(Send(D_WM_CLOSE), 0);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(GetQuitFlag(), 1);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, ThreadMessagesOnly(), 0, 0, D_PM_REMOVE));
    EXPECT_EQ(m.message, D_WM_QUIT);
}

TEST_F(WindowProcThreads, DisplayChanges)
{
    // The same size and depth as the screen: only noted.
    gLibraryState.displayChangeSeen = 0;
    Send(D_WM_DISPLAYCHANGE, 16, 640 | (480 << 16));
    EXPECT_EQ(gLibraryState.displayChangeSeen, 1);
    EXPECT_EQ(gLibraryState.closePosted, 0);
    // A 24-bit desktop in window mode ends the program.
    gLibraryState.displayChangeSeen = 0;
    Send(D_WM_DISPLAYCHANGE, 24, 1024 | (768 << 16));
    EXPECT_EQ(gLibraryState.displayChangeSeen, 0);
    EXPECT_EQ(gLibraryState.closePosted, 1);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, window_, D_WM_CLOSE, D_WM_CLOSE, D_PM_REMOVE));
    EXPECT_TRUE(LogHasInOrder({"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n",
                               "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n"}));
    // While a mode change runs, any change is only noted.
    gLibraryState.modeChangeRunning = 1;
    Send(D_WM_DISPLAYCHANGE, 24, 1024 | (768 << 16));
    EXPECT_EQ(gLibraryState.displayChangeSeen, 1);
    gLibraryState.modeChangeRunning = 0;
}

TEST_F(WindowProcThreads, SystemCommandsAndSystemCharacters)
{
    EXPECT_EQ(Send(D_WM_SYSCOMMAND, D_SC_SCREENSAVE), 1);
    EXPECT_EQ(Send(D_WM_SYSCHAR, 13), 0);
    EXPECT_EQ(gLibraryState.modeChangeRequested, 0) << "not allowed";
    gLibraryState.userModeSwitchAllowed = 1;
    EXPECT_EQ(Send(D_WM_SYSCHAR, 13), 0);
    EXPECT_EQ(gLibraryState.modeChangeRequested, 1);
    gLibraryState.modeChangeRequested = 0;
    // Maximising asks for full screen, except while the window is being made.
    gLibraryState.creatingWindow = 1;
    Send(D_WM_SIZE, D_SIZE_MAXIMIZED);
    EXPECT_EQ(gLibraryState.modeChangeRequested, 0);
    gLibraryState.creatingWindow = 0;
    Send(D_WM_SIZE, D_SIZE_MAXIMIZED);
    EXPECT_EQ(gLibraryState.modeChangeRequested, 1);
    gLibraryState.modeChangeRequested = 0;
}

TEST_F(WindowProcThreads, HiddenCursorStaysHidden)
{
    int count = ShowCursor(1);
    while (count < 0) count = ShowCursor(1);
    while (count > 0) count = ShowCursor(0);  // the display count is now 0
    gLibraryState.cursorShown = 1;
    Send(D_WM_MOUSEMOVE);
    EXPECT_EQ(ShowCursor(0), -1) << "a shown cursor is left alone";
    ShowCursor(1);
    gLibraryState.cursorShown = 0;
    Send(D_WM_MOUSEMOVE);
    EXPECT_EQ(ShowCursor(1), 0) << "the count went just below 0";
    ShowCursor(0);
}

TEST_F(WindowProcThreads, MoveStoresTheSignedClientPosition)
{
    Send(D_WM_MOVE, 0, static_cast<LPARAM>(static_cast<uint16_t>(-10)) | (20 << 16));
    EXPECT_EQ(gLibraryState.clientRect.left, -10);
    EXPECT_EQ(gLibraryState.clientRect.top, 20);
    EXPECT_EQ(gLibraryState.clientRect.right, -10 + 640);
    EXPECT_EQ(gLibraryState.clientRect.bottom, 20 + 480);
}

TEST_F(WindowProcThreads, MoveLeavesTheFrontRectangleToATemporaryPrimary)
{
    ASSERT_EQ(GetDrawTarget(), -4);
    Send(D_WM_MOVE, 0, 30 | (40 << 16));
    EXPECT_EQ(gDrawState.FrontWindowRect.left, 30) << "the front screen follows the window";
    gScreenState.TempPrimaryFlag = 1;  // the screen's own flag, as start-up sets it on that OS
    Send(D_WM_MOVE, 0, 50 | (60 << 16));
    gScreenState.TempPrimaryFlag = 0;
    EXPECT_EQ(gLibraryState.clientRect.left, 50);
    EXPECT_EQ(gDrawState.FrontWindowRect.left, 30) << "the temporary primary is drawn at 0,0";
    EXPECT_EQ(gDrawState.FrontWindowRect.top, 40);
}

TEST_F(WindowProcThreads, UserSizingKeepsTheAspectRatio)
{
    RECT wr, cr;
    GetWindowRect(window_, &wr);
    GetClientRect(window_, &cr);
    int frameW = (wr.right - wr.left) - cr.right, frameH = (wr.bottom - wr.top) - cr.bottom;
    struct Case {
        WPARAM edge;
        int clientW, clientH;  // proposed
        int wantW, wantH;
        double zoom;
    } cases[] = {
        {D_WMSZ_RIGHT, 800, 480, 800, 600, 1.25},      {D_WMSZ_BOTTOM, 640, 600, 800, 600, 1.25},
        {D_WMSZ_BOTTOMRIGHT, 960, 500, 960, 720, 1.5},  // width grew more: it leads
        {D_WMSZ_TOPLEFT, 700, 960, 1280, 960, 2.0},     // height grew more
        {0, 700, 300, 700, 300, 700.0 / 640},           // no edge: only the zoom follows
    };
    for (const Case& c : cases) {
        int32_t r[4] = {100, 100, 100 + frameW + c.clientW, 100 + frameH + c.clientH};
        Send(D_WM_SIZING, c.edge, reinterpret_cast<LPARAM>(r));
        EXPECT_EQ(r[2] - r[0] - frameW, c.wantW) << c.edge;
        EXPECT_EQ(r[3] - r[1] - frameH, c.wantH) << c.edge;
        EXPECT_DOUBLE_EQ(gLibraryState.zoomRate, c.zoom) << c.edge;
    }
}

TEST_F(WindowProcThreads, ZoomRateAndFit)
{
    gLibraryState.zoomRate = 0;
    EXPECT_EQ(GetWindowZoomRate(), 1.0);
    EXPECT_EQ(gLibraryState.zoomRate, 1.0);
    gLibraryState.zoomRate = 1.5;
    FitWindowToScreenSize();
    RECT cr;
    GetClientRect(window_, &cr);
    EXPECT_EQ(cr.right, 960);
    EXPECT_EQ(cr.bottom, 720);
    gLibraryState.windowMode = 0;
    EXPECT_EQ(GetWindowZoomRate(), 1.0);
    gLibraryState.windowMode = 1;
    // A window taller than the desktop keeps its client corner on the screen.
    gLibraryState.zoomRate = 2.0;
    ShellApplyWindowStyle();
    EXPECT_EQ(gLibraryState.clientRect.top, 0);
    GetClientRect(window_, &cr);
    EXPECT_EQ(cr.bottom, 960);
    RECT wr;
    GetWindowRect(window_, &wr);
    EXPECT_LT(wr.top, 0) << "the caption is above the screen";
}

TEST_F(WindowProcThreads, StyleModesAndOptionBits)
{
    EXPECT_EQ(SetWindowStyleMode(7), -1);
    EXPECT_EQ(SetWindowStyleMode(2), 0);
    uint32_t style = static_cast<uint32_t>(GetWindowLongA(window_, D_GWL_STYLE));
    EXPECT_EQ(style, D_WS_POPUP | D_WS_SYSMENU | D_WS_VISIBLE);
    gLibraryState.resizable = 1;
    gLibraryState.userModeSwitchAllowed = 1;
    SetWindowStyleMode(0);
    style = static_cast<uint32_t>(GetWindowLongA(window_, D_GWL_STYLE));
    EXPECT_EQ(style, D_WS_POPUP | D_WS_CAPTION | D_WS_SYSMENU | D_WS_MINIMIZEBOX | D_WS_MAXIMIZEBOX | D_WS_THICKFRAME |
                         D_WS_VISIBLE);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongA(window_, D_GWL_EXSTYLE)), D_WS_EX_WINDOWEDGE | D_WS_EX_CLIENTEDGE);
    RECT cr;
    GetClientRect(window_, &cr);
    EXPECT_EQ(cr.right, 640) << "the client area keeps the screen size under any frame";
}

}  // namespace
