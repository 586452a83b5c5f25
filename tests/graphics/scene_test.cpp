// Scenes drawn through the public functions on the software road are pixel for pixel what the
// software renderer itself draws with the same state.
#include <cmath>

#include "graphics_fixture.h"
#include "softrender/draw_state.h"
#include "softrender/pixel_format.h"

namespace {

uint32_t Checker(int x, int y) { return ((x / 4 + y / 4) & 1) ? 0x000000u : Gradient(x, y) | 0x080808u; }

class Scenes : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartGame();
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        std::memset(&expect_, 0, sizeof(expect_));
        ASSERT_EQ(InitScreenMemImg(&expect_, 480, 480, 0), 0);
        FillMemImgRect(&expect_, nullptr, 0);
        img_ = MakeImage(40, 30, Checker);
        ASSERT_EQ(InitMemImg(&src_, 40, 30, -1, 0, 0, 0, 0, 1), 0);
        ASSERT_EQ(LoadPixelsToMemImg(&img_, nullptr, &src_, 0, 0, 40, 30, 0, 0, 1), 0);
        graph_ = MakeGraphFromGraphImage(&img_, nullptr, 0, 0, 0);
        ASSERT_NE(graph_, -1);
    }
    void TearDown() override
    {
        ReleaseMemImg(&expect_);
        ReleaseMemImg(&src_);
        FreeGraphImage(&img_);
        GraphicsFixture::TearDown();
    }
    void ExpectSame()
    {
        const MEMIMG& back = gMainSurfaces.BackMemImg;
        int diffs = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < 480; ++y)
            if (std::memcmp(back.Pixels + size_t(y) * back.Pitch, expect_.Pixels + size_t(y) * expect_.Pitch,
                            480 * 2)) {
                for (int x = 0; x < 480; ++x) {
                    uint16_t a = reinterpret_cast<const uint16_t*>(back.Pixels + size_t(y) * back.Pitch)[x];
                    uint16_t b = reinterpret_cast<const uint16_t*>(expect_.Pixels + size_t(y) * expect_.Pitch)[x];
                    if (a != b && diffs++ == 0) firstX = x, firstY = y;
                }
            }
        EXPECT_EQ(diffs, 0) << "first difference at " << firstX << "," << firstY;
    }
    MEMIMG expect_{}, src_{};
    GraphImage img_{};
    int graph_ = -1;
};

TEST_F(Scenes, KeyedFilledAndClearedScene)
{
    ApiClearDrawTarget();
    ApiDrawRectangle(5, 5, 200, 100, ApiMakeScreenColor(0, 128, 255), 1);
    ApiDrawGraphAtPoint(20, 30, graph_, 1);
    ApiDrawGraphAtPoint(-10, 460, graph_, 0);
    ApiDrawRectangle(300, 300, 340, 320, ApiMakeScreenColor(255, 255, 0), 0);

    RectInt box{5, 5, 200, 100};
    FillMemImgRectBlend(&expect_, &box, MakeScreenColor(0, 128, 255));
    DrawMemImg(&expect_, &src_, 20, 30, 1, nullptr);
    DrawMemImg(&expect_, &src_, -10, 460, 0, nullptr);
    uint32_t yellow = MakeScreenColor(255, 255, 0);
    MemImgLine lines[4] = {{300, 300, 339, 300, yellow, 0},
                           {339, 300, 339, 319, yellow, 0},
                           {339, 319, 300, 319, yellow, 0},
                           {300, 319, 300, 300, yellow, 0}};
    DrawMemImgLineList(&expect_, lines, 4);
    ExpectSame();
}

