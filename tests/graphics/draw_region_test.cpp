// The region, stretched-region and mirrored draws, pixel for pixel against the source pattern.
#include "graphics_fixture.h"

namespace {

// Fixture that adds two helpers: one reads back a pixel of the draw target, the other gives the
// colour the source pattern should have there in the same screen format.
class DrawRegion : public GraphicsFixture {
protected:
    // Reads the pixel as 16 bits, stepping Pitch bytes per row, so it fits only a 16-bit target
    // such as the game's screen.
    uint32_t At(int x, int y)
    {
        const MEMIMG* t = gMainSurfaces.TargetMemImg;
        return reinterpret_cast<const uint16_t*>(t->Pixels + size_t(y) * t->Pitch)[x];
    }
    // Splits Gradient's 0xRRGGBB into channels and converts them to a screen colour, so the result
    // compares directly with At.
    static uint32_t Src(int x, int y)
    {
        uint32_t c = Gradient(x, y);
        return MakeScreenColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff);
    }
};

}  // namespace

TEST_F(DrawRegion, EachDrawMapsItsSourcePixels)
{
    StartGame();
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    GraphImage img = MakeImage(32, 24, Gradient);
    int g = MakeGraphFromGraphImage(&img, nullptr, 0, 0, 0);
    ASSERT_NE(g, -1);
    // Each case describes where its draw lands and, for each destination offset, which source
    // pixel must appear there. For "stretched twice", 10 x 7 source pixels become 20 x 14, so
    // offset i = 3 reads source x 5 + 3/2 = 6.
    struct Case {
        const char* Name;
        int (*Draw)(int graph);
        int X, Y, W, H;                  // the destination rectangle
        int (*Sx)(int i), (*Sy)(int j);  // the source pixel of destination offset (i, j)
    } cases[] = {
        {"region", [](int gr) { return DrawGraphRegion(100, 50, 5, 3, 10, 7, gr, 0, 0); }, 100, 50, 10, 7,
         [](int i) { return 5 + i; }, [](int j) { return 3 + j; }},
        {"mirrored", [](int gr) { return DrawGraphMirrored(200, 60, gr, 0); }, 200, 60, 32, 24,
         [](int i) { return 31 - i; }, [](int j) { return j; }},
        {"stretched twice", [](int gr) { return DrawGraphRegionStretched(300, 100, 320, 114, 5, 3, 10, 7, gr, 0); },
         300, 100, 20, 14, [](int i) { return 5 + i / 2; }, [](int j) { return 3 + j / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared before each case so that pixels left by an earlier case cannot pass or fail this
        // one.
        ASSERT_EQ(ApiClearDrawTarget(), 0);
        ASSERT_EQ(c.Draw(g), 0);
        for (int j = 0; j < c.H; ++j)
            for (int i = 0; i < c.W; ++i) ASSERT_EQ(At(c.X + i, c.Y + j), Src(c.Sx(i), c.Sy(j))) << i << "," << j;
        // (0,0) lies outside every case's rectangle, since all of them start at x of 100 or more.
        uint32_t background = At(0, 0);
        EXPECT_EQ(At(c.X - 1, c.Y), background);  // nothing outside the rectangle
        EXPECT_EQ(At(c.X + c.W, c.Y + c.H - 1), background);
        EXPECT_EQ(At(c.X, c.Y + c.H), background);
    }
    FreeGraphImage(&img);
}
