// The game's road: window mode, 480 x 480 at 16 bits on a 32-bit desktop, no 3D device, so
// software rendering with GDI output; ApiFlipScreen presents and paces to the refresh.
#include <algorithm>

#include "graphics_fixture.h"

namespace {

class GameScreen : public GraphicsFixture {};

TEST_F(GameScreen, NoDeviceGivesSoftwareRenderingWithGdiOutput)
{
    StartGame();
    EXPECT_EQ(IsSoftwareRenderMode(), 1);
    EXPECT_EQ(IsDirectDrawOutput(), 0);
    EXPECT_NE(GetDirectDrawObject(), nullptr) << "the DirectDraw object still exists for pacing";
    int w, h;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(GetScreenColorBits(), 16);
    EXPECT_EQ(gScreenState.DisplayColorBits, 32) << "the desktop's depth";
    EXPECT_EQ(gMainSurfaces.MemoryScreens, 1);
    EXPECT_EQ(gMainSurfaces.BackMemImg.Kind, MEMIMG_KIND_RGB565);
    EXPECT_TRUE(LogHasInOrder({"ソフトウエアレンダリングモードに変更します\n",
                               "PrimaryBuffer : SYSTEMMEMORY( MEMIMG ) ", "BaskBuffer : SYSTEMMEMORY( MEMIMG ) "}));
    // Colours are made in the memory screens' 5:6:5 format, not the desktop's.
    EXPECT_EQ(ApiMakeScreenColor(255, 0, 0), 0xf800u);
    EXPECT_EQ(ApiMakeScreenColor(0, 255, 0), 0x07e0u);
}

TEST_F(GameScreen, FlipScreenShowsTheBackBufferInTheWindow)
{
    StartGame();
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ASSERT_EQ(ApiClearDrawTarget(), 0);
    ASSERT_EQ(ApiDrawRectangle(10, 20, 30, 50, ApiMakeScreenColor(255, 0, 0), 1), 0);
    uint64_t before = GetPresentCount();
    ASSERT_EQ(ApiFlipScreen(), 0);
    EXPECT_EQ(GetPresentCount(), before + 1);
    int w, h;
    std::vector<uint32_t> px = WindowPixels(&w, &h);
    ASSERT_EQ(w, 480);
    ASSERT_EQ(h, 480);
    EXPECT_EQ(px[size_t(20) * w + 10], 0xff0000u);
    EXPECT_EQ(px[size_t(49) * w + 29], 0xff0000u);
    EXPECT_EQ(px[size_t(50) * w + 29], 0x000000u);
    EXPECT_EQ(px[size_t(20) * w + 30], 0x000000u);
}

TEST_F(GameScreen, FramesArePacedToTheRefresh)
{
    StartGame();
    // The message thread sleeps on the clock too, so pacing is measured on the real one.
    plat::SetClock(nullptr);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    std::vector<int> intervals;
    int last = ApiGetMillisecondCount();
    for (int i = 0; i < 40; ++i) {
        ApiClearDrawTarget();
        ApiFlipScreen();
        int now = ApiGetMillisecondCount();
        if (i > 0) intervals.push_back(now - last);
        last = now;
    }
    std::sort(intervals.begin(), intervals.end());
    int median = intervals[intervals.size() / 2];
    // Never faster than the refresh; how close it keeps to it is speed, which a loaded machine
    // (or an instrumented build) does not promise.
    EXPECT_GE(median, 16);
}

}  // namespace
