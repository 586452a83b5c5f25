// Start-up and shut-down of the library on the headless back end.
#include <sys/wait.h>

#include <cstdlib>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "library_fixture.h"
#include "platform/kernel/sync.h"
#include "shell/main_window.h"
#include "shell/message_loop.h"
#include "shell/startup.h"
#include "shell/window_style.h"
#include "tarvo.h"

using namespace plat;

namespace {

class StartStopThreads : public LibraryFixture {};

// Without a display the real back end refuses the window: the start fails with one clear line on
// the terminal and in the log instead of running unseen.
TEST_F(StartStopThreads, NoDisplayFailsTheStartWithOneClearLine)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    ResetWindowSystemForTests();
    ASSERT_TRUE(SelectWindowBackend("sdl"));
    const std::string line = "no display to open a window on; set TARVO_VIDEO=headless to run without one";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ApiInitializeLibrary(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
    EXPECT_NE(ReadLog().find(line), std::string::npos);
    EXPECT_EQ(gLibraryState.Window, nullptr);
}

TEST_F(StartStopThreads, OpensTheWindowAndLogsProgressInOrder)
{
    ASSERT_EQ(ApiChangeWindowMode(1), 0);
    ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    HWND window = gLibraryState.Window;
    ASSERT_NE(window, nullptr);
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 480);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_STREQ(gLibraryState.WindowTitle, "Tarvo");
    // Centred on the 1024 x 768 desktop.
    EXPECT_EQ(gLibraryState.ClientRect.left, (1024 - 490) / 2) << "the window rectangle, frame included, is centred";
    EXPECT_EQ(gLibraryState.ClientRect.right - gLibraryState.ClientRect.left, 480);
    EXPECT_EQ(gLibraryState.DesktopColorBits, 32);
    EXPECT_EQ(gLibraryState.Initialised, 1);
    EXPECT_EQ(gLibraryState.Initialising, 0);
    EXPECT_EQ(gLibraryState.Active, 1);
    EXPECT_NE(GetWindowLongA(window, D_GWL_STYLE) & D_WS_VISIBLE, 0) << "the first fit adds the visible style";
    EXPECT_EQ(ApiProcessMessage(), 0);

    EXPECT_EQ(ApiTerminateLibrary(), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(gLibraryState.Window, nullptr);
    EXPECT_EQ(gLibraryState.MessageThreadEnded, 1);
    EXPECT_EQ(GetQuitFlag(), 1);
    EXPECT_TRUE(LogHasInOrder({
        "ＣＯＭの初期化... 成功しました\n",
        "メモリ総量:",
        "タイマーの精度を検査します\n",
        "ソフトの二重起動検査... 二重起動はされていませんでした\n",
        "ウインドウクラスを登録します... 登録に成功しました\n",
        "ウインドウモード起動用のウインドウを作成します\n",
        "ＩＭＥを無効にしました\n",
        "ウインドウスタイルをウインドウモード用に変更します... 完了\n",
        "ウインドウを閉じようとしています\n",
        "ウインドウが破棄されようとしています\n",
        "ソフトを終了する準備が整いました\n",
        "ＣＯＭを終了... 完了\n",
    }));
}

TEST_F(StartStopThreads, ShutDownEndsAWindowKeptOpenOnClose)
{
    gLibraryState.KeepWindowOnClose = 1;
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    HeadlessPressCloseButton(gLibraryState.Window);
    LockLibraryApi();
    gLibraryState.ClosePosted = 1;  // as if the library had posted it
    UnlockLibraryApi();
    EXPECT_EQ(ApiProcessMessage(), 0);
    EXPECT_TRUE(IsWindow(gLibraryState.Window)) << "kept open while running";
    EXPECT_EQ(ApiTerminateLibrary(), 0);
    EXPECT_EQ(gLibraryState.Window, nullptr);
}

// The message thread is the one that sleeps 17 ms between its calls. While the window is
// inactive it also sleeps 1 ms inside each call, under the API lock: that sleep fails.
std::atomic<uint32_t> g_messageThread{0};
std::atomic<bool> g_failed{false};
void FailOnTheMessageThread(uint32_t milliseconds)
{
    if (milliseconds == 17) g_messageThread = GetCurrentThreadId();
    if (milliseconds == 1 && GetCurrentThreadId() == g_messageThread && !g_failed.exchange(true))
        ExitWithFatalError("fatal on the message thread");
}

TEST_F(StartStopThreads, FatalErrorOnTheMessageThreadEndsTheProcess)
{
    // The shut-down runs on the message thread, which must not wait for its own end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A hang fails by the signal instead of never ending; only a hang reaches it, so it
            // is sized for the slowest build (thread checker, two loaded cores), not a fast one.
            alarm(300);
            gLibraryState.WindowMode = 1;
            gLibraryState.RunInBackground = 1;
            if (ApiInitializeLibrary() != 0) _exit(1);
            HeadlessSetFocus(gLibraryState.Window, false);
            ApiProcessMessage();
            clock_.OnSleep = FailOnTheMessageThread;
            for (;;) usleep(1000);
        },
        ::testing::ExitedWithCode(255), "");
}

