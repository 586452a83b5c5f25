// Drawing through the device: where the quads land, clipping against the draw area, box outlines
// and the render target following the draw screen.
#include <cstdlib>

#include "d3d/d3d.h"
#include "graphics/graphics_fixture.h"

namespace {

// Starts the game with the device on target -2, where draws batch inside a scene, and makes 32-bit
// texture graphs that TearDown deletes, their 3D surfaces first and then their handles.
class Draw3D : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        unsetenv("TARVO_3D");
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        plat::ConfigureDirect3D(plat::Direct3DConfig{});
        StartGame(true);
        ASSERT_EQ(gD3D.Started, 1);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        ASSERT_EQ(G_D3D_SetDrawTarget(-2), 0);
    }
    void TearDown() override
    {
        // Each graph's 3D surface is deleted before its handle is freed.
        for (GraphRecord* g : graphs_) {
            DeleteGraphSurface3D(g);
            DeleteGraphHandle(g->Handle, 0);
        }
        graphs_.clear();
        GraphicsFixture::TearDown();
    }
    // drawValid makes the graph usable as a render target. Graphs wider than the largest texture
    // get several parts.
    GraphRecord* Graph(int w, int h, int drawValid = 0)
    {
        GraphRecord* g = nullptr;
        AllocateGraphRecord(w, h, 0, &g, 0, 0);
        g->Format.TextureFlag = 1;
        g->Format.DrawValid = uint8_t(drawValid);
        g->Format.AlphaTestFlag = 0;
        g->Format.ColorBitDepth = 32;
        EXPECT_EQ(CreateGraphSurface3D(g), 0);
        graphs_.push_back(g);
        return g;
    }
    D3DDeviceRecord& Rec() { return gD3DDevices[gD3D.CurrentDevice]; }
    const TexVertex* Batch() { return Rec().TexVertices; }
    std::vector<GraphRecord*> graphs_;
};

TEST_F(Draw3D, RotatedEvenGraphAtScaleOneLandsOnThePixelGrid)
{
    GraphRecord* g = Graph(4, 4);
    G_D3D_FlushVertexBatch();
    // A 4 by 4 graph at centre (10, 10) has corners at 8 and 12, and the half-pixel shift moves
    // them to 7.5 and 11.5.
    ASSERT_EQ(G_D3D_DrawGraphRotated(10, 10, 1.0, 0.0, g, 0, 0), 0);
    ASSERT_EQ(Rec().BatchCount, 6);
    const TexVertex* v = Batch();
    EXPECT_EQ(v[0].X, 7.5f);
    EXPECT_EQ(v[0].Y, 7.5f);
    EXPECT_EQ(v[3].X, 11.5f);
    EXPECT_EQ(v[3].Y, 11.5f);
    // Quad layout: top-left, top-right, bottom-left, bottom-right, bottom-left, top-right.
    EXPECT_EQ(v[1].X, 11.5f);
    EXPECT_EQ(v[1].Y, 7.5f);
    EXPECT_EQ(v[4].X, v[2].X);
    EXPECT_EQ(v[5].Y, v[1].Y);
    EXPECT_EQ(v[0].Z, gDrawState.DrawZ);
    // Turned: the left corners take the right side.
    G_D3D_FlushVertexBatch();
    ASSERT_EQ(G_D3D_DrawGraphRotated(10, 10, 1.0, 0.0, g, 0, 1), 0);
    EXPECT_EQ(Batch()[0].X, 11.5f);
    // A scale of 0 is refused.
    EXPECT_EQ(G_D3D_DrawGraphRotated(10, 10, 0.0, 0.0, g, 0, 0), -1);
}

