// Scenes drawn through the public functions on the software road are pixel for pixel what the
// software renderer itself draws with the same state.
#include <cmath>

#include "graphics_fixture.h"
#include "softrender/draw_state.h"
#include "softrender/pixel_format.h"
#include "softrender/triangle3d.h"

namespace {

// Each test draws one scene twice: through the front-end calls onto the back buffer, and through
// the renderer's own MemImg calls onto expect_. ExpectSame then requires the two pictures to match
// exactly.
class Scenes : public SceneFixture {
protected:
    // The order matters: the game must be started before the scene is made, and expect_ is zeroed
    // last so every test's reference picture starts from the same value.
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartGame();
        MakeScene(SceneChecker);
        FillMemImgRect(&expect_, nullptr, 0);
    }
    // Only the first 480 pixels of each row (480 * 2 bytes at 16 bits) are compared, so any
    // padding past them in Pitch is ignored.
    void ExpectSame()
    {
        const MEMIMG& back = gMainSurfaces.BackMemImg;
        int diffs = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < 480; ++y)
            if (std::memcmp(back.Pixels + size_t(y) * back.Pitch, expect_.Pixels + size_t(y) * expect_.Pitch,
                            480 * 2)) {
                // A row is scanned pixel by pixel only when memcmp finds it differs, which keeps
                // the common all-equal case to one memcmp per row.
                for (int x = 0; x < 480; ++x) {
                    uint16_t a = reinterpret_cast<const uint16_t*>(back.Pixels + size_t(y) * back.Pitch)[x];
                    uint16_t b = reinterpret_cast<const uint16_t*>(expect_.Pixels + size_t(y) * expect_.Pitch)[x];
                    // The post-increment test is true only for the first differing pixel, so
                    // firstX and firstY keep the earliest difference in row-major order.
                    if (a != b && diffs++ == 0) firstX = x, firstY = y;
                }
            }
        EXPECT_EQ(diffs, 0) << "first difference at " << firstX << "," << firstY;
    }
};

TEST_F(Scenes, KeyedFilledAndClearedScene)
{
    ApiClearDrawTarget();
    ApiDrawRectangle(5, 5, 200, 100, ApiMakeScreenColor(0, 128, 255), 1);
    ApiDrawGraphAtPoint(20, 30, graph_, 1);
    // Part of this graph lies off the screen, so the clipping on both sides is compared as well.
    ApiDrawGraphAtPoint(-10, 460, graph_, 0);
    // Fill flag 0 draws an outline. The reference below builds it from four lines ending at 339
    // and 319, so the outline's right and bottom edges lie one pixel inside the given 340 and 320.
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
    // The front end's third and fourth arguments reach DrawMemImgRotate in the opposite order and
    // as floats: 1.5 and 0.7 become 0.7f and 1.5f.
    ApiDrawGraphRotated(240, 240, 1.5, 0.7, graph_, 1, 0);
    ApiSetBlendMode(0, 0);
    ApiDrawGraphRotated(50, 300, 2.0, -1.2, graph_, 0, 1);

    RectInt all{0, 0, 480, 480};
    FillMemImgRectBlend(&expect_, &all, MakeScreenColor(40, 80, 120));
    // The renderer reads these globals directly; they are set to what ApiSetBlendMode was given
    // before each draw. They are put back to 0, 0 so the last draw and later tests run unblended.
    DrawBlendMode = 1, DrawBlendParam = 128;
    DrawMemImg(&expect_, &src_, 100, 100, 1, nullptr);
    DrawBlendMode = 2, DrawBlendParam = 200;
    DrawMemImgRotate(&expect_, &src_, 240, 240, 0.7f, 1.5f, 1, 0, nullptr);
    DrawBlendMode = 0, DrawBlendParam = 0;
    DrawMemImgRotate(&expect_, &src_, 50, 300, -1.2f, 2.0f, 0, 1, nullptr);
    ExpectSame();
}