// A 2 x 2 24-bit BMP, bottom-up rows padded to 4 bytes.
std::string TinyBmp()
{
    std::string b;
    auto u16 = [&](int v) { b += char(v & 255), b += char((v >> 8) & 255); };
    auto u32 = [&](int v) { u16(v & 0xFFFF), u16((v >> 16) & 0xFFFF); };
    b += "BM";
    u32(14 + 40 + 16), u32(0), u32(14 + 40);
    u32(40), u32(2), u32(2), u16(1), u16(24), u32(0), u32(16), u32(2835), u32(2835), u32(0), u32(0);
    for (int row = 0; row < 2; ++row) b += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
    return b;
}

TEST_F(StartStopThreads, BackgroundImageIsShownWhileInactiveAndFreedAtTheEnd)
{
    gLibraryState.WindowMode = 1;
    ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    LockLibraryApi();
    std::string bmp = TinyBmp();
    EXPECT_EQ(SetWindowBackgroundImage(nullptr, "not an image", 12), -1);
    EXPECT_EQ(gLibraryState.BackgroundImage, nullptr);
    ASSERT_EQ(SetWindowBackgroundImage(nullptr, bmp.data(), static_cast<int>(bmp.size())), 0);
    ASSERT_NE(gLibraryState.BackgroundImage, nullptr);
    EXPECT_NE(gLibraryState.BackgroundGraph, -1);
    ASSERT_EQ(SetWindowBackgroundImage(nullptr, bmp.data(), static_cast<int>(bmp.size())), 0) << "replaces it";
    // Deactivation draws it without waiting for the window to come back: the window shows the
    // image stretched over the screen, its left column dark, its right column lighter.
    auto shown = [](int x, int y) {
        WindowFramebuffer fb;
        EXPECT_TRUE(LockWindowFramebuffer(gLibraryState.Window, &fb));
        uint32_t p = fb.pixels[y * (fb.pitch / 4) + x] & 0xFFFFFF;
        UnlockWindowFramebuffer(gLibraryState.Window, nullptr, 0);
        return p;
    };
    auto near = [](uint32_t got, uint32_t want) {
        for (int shift : {0, 8, 16})
            if (std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > 12) return false;
        return true;
    };
    ASSERT_EQ(shown(0, 0), 0u) << "black before";
    SendMessageA(gLibraryState.Window, D_WM_ACTIVATE, D_WA_INACTIVE, 0);
    EXPECT_EQ(gLibraryState.RunInBackground, 0);
    EXPECT_PRED2(near, shown(0, 0), 0x302010u);
    EXPECT_PRED2(near, shown(639, 479), 0x605040u);
    SendMessageA(gLibraryState.Window, D_WM_ACTIVATE, D_WA_ACTIVE, 0);
    UnlockLibraryApi();
    ASSERT_EQ(ApiTerminateLibrary(), 0);
    EXPECT_EQ(gLibraryState.BackgroundImage, nullptr);
    EXPECT_TRUE(LogHasInOrder({"Alloc num:0"})) << "nothing left allocated";
}

TEST_F(StartStopThreads, StartsAgainAfterTheEnd)
{
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    ASSERT_EQ(ApiTerminateLibrary(), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0) << "class and COM were given back";
    EXPECT_EQ(GetQuitFlag(), 0) << "the reset clears the quit flag";
    EXPECT_EQ(ApiTerminateLibrary(), 0);
}

TEST_F(StartStopThreads, SecondStartWhileRunningIsRefusedTouchingNothing)
{
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    HWND window = gLibraryState.Window;
    std::ofstream(dir_ + "/lines.txt") << "one\r\ntwo\r\n";
    intptr_t file = ApiOpenFileForRead("lines.txt");
    ASSERT_NE(file, 0);
    std::string logBefore = ReadLog();
    ASSERT_FALSE(logBefore.empty());
    EXPECT_EQ(ApiInitializeLibrary(), -1);
    EXPECT_EQ(gLibraryState.Window, window);
    EXPECT_TRUE(IsWindow(window)) << "the running library keeps its window";
    EXPECT_EQ(gLibraryState.Initialised, 1);
    EXPECT_EQ(GetQuitFlag(), 0);
    EXPECT_EQ(ReadLog(), logBefore) << "the log is neither truncated nor written";
    char line[16] = {};
    EXPECT_EQ(ApiReadFileLine(line, sizeof line, file), 3);
    EXPECT_STREQ(line, "one") << "open files survive";
    EXPECT_EQ(ApiCloseReadFile(file), 0);
    EXPECT_EQ(ApiProcessMessage(), 0);
    EXPECT_EQ(ApiTerminateLibrary(), 0);
}