TEST_F(Scenes, RotatedAndBlendedScene)
{
    ApiClearDrawTarget();
    ApiDrawRectangle(0, 0, 480, 480, ApiMakeScreenColor(40, 80, 120), 1);
    ApiSetBlendMode(1, 128);
    ApiDrawGraphAtPoint(100, 100, graph_, 1);
    ApiSetBlendMode(2, 200);
    ApiDrawGraphRotated(240, 240, 1.5, 0.7, graph_, 1, 0);
    ApiSetBlendMode(0, 0);
    ApiDrawGraphRotated(50, 300, 2.0, -1.2, graph_, 0, 1);

    RectInt all{0, 0, 480, 480};
    FillMemImgRectBlend(&expect_, &all, MakeScreenColor(40, 80, 120));
    DrawBlendMode = 1, DrawBlendParam = 128;
    DrawMemImg(&expect_, &src_, 100, 100, 1, nullptr);
    DrawBlendMode = 2, DrawBlendParam = 200;
    DrawMemImgRotate(&expect_, &src_, 240, 240, 0.7f, 1.5f, 1, 0, nullptr);
    DrawBlendMode = 0, DrawBlendParam = 0;
    DrawMemImgRotate(&expect_, &src_, 50, 300, -1.2f, 2.0f, 0, 1, nullptr);
    ExpectSame();
}

TEST_F(Scenes, PresentedWindowShowsTheBackBuffer)
{
    ApiDrawRectangle(0, 0, 480, 480, ApiMakeScreenColor(40, 80, 120), 1);
    ApiDrawGraphRotated(240, 240, 3.0, 0.3, graph_, 1, 0);
    ApiFlipScreen();
    int w = 0, h = 0;
    std::vector<uint32_t> win = WindowPixels(&w, &h);
    const MEMIMG& back = gMainSurfaces.BackMemImg;
    int diffs = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x) {
            uint16_t v = reinterpret_cast<const uint16_t*>(back.Pixels + size_t(y) * back.Pitch)[x];
            // 5:6:5 widened by the renderer's fast row: shifted up, low bits 0.
            uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            diffs += win[size_t(y) * w + x] != (r << 19 | g << 10 | b << 3);
        }
    EXPECT_EQ(diffs, 0);
}

TEST_F(Scenes, StretchedDrawOnTheFrontBufferShowsExactlyItsDirtyRectangle)
{
    ASSERT_EQ(ApiSetDrawTarget(-4), 0);
    ApiClearDrawTarget();
    // Paint the window white behind the library's back, then draw: only the dirty rectangle is shown.
    plat::WindowFramebuffer fb{};
    ASSERT_TRUE(plat::LockWindowFramebuffer(gLibraryState.window, &fb));
    for (int y = 0; y < fb.height; ++y)
        for (int x = 0; x < fb.width; ++x)
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(fb.pixels) + size_t(y) * fb.pitch)[x] = 0xffffff;
    plat::UnlockWindowFramebuffer(gLibraryState.window, nullptr, 0);
    ASSERT_EQ(DrawGraphStretched(100, 0, 0, 50, graph_, 0), 0);
    int w = 0, h = 0;
    std::vector<uint32_t> win = WindowPixels(&w, &h);
    int shownMinX = 999, shownMaxX = -1, shownMaxY = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (win[size_t(y) * w + x] != 0xffffff) {
                shownMinX = std::min(shownMinX, x);
                shownMaxX = std::max(shownMaxX, x);
                shownMaxY = std::max(shownMaxY, y);
            }
    EXPECT_EQ(shownMinX, 0);
    EXPECT_EQ(shownMaxX, 99);
    EXPECT_EQ(shownMaxY, 49);
    int32_t stretch[4] = {100, 0, 0, 50};
    DrawMemImgStretch(&expect_, &src_, stretch, 0, nullptr);
    for (int y = 0; y < 50; ++y)
        EXPECT_EQ(std::memcmp(gMainSurfaces.FrontMemImg.Pixels + size_t(y) * gMainSurfaces.FrontMemImg.Pitch,
                              expect_.Pixels + size_t(y) * expect_.Pitch, 100 * 2),
                  0)
            << "row " << y;
}

}  // namespace
