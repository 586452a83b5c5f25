// The window procedure and the window's style and size, driven with scripted messages.
#include "core/api_lock.h"
#include "core/library_state.h"
#include "graphics/graphics.h"
#include "library_fixture.h"
#include "screen/screen.h"
#include "shell/main_window.h"
#include "shell/message_loop.h"
#include "shell/window_style.h"
#include "softrender/pixel_format.h"
#include "tarvo.h"

using namespace plat;

namespace {

// Each test gets a started 640 by 480, 16-bit window with the API lock held; TearDown releases the
// lock before terminating the library.
class WindowProcThreads : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        gLibraryState.WindowMode = 1;
        ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        window_ = gLibraryState.Window;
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
        // The framebuffer is read as 32-bit words, so the byte pitch is divided by 4 to step a
        // row, and the top byte is masked off so that only RGB is compared.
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
    // Static, so that the capture-less lambda can reach them; calls[active] counts only calls that
    // carry the registered data pointer.
    static int calls[2];
    calls[0] = calls[1] = 0;
    static int marker;
    gLibraryState.ActivationCallbackData = &marker;
    gLibraryState.ActivationCallback = [](int active, void* data) { calls[active] += data == &marker; };
    Send(D_WM_ACTIVATE, D_WA_INACTIVE);
    EXPECT_EQ(gLibraryState.Active, 0);
    Send(D_WM_ACTIVATE, D_WA_ACTIVE);
    EXPECT_EQ(gLibraryState.Active, 1);
    Send(D_WM_ACTIVATEAPP, 0);  // taken as a deactivation
    EXPECT_EQ(gLibraryState.Active, 0);
    Send(D_WM_ACTIVATEAPP, 1);  // nothing
    EXPECT_EQ(gLibraryState.Active, 0);
    // The two deactivations come from WA_INACTIVE and ACTIVATEAPP 0, the one activation from
    // WA_ACTIVE; ACTIVATEAPP 1 adds neither.
    EXPECT_EQ(calls[0], 2);
    EXPECT_EQ(calls[1], 1);
    // During the window set-up only the flag changes.
    gLibraryState.CreatingWindow = 1;
    Send(D_WM_ACTIVATE, D_WA_ACTIVE);
    EXPECT_EQ(gLibraryState.Active, 1);
    // The callback's activation count stays at 1 while CreatingWindow is set.
    EXPECT_EQ(calls[1], 1);
    gLibraryState.CreatingWindow = 0;
}

TEST_F(WindowProcThreads, PaintBeforeStartUpFillsWithTheBackgroundColour)
{
    // With Initialised cleared, painting fills instead of presenting, and with no background
    // colour set the fill is black.
    gLibraryState.Initialised = 0;
    InvalidateRect(window_, nullptr, 0);
    UpdateWindow(window_);
    EXPECT_EQ(PixelAt(0, 0), 0x000000u);
    gLibraryState.BackgroundColorSet = 1;
    gLibraryState.BackgroundRed = 0x12;
    gLibraryState.BackgroundGreen = 0x34;
    gLibraryState.BackgroundBlue = 0x56;
    RECT part{0, 0, 10, 10};
    InvalidateRect(window_, &part, 0);
    UpdateWindow(window_);
    // Only the 10 by 10 invalid rectangle gets the colour: 9,9 lies inside it and 10,10 just
    // outside.
    EXPECT_EQ(PixelAt(9, 9), 0x123456u);
    EXPECT_EQ(PixelAt(10, 10), 0x000000u) << "only the invalid area";
    // Once started, painting presents the back screen instead of filling: a red back screen
    // shows, where a fill would leave black.
    gLibraryState.Initialised = 1;
    ASSERT_EQ(SetDrawTarget(-2), 0);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColor(255, 0, 0), 1), 0);
    InvalidateRect(window_, nullptr, 0);
    UpdateWindow(window_);
    // The 16-bit back screen loses the low bits of red 255, so masking with 0xF8F8F8 compares only
    // the bits a 5-bit channel keeps.
    EXPECT_EQ(PixelAt(100, 100) & 0xF8F8F8, 0xF80000u);
    EXPECT_EQ(PixelAt(5, 5) & 0xF8F8F8, 0xF80000u) << "the whole client area";
    // Painting is back to 0 once the paint has finished.
    EXPECT_EQ(gLibraryState.Painting, 0);
}