TEST_F(Scenes, FreeCornersOnTheSoftwareRoad)
{
    // The four-corner draws are compared with MemImg calls, which only holds when the software
    // renderer is the one drawing.
    ASSERT_EQ(gScreenState.SoftwareRendering, 1);
    ApiClearDrawTarget();
    ApiDrawRectangle(0, 0, 480, 480, ApiMakeScreenColor(40, 80, 120), 1);
    // Corners in the front end's order: top-left, top-right, bottom-right, bottom-left.
    DrawGraphFourCorners(60, 70, 100, 70, 100, 100, 60, 100, graph_, 1);
    DrawGraphFourCorners(200, 50, 280, 50, 280, 110, 200, 110, graph_, 0);
    ApiSetBlendMode(1, 128);
    // The fractional corners 300.7 and 300.2 are expected to land on 300,300, the reference quad's
    // first corner.
    DrawGraphFourCorners(300.7f, 300.2f, 420, 320, 400, 430, 310, 380, graph_, 1);
    ApiSetBlendMode(0, 0);
    // Corners that are no numbers draw nothing.
    DrawGraphFourCorners(std::nanf(""), 0, 50, 0, 50, 50, 0, 50, graph_, 0);
    DrawGraphFourCorners(0, 0, INFINITY, 0, 50, 50, 0, 50, graph_, 0);

    RectInt all{0, 0, 480, 480};
    FillMemImgRectBlend(&expect_, &all, MakeScreenColor(40, 80, 120));
    // An axis-aligned quad of the graph's size is the unscaled blit, one twice as large the stretched one.
    DrawMemImg(&expect_, &src_, 60, 70, 1, nullptr);
    // Left, top, right, bottom: 80 x 60, twice the 40 x 30 quad above.
    const int32_t stretch[4] = {200, 50, 280, 110};
    DrawMemImgStretch(&expect_, &src_, stretch, 0, nullptr);
    DrawBlendMode = 1, DrawBlendParam = 128;
    // The reference quad takes the bottom corners the other way round: top-left, top-right,
    // bottom-left, bottom-right, that is (310,380) before (400,430).
    const int corners[8] = {300, 300, 420, 320, 310, 380, 400, 430};
    DrawMemImgQuad(&expect_, &src_, corners, 1, nullptr);
    DrawBlendMode = 0, DrawBlendParam = 0;
    ExpectSame();
}

TEST_F(Scenes, PrimitiveListsAndThickLinesOnTheSoftwareRoad)
{
    ASSERT_EQ(gScreenState.SoftwareRendering, 1);
    ApiClearDrawTarget();
    // A strip of five: (V0, V1, V2), (V3, V2, V1), (V4, V2, V3), untextured, in the vertices' colours.
    const DrawVertex strip[5] = {
        {20, 20, 0, 0, 255, 0, 0, 255},     {80, 30, 0, 0, 0, 255, 0, 255},    {30, 90, 0, 0, 0, 0, 255, 255},
        {100, 100, 0, 0, 255, 255, 0, 255}, {40, 150, 0, 0, 0, 255, 255, 255},
    };
    EXPECT_EQ(DrawPrimitiveList(strip, 5, 5, -5, 0), 0);
    // This call fails, so it adds nothing to the picture. The reference therefore holds only the
    // first call's three triangles.
    EXPECT_EQ(DrawPrimitiveList(strip, 5, 4, -5, 0), -1);  // a list needs whole triangles
    EXPECT_EQ(DrawThickLine(200, 300, 210, 300, MakeScreenColor(255, 255, 255), 4), 0);

    // A DrawVertex becomes a 3D vertex at z 0 with a fourth component of 1, its colour packed as
    // 0xAARRGGBB.
    auto v3 = [](const DrawVertex& v) {
        return MemImgVertex3D{
            v.X, v.Y, 0.0f, 1.0f, uint32_t(v.A) << 24 | uint32_t(v.R) << 16 | uint32_t(v.G) << 8 | v.B, v.U, v.V};
    };
    const int order[3][3] = {{0, 1, 2}, {3, 2, 1}, {4, 2, 3}};
    for (const auto& t : order) {
        const MemImgVertex3D tri[3] = {v3(strip[t[0]]), v3(strip[t[1]]), v3(strip[t[2]])};
        DrawMemImgTriangle3D(&expect_, nullptr, nullptr, tri, 0, nullptr, 0, 1, 1, 0);
    }
    // The thick line covers y from 298 to 302: the rows whose centres lie inside.
    const MemImgVertex3D line[4] = {{200, 302, 0, 1, 0xFFFFFFFF, 0, 0},
                                    {210, 302, 0, 1, 0xFFFFFFFF, 0, 0},
                                    {200, 298, 0, 1, 0xFFFFFFFF, 0, 0},
                                    {210, 298, 0, 1, 0xFFFFFFFF, 0, 0}};
    // Together the two triangles cover the rectangle 200..210 by 298..302.
    const MemImgVertex3D l1[3] = {line[0], line[1], line[2]}, l2[3] = {line[3], line[2], line[1]};
    DrawMemImgTriangle3D(&expect_, nullptr, nullptr, l1, 0, nullptr, 0, 1, 1, 0);
    DrawMemImgTriangle3D(&expect_, nullptr, nullptr, l2, 0, nullptr, 0, 1, 1, 0);
    ExpectSame();
    const MEMIMG& back = gMainSurfaces.BackMemImg;
    auto at = [&](int x, int y) { return reinterpret_cast<const uint16_t*>(back.Pixels + size_t(y) * back.Pitch)[x]; };
    // Thickness 4 around y 300 gives edges at 298 and 302. Row centres 298.5 to 301.5 lie inside
    // them, so rows 298 to 301 are lit and rows 296, 297 and 302 to 304 stay 0.
    for (int y = 296; y < 305; ++y) EXPECT_EQ(at(205, y) != 0, y >= 298 && y < 302) << "row " << y;
}

