// Graph handles, creation, loading, division, derivation and the draw state, on the game's screen.
#include <cstdio>

#include "graphics_fixture.h"

namespace {

// Fixture that starts the game before each test. RestartManager ends and restarts the graph
// manager, so slots, check values and the high water start from nothing.
class Graphs : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartGame();
    }
    void RestartManager()
    {
        EndGraphManager();
        StartGraphManager();
    }
};

// The handles show the layout. Slot 0 with check value 0 is 0x08000000, and the same slot with
// check value 1 is 0x08010000, so the slot sits in the low bits and the check value from bit 16.
// Bits 0x78000000 hold the kind.
TEST_F(Graphs, HandlesFollowTheSlotAndCheckValueRules)
{
    RestartManager();
    int first = CreateEmptyGraph(8, 8, 1);
    EXPECT_EQ(first, 0x08000000);
    EXPECT_EQ(GetGraphHighWater(), 1);
    // Deleting the only graph lowers the high water to 0: slot 0 comes back with a new check value.
    ASSERT_EQ(DeleteGraphHandle(first, 0), 0);
    int second = CreateEmptyGraph(8, 8, 1);
    EXPECT_EQ(second, 0x08010000);
    EXPECT_EQ(DeleteGraphHandle(first, 0), -1) << "the old handle of slot 0 is rejected";
    // Bit 15, another kind or a stale check value: rejected.
    EXPECT_EQ(GetGraphRecord(second | 0x8000), nullptr);
    EXPECT_EQ(GetGraphRecord((second & ~0x78000000) | 0x10000000), nullptr);
    ASSERT_EQ(DeleteGraphHandle(second, 0), 0);
    // Graphs 3 to 2048 reuse slot 0 with check values 2 to 2047, so the next one wraps the check
    // value back to 0.
    for (int i = 2; i < 2048; ++i) DeleteGraphHandle(CreateEmptyGraph(1, 1, 1), 0);
    EXPECT_EQ(CreateEmptyGraph(1, 1, 1), 0x08000000) << "the 2049th graph has check value 0 again";
}

TEST_F(Graphs, HighWaterDropsToTheNextOccupiedSlot)
{
    RestartManager();
    int a = CreateEmptyGraph(4, 4, 1), b = CreateEmptyGraph(4, 4, 1), c = CreateEmptyGraph(4, 4, 1);
    ASSERT_EQ(GetGraphHighWater(), 3);
    DeleteGraphHandle(b, 0);
    DeleteGraphHandle(c, 0);
    // Only slot 0 stays occupied after b and c go, so the high water is 1 and the next graph takes
    // slot 1.
    EXPECT_EQ(GetGraphHighWater(), 1);
    int d = CreateEmptyGraph(4, 4, 1);
    EXPECT_EQ(d & 0xffff, 1);
    DeleteGraphHandle(a, 0);
    DeleteGraphHandle(d, 0);
    EXPECT_EQ(GetGraphHighWater(), 0);
}

TEST_F(Graphs, DerivedGraphIsCutToItsParentAndSharesTheStore)
{
    GraphImage img = MakeImage(64, 64, Gradient);
    int parent = MakeGraphFromGraphImage(&img, nullptr, 1, 0, 0);
    FreeGraphImage(&img);
    ASSERT_NE(parent, -1);
    // The requested 1000 x 1000 is cut to what remains of the 64 x 64 parent from offset 10: 64 -
    // 10 = 54.
    int child = ApiDeriveSubGraph(10, 10, 1000, 1000, parent);
    ASSERT_NE(child, -1);
    int w, h;
    GetGraphWidthHeight(child, &w, &h);
    EXPECT_EQ(w, 54);
    EXPECT_EQ(h, 54);
    EXPECT_EQ(GetGraphRecord(child)->SourceOffsetX, 10);
    // An offset equal to the parent's width, or a negative one, leaves nothing to derive and is
    // refused.
    EXPECT_EQ(ApiDeriveSubGraph(64, 0, 10, 10, parent), -1);
    EXPECT_EQ(ApiDeriveSubGraph(-1, 0, 10, 10, parent), -1);
    Surface2D* part = GetSurface2D(GetGraphRecord(child)->PartHandles[0]);
    SurfaceData* store = GetSurfaceData(part->SurfaceDataHandle);
    // Parent and child count against one shared store, and the store is freed only when the last
    // of them is deleted.
    EXPECT_EQ(store->RefCount, 2);
    int storeHandle = part->SurfaceDataHandle;
    DeleteGraphHandle(parent, 0);
    EXPECT_NE(GetSurfaceData(storeHandle), nullptr) << "the derived graph keeps the pixels";
    DeleteGraphHandle(child, 0);
    EXPECT_EQ(GetSurfaceData(storeHandle), nullptr);
}