TEST_F(WindowProcThreads, CloseDestroysUnlessKeptOpenWhileRunning)
{
    // With KeepWindowOnClose set, a close only records EndingState 4; once it is cleared, a close
    // destroys the window, sets the quit flag and posts WM_QUIT to the thread's queue, where the
    // peek finds it.
    gLibraryState.KeepWindowOnClose = 1;
    EXPECT_EQ(Send(D_WM_CLOSE), 0);
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_EQ(gLibraryState.EndingState, 4);
    gLibraryState.KeepWindowOnClose = 0;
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
    gLibraryState.DisplayChangeSeen = 0;
    // lParam packs the width into the low 16 bits and the height into the high 16 bits, so this is
    // the screen's own 16-bit 640 by 480.
    Send(D_WM_DISPLAYCHANGE, 16, 640 | (480 << 16));
    EXPECT_EQ(gLibraryState.DisplayChangeSeen, 1);
    EXPECT_EQ(gLibraryState.ClosePosted, 0);
    // A 24-bit desktop in window mode ends the program.
    gLibraryState.DisplayChangeSeen = 0;
    // A 24-bit desktop posts WM_CLOSE and writes two log lines in order, without noting the change
    // as seen.
    Send(D_WM_DISPLAYCHANGE, 24, 1024 | (768 << 16));
    EXPECT_EQ(gLibraryState.DisplayChangeSeen, 0);
    EXPECT_EQ(gLibraryState.ClosePosted, 1);
    MSG m;
    // Removing the posted close both shows that it was queued and keeps it from being handled
    // later.
    ASSERT_TRUE(PeekMessageA(&m, window_, D_WM_CLOSE, D_WM_CLOSE, D_PM_REMOVE));
    EXPECT_TRUE(LogHasInOrder({"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n",
                               "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n"}));
    // While a mode change runs, any change is only noted.
    gLibraryState.ModeChangeRunning = 1;
    Send(D_WM_DISPLAYCHANGE, 24, 1024 | (768 << 16));
    EXPECT_EQ(gLibraryState.DisplayChangeSeen, 1);
    gLibraryState.ModeChangeRunning = 0;
}

TEST_F(WindowProcThreads, SystemCommandsAndSystemCharacters)
{
    EXPECT_EQ(Send(D_WM_SYSCOMMAND, D_SC_SCREENSAVE), 1);
    // Character 13 sent as WM_SYSCHAR returns 0 either way, and it sets ModeChangeRequested only
    // while UserModeSwitchAllowed is on.
    EXPECT_EQ(Send(D_WM_SYSCHAR, 13), 0);
    EXPECT_EQ(gLibraryState.ModeChangeRequested, 0) << "not allowed";
    gLibraryState.UserModeSwitchAllowed = 1;
    EXPECT_EQ(Send(D_WM_SYSCHAR, 13), 0);
    EXPECT_EQ(gLibraryState.ModeChangeRequested, 1);
    // Nothing here consumes the request flag, so the test clears it after each check.
    gLibraryState.ModeChangeRequested = 0;
    // Maximising asks for full screen, except while the window is being made.
    gLibraryState.CreatingWindow = 1;
    Send(D_WM_SIZE, D_SIZE_MAXIMIZED);
    EXPECT_EQ(gLibraryState.ModeChangeRequested, 0);
    gLibraryState.CreatingWindow = 0;
    Send(D_WM_SIZE, D_SIZE_MAXIMIZED);
    EXPECT_EQ(gLibraryState.ModeChangeRequested, 1);
    gLibraryState.ModeChangeRequested = 0;
}

TEST_F(WindowProcThreads, HiddenCursorStaysHidden)
{
    // ShowCursor returns the new count, so showing while it is negative and hiding while it is
    // positive brings it to 0 from either side.
    int count = ShowCursor(1);
    while (count < 0) count = ShowCursor(1);
    while (count > 0) count = ShowCursor(0);  // the display count is now 0
    // With CursorShown set, a mouse move must leave the count alone, so one hide then gives -1.
    gLibraryState.CursorShown = 1;
    Send(D_WM_MOUSEMOVE);
    EXPECT_EQ(ShowCursor(0), -1) << "a shown cursor is left alone";
    ShowCursor(1);
    // With CursorShown cleared, a mouse move hides once, taking 0 to -1, so one show returns 0.
    gLibraryState.CursorShown = 0;
    Send(D_WM_MOUSEMOVE);
    EXPECT_EQ(ShowCursor(1), 0) << "the count went just below 0";
    ShowCursor(0);
}

TEST_F(WindowProcThreads, MoveStoresTheSignedClientPosition)
{
    // The low word carries -10 as unsigned 0xFFF6 and must be read as signed; right and bottom
    // follow as left + 640 and top + 480.
    Send(D_WM_MOVE, 0, static_cast<LPARAM>(static_cast<uint16_t>(-10)) | (20 << 16));
    EXPECT_EQ(gLibraryState.ClientRect.left, -10);
    EXPECT_EQ(gLibraryState.ClientRect.top, 20);
    EXPECT_EQ(gLibraryState.ClientRect.right, -10 + 640);
    EXPECT_EQ(gLibraryState.ClientRect.bottom, 20 + 480);
}

