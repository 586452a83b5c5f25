// Graph creation, division and derivation with arguments a careless program passes: sizes the
// store cannot hold, cuts past INT_MAX, more pieces than the grid, calls after the library's end.
// Each case runs on both roads: the software renderer and the 3D device.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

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

// The raw pixels of one row of a 2D graph's store, each widened to 32 bits.
std::vector<uint32_t> StoreRow(int graph, int y)
{
    std::vector<uint32_t> row;
    const GraphRecord* r = GetGraphRecord(graph);
    const Surface2D* part = r ? GetSurface2D(r->PartHandles[0]) : nullptr;
    SurfaceData* data = part ? GetSurfaceData(part->SurfaceDataHandle) : nullptr;
    if (data == nullptr) return row;
    const uint8_t* pixels = nullptr;
    int pitch = 0, bytes = 0;
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    if (data->MemImgFlag) {
        pixels = data->MemImg.Pixels;
        pitch = data->MemImg.Pitch;
        bytes = data->MemImg.FormatInfo->PixelByte;
    } else {
        if (data->Surface == nullptr ||
            data->Surface->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK)
            return row;
        pixels = static_cast<const uint8_t*>(desc.lpSurface);
        pitch = desc.lPitch;
        bytes = int(desc.ddpfPixelFormat.dwRGBBitCount / 8);
    }
    for (int x = 0; x < data->Width; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, pixels + size_t(y) * size_t(pitch) + size_t(x) * size_t(bytes), size_t(bytes));
        row.push_back(v);
    }
    if (!data->MemImgFlag) data->Surface->Unlock(nullptr);
    return row;
}

TEST_P(GraphLimits, TheWidestGraphTakesAFillOverItsWholeRow)
{
    // The widest 2D graph each road makes: the software road's memory store holds the widest
    // graph side, the 3D road keeps a 2D graph in a display surface of at most its widest side.
    const int widest = GetParam() ? int(plat::kMaxSurfaceSide) : kMaxGraphSide;
    EXPECT_EQ(CreateEmptyGraph(widest + 1, 2, 1), -1);
    const int g = CreateEmptyGraph(widest, 2, 1);
    ASSERT_NE(g, -1);
    ASSERT_EQ(GetGraphRecord(g)->Width, widest);
    ASSERT_EQ(ApiSetDrawTarget(g), 0);
    ASSERT_EQ(ApiDrawRectangle(0, 0, widest, 2, ApiMakeScreenColor(0, 0, 0), 1), 0);
    // A fill over the first row, from before its start to past its end, covers all of it and
    // nothing of the second.
    ASSERT_EQ(ApiDrawRectangle(-5, 0, widest + 5, 1, ApiMakeScreenColor(255, 255, 255), 1), 0);
    const std::vector<uint32_t> first = StoreRow(g, 0), second = StoreRow(g, 1);
    ASSERT_EQ(first.size(), size_t(widest)) << "the store is as wide as the graph";
    ASSERT_EQ(second.size(), size_t(widest));
    EXPECT_NE(first[0], second[0]);
    const auto filled = std::count(first.begin(), first.end(), first[0]);
    EXPECT_EQ(filled, widest) << "first pixel off the fill at "
                              << std::find_if(first.begin(), first.end(), [&](uint32_t v) { return v != first[0]; }) -
                                     first.begin();
    EXPECT_EQ(std::count(second.begin(), second.end(), second[0]), widest);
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

TEST_P(GraphLimits, AFailedDivisionLeavesTheArrayAsItWas)
{
    WriteBmp("grid.bmp", 64, 48, Gradient);
    GraphImage img = MakeImage(8, 8, Gradient);
    const int other = MakeGraphFromGraphImage(&img, nullptr, 1, 0, 0);
    FreeGraphImage(&img);
    ASSERT_NE(other, -1);
    const int before = GetGraphCount();
    struct Case {
        int Count, Across, Down, W, H;
    };
    const Case cases[] = {// More pieces than the grid holds.
                          {8, 2, 2, 16, 16},
                          {5, 2, 2, 16, 16},
                          // The grid holds them, but a piece after the first starts outside the image.
                          {4, 2, 2, 100, 100},
                          {6, 3, 2, 64, 48},
                          {2, 1, 2, 64, 1 << 30}};
    int handles[8];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Count << " pieces " << c.Across << "x" << c.Down << " of " << c.W << "x"
                                        << c.H);
        for (int& h : handles) h = other;  // another graph's handle in every entry
        EXPECT_EQ(ApiLoadDividedImageToGraphs("grid.bmp", c.Count, c.Across, c.Down, c.W, c.H, handles, 0), -1);
        for (int h : handles) EXPECT_EQ(h, other) << "the caller's array is untouched";
        EXPECT_EQ(GetGraphCount(), before) << "every piece made is deleted again";
    }
    EXPECT_STREQ(GetGraphRecord(other)->SourceFileName, "") << "the other graph keeps its name";
    EXPECT_EQ(ApiLoadDividedImageToGraphs("grid.bmp", 3, INT_MAX, INT_MAX, 8, 8, handles, 0), 0)
        << "a grid whose size overflows int still holds three pieces";
    for (int i = 0; i < 3; ++i) DeleteGraphHandle(handles[i], 0);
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