TEST_F(Graphs, DeletingTheDrawTargetMovesDrawingToTheBackScreen)
{
    int g = CreateEmptyGraph(300, 200, 1);
    ASSERT_EQ(ApiSetDrawTarget(g), 0);
    ASSERT_EQ(DeleteGraphHandle(g, 0), 0);
    EXPECT_EQ(GetDrawTarget(), -2);
    EXPECT_EQ(gDrawState.DrawTargetWidth, 480);
    // A graph made in the freed slot is not drawn to by accident either.
    int other = CreateEmptyGraph(300, 200, 1);
    // The new graph is filled with zeros first, so any white pixel later found in it would have
    // come from the rectangle below.
    FillGraphColor(other, 0, 0, 0, 0);
    EXPECT_EQ(ApiDrawRectangle(0, 0, 480, 480, ApiMakeScreenColor(255, 255, 255), 1), 0);
    const MEMIMG& back = gMainSurfaces.BackMemImg;
    // The last pixel, (479,479), lies outside the 300 x 200 graph, so white there shows the draw
    // went to the back screen.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(back.Pixels + 479 * back.Pitch)[479], 0xFFFF)
        << "the box lands on the back screen";
    Surface2D* part = GetSurface2D(GetGraphRecord(other)->PartHandles[0]);
    EXPECT_EQ(*reinterpret_cast<const uint16_t*>(GetSurfaceData(part->SurfaceDataHandle)->MemImg.Pixels), 0);
}