TEST_F(Draw3D, UnscaledDrawIsClippedOnlyWhenItStraddlesTheArea)
{
    GraphRecord* g = Graph(8, 8);  // an 8 x 8 texture
    G_D3D_FlushVertexBatch();
    ASSERT_EQ(G_D3D_DrawGraphAtPoint(20, 30, g, 0, 1), 0);
    // Drawn at 20 with no clipping, the left edge lands at 19.5 with U at 0.
    EXPECT_EQ(Batch()[0].X, 19.5f);
    EXPECT_EQ(Batch()[0].U, 0.0f);
    G_D3D_FlushVertexBatch();
    // At x -1 the quad crosses the left edge of the area. X is clipped to 0, U moves in by 1.5/8,
    // and the right edge stays at -1 + 8 - 0.5 = 6.5.
    ASSERT_EQ(G_D3D_DrawGraphAtPoint(-1, 30, g, 0, 1), 0);
    ASSERT_EQ(Rec().BatchCount, 6);
    EXPECT_EQ(Batch()[0].X, 0.0f);
    EXPECT_FLOAT_EQ(Batch()[0].U, 1.5f / 8);  // one pixel plus the half-pixel shift
    EXPECT_EQ(Batch()[1].X, 6.5f);
    G_D3D_FlushVertexBatch();
    // At x -8 the whole quad lies outside, so nothing is batched.
    ASSERT_EQ(G_D3D_DrawGraphAtPoint(-8, 30, g, 0, 1), 0);
    EXPECT_EQ(Rec().BatchCount, 0);
    // Stretched with x2 < x1: the picture is mirrored.
    ASSERT_EQ(G_D3D_DrawGraphStretched(40, 0, 24, 8, g, 0, 1), 0);
    EXPECT_EQ(Batch()[0].X, 39.5f);
    EXPECT_EQ(Batch()[1].X, 23.5f);
    EXPECT_EQ(Batch()[0].U, 0.0f);
    // A stretch with zero width is refused.
    EXPECT_EQ(G_D3D_DrawGraphStretched(4, 0, 4, 8, g, 0, 1), -1);
}

TEST_F(Draw3D, FreeQuadsWithinAPixelOfAParallelogramStayTwoTriangles)
{
    GraphRecord* g = Graph(8, 8);
    G_D3D_FlushVertexBatch();
    plat::Direct3DDevice* dev = Rec().Device;
    uint32_t before = dev->Stats().drawCalls;
    // The top-right corner is 0.5 off a true parallelogram, which is within a pixel, so the quad
    // is batched as two triangles.
    ASSERT_EQ(G_D3D_DrawGraphFourCorners(10, 10, 20.5f, 10, 10, 20, 20, 20, g, 0), 0);
    EXPECT_EQ(Rec().BatchCount, 6);
    EXPECT_EQ(dev->Stats().drawCalls, before);
    G_D3D_FlushVertexBatch();
    before = dev->Stats().drawCalls;
    // A full pixel off, the quad is drawn at once through a call of its own with 7 * 18 - 2 = 124
    // vertices.
    ASSERT_EQ(G_D3D_DrawGraphFourCorners(10, 10, 21, 10, 10, 20, 20, 20, g, 0), 0);
    EXPECT_EQ(Rec().BatchCount, 0);
    EXPECT_EQ(dev->Stats().drawCalls, before + 1);
    EXPECT_EQ(dev->Stats().lastVertexCount, 7u * (2 * 8 + 2) - 2);
}

