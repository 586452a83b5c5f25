// The DirectDraw output paths of the 2D back end (the software draw bridge): DirectDraw output with
// new graphs and shapes kept off the 3D device, and the restore of graphs after a loss of the display.
#include "d3d/d3d.h"
#include "graphics_fixture.h"
#include "platform/kernel/sysinfo.h"
#include "softrender/triangle3d.h"

namespace {

// Fixture for the DirectDraw output tests: StartBridge must run before Prepare and BackDiffs,
// because BackDiffs locks the back surface of the started library and compares it with the
// fixture's expected image expect_.
class DirectDrawOutput : public SceneFixture {
protected:
    // DirectDraw output, but graphs, boxes and lines drawn by the 2D back end.
    void StartBridge(int bits, bool is555 = false)
    {
        // A true first argument asks for DirectDraw output; the first test checks this through
        // IsDirectDrawOutput, and StartGame(false) gives software render mode instead.
        StartGame(true, bits, is555);
        // Called after start, so graphs created from here on skip the 3D device and their drawing
        // goes through the 2D back end.
        SetNewGraphUse3D(0);
    }
    void Prepare() { MakeScene(SceneChecker); }
    int BackDiffs()
    {
        plat::DirectDrawSurface* back = GetBackSurface();
        plat::DDSURFACEDESC2 desc{};
        // A failed lock returns -1 rather than 0, so a surface that cannot be read never passes as
        // having no differences.
        if (back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return -1;
        // The surface's own pitch is passed, since a row may hold more bytes than its width in
        // 16-bit pixels.
        int d = CountDiffs16(static_cast<uint8_t*>(desc.lpSurface), desc.lPitch, expect_);
        // Unlocked before returning, because later draws and flips in the test need the surface
        // free.
        back->Unlock(nullptr);
        return d;
    }
};

TEST_F(DirectDrawOutput, OfferedDeviceGivesWindowDirectDrawOutput)
{
    StartBridge(16);
    EXPECT_EQ(IsDirectDrawOutput(), 1);
    EXPECT_EQ(IsSoftwareRenderMode(), 0);
    // Code 0 is the 5:6:5 layout; the 5:5:5 tests below expect 1.
    EXPECT_EQ(gScreenState.ScreenPixelFormatCode, 0);
    ASSERT_NE(GetPrimarySurface(), nullptr);
    ASSERT_NE(GetBackSurface(), nullptr);
    ASSERT_NE(gMainSurfaces.ZSurface, nullptr);
    int g = CreateEmptyGraph(16, 16, 1);
    // From graph handle to pixel storage: the record's first part handle gives the Surface2D,
    // whose SurfaceDataHandle gives the SurfaceData.
    SurfaceData* d = GetSurfaceData(GetSurface2D(GetGraphRecord(g)->PartHandles[0])->SurfaceDataHandle);
    EXPECT_EQ(d->MemImgFlag, 0);
    EXPECT_EQ(d->Format.SystemMemFlag, 0) << "a video-memory off-screen surface";
}

TEST_F(DirectDrawOutput, SceneMatchesTheSoftwareRoadOnA565Display)
{
    StartBridge(16);
    Prepare();
    DrawSceneBothWays(graph_, &expect_, &src_);
    // Zero differences means the bridge drew the scene exactly as expect_ holds it.
    EXPECT_EQ(BackDiffs(), 0);
    ApiFlipScreen();
    int w = 0, h = 0;
    std::vector<uint32_t> win = WindowPixels(&w, &h);
    ASSERT_EQ(w, 480);
    uint16_t v = reinterpret_cast<const uint16_t*>(expect_.Pixels + 40 * expect_.Pitch)[30];
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    // Each 5:6:5 field is widened to 8 bits by repeating its top bits. For example, red 31 gives
    // 248 | 7 = 255, red 16 gives 128 | 4 = 132, and green 63 gives 252 | 3 = 255. The width check
    // above makes 40 * 480 + 30 row 40, column 30.
    EXPECT_EQ(win[40 * 480 + 30], (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2));
}

TEST_F(DirectDrawOutput, FreeCornersAndTriangleListsThroughTheBridge)
{
    StartBridge(16);
    Prepare();
    ApiClearDrawTarget();
    // Both the back surface and the expectation start black, so only the shapes drawn below can
    // differ.
    FillMemImgRect(&expect_, nullptr, 0);
    ApiSetBlendMode(2, 255);
    DrawGraphFourCorners(100, 100, 180, 120, 170, 190, 90, 160, graph_, 1);
    ApiSetBlendMode(0, 0);
    const DrawVertex fan[4] = {{300, 300, 0, 0, 255, 255, 255, 255},
                               {400, 310, 0, 0, 255, 255, 255, 255},
                               {380, 420, 0, 0, 255, 255, 255, 255},
                               {290, 400, 0, 0, 255, 255, 255, 255}};
    // The four white vertices are expected to fill the triangles (0, 1, 2) and (3, 0, 2), which
    // the expectation draws below.
    EXPECT_EQ(DrawPrimitiveList(fan, 4, 6, -5, 0), 0);

    // The globals are set directly around the expected quad so that it blends like the bridge's
    // draw, then reset so the triangles draw unblended.
    DrawBlendMode = 2, DrawBlendParam = 255;
    // The same four corners with the last two swapped: DrawGraphFourCorners takes them round the
    // quad, DrawMemImgQuad takes them as two rows.
    const int corners[8] = {100, 100, 180, 120, 90, 160, 170, 190};
    DrawMemImgQuad(&expect_, &src_, corners, 1, nullptr);
    DrawBlendMode = 0, DrawBlendParam = 0;
    // Turns a screen vertex into a software vertex at the same x and y, with the fixed values 0
    // and 1 and opaque white.
    auto v3 = [](const DrawVertex& v) { return MemImgVertex3D{v.X, v.Y, 0.0f, 1.0f, 0xFFFFFFFF, 0, 0}; };
    const MemImgVertex3D t1[3] = {v3(fan[0]), v3(fan[1]), v3(fan[2])}, t2[3] = {v3(fan[3]), v3(fan[0]), v3(fan[2])};
    DrawMemImgTriangle3D(&expect_, nullptr, nullptr, t1, 0, nullptr, 1, 1, 0, 1);
    DrawMemImgTriangle3D(&expect_, nullptr, nullptr, t2, 0, nullptr, 1, 1, 0, 1);
    EXPECT_EQ(BackDiffs(), 0);
}

TEST_F(DirectDrawOutput, SameSceneOnTheGdiRoadOfA565Desktop)
{
    // Without the device the library runs in software render mode, so its back memory image is
    // compared directly and no surface lock is needed.
    StartGame(false, 16);
    EXPECT_EQ(IsSoftwareRenderMode(), 1);
    Prepare();
    DrawSceneBothWays(graph_, &expect_, &src_);
    EXPECT_EQ(CountDiffs16(gMainSurfaces.BackMemImg.Pixels, gMainSurfaces.BackMemImg.Pitch, expect_), 0);
}

TEST_F(DirectDrawOutput, SceneOnA555DisplayConvertsThroughTheWorkSurfaces)
{
    StartBridge(16, true);
    EXPECT_EQ(gScreenState.ScreenPixelFormatCode, 1);
    Prepare();
    ApiClearDrawTarget();
    ApiSetBlendMode(1, 128);
    ApiDrawRectangle(0, 0, 100, 100, ApiMakeScreenColor(255, 255, 255), 1);
    ApiSetBlendMode(0, 0);
    plat::DirectDrawSurface* back = GetBackSurface();
    plat::DDSURFACEDESC2 desc{};
    ASSERT_EQ(back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
    // Pixel (0, 0) lies inside the rectangle. A 5:6:5 half white would read 30 or 31 in bits 10 to
    // 14, not 15.
    uint16_t px = *static_cast<uint16_t*>(desc.lpSurface);
    back->Unlock(nullptr);
    // Half of white over black, in 5:5:5.
    EXPECT_EQ((px >> 10) & 31, 15);
    // The top bit lies outside the three 5:5:5 fields and must stay clear.
    EXPECT_EQ(px & 0x8000, 0);
}

TEST_F(DirectDrawOutput, RestoreAfterLossGivesTheFreshPixels)
{
    StartBridge(16);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    WriteBmp("pic.bmp", 24, 20, Gradient);
    int g = ApiLoadImageToGraph("pic.bmp", 0);
    ASSERT_NE(g, -1);
    SurfaceData* d = GetSurfaceData(GetSurface2D(GetGraphRecord(g)->PartHandles[0])->SurfaceDataHandle);
    // The loaded graph has a DirectDraw surface of its own, the one the simulated loss empties.
    ASSERT_NE(d->Surface, nullptr);
    auto read = [&] {
        std::vector<uint16_t> px(24 * 20);
        plat::DDSURFACEDESC2 desc{};
        EXPECT_EQ(d->Surface->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
        for (int y = 0; y < 20; ++y)
            std::memcpy(&px[y * 24], static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch, 48);
        d->Surface->Unlock(nullptr);
        return px;
    };
    std::vector<uint16_t> fresh = read();
    plat::SimulateSurfaceLoss();
    EXPECT_EQ(d->Surface->IsLost(), plat::D_DDERR_SURFACELOST);
    RestoreAllGraphSurfaces();
    std::vector<uint16_t> restored = read();
    // Restoring only brings the surface back; its pixels must come from the restore callback.
    EXPECT_EQ(restored[0], 0xCDCD) << "restored in place, pixels gone";
    FileOpenCounter opens("pic.bmp");
    ASSERT_TRUE(opens.Ready());
    // The opens one decode costs are measured first, so the check below means one decode whatever
    // the loader opens per decode.
    int perDecode = opens.OpensPerDecode();
    ASSERT_GT(perDecode, 0);
    RunGraphRestoreCallback();
    EXPECT_EQ(opens.Take(), perDecode) << "decoded once";
    // After the callback the surface holds exactly what it held before the loss, and the graph is
    // no longer marked lost.
    EXPECT_EQ(read(), fresh);
    EXPECT_EQ(GetGraphRecord(g)->LostFlag, 0);
}

TEST_F(DirectDrawOutput, TwelvePiecesOfOneImageCostOneDecode)
{
    StartGame(false);
    WriteBmp("sheet.bmp", 64, 48, Gradient);
    int handles[12];
    // A 64 by 48 sheet cut into twelve 16 by 16 pieces, four across and three down.
    ASSERT_EQ(ApiLoadDividedImageToGraphs("sheet.bmp", 12, 4, 3, 16, 16, handles, 0), 0);
    // A graph made from memory keeps its lost mark: it has no file to come from.
    GraphImage img = MakeImage(8, 8, Gradient);
    int fromMemory = MakeGraphFromGraphImage(&img, nullptr, 0, 0, 0);
    FreeGraphImage(&img);
    // Every piece is blackened, so correct pixels afterwards can only come from the restore.
    for (int i = 0; i < 12; ++i) FillGraphColor(handles[i], 0, 0, 0, 0);
    FileOpenCounter opens("sheet.bmp");
    ASSERT_TRUE(opens.Ready());
    int perDecode = opens.OpensPerDecode();
    ASSERT_GT(perDecode, 0);
    RunGraphRestoreCallback();
    EXPECT_EQ(opens.Take(), perDecode) << "one decode for all twelve pieces";
    EXPECT_EQ(GetGraphRecord(fromMemory)->LostFlag, 1);
    // Piece 6 sits at (32, 16) of the sheet.
    SurfaceData* d = GetSurfaceData(GetSurface2D(GetGraphRecord(handles[6])->PartHandles[0])->SurfaceDataHandle);
    Surface2D* part = GetSurface2D(GetGraphRecord(handles[6])->PartHandles[0]);
    // Reads the shared memory image at the part's offset. Index 6 is column 6 % 4 = 2 and row 6 /
    // 4 = 1, which gives (32, 16).
    uint16_t v =
        reinterpret_cast<const uint16_t*>(d->MemImg.Pixels + size_t(part->OffsetY) * d->MemImg.Pitch)[part->OffsetX];
    EXPECT_EQ(
        v, MakeScreenColor((Gradient(32, 16) >> 16) & 0xff, (Gradient(32, 16) >> 8) & 0xff, Gradient(32, 16) & 0xff));
}

TEST_F(DirectDrawOutput, OffsetsOfGraphsDerivedFromDerivedGraphsCompose)
{
    StartGame(false);
    WriteBmp("deep.bmp", 64, 48, Gradient);
    int sheet = ApiLoadImageToGraph("deep.bmp", 0);
    ASSERT_NE(sheet, -1);
    int child = ApiDeriveSubGraph(10, 6, 40, 30, sheet);
    int grandchild = ApiDeriveSubGraph(5, 3, 8, 8, child);
    ASSERT_NE(grandchild, -1);
    GraphRecord* r = GetGraphRecord(grandchild);
    // The offsets add up: the child starts at (10, 6) of the sheet, the grandchild at (5, 3) of
    // the child, so 10 + 5 = 15 and 6 + 3 = 9.
    EXPECT_EQ(r->SourceOffsetX, 15);
    EXPECT_EQ(r->SourceOffsetY, 9);
    Surface2D* part = GetSurface2D(r->PartHandles[0]);
    SurfaceData* d = GetSurfaceData(part->SurfaceDataHandle);
    // Reads the pixel storage shared by all three graphs, in sheet coordinates.
    auto at = [&](int x, int y) {
        return reinterpret_cast<const uint16_t*>(d->MemImg.Pixels + size_t(y) * d->MemImg.Pitch)[x];
    };
    auto file = [](int x, int y) {
        uint32_t c = Gradient(x, y);
        return uint16_t(MakeScreenColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff));
    };
    EXPECT_EQ(part->OffsetX, 15);
    EXPECT_EQ(part->OffsetY, 9);
    // Drawn, the grandchild shows the file's pixels from (15, 9).
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiClearDrawTarget();
    ASSERT_EQ(ApiDrawGraphAtPoint(0, 0, grandchild, 0), 0);
    const MEMIMG& back = gMainSurfaces.BackMemImg;
    int drawnWrong = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            drawnWrong +=
                reinterpret_cast<const uint16_t*>(back.Pixels + size_t(y) * back.Pitch)[x] != file(15 + x, 9 + y);
    EXPECT_EQ(drawnWrong, 0);
    // Restored after a loss, every graph puts back its own pixels and no other's.
    FillGraphColor(sheet, 0, 0, 0, 0);
    RunGraphRestoreCallback();
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) wrong += at(x, y) != file(x, y);
    EXPECT_EQ(wrong, 0);
}

// Runs the same test with StartGame's first argument false (software) and true (DirectDraw output
// with the device).
class FillOnePiece : public DirectDrawOutput, public ::testing::WithParamInterface<bool> {};

TEST_P(FillOnePiece, LeavesItsSiblingsAlone)
{
    StartGame(GetParam(), 16);
    WriteBmp("tiles.bmp", 32, 16, Gradient);
    int pieces[2];
    ASSERT_EQ(ApiLoadDividedImageToGraphs("tiles.bmp", 2, 2, 1, 16, 16, pieces, 0), 0);
    // Only the right piece is filled white. The left piece shares the same sheet and must keep its
    // gradient.
    ASSERT_EQ(FillGraphColor(pieces[1], 255, 255, 255, 255), 0);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiClearDrawTarget();
    ASSERT_EQ(ApiDrawGraphAtPoint(0, 0, pieces[0], 0), 0);
    ASSERT_EQ(ApiDrawGraphAtPoint(16, 0, pieces[1], 0), 0);
    std::vector<uint16_t> row(32);
    if (GetParam()) {
        // The pieces are textures drawn through the device: its batch lands on the back surface first.
        G_D3D_FlushVertexBatch();
        plat::DDSURFACEDESC2 desc{};
        ASSERT_EQ(GetBackSurface()->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
        // 64 bytes is the first row of 32 pixels of 2 bytes, covering both pieces side by side.
        std::memcpy(row.data(), desc.lpSurface, 64);
        GetBackSurface()->Unlock(nullptr);
    } else {
        std::memcpy(row.data(), gMainSurfaces.BackMemImg.Pixels, 64);
    }
    for (int x = 0; x < 16; ++x) {
        uint32_t c = Gradient(x, 0);
        EXPECT_EQ(row[x], MakeScreenColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff)) << x;
        // 0xFFFF is opaque white in 5:6:5.
        EXPECT_EQ(row[16 + x], 0xFFFF) << 16 + x;
    }
}

INSTANTIATE_TEST_SUITE_P(SoftwareAndDirectDraw, FillOnePiece, ::testing::Bool());

TEST_F(DirectDrawOutput, BlendedDrawOfAGraphWiderThanTheScreenCopiesOnlyTheClippedPart)
{
    StartBridge(16, true);  // 5:5:5: the bridge copies the source through a work surface
    ASSERT_EQ(gScreenState.ScreenPixelFormatCode, 1);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    int wide = CreateEmptyGraph(1000, 16, 1);
    ASSERT_NE(wide, -1);
    ASSERT_EQ(FillGraphColor(wide, 255, 255, 255, 255), 0);
    ApiClearDrawTarget();
    ApiSetBlendMode(1, 128);
    // Drawn at x = -300, the graph covers screen columns 0 to 479 with its columns 300 to 779, so
    // the copied source is 480 wide, not 1000.
    EXPECT_EQ(ApiDrawGraphAtPoint(-300, 4, wide, 0), 0);
    ApiSetBlendMode(0, 0);
    EXPECT_EQ(gBridge.SourceCopied, 1);
    EXPECT_EQ(gBridge.SourceRect.right - gBridge.SourceRect.left, 480) << "only what lands on the screen";
    plat::DirectDrawSurface* back = GetBackSurface();
    plat::DDSURFACEDESC2 desc{};
    ASSERT_EQ(back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
    auto at = [&](int x, int y) {
        return reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch)[x];
    };
    // The sampled pixels are the first pixel of the drawn band, its last column on its last row (4
    // + 16 - 1 = 19), and the row just above it.
    const uint16_t inside = at(0, 4), right = at(479, 19), above = at(0, 3);
    back->Unlock(nullptr);
    EXPECT_EQ((inside >> 10) & 31, 15) << "half of white over black";
    EXPECT_EQ((right >> 10) & 31, 15);
    // The mask drops the top bit, which lies outside the 5:5:5 fields.
    EXPECT_EQ(above & 0x7FFF, 0) << "nothing drawn outside";
}

TEST_F(DirectDrawOutput, BridgeLocksThePartAtItsOffset)
{
    StartBridge(16);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    // Wider than the screen: a system-memory surface, read in place.
    int wide = CreateEmptyGraph(1000, 16, 1);
    int piece = ApiDeriveSubGraph(32, 0, 16, 16, wide);
    ASSERT_NE(piece, -1);
    ApiSetBlendMode(1, 128);
    ASSERT_EQ(ApiDrawGraphAtPoint(0, 0, piece, 0), 0);
    ApiSetBlendMode(0, 0);
    EXPECT_EQ(gBridge.SourceCopied, 0);
    // The piece was derived at x 32 with width 16, so the locked source is 32 to 48 across and 0
    // to 16 down.
    EXPECT_EQ(gBridge.SourceRect.left, 32);
    EXPECT_EQ(gBridge.SourceRect.top, 0);
    EXPECT_EQ(gBridge.SourceRect.right, 48);
    EXPECT_EQ(gBridge.SourceRect.bottom, 16);
    // A destination wholly outside the draw area locks nothing.
    RectInt src{0, 0, 16, 16}, dst{-50, -50, -10, -10};
    EXPECT_EQ(LockSurfacesForSoftwareDraw(GetSurface2D(GetGraphRecord(piece)->PartHandles[0]), 0, &src, &dst, 0,
                                          nullptr, nullptr),
              -1);
}

TEST_F(DirectDrawOutput, TemporaryPrimaryOnVista)
{
    // 148 is the size of OSVERSIONINFOA; the version is 6.0, build 6000, on the NT platform.
    plat::OSVERSIONINFOA vista{148, 6, 0, 6000, plat::D_VER_PLATFORM_WIN32_NT, ""};
    plat::SetVersionOverride(&vista);
    StartBridge(16);
    // Cleared right after startup, so only the startup reads the overridden version.
    plat::SetVersionOverride(nullptr);
    ASSERT_EQ(gLibraryState.OsCode, 0x108);
    ASSERT_EQ(gScreenState.TempPrimaryFlag, 1);
    ASSERT_NE(gMainSurfaces.TempPrimary, nullptr);
    EXPECT_EQ(GetPrimarySurface(), gMainSurfaces.TempPrimary);
    plat::RECT r;
    GetFrontScreenRect(&r);
    EXPECT_EQ(r.left, 0);
    // The front rectangle is taken from the temporary primary, so it starts at 0 and is 480 wide.
    EXPECT_EQ(r.right, 480) << "whatever the window position";
    EXPECT_EQ(gScreenState.OverlayFormatIndex, -1);
    SetTempPrimaryFlag(0);
    EXPECT_EQ(gScreenState.TempPrimaryFlag, 1) << "ignored once DirectDraw exists";
    // Drawing to the front buffer reaches the window through the temporary primary.
    ASSERT_EQ(ApiSetDrawTarget(-4), 0);
    ApiDrawRectangle(0, 0, 8, 8, ApiMakeScreenColor(0, 255, 0), 1);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    int w = 0, h = 0;
    std::vector<uint32_t> win = WindowPixels(&w, &h);
    ASSERT_GT(w, 0);
    // Pure green in 5:6:5 widens to 0x00ff00 in the window's 32-bit pixels.
    EXPECT_EQ(win[0], 0x00ff00u);
}

TEST_F(DirectDrawOutput, GdiSurfaceModeAndOverlayFormat)
{
    StartBridge(16);
    EXPECT_EQ(SetGDISurfaceMode(1), 0);
    EXPECT_EQ(GetGDISurfaceMode(), 1);
    EXPECT_EQ(gScreenState.GdiSurfaceModeInEffect, 1);
    // Setting the mode already in effect succeeds too.
    EXPECT_EQ(SetGDISurfaceMode(1), 0);
    EXPECT_EQ(GetOverlayPixelFormat(), nullptr) << "no overlay hardware";
    int w, h;
    // Null outputs are accepted and give 0.
    EXPECT_EQ(GetScreenSize(nullptr, nullptr), 0);
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 480);
}

TEST_F(DirectDrawOutput, FullScreenFlipsTheChain)
{
    plat::DisplayConfig config;
    config.offer3DDevice = true;
    config.refresh = 60;
    plat::ConfigureDisplay(config);
    ResetOutputSettings();
    // Window mode 0 selects full screen, which the DisplayInFullScreenMode check confirms.
    ASSERT_EQ(ApiChangeWindowMode(0), 0);
    ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    started_ = true;
    SetNewGraphUse3D(0);
    ASSERT_EQ(IsDirectDrawOutput(), 1);
    ASSERT_TRUE(plat::DisplayInFullScreenMode());
    plat::DirectDrawSurface* primary = gMainSurfaces.Primary;
    plat::DirectDrawSurface* back = GetBackSurface();
    ASSERT_NE(back, nullptr);
    // Reads the first 16-bit pixel straight from a surface's memory.
    auto at = [](plat::DirectDrawSurface* s) { return *reinterpret_cast<const uint16_t*>(s->Bits()); };
    EXPECT_EQ(at(primary), 0);
    EXPECT_EQ(at(back), 0);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiDrawRectangle(0, 0, 10, 10, ApiMakeScreenColor(255, 0, 0), 1);
    // 0xf800 is pure red in 5:6:5: red 31 shifted left by 11.
    EXPECT_EQ(at(back), 0xf800);
    ASSERT_EQ(ApiFlipScreen(), 0);
    EXPECT_EQ(at(primary), 0xf800) << "the drawn frame is shown";
    // The flip swaps the two surfaces of the chain rather than copying, so the back surface now
    // holds the cleared old front.
    EXPECT_EQ(at(back), 0) << "the old front is the new back";
}

}  // namespace
