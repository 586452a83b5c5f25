// Graph creation, division and derivation with arguments a careless program passes: sizes the
// store cannot hold, cuts past INT_MAX, more pieces than the grid, calls after the library's end.
// Each case runs on both roads: the software renderer and the 3D device.
#include <climits>

#include "core/api_lock.h"
#include "graphics_fixture.h"

namespace {

class GraphLimits : public GraphicsFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartGame(GetParam());
    }
};

TEST_P(GraphLimits, SizesTheStoreCannotHoldAreRefused)
{
    struct Case {
        int W, H;
    };
    const Case cases[] = {{65537, 4}, {4, 65537}, {65536, 1}, {32768, 1}, {1, 32768},  {-1, -1},
                          {0, 0},     {0, 4},     {4, 0},     {-4, 4},    {INT_MAX, 1}};
    const int before = GetGraphCount();
    for (const Case& c : cases) {
        for (int notUse3D : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " notUse3D " << notUse3D);
            const int g = CreateEmptyGraph(c.W, c.H, notUse3D);
            EXPECT_EQ(g, -1);
            if (g != -1) {
                // A graph made anyway must at least hold a fill over the size it claims.
                if (ApiSetDrawTarget(g) == 0) ApiDrawRectangle(0, 0, c.W, c.H, ApiMakeScreenColor(255, 0, 0), 1);
                ApiSetDrawTarget(-2);
                DeleteGraphHandle(g, 0);
            }
            EXPECT_EQ(GetGraphCount(), before) << "no record is left behind";
        }
    }
}

TEST_P(GraphLimits, TheWidestGraphTakesAFillOverItsWholeRow)
{
    // The widest 2D graph the store holds: a fill over the whole row stays inside it.
    const int g = CreateEmptyGraph(32767, 2, 1);
    if (g == -1) {
        // The 3D road keeps such a graph in a display surface, which may refuse the width.
        EXPECT_TRUE(GetParam());
        return;
    }
    ASSERT_EQ(ApiSetDrawTarget(g), 0);
    EXPECT_EQ(ApiDrawRectangle(0, 0, 32767, 2, ApiMakeScreenColor(255, 255, 255), 1), 0);
    const GraphRecord* r = GetGraphRecord(g);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Width, 32767);
    const Surface2D* part = GetSurface2D(r->PartHandles[0]);
    ASSERT_NE(part, nullptr);
    const SurfaceData* data = GetSurfaceData(part->SurfaceDataHandle);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Width, 32767) << "the store is as wide as the graph";
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    DeleteGraphHandle(g, 0);
}

TEST_P(GraphLimits, DerivedWidthPastIntMaxIsCutToTheParent)
{
    GraphImage img = MakeImage(64, 64, Gradient);
    const int parent = MakeGraphFromGraphImage(&img, nullptr, 1, 0, 0);
    FreeGraphImage(&img);
    ASSERT_NE(parent, -1);
    const int d = ApiDeriveSubGraph(1, 1, INT_MAX, INT_MAX, parent);
    ASSERT_NE(d, -1);
    int w = 0, h = 0;
    ASSERT_EQ(GetGraphWidthHeight(d, &w, &h), 0);
    EXPECT_EQ(w, 63);
    EXPECT_EQ(h, 63);
    const int e = ApiDeriveSubGraph(63, 0, INT_MAX - 62, 1, parent);
    ASSERT_NE(e, -1);
    ASSERT_EQ(GetGraphWidthHeight(e, &w, &h), 0);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

TEST_P(GraphLimits, MorePiecesThanTheGridHoldsAreRefused)
{
    WriteBmp("grid.bmp", 32, 32, Gradient);
    GraphImage img = MakeImage(8, 8, Gradient);
    const int other = MakeGraphFromGraphImage(&img, nullptr, 1, 0, 0);
    FreeGraphImage(&img);
    ASSERT_NE(other, -1);
    const int before = GetGraphCount();
    int handles[8];
    for (int& h : handles) h = other;  // another graph's handle in every entry
    EXPECT_EQ(ApiLoadDividedImageToGraphs("grid.bmp", 8, 2, 2, 16, 16, handles, 0), -1);
    EXPECT_EQ(ApiLoadDividedImageToGraphs("grid.bmp", 3, INT_MAX, INT_MAX, 8, 8, handles, 0), 0)
        << "a grid whose size overflows int still holds three pieces";
    for (int i = 0; i < 3; ++i) DeleteGraphHandle(handles[i], 0);
    for (int& h : handles) h = other;
    EXPECT_EQ(ApiLoadDividedImageToGraphs("grid.bmp", 5, 2, 2, 16, 16, handles, 0), -1);
    for (int h : handles) EXPECT_EQ(h, other) << "the caller's array is untouched";
    EXPECT_EQ(GetGraphCount(), before);
    EXPECT_STREQ(GetGraphRecord(other)->SourceFileName, "") << "the other graph keeps its name";
    // Exactly the grid is fine.
    ASSERT_EQ(ApiLoadDividedImageToGraphs("grid.bmp", 4, 2, 2, 16, 16, handles, 0), 0);
    EXPECT_EQ(GetGraphCount(), before + 4);
}

TEST_P(GraphLimits, NothingIsMadeAfterTheLibraryEnded)
{
    WriteBmp("late.bmp", 16, 16, Gradient);
    GraphImage img = MakeImage(16, 16, Gradient);
    const int parent = MakeGraphFromGraphImage(&img, nullptr, 1, 0, 0);
    FreeGraphImage(&img);
    ASSERT_NE(parent, -1);
    ApiTerminateLibrary();
    started_ = false;
    EXPECT_EQ(GetGraphCount(), 0);
    EXPECT_EQ(ApiLoadImageToGraph("late.bmp", 0), -1);
    int handles[2] = {-7, -7};
    EXPECT_EQ(ApiLoadDividedImageToGraphs("late.bmp", 2, 2, 1, 8, 8, handles, 0), -1);
    EXPECT_EQ(handles[0], -7);
    EXPECT_EQ(handles[1], -7);
    EXPECT_EQ(ApiDeriveSubGraph(0, 0, 4, 4, parent), -1);
    EXPECT_EQ(CreateEmptyGraph(8, 8, 0), -1);
    EXPECT_EQ(GetGraphCount(), 0);
    FreeLibraryApiLock();  // the calls above made it again
}

INSTANTIATE_TEST_SUITE_P(SoftwareAnd3D, GraphLimits, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Device3D" : "Software";
});

}  // namespace
