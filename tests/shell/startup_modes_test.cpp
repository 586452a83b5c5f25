// The start-up modes a program chooses with options before the start: a window of its own
// (user-window mode), a hidden window, and no graphics at all.
#include <fstream>

#include "core/library_state.h"
#include "graphics/graphics.h"
#include "library_fixture.h"
#include "platform/kernel/debug_output.h"
#include "screen/screen.h"
#include "shell/main_window.h"
#include "tarvo.h"

using namespace plat;

namespace {

int gProgramCalls = 0;
LRESULT ProgramWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ++gProgramCalls;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class StartupModes : public LibraryFixture {
protected:
    void TearDown() override
    {
        SetDebugOutputSink({});
        if (programWindow_) DestroyWindow(programWindow_);
        LibraryFixture::TearDown();
    }
    void CaptureDebugOutput()
    {
        SetDebugOutputSink([this](const char* text) { debug_ += text; });
    }
    HWND MakeProgramWindow()
    {
        std::string cls = "ProgramWindow" + std::to_string(getpid());
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ProgramWindowProc;
        wc.lpszClassName = cls.c_str();
        EXPECT_NE(RegisterClassExA(&wc), 0);
        programWindow_ =
            CreateWindowExA(0, cls.c_str(), "program", D_WS_POPUP, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(programWindow_, D_SW_SHOW);
        return programWindow_;
    }
    HWND programWindow_ = nullptr;
    std::string debug_;
};

}  // namespace

// The library works in the program's window: it puts its procedure in front of the program's,
// creates and destroys no window, writes no log file and hands the procedure back at the end.
TEST_F(StartupModes, UserWindowModeBorrowsTheProgramsWindow)
{
    HWND program = MakeProgramWindow();
    ASSERT_NE(program, nullptr);
    CaptureDebugOutput();
    gLibraryState.UserWindowMode = 1;
    gLibraryState.Window = program;
    ASSERT_EQ(ApiChangeWindowMode(1), 0);
    ASSERT_EQ(ApiSetScreenMode(320, 240, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    EXPECT_EQ(gLibraryState.Window, program);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(program, D_GWL_WNDPROC)), &MainWindowProc);
    int before = gProgramCalls;
    SendMessageA(program, D_WM_USER + 5, 0, 0);
    EXPECT_EQ(gProgramCalls, before + 1) << "the program's procedure still sees its messages";
    EXPECT_EQ(debug_.find("ウインドウクラスを登録します"), std::string::npos);
    EXPECT_NE(debug_.find("ＣＯＭの初期化... "), std::string::npos);
    // Indented lines go out without their indent (texts may hold TABs of their own, as the 3D
    // device's format table does).
    EXPECT_NE(debug_.find("DirectInput7 の取得中"), std::string::npos);
    EXPECT_EQ(debug_.find("\tDirectInput7 の取得中"), std::string::npos)
        << "the debugger output gets the text without the indent's TABs";
    EXPECT_FALSE(std::ifstream(dir_ + "/Log.txt").good()) << "no log file in user-window mode";
    // Drawing reaches the program's window.
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiDrawRectangle(0, 0, 320, 240, ApiMakeScreenColor(255, 0, 0), 1);
    ASSERT_EQ(ApiFlipScreen(), 0);
    WindowFramebuffer fb{};
    ASSERT_TRUE(LockWindowFramebuffer(program, &fb));
    uint32_t centre = fb.pixels[120 * (fb.pitch / 4) + 160] & 0xffffff;
    UnlockWindowFramebuffer(program, nullptr, 0);
    EXPECT_EQ(centre, 0xff0000u);

    ApiTerminateLibrary();
    EXPECT_TRUE(IsWindow(program)) << "the program's window outlives the library";
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(program, D_GWL_WNDPROC)), &ProgramWindowProc);
}

// A hidden window: transparent extended style, never shown, never brought up nor fitted.
TEST_F(StartupModes, HiddenWindowIsNeverShown)
{
    gLibraryState.HiddenWindow = 1;
    ASSERT_EQ(ApiChangeWindowMode(1), 0);
    ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    HWND window = gLibraryState.Window;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetWindowLongA(window, D_GWL_STYLE) & D_WS_VISIBLE, 0);
    EXPECT_NE(GetWindowLongA(window, D_GWL_EXSTYLE) & D_WS_EX_TRANSPARENT, 0);
    EXPECT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(GetWindowLongA(window, D_GWL_STYLE) & D_WS_VISIBLE, 0) << "the message loop does not show it either";
    ApiTerminateLibrary();
    EXPECT_FALSE(IsWindow(window));
}

// Without graphics the window, input and sound start, graphics do not, and the shut-down still
// runs through.
TEST_F(StartupModes, NoGraphicsStartsEverythingElse)
{
    gLibraryState.NoGraphics = 1;
    ASSERT_EQ(ApiChangeWindowMode(1), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    EXPECT_EQ(gLibraryState.Initialised, 1);
    EXPECT_NE(gLibraryState.Window, nullptr);
    EXPECT_EQ(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(GraphManagerStarted, 0);
    EXPECT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(ApiTerminateLibrary(), 0);
    std::string log = ReadLog();
    EXPECT_NE(log.find("DirectInput 関連の初期化は正常に終了しました"), std::string::npos);
    EXPECT_EQ(log.find("DirectDraw 関連の初期化を行います"), std::string::npos);
    EXPECT_EQ(log.find("グラフィック管理系の初期化を行います"), std::string::npos);
    EXPECT_EQ(gLibraryState.Initialised, 0);
}