TEST_F(WindowProcThreads, MoveLeavesTheFrontRectangleToATemporaryPrimary)
{
    ASSERT_EQ(GetDrawTarget(), -4);
    Send(D_WM_MOVE, 0, 30 | (40 << 16));
    EXPECT_EQ(gDrawState.FrontWindowRect.left, 30) << "the front screen follows the window";
    gScreenState.TempPrimaryFlag = 1;  // the screen's own flag, as start-up sets it on that OS
    Send(D_WM_MOVE, 0, 50 | (60 << 16));
    gScreenState.TempPrimaryFlag = 0;
    EXPECT_EQ(gLibraryState.ClientRect.left, 50);
    // While TempPrimaryFlag is set, the client rectangle follows the move, but the front rectangle
    // keeps 30,40 from the first move.
    EXPECT_EQ(gDrawState.FrontWindowRect.left, 30) << "the temporary primary is drawn at 0,0";
    EXPECT_EQ(gDrawState.FrontWindowRect.top, 40);
}

TEST_F(WindowProcThreads, UserSizingKeepsTheAspectRatio)
{
    RECT wr, cr;
    GetWindowRect(window_, &wr);
    GetClientRect(window_, &cr);
    // The frame is the window size minus the client size, so each case gives client sizes only.
    int frameW = (wr.right - wr.left) - cr.right, frameH = (wr.bottom - wr.top) - cr.bottom;
    struct Case {
        WPARAM Edge;
        int ClientW, ClientH;  // proposed
        int WantW, WantH;
        double Zoom;
    } cases[] = {
        {D_WMSZ_RIGHT, 800, 480, 800, 600, 1.25},      {D_WMSZ_BOTTOM, 640, 600, 800, 600, 1.25},
        {D_WMSZ_BOTTOMRIGHT, 960, 500, 960, 720, 1.5},  // width grew more: it leads
        {D_WMSZ_TOPLEFT, 700, 960, 1280, 960, 2.0},     // height grew more
        {0, 700, 300, 700, 300, 700.0 / 640},           // no edge: only the zoom follows
    };
    // Right 800 sets the height to 800 * 480 / 640 = 600 and the zoom to 800 / 640 = 1.25; bottom
    // 600 gives a width of 800; bottom-right 960 by 500 grew 320 in width against 20 in height, so
    // width leads to 960 by 720; top-left 700 by 960 grew more in height, giving 1280 by 960; edge
    // 0 keeps 700 by 300.
    for (const Case& c : cases) {
        // r is the RECT the procedure changes in place through lParam: a window at 100,100 built
        // from the proposed client size plus the frame.
        int32_t r[4] = {100, 100, 100 + frameW + c.ClientW, 100 + frameH + c.ClientH};
        Send(D_WM_SIZING, c.Edge, reinterpret_cast<LPARAM>(r));
        EXPECT_EQ(r[2] - r[0] - frameW, c.WantW) << c.Edge;
        EXPECT_EQ(r[3] - r[1] - frameH, c.WantH) << c.Edge;
        EXPECT_DOUBLE_EQ(gLibraryState.ZoomRate, c.Zoom) << c.Edge;
    }
}

TEST_F(WindowProcThreads, ZoomRateAndFit)
{
    // A stored zoom of 0 reads back as 1.0 and is also written back as 1.0.
    gLibraryState.ZoomRate = 0;
    EXPECT_EQ(GetWindowZoomRate(), 1.0);
    EXPECT_EQ(gLibraryState.ZoomRate, 1.0);
    gLibraryState.ZoomRate = 1.5;
    // The client area becomes the screen size times the zoom: 640 * 1.5 = 960 and 480 * 1.5 = 720.
    FitWindowToScreenSize();
    RECT cr;
    GetClientRect(window_, &cr);
    EXPECT_EQ(cr.right, 960);
    EXPECT_EQ(cr.bottom, 720);
    // In full screen the rate reads 1.0, whatever is stored.
    gLibraryState.WindowMode = 0;
    EXPECT_EQ(GetWindowZoomRate(), 1.0);
    gLibraryState.WindowMode = 1;
    // A window taller than the desktop keeps its client corner on the screen.
    gLibraryState.ZoomRate = 2.0;
    // At zoom 2 the client area is 1280 by 960; its top is set to 0, so the window rectangle
    // starts above the screen by the caption's height.
    ShellApplyWindowStyle();
    EXPECT_EQ(gLibraryState.ClientRect.top, 0);
    GetClientRect(window_, &cr);
    EXPECT_EQ(cr.bottom, 960);
    RECT wr;
    GetWindowRect(window_, &wr);
    EXPECT_LT(wr.top, 0) << "the caption is above the screen";
}

TEST_F(WindowProcThreads, StyleModesAndOptionBits)
{
    // Mode 7 is refused with -1; mode 2 is a popup with only a system menu.
    EXPECT_EQ(SetWindowStyleMode(7), -1);
    EXPECT_EQ(SetWindowStyleMode(2), 0);
    uint32_t style = static_cast<uint32_t>(GetWindowLongA(window_, D_GWL_STYLE));
    EXPECT_EQ(style, D_WS_POPUP | D_WS_SYSMENU | D_WS_VISIBLE);
    // With both flags set, mode 0 gets the caption, the minimise and maximise boxes, the thick
    // frame and both edge extended styles.
    gLibraryState.Resizable = 1;
    gLibraryState.UserModeSwitchAllowed = 1;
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
