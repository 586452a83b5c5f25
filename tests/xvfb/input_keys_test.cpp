// Keys pressed on a real X server with xdotool reach the library's key state and input bits.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/kernel/sync.h"
#include "tarvo.h"
#include "xvfb/xvfb_support.h"

namespace {

// Each xdotool call ends by a deadline, so a window that never shows fails the test.
int Shell(const std::string& command) { return std::system(("timeout 60 " + command).c_str()); }

// Ends the library and removes the directory on every way out of the test.
struct LibraryAndDirectory {
    std::string Dir;
    bool Started = false;
    ~LibraryAndDirectory()
    {
        if (Started) ApiTerminateLibrary();
        if (!Dir.empty()) (void)!std::system(("rm -rf '" + Dir + "'").c_str());
    }
};

TEST(InputXvfb, XdotoolKeysReachKeyStateAndInputBits)
{
    if (!xvfbtest::Have("Xvfb") || !xvfbtest::Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    xvfbtest::Server server;  // declared first, so it goes last
    std::string name = server.Start("640x520x24");
    ASSERT_FALSE(name.empty()) << "Xvfb did not start";
    setenv("DISPLAY", name.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("TARVO_VIDEO", "sdl", 1);
    setenv("TARVO_INPUT", "sdl", 1);
    char dir[] = "/tmp/tarvo_xvfb_keys_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    LibraryAndDirectory guard;
    guard.Dir = dir;
    ASSERT_EQ(chdir(dir), 0);

    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    guard.Started = true;

    // xdotool runs beside the message loop: focus the window, then hold Z and Left.
    std::atomic<int> stage{0};
    std::string pid = std::to_string(getpid());
    std::thread driver([&] {
        Shell("xdotool search --sync --onlyvisible --pid " + pid + " windowfocus --sync >/dev/null 2>&1");
        Shell("xdotool keydown z keydown Left");
        stage = 1;
    });
    int bits = 0, zDown = 0;
    // Until the keys arrive, or the driver is done and a little more time has passed.
    double giveUp = 0;
    int result = 0;
    while (result == 0 && !(stage == 1 && (bits & 0x12) == 0x12)) {
        if (stage == 1 && giveUp == 0) giveUp = xvfbtest::NowSeconds() + 10;
        if (giveUp != 0 && xvfbtest::NowSeconds() > giveUp) break;
        result = ApiProcessMessage();
        if (stage == 1) {
            bits = ApiGetPadInputBits(0x1001);
            zDown = ApiIsKeyDown(0x2C);
        }
        plat::Sleep(10);
    }
    driver.join();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(bits & 0x12, 0x12) << "Z fires, Left moves left";
    EXPECT_EQ(zDown, 1);

    Shell("xdotool keyup z keyup Left");
    xvfbtest::WaitUntil(10, [] {
        ApiProcessMessage();
        return (ApiGetPadInputBits(0x1001) & 0x12) == 0;
    });
    EXPECT_EQ(ApiGetPadInputBits(0x1001) & 0x12, 0);
    EXPECT_EQ(ApiIsKeyDown(0x2C), 0);
}

}  // namespace