TEST_F(Graphs, DividedLoadCutsRowsFromTheTopAndCostsOneBase)
{
    WriteBmp("div.bmp", 64, 32, Gradient);
    int handles[5];
    // Five 16 x 16 pieces on a 4 x 2 grid of a 64 x 32 image, taken row by row from the top. The
    // fifth piece starts the second row.
    ASSERT_EQ(ApiLoadDividedImageToGraphs("div.bmp", 5, 4, 2, 16, 16, handles, 0), 0);
    int expect[5][2] = {{0, 0}, {16, 0}, {32, 0}, {48, 0}, {0, 16}};
    for (int i = 0; i < 5; ++i) {
        GraphRecord* r = GetGraphRecord(handles[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->SourceOffsetX, expect[i][0]) << i;
        EXPECT_EQ(r->SourceOffsetY, expect[i][1]) << i;
        EXPECT_STREQ(r->SourceFileName, "div.bmp");
    }
    EXPECT_EQ(GetGraphCount(), 5) << "the base graph is gone";
    // Mirrored with three across: the first piece of a row is cut at 2 x width.
    GraphImage img = MakeImage(48, 16, Gradient);
    int m[3];
    // With the mirror flag, the pieces of a row run from right to left: m[0] starts at 2 x 16 = 32
    // and m[2] at 0.
    ASSERT_EQ(CreateDivGraphFromGraphImage(&img, nullptr, 3, 3, 1, 16, 16, m, 0, 1, 0), 0);
    FreeGraphImage(&img);
    EXPECT_EQ(GetGraphRecord(m[0])->SourceOffsetX, 32);
    EXPECT_EQ(GetGraphRecord(m[2])->SourceOffsetX, 0);
}

TEST_F(Graphs, MissingAndUndecodableFilesFail)
{
    EXPECT_EQ(ApiLoadImageToGraph("nothing.bmp", 0), -1);
    EXPECT_TRUE(LogHasInOrder({"グラフィックファイル nothing.bmp がありません"}));
    FILE* f = fopen("text.bmp", "wb");
    fputs("not an image", f);
    fclose(f);
    EXPECT_EQ(ApiLoadImageToGraph("text.bmp", 0), -1);
    EXPECT_TRUE(LogHasInOrder({"右記のグラフィックファイルのロードに失敗しました：text.bmp \n"}));
}

TEST_F(Graphs, StoredFileNameIsBounded)
{
    // A 64-character name ending in ".bmp", one longer than the 63 characters plus terminator that
    // the record stores.
    std::string name(64, 'a');
    name.replace(60, 4, ".bmp");
    WriteBmp(name, 4, 4, Gradient);
    int g = ApiLoadImageToGraph(name.c_str(), 0);
    ASSERT_NE(g, -1);
    GraphRecord* r = GetGraphRecord(g);
    EXPECT_EQ(std::strlen(r->SourceFileName), 63u);
    EXPECT_EQ(r->SourceFileName[63], '\0');
    // Zero here shows the cut name did not spill into the field that follows it.
    EXPECT_EQ(r->SourceOffsetX, 0) << "the next fields are untouched";
}

TEST_F(Graphs, SizesThatDoNotFitSixteenBitsAreRefused)
{
    GraphImage img{};
    // 70000 does not fit in 16 bits, so no graph is made and the count stays at zero.
    img.Width = 70000;
    img.Height = 2;
    img.Format = *GetMemImgPixelFormatInfo(1, 0, 0);
    EXPECT_EQ(CreateGraphForGraphImage(&img, nullptr, 0), -1);
    EXPECT_EQ(GetGraphCount(), 0);
}

TEST_F(Graphs, AGraphWhosePixelsNeverArriveIsNotMade)
{
    GraphImage img = MakeImage(8, 8, Gradient);
    uint8_t* pixels = img.Pixels;
    img.Pixels = nullptr;  // the decoder produced no pixels
    int before = GetGraphCount();
    EXPECT_EQ(MakeGraphFromGraphImage(&img, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(GetGraphCount(), before) << "no empty graph is left behind";
    // The real buffer is put back before freeing, so FreeGraphImage releases what MakeImage
    // allocated.
    img.Pixels = pixels;
    FreeGraphImage(&img);
}

TEST_F(Graphs, DrawStateFigures)
{
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    // Corners given in swapped order come out ordered: left 10, top 5, right 100, bottom 50.
    SetDrawClipRect(100, 50, 10, 5);
    EXPECT_EQ(gDrawState.DrawArea.left, 10);
    EXPECT_EQ(gDrawState.DrawArea.top, 5);
    EXPECT_EQ(gDrawState.DrawArea.right, 100);
    EXPECT_EQ(gDrawState.DrawArea.bottom, 50);
    // r is inverted (left 50 > right 10). The expected result collapses it to an empty rectangle
    // at 50.
    RectInt r{50, 50, 10, 10}, c{0, 0, 100, 100};
    ApiClipRect(&r, &c);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.bottom, 50);
    // Each channel is clamped to 0..255: 300 becomes 0xff, -5 becomes 0 and 128 becomes 0x80.
    SetDrawBrightnessRGB(300, -5, 128);
    EXPECT_EQ(gDrawState.DrawBrightness, 0xff0080u);
    ApiSetBlendMode(1, 300);
    EXPECT_EQ(gDrawState.DrawBlendParam, 255);
    // Restores the default blend so the clamped setting does not carry into later draws.
    ApiSetBlendMode(0, 0);
}

TEST_F(Graphs, DrawTargetSetsClipAndDefaultCamera)
{
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    // d is 240 times the factor, about 458.4, so the expected z translation is d - 43, about
    // 415.4. The x and y translations are -240, half the screen.
    float d = float(480 / 2) * 1.9098592639560683f;
    EXPECT_FLOAT_EQ(gDrawState.ViewMatrix[12], -240.0f);
    EXPECT_FLOAT_EQ(gDrawState.ViewMatrix[13], -240.0f);
    EXPECT_FLOAT_EQ(gDrawState.ViewMatrix[14], -(43.0f - d));
    SetDrawClipRect(10, 10, 20, 20);
    int same = CreateEmptyGraph(480, 480, 1), small = CreateEmptyGraph(32, 16, 1);
    ASSERT_EQ(ApiSetDrawTarget(same), 0);
    EXPECT_EQ(gDrawState.DrawArea.right, 20) << "a target of the same size keeps the clip";
    ASSERT_EQ(ApiSetDrawTarget(small), 0);
    EXPECT_EQ(gDrawState.DrawArea.right, 32);
    EXPECT_EQ(gDrawState.DrawArea.bottom, 16);
    // Slot 0x7fff holds no graph, so the handle is refused and the previous target stays.
    EXPECT_EQ(ApiSetDrawTarget(0x08007fff), -1);
    EXPECT_EQ(GetDrawTarget(), small);
}

TEST_F(Graphs, RotatedDirtyRectangleAndWildCoordinates)
{
    // The expected box is 50 x 40 around (100,100), 5 wider on each side than the 40 x 30 graph.
    RectInt r = RotatedDirtyRect(100.7f, 100.2f, 1.0, 0.0, 40, 30);
    EXPECT_EQ(r.left, 75);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(r.right, 125);
    EXPECT_EQ(r.bottom, 120);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    // Rectangles and a graph far outside the screen, and a rotation at scale 1e6, must still
    // return success, both filled and as outlines.
    EXPECT_EQ(ApiDrawRectangle(-1000000000, -1000000000, 1000000000, 1000000000, 0xffff, 1), 0);
    EXPECT_EQ(ApiDrawRectangle(-1000000000, -1000000000, 1000000000, 1000000000, 0xffff, 0), 0);
    int g = CreateEmptyGraph(8, 8, 1);
    EXPECT_EQ(ApiDrawGraphAtPoint(2000000000, -2000000000, g, 1), 0);
    EXPECT_EQ(ApiDrawGraphRotated(100, 100, 1e6, 1.0, g, 1, 0), 0);
}

TEST_F(Graphs, StripAndFanTriangles)
{
    int idx[9];
    // Five vertices make three triangles. Kind 5 is a strip, where each triangle reuses the
    // previous two vertices in alternating order. Kind 6 is a fan around vertex 0. Kind 4 is
    // refused.
    ASSERT_EQ(BuildPrimitiveTriangles(5, 5, idx, 3), 3);
    int strip[9] = {0, 1, 2, 3, 2, 1, 4, 2, 3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(idx[i], strip[i]) << i;
    ASSERT_EQ(BuildPrimitiveTriangles(5, 6, idx, 3), 3);
    int fan[9] = {0, 1, 2, 3, 0, 2, 4, 0, 3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(idx[i], fan[i]) << i;
    EXPECT_EQ(BuildPrimitiveTriangles(5, 4, idx, 3), -1);
}

TEST_F(Graphs, RefusedOrUnchangedScreenModeKeepsTheGraphs)
{
    int g = CreateEmptyGraph(8, 8, 1);
    // A zero width and a depth of 24 bits are refused, and asking for the current mode succeeds.
    // Neither path removes existing graphs.
    EXPECT_EQ(ApiSetScreenMode(0, 480, 16, 60), -1);
    EXPECT_EQ(ApiSetScreenMode(480, 480, 24, 60), -1);
    EXPECT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
    EXPECT_NE(GetGraphRecord(g), nullptr);
}

TEST_F(Graphs, NestedLockGetsItsOwnRectangle)
{
    int g = CreateEmptyGraph(32, 32, 1);
    int store = GetSurface2D(GetGraphRecord(g)->PartHandles[0])->SurfaceDataHandle;
    int pitch1, pitch2;
    uint8_t *p1, *p2;
    // The first lock takes the whole store. The second, nested lock returns -2 and points at the
    // rectangle's corner: row 2, column 4.
    ASSERT_EQ(LockSurfaceData(store, &pitch1, &p1, 0, nullptr, nullptr), 0);
    RectInt r{4, 2, 8, 6};
    ASSERT_EQ(LockSurfaceData(store, &pitch2, &p2, 0, &r, nullptr), -2);
    int bytes = GetSurfaceData(store)->MemImg.FormatInfo->PixelByte;
    EXPECT_EQ(p2, p1 + 2 * pitch1 + 4 * bytes);
    EXPECT_EQ(UnlockSurfaceData(store, &r), 0);
    EXPECT_EQ(UnlockSurfaceData(store, nullptr), 0);
    // Two locks need exactly two unlocks, and a third unlock is refused.
    EXPECT_EQ(UnlockSurfaceData(store, nullptr), -1) << "unbalanced";
}

}  // namespace