TEST_F(Draw3D, FrameCoversEachEdgePixelOnce)
{
    // The area is cleared to black first, so that any non-zero pixel is one the frame drew.
    ASSERT_EQ(G_D3D_DrawFilledRectangle(0, 0, 480, 480, MakeScreenColor(0, 0, 0)), 0);
    ASSERT_EQ(G_D3D_DrawRectangleFrame(10, 10, 20, 20, MakeScreenColor(255, 255, 255)), 0);
    // The scene is ended so the back buffer holds the drawn pixels before it is locked.
    G_D3D_EndScene();
    plat::DirectDrawSurface* back = GetBackSurface();
    plat::DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(back->Lock(nullptr, &d, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
    const uint8_t* base = static_cast<uint8_t*>(d.lpSurface);
    const bool is32 = d.ddpfPixelFormat.dwRGBBitCount == 32;
    auto px = [&](int x, int y) -> uint32_t {
        // In 32-bit surfaces the top byte is masked off, so only colour counts as drawn.
        const uint8_t* row = base + y * d.lPitch;
        return is32 ? reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF : reinterpret_cast<const uint16_t*>(row)[x];
    };
    for (int y = 8; y < 22; ++y)
        for (int x = 8; x < 22; ++x) {
            // The frame from 10 to 20 lights columns and rows 10 and 19, the first and last inside
            // the rectangle, and lights each of them once.
            bool edge = x >= 10 && x <= 19 && y >= 10 && y <= 19 && (x == 10 || x == 19 || y == 10 || y == 19);
            EXPECT_EQ(px(x, y) != 0, edge) << x << "," << y;
        }
    back->Unlock(nullptr);
}

TEST_F(Draw3D, DrawTargets)
{
    GraphRecord* one = Graph(64, 64, 1);
    // 3000 is wider than the largest texture, 2048 by default, so the graph is split into parts.
    GraphRecord* several = Graph(3000, 8, 1);  // wider than the largest texture
    ASSERT_EQ(one->PartCount, 1);
    ASSERT_GT(several->PartCount, 1);
    ASSERT_EQ(G_D3D_SetDrawTarget(one->Handle), 0);
    const SurfaceData* d = GetSurfaceData(LookupSurface3DData(one->PartHandles[0])->SurfaceDataHandle);
    // A one-part graph becomes the target through its own surface.
    EXPECT_EQ(Rec().RenderTarget, d->Surface);
    EXPECT_EQ(gD3D.TargetIsFront, 0);
    // Several parts: refused, and the device does not quietly draw on the front buffer.
    EXPECT_EQ(G_D3D_SetDrawTarget(several->Handle), -1);
    // Target -4 is the front buffer, the primary surface.
    ASSERT_EQ(G_D3D_SetDrawTarget(-4), 0);
    EXPECT_EQ(gD3D.TargetIsFront, 1);
    EXPECT_EQ(Rec().RenderTarget, GetPrimarySurface());
    // Drawing to the front buffer ends the scene after each call.
    ASSERT_EQ(G_D3D_DrawGraphAtPoint(0, 0, one, 0, 1), 0);
    EXPECT_EQ(Rec().InScene, 0);
    EXPECT_EQ(Rec().BatchCount, 0);
    ASSERT_EQ(G_D3D_SetDrawTarget(-2), 0);
    ASSERT_EQ(G_D3D_DrawGraphAtPoint(0, 0, one, 0, 1), 0);
    EXPECT_EQ(Rec().InScene, 1);
    EXPECT_EQ(Rec().BatchCount, 6);
}

// gTried records which capture methods ran, gOriginal holds the real table, and gFail forces a
// method to fail.
std::vector<int> gTried;
D3DCaptureMethod gOriginal[6];
bool gFail[6];
// Wraps original entry I: it records the call, then fails if gFail[I] is set and otherwise
// forwards to the real method.
template <int I>
int Recording(int x1, int y1, int x2, int y2, GraphRecord* g, int client)
{
    gTried.push_back(I);
    return gFail[I] ? -1 : gOriginal[I](x1, y1, x2, y2, g, client);
}

TEST_F(Draw3D, CaptureTriesTheTableInOrderAndRemembersPerAlphaKind)
{
    std::memcpy(gOriginal, GetDrawScreenGraphFunctionTable, sizeof gOriginal);
    D3DCaptureMethod rec[5] = {Recording<0>, Recording<1>, Recording<2>, Recording<3>, Recording<4>};
    // Only the first five entries are replaced, so the null entry after them stays in place.
    std::memcpy(GetDrawScreenGraphFunctionTable, rec, sizeof rec);
    const D3DCaptureMethod want[5] = {G_D3D_GetDrawScreenGraphFunction5, G_D3D_GetDrawScreenGraphFunction1,
                                      G_D3D_GetDrawScreenGraphFunction3, G_D3D_GetDrawScreenGraphFunction2,
                                      G_D3D_GetDrawScreenGraphFunction4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gOriginal[i], want[i]) << i;
    EXPECT_EQ(gOriginal[5], nullptr);

    // A pattern on the back buffer, captured across a graph's two parts and read back.
    for (int i = 0; i < 12; ++i)
        G_D3D_DrawFilledRectangle(i * 50, 0, i * 50 + 50, 480, MakeScreenColor(i * 20, 255 - i * 20, i * 7 & 0xFF));
    GraphRecord* alpha = Graph(600, 40);  // parts of 512, 64 and 32 wide
    alpha->Format.AlphaChFlag = 1;
    for (int k = 0; k < alpha->PartCount; ++k)
        GetSurfaceData(LookupSurface3DData(alpha->PartHandles[k])->SurfaceDataHandle)->Format.AlphaChFlag = 1;
    GraphRecord* plain = Graph(16, 16);
    ASSERT_EQ(alpha->PartCount, 3);
    // With method 0 failing, the alpha capture falls through to method 1 and keeps it for alpha
    // graphs. The other kind stays unset.
    gFail[0] = true;
    gTried.clear();
    ASSERT_EQ(G_D3D_CaptureDrawScreenToGraph(5, 100, 480, 140, alpha, 1), 0);
    EXPECT_EQ(gTried, (std::vector<int>{0, 1}));
    EXPECT_EQ(gD3D.CaptureMethodAlpha, 1);
    EXPECT_EQ(gD3D.CaptureMethodOther, -1);
    // The source ends at x 480: the second part gets nothing, the first what was drawn.
    const Surface3DData* p0 = LookupSurface3DData(alpha->PartHandles[0]);
    int pitch = 0;
    uint8_t* px = nullptr;
    const PixelFormatInfo* f = nullptr;
    ASSERT_EQ(LockSurface3DData(alpha->PartHandles[0], &pitch, &px, 0, nullptr, &f), 0);
    // Every 7th column of row 10 (screen y 110) is compared with its 50-pixel colour band. Columns
    // from screen x 480 on are skipped.
    for (int x = 0; x < p0->Width; x += 7) {
        int sx = x + 5, i = sx / 50;
        uint32_t got = reinterpret_cast<uint32_t*>(px + 10 * pitch)[x];
        uint32_t want = sx < 480 ? MakeScreenColor(i * 20, 255 - i * 20, i * 7 & 0xFF) : 0;
        int r, g, b;
        GetScreenColorRGB(want, &r, &g, &b);
        if (sx < 480) {
            EXPECT_EQ(got & 0xFFFFFF, uint32_t(r << 16 | g << 8 | b)) << x;
        }
    }
    UnlockSurface3DData(alpha->PartHandles[0], nullptr);

    gTried.clear();
    // The method kept for alpha graphs is tried first, and it succeeds alone.
    ASSERT_EQ(G_D3D_CaptureDrawScreenToGraph(0, 0, 16, 16, alpha, 1), 0);
    EXPECT_EQ(gTried, (std::vector<int>{1}));
    gTried.clear();
    // The non-alpha kind has nothing kept yet, so it starts from method 0 again and keeps method
    // 1.
    ASSERT_EQ(G_D3D_CaptureDrawScreenToGraph(0, 0, 16, 16, plain, 1), 0);
    EXPECT_EQ(gTried, (std::vector<int>{0, 1}));
    EXPECT_EQ(gD3D.CaptureMethodOther, 1);
    // A rectangle larger than the graph, or empty, fails in every method.
    gTried.clear();
    // At 17 pixels wide the rectangle is larger than the 16-pixel graph. After the kept method
    // fails, all five are tried in order and the kept method is cleared to -1.
    EXPECT_LT(G_D3D_CaptureDrawScreenToGraph(0, 0, 17, 16, plain, 1), 0);
    EXPECT_EQ(gTried, (std::vector<int>{1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(gD3D.CaptureMethodOther, -1);
    EXPECT_LT(G_D3D_CaptureDrawScreenToGraph(4, 0, 4, 16, plain, 1), 0);
    // Outside the screen is refused rather than read.
    EXPECT_LT(G_D3D_CaptureDrawScreenToGraph(481, 0, 490, 16, plain, 1), 0);
    // Puts the real table back and clears the forced failure so later tests use the real methods.
    std::memcpy(GetDrawScreenGraphFunctionTable, gOriginal, sizeof gOriginal);
    gFail[0] = false;
}

}  // namespace