TEST_F(Scenes, PresentedWindowShowsTheBackBuffer)
{
    // The full-screen fill covers every pixel, so no clear is needed before the comparison.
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
            // 5:6:5 widened by repeating the top bits.
            uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            // For example, full red 31 becomes 31 << 3 | 31 >> 2 = 248 | 7 = 255, and green 63
            // becomes 252 | 3 = 255. Zero stays zero.
            r = r << 3 | r >> 2, g = g << 2 | g >> 4, b = b << 3 | b >> 2;
            // Each window row is w pixels long, so w is the stride here, not 480.
            diffs += win[size_t(y) * w + x] != (r << 16 | g << 8 | b);
        }
    EXPECT_EQ(diffs, 0);
}

TEST_F(Scenes, StretchedDrawOnTheFrontBufferShowsExactlyItsDirtyRectangle)
{
    // FrontMemImg is read below, so this target is the front buffer.
    ASSERT_EQ(ApiSetDrawTarget(-4), 0);
    ApiClearDrawTarget();
    // Paint the window white behind the library's back, then draw: only the dirty rectangle is shown.
    plat::WindowFramebuffer fb{};
    ASSERT_TRUE(plat::LockWindowFramebuffer(gLibraryState.Window, &fb));
    for (int y = 0; y < fb.height; ++y)
        for (int x = 0; x < fb.width; ++x)
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(fb.pixels) + size_t(y) * fb.pitch)[x] = 0xffffff;
    plat::UnlockWindowFramebuffer(gLibraryState.Window, nullptr, 0);
    // The first x is larger than the second. The shown area is still x 0..99 and y 0..49, that is
    // 100 x 50.
    ASSERT_EQ(DrawGraphStretched(100, 0, 0, 50, graph_, 0), 0);
    int w = 0, h = 0;
    std::vector<uint32_t> win = WindowPixels(&w, &h);
    // The minimum starts high and the maxima start at -1, so the first non-white pixel sets all
    // three.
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
    // expect_ started at 0 and the front buffer was cleared, so each of the 50 rows must match
    // over its first 100 pixels.
    for (int y = 0; y < 50; ++y)
        EXPECT_EQ(std::memcmp(gMainSurfaces.FrontMemImg.Pixels + size_t(y) * gMainSurfaces.FrontMemImg.Pitch,
                              expect_.Pixels + size_t(y) * expect_.Pitch, 100 * 2),
                  0)
            << "row " << y;
}

}  // namespace
