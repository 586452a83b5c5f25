// One-pixel lines: a horizontal or vertical line of thickness 1 covers one pixel row or column, the
// same on the software road, the DirectDraw road's 2D bridge and the 3D device; a line whose draw
// fails says so.
#include <set>
#include <utility>

#include "graphics_fixture.h"

namespace {

class ThinLines : public GraphicsFixture, public ::testing::WithParamInterface<DrawRoad> {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartRoad(GetParam());
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    }
};

TEST_P(ThinLines, CoverOneRowOrColumn)
{
    struct Case {
        const char* Name;
        int X1, Y1, X2, Y2;
        bool Row;  // one row (y = Y1, x from the smaller x up to the larger) or one column
    } cases[] = {
        {"horizontal", 10, 100, 300, 100, true},
        {"horizontal, drawn leftwards", 300, 120, 10, 120, true},
        {"vertical, from above the screen", 100, -50, 100, 300, false},
        {"vertical, drawn upwards", 130, 300, 130, 20, false},
    };
    const uint32_t white = ApiMakeScreenColor(255, 255, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ApiClearDrawTarget();
        const std::vector<uint8_t> clear = BackScreenBytes();
        ASSERT_EQ(clear.size() % (480 * 480), 0u);
        EXPECT_EQ(DrawThickLine(c.X1, c.Y1, c.X2, c.Y2, white, 1), 0);
        const std::vector<uint8_t> after = BackScreenBytes();
        ASSERT_EQ(after.size(), clear.size());
        const size_t bpp = clear.size() / (480 * 480);
        std::set<std::pair<int, int>> changed, expected;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != clear[i]) changed.insert({int(i / bpp % 480), int(i / bpp / 480)});
        const int from = c.Row ? std::min(c.X1, c.X2) : std::max(0, std::min(c.Y1, c.Y2));
        const int to = c.Row ? std::max(c.X1, c.X2) : std::max(c.Y1, c.Y2);
        for (int v = from; v < to; ++v) expected.insert(c.Row ? std::make_pair(v, c.Y1) : std::make_pair(c.X1, v));
        EXPECT_EQ(changed, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, ThinLines,
                         ::testing::Values(DrawRoad::Software, DrawRoad::Bridge2D, DrawRoad::Device), DrawRoadName);

// A line the 2D back end cannot draw (the bridge's target surface is lost) fails.
TEST_F(GraphicsFixture, ThickLineThatCannotBeDrawnFails)
{
    StartRoad(DrawRoad::Bridge2D);
    plat::SimulateSurfaceLoss();
    EXPECT_EQ(DrawThickLine(10, 10, 200, 150, ApiMakeScreenColor(255, 255, 255), 3), -1);
}

}  // namespace