TEST_F(StartStopThreads, KeptOptionsSurviveTheResetOthersDoNot)
{
    std::strcpy(gLibraryState.WindowClassName, "");
    std::string title = "Game" + std::to_string(getpid());
    std::strcpy(gLibraryState.WindowTitle, title.c_str());
    gLibraryState.WindowMode = 1;
    gLibraryState.VisibleStyle = 7;  // no value the library writes
    gLibraryState.ClosePosted = 1;
    // A block of the allocator made before the reset stays listed and whole.
    auto* block = static_cast<char*>(AllocMemoryBlock(24, __FILE__, __LINE__));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "kept");
    const int blocks = gLibraryState.BlockList.BlockCount, bytes = gLibraryState.BlockList.TotalBytes;
    LockLibraryApi();  // as inside ApiInitializeLibrary: the message thread starts here
    ASSERT_EQ(StartupWindow(), 0);
    EXPECT_STREQ(gLibraryState.WindowClassName, title.c_str()) << "the title names the class";
    EXPECT_STREQ(gLibraryState.WindowTitle, title.c_str());
    EXPECT_EQ(gLibraryState.WindowMode, 1);
    EXPECT_EQ(gLibraryState.ClosePosted, 0);
    // The visible style was cleared: the window's first fit found it 0 and set it to 1 (a value
    // of its own, where a kept 7 would have stayed).
    EXPECT_EQ(gLibraryState.VisibleStyle, 1);
    EXPECT_NE(GetWindowLongA(gLibraryState.Window, D_GWL_STYLE) & D_WS_VISIBLE, 0);
    EXPECT_GE(gLibraryState.BlockList.BlockCount, blocks);
    EXPECT_GE(gLibraryState.BlockList.TotalBytes, bytes);
    EXPECT_EQ(CheckMemoryBlocks(), 0);
    EXPECT_STREQ(block, "kept");
    FreeMemoryBlock(block);
    EXPECT_EQ(CheckMemoryBlocks(), 0);
    EXPECT_EQ(FindWindowA(title.c_str(), nullptr), gLibraryState.Window);
    gLibraryState.EndingState = 1;
    ShutdownWindow();
    UnlockLibraryApi();
}

TEST_F(StartStopThreads, SecondInstanceIsRefused)
{
    HeadlessShareInstanceLocks(true);
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The first instance: a window of the library's class in another process.
        WNDCLASSEXA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = gLibraryState.WindowClassName;
        RegisterClassExA(&wc);
        HWND w = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        char c = w ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(ApiInitializeLibrary(), -1);
    EXPECT_EQ(GetQuitFlag(), 1);
    EXPECT_TRUE(LogHasInOrder({"ソフトの二重起動検査... 二重起動されています、ソフトを終了します\n"}));
    EXPECT_EQ(ReadLog().find("ウインドウクラスを登録します"), std::string::npos);
    (void)!write(toChild[1], &c, 1);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);

    // With the first instance gone the library starts.
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    EXPECT_EQ(ApiTerminateLibrary(), 0);
}

TEST_F(StartStopThreads, DesktopOf24BitsIsRefusedWithoutShutDown)
{
    HeadlessSetDesktop(1024, 768, 24);
    gLibraryState.WindowMode = 1;
    EXPECT_EQ(ApiInitializeLibrary(), -1);
    EXPECT_EQ(gLibraryState.Initialising, 0);
    EXPECT_EQ(gLibraryState.Window, nullptr);
    EXPECT_TRUE(LogHasInOrder({"Ｔａｒｖｏは２４ビットカラーモードに対応していません\n"}));
    EXPECT_EQ(ReadLog().find("ＣＯＭ"), std::string::npos) << "no start and no shut-down";

    // Full screen does not look at the desktop.
    gLibraryState.WindowMode = 0;
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongA(gLibraryState.Window, D_GWL_EXSTYLE)) & D_WS_EX_TOPMOST,
              D_WS_EX_TOPMOST);
    EXPECT_EQ(ApiTerminateLibrary(), 0);
}

TEST_F(StartStopThreads, FailureBeforeTheWindowDoesNotHangTheShutDown)
{
    // COM still held from an earlier start: step one of the failure path runs the shut-down
    // with no window at all, which must end.
    gLibraryState.ComInitialised = 1;
    EXPECT_EQ(ApiInitializeLibrary(), -1);
    EXPECT_EQ(gLibraryState.ComInitialised, 0);
    EXPECT_EQ(gLibraryState.Initialising, 0);
}

TEST_F(StartStopThreads, WindowCreationFailureGivesTheClassBack)
{
    InjectCreateWindowFailure(true);
    EXPECT_EQ(ApiInitializeLibrary(), -1);
    EXPECT_EQ(GetQuitFlag(), 1);
    EXPECT_TRUE(LogHasInOrder({"ウインドウの作成に失敗しました\n", "ＣＯＭを終了... 完了\n"}));
    InjectCreateWindowFailure(false);
    EXPECT_EQ(ApiInitializeLibrary(), 0);
    EXPECT_EQ(ApiTerminateLibrary(), 0);
}

TEST_F(StartStopThreads, ClassRegistrationFailure)
{
    InjectRegisterClassFailure(true);
    EXPECT_EQ(ApiInitializeLibrary(), -1);
    EXPECT_EQ(GetQuitFlag(), 1);
    EXPECT_TRUE(LogHasInOrder({"ウインドウクラスを登録します... ウインドウクラスの登録に失敗しました\n"}));
}

}  // namespace
