// Draws at coordinates near the ends of int, as a careless program passes them: no sum or
// difference of coordinates leaves int, a draw wholly outside the target changes nothing, and a
// line across the whole range touches only the pixels along its path. Each case runs on every
// road: the software renderer, the DirectDraw road's 2D bridge and the 3D device.
#include <climits>
#include <cstdlib>
#include <functional>

#include "graphics_fixture.h"

namespace {

// Sets low bits in every channel, so no pixel of the graph has a zero channel.
uint32_t Opaque(int x, int y) { return Gradient(x, y) | 0x080808u; }

// Parameterised by the draw road, and SetUp starts that road before each test.
class ExtremeCoordinates : public GraphicsFixture, public ::testing::WithParamInterface<DrawRoad> {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartRoad(GetParam());
    }
};

// Call receives the graph and the mask handle, and Result is the return value it must give.
struct Case {
    const char* Name;
    std::function<int(int graph, int mask)> Call;
    int Result;
    // Pixels allowed to change: none, or those within two of the diagonal x = y.
    bool Diagonal;
};

TEST_P(ExtremeCoordinates, DrawsNothingOutsideAndNeverOverflows)
{
    GraphImage img = MakeImage(30, 20, Opaque);
    const int g = MakeGraphFromGraphImage(&img, nullptr, 1, 0, 0);
    FreeGraphImage(&img);
    ASSERT_NE(g, -1);
    ASSERT_EQ(CreateMaskScreen(), 0);
    const std::vector<uint8_t> ones(16 * 16, 1);
    // A 16 x 16 mask with every byte set to 1, used by the mask case.
    const int mask = AddMaskHandle(16, 16, ones.data());
    ASSERT_NE(mask, -1);
    const uint32_t white = ApiMakeScreenColor(255, 255, 255);
    // Ten short of the ends of int. Naively adding the 30-wide graph to far, INT_MAX - 10 + 30,
    // would leave int.
    const int far = INT_MAX - 10, near = INT_MIN + 10;
    const Case cases[] = {
        {"at a point, far right", [&](int gr, int) { return ApiDrawGraphAtPoint(far, 5, gr, 1); }, 0, false},
        {"at a point, far down", [&](int gr, int) { return ApiDrawGraphAtPoint(5, far, gr, 1); }, 0, false},
        {"at a point, far corner", [&](int gr, int) { return ApiDrawGraphAtPoint(far, far, gr, 0); }, 0, false},
        {"mirrored, far right", [&](int gr, int) { return DrawGraphMirrored(far, 5, gr, 1); }, 0, false},
        {"mirrored, far down", [&](int gr, int) { return DrawGraphMirrored(5, far, gr, 1); }, 0, false},
        {"rotated, far corner", [&](int gr, int) { return ApiDrawGraphRotated(far, far, 1.0, 0.5, gr, 1, 0); }, 0,
         false},
        {"rotated, near corner", [&](int gr, int) { return ApiDrawGraphRotated(near, near, 1.0, 0.5, gr, 1, 0); }, 0,
         false},
        {"region, far right", [&](int gr, int) { return DrawGraphRegion(far, 0, 0, 0, 30, 20, gr, 1, 0); }, 0, false},
        {"region turned, far right", [&](int gr, int) { return DrawGraphRegion(far, 0, 0, 0, 30, 20, gr, 1, 1); }, 0,
         false},
        {"region, far down", [&](int gr, int) { return DrawGraphRegion(0, far, 0, 0, 30, 20, gr, 1, 0); }, 0, false},
        {"region stretched over the whole width, far down",
         [&](int gr, int) { return DrawGraphRegionStretched(near, far - 40, far, far, 0, 0, 30, 20, gr, 1); }, 0,
         false},
        {"region stretched from far outside its graph",
         [&](int gr, int) { return DrawGraphRegionStretched(far - 40, 0, far, 20, near, near, 30, 20, gr, 1); }, 0,
         false},
        {"mask, far corner", [&](int, int m) { return DrawMaskToScreen(far, far, m, 2); }, 0, false},
        {"thick line across everything", [&](int, int) { return DrawThickLine(near, near, far, far, white, 3); }, 0,
         true},
        {"capture of everything", [&](int gr, int) { return CaptureDrawScreenToGraph(near, near, far, far, gr, 0); },
         -1, false},
    };

    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiClearDrawTarget();
    // The cleared back screen, taken once as the reference every case is compared against.
    const std::vector<uint8_t> clear = BackScreenBytes();
    ASSERT_FALSE(clear.empty());
    int maskPitch = 0, maskW = 0, maskH = 0;
    const uint8_t* maskBytes = GetMaskBytes(&maskPitch, &maskW, &maskH);
    ASSERT_NE(maskBytes, nullptr);
    // The mask screen's bytes, copied so each case can show it left them as they were.
    const std::vector<uint8_t> maskBefore(maskBytes, maskBytes + size_t(maskPitch) * maskH);
    // Bytes per pixel, worked out from the snapshot size of a 480 x 480 screen. The next line
    // checks the division was exact.
    const size_t bpp = clear.size() / (480 * 480);
    ASSERT_EQ(clear.size(), 480 * 480 * bpp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ApiClearDrawTarget();
        EXPECT_EQ(c.Call(g, mask), c.Result);
        const std::vector<uint8_t> after = BackScreenBytes();
        ASSERT_EQ(after.size(), clear.size());
        int wrong = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            // Byte index to pixel: with 2 bytes per pixel, byte 962 is pixel 481, which is x = 1,
            // y = 1.
            const int x = int(i / bpp % 480), y = int(i / bpp / 480);
            // Reports only the first changed byte but keeps counting, so wrong holds the full
            // total.
            if (after[i] != clear[i] && !(c.Diagonal && std::abs(x - y) <= 2) && wrong++ == 0)
                ADD_FAILURE() << "pixel " << x << "," << y << " changed";
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(std::equal(maskBefore.begin(), maskBefore.end(), maskBytes)) << "the mask screen is untouched";
    }
    // The same graph lands where it should.
    EXPECT_EQ(ApiDrawGraphAtPoint(5, 5, g, 1), 0);
    // A normal draw must still change the screen, which shows the unchanged results above came
    // from clipping and not from a graph or target that draws nothing.
    EXPECT_NE(BackScreenBytes(), clear);
}

// Runs the test once per road, each named by DrawRoadName.
INSTANTIATE_TEST_SUITE_P(EveryRoad, ExtremeCoordinates,
                         ::testing::Values(DrawRoad::Software, DrawRoad::Bridge2D, DrawRoad::Device), DrawRoadName);

}  // namespace
