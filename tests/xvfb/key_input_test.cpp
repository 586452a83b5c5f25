// Text typed with xdotool on a real X server reaches the active key-input field, and the field's
// text drawn with the standard font shows in the window where it was drawn.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/api_lock.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "platform/kernel/sync.h"
#include "tarvo.h"
#include "xvfb/xvfb_support.h"

namespace {

#ifdef TARVO_HAVE_X11

int Shell(const std::string& command) { return std::system(("timeout 60 " + command).c_str()); }

struct LibraryAndDirectory {
    std::string Dir;
    bool Started = false;
    Display* XDisplay = nullptr;
    ~LibraryAndDirectory()
    {
        if (XDisplay) XCloseDisplay(XDisplay);
        if (Started) ApiTerminateLibrary();
        if (!Dir.empty()) (void)!std::system(("rm -rf '" + Dir + "'").c_str());
    }
};

TEST(KeyInputXvfb, TypedTextReachesTheActiveFieldAndIsDrawn)
{
    if (!xvfbtest::Have("Xvfb") || !xvfbtest::Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    xvfbtest::CatchXErrors();
    xvfbtest::Server server;  // declared first, so it goes last
    std::string name = server.Start("640x520x24");
    ASSERT_FALSE(name.empty()) << "Xvfb did not start";
    setenv("DISPLAY", name.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("TARVO_VIDEO", "sdl", 1);
    setenv("TARVO_INPUT", "sdl", 1);
    char dir[] = "/tmp/tarvo_xvfb_keyinput_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    LibraryAndDirectory guard;
    guard.Dir = dir;
    ASSERT_EQ(chdir(dir), 0);

    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    guard.Started = true;
    ApiSetDrawTarget(-2);
    int field = ApiMakeKeyInput(32, 1, 0, 0);
    ASSERT_NE(field, -1);

    std::atomic<int> stage{0};
    std::string pid = std::to_string(getpid());
    std::thread driver([&] {
        Shell("xdotool search --sync --onlyvisible --pid " + pid + " windowfocus --sync >/dev/null 2>&1");
        Shell("xdotool type --delay 30 'Tarvo 42'");
        stage = 1;
    });
    // Each frame draws the field's text at the top-left corner with the standard font.
    uint32_t white = ApiMakeScreenColor(255, 255, 255);
    char text[64] = {};
    int result = 0;
    double giveUp = 0;
    while (result == 0 && std::string(text) != "Tarvo 42") {
        if (stage == 1 && giveUp == 0) giveUp = xvfbtest::NowSeconds() + 10;
        if (giveUp != 0 && xvfbtest::NowSeconds() > giveUp) break;
        result = ApiProcessMessage();
        ApiGetKeyInputString(field, text, sizeof text);
        ApiClearDrawTarget();
        LockLibraryApi();
        DrawStringWithFont(0, 0, text, white, GetStandardFontHandle(), 0, 0);
        UnlockLibraryApi();
        ApiFlipScreen();
        plat::Sleep(10);
    }
    driver.join();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::string(text), "Tarvo 42");
    EXPECT_EQ(ApiCheckKeyInput(field), 0) << "no Enter yet";

    // The picture: white glyphs in the first 16 rows as wide as the text, nothing else.
    LockLibraryApi();
    const int width = MeasureFontString(text, 8, GetStandardFontHandle(), 0);
    UnlockLibraryApi();
    ASSERT_GT(width, 30);
    guard.XDisplay = XOpenDisplay(name.c_str());
    ASSERT_NE(guard.XDisplay, nullptr);
    Window window = xvfbtest::FindNamed(guard.XDisplay, DefaultRootWindow(guard.XDisplay), "Tarvo");
    ASSERT_NE(window, 0u);
    std::vector<uint32_t> px;
    auto whitesIn = [&](int y0, int y1, int x0, int x1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += px[size_t(y) * 480 + x] == 0xFFFFFF;
        return n;
    };
    bool seen = xvfbtest::WaitUntil(10, [&] {
        ApiProcessMessage();
        ApiFlipScreen();
        XImage* image = XGetImage(guard.XDisplay, window, 0, 0, 480, 480, AllPlanes, ZPixmap);
        if (!image) return false;
        px.assign(480u * 480u, 0);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 480; ++x) px[size_t(y) * 480 + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
        XDestroyImage(image);
        return whitesIn(0, 16, 0, width) > 40;
    });
    ASSERT_TRUE(seen) << "the field's text did not show";
    EXPECT_GT(whitesIn(0, 16, 0, width / 2), 10) << "the text starts at the left edge";
    EXPECT_EQ(whitesIn(0, 16, width + 2, 480), 0);
    EXPECT_EQ(whitesIn(16, 480, 0, 480), 0);

    // Enter finishes the field.
    Shell("xdotool key Return");
    xvfbtest::WaitUntil(10, [&] {
        ApiProcessMessage();
        return ApiCheckKeyInput(field) != 0;
    });
    EXPECT_EQ(ApiCheckKeyInput(field), 1);
}

#else

TEST(KeyInputXvfb, TypedTextReachesTheActiveFieldAndIsDrawn) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
