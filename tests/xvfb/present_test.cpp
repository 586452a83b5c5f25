// The real road under a virtual X server: the SDL window back end, software rendering with GDI
// output, presenting into the SDL window surface and pacing to 60 Hz.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "graphics/graphics_fixture.h"
#include "xvfb/xvfb_support.h"

namespace {

class XvfbPresent : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        if (!xvfbtest::Have("Xvfb")) GTEST_SKIP() << "no Xvfb";
        std::string display = server_.Start("1024x768x24");
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        plat::ResetWindowSystemForTests();
        if (!plat::SelectWindowBackend("sdl")) GTEST_SKIP() << "no SDL video";
        plat::SetClock(nullptr);
        std::strcpy(gLibraryState.WindowClassName, ("TarvoXvfb" + std::to_string(getpid())).c_str());
    }
    void TearDown() override
    {
        GraphicsFixture::TearDown();
        server_.Stop();
    }
    xvfbtest::Server server_;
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
    // Paced: never faster than the refresh. How close it keeps to it is speed, which a loaded
    // machine does not promise (a median of 48 ms was seen at a load of 33 on 8 cores).
    EXPECT_GE(median, 16);
    std::vector<uint32_t> px = WindowPixels();
    ASSERT_EQ(px.size(), 480u * 480u);
    EXPECT_EQ(px[120 * 480 + 59 * 4 + 1], 0xff0000u) << "the last frame's box";
}

}  // namespace
