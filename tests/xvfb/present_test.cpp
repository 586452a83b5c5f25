// The real road under a virtual X server: the SDL window back end, software rendering with GDI
// output, presenting into the SDL window surface and pacing to 60 Hz.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "graphics/graphics_fixture.h"

namespace {

class XvfbPresent : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
        std::string display = ":" + std::to_string(90 + getpid() % 400);
        server_ = fork();
        if (server_ == 0) {
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Wait for the server's socket.
        std::string sock = "/tmp/.X11-unix/X" + display.substr(1);
        for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; ++i) usleep(50000);
        if (access(sock.c_str(), F_OK) != 0) GTEST_SKIP() << "Xvfb did not start";
        plat::ResetWindowSystemForTests();
        if (!plat::SelectWindowBackend("sdl")) GTEST_SKIP() << "no SDL video";
        plat::SetClock(nullptr);
        std::strcpy(gLibraryState.windowClassName, ("TarvoXvfb" + std::to_string(getpid())).c_str());
    }
    void TearDown() override
    {
        GraphicsFixture::TearDown();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }
    pid_t server_ = -1;
};

TEST_F(XvfbPresent, GameScreenPresentsAndPacesAt60Hz)
{
    StartGame();
    ASSERT_STREQ(plat::GetWindowBackendName(), "sdl");
    EXPECT_EQ(IsSoftwareRenderMode(), 1);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    std::vector<int> intervals;
    int last = ApiGetMillisecondCount();
    for (int i = 0; i < 60 && ApiProcessMessage() == 0; ++i) {
        ApiClearDrawTarget();
        ApiDrawRectangle(i * 4, 100, i * 4 + 40, 140, ApiMakeScreenColor(255, 0, 0), 1);
        ApiFlipScreen();
        int now = ApiGetMillisecondCount();
        intervals.push_back(now - last);
        last = now;
    }
    ASSERT_GE(intervals.size(), 30u);
    std::sort(intervals.begin() + 1, intervals.end());
    int median = intervals[intervals.size() / 2];
    EXPECT_GE(median, 16);
    EXPECT_LE(median, 17);
    std::vector<uint32_t> px = WindowPixels();
    ASSERT_EQ(px.size(), 480u * 480u);
    EXPECT_EQ(px[120 * 480 + 59 * 4 + 1], 0xff0000u) << "the last frame's box";
}

}  // namespace
