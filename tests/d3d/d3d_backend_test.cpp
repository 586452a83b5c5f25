// The Direct3D back end on the software device: start-up and its fallback, the texture-format
// table, display loss, the state cache, the batch and the blend mapping.
#include <cstdlib>

#include "d3d/d3d.h"
#include "graphics/graphics_fixture.h"

namespace {

// Builds an RGB pixel format from bit masks and sets the alpha-pixels flag only when an alpha mask
// is given.
plat::DDPIXELFORMAT Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    plat::DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = plat::D_DDPF_RGB | (a ? plat::D_DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    f.dwRGBAlphaBitMask = a;
    return f;
}

// Runs the real start-up on the software device. Every surface made through Texture is released in
// TearDown, and the environment and device config are reset on both sides of each test.
class D3DBackend : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        // TARVO_3D is read at start-up, and tests that set it rely on it being unset here.
        unsetenv("TARVO_3D");
        // A fallback earlier in this process leaves its options set.
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        // A default Direct3DConfig brings back the standard device, formats and texture limits
        // after tests that configure their own.
        plat::ConfigureDirect3D(plat::Direct3DConfig{});
    }
    void TearDown() override
    {
        // Texture surfaces are released before the fixture's TearDown.
        for (plat::DirectDrawSurface* s : made_) s->Release();
        made_.clear();
        gLibraryState.QuitFlag = 0;
        GraphicsFixture::TearDown();
        unsetenv("TARVO_3D");
        plat::ConfigureDirect3D(plat::Direct3DConfig{});
    }
    // Creates a system-memory texture surface of the given size and format. It returns nullptr and
    // fails the test if creation fails.
    plat::DirectDrawSurface* Texture(int w, int h, const plat::DDPIXELFORMAT& f)
    {
        plat::DDSURFACEDESC2 d{};
        d.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT | plat::D_DDSD_PIXELFORMAT;
        d.dwWidth = uint32_t(w);
        d.dwHeight = uint32_t(h);
        d.ddpfPixelFormat = f;
        d.ddsCaps.dwCaps = plat::D_DDSCAPS_TEXTURE | plat::D_DDSCAPS_SYSTEMMEMORY;
        plat::DirectDrawSurface* s = nullptr;
        EXPECT_EQ(GetDirectDrawObjectPtr()->CreateSurface(&d, &s, nullptr), plat::D_DD_OK);
        if (s) made_.push_back(s);
        return s;
    }
    // Device record for the device the back end is using at the moment.
    D3DDeviceRecord& Rec() { return gD3DDevices[gD3D.CurrentDevice]; }
    plat::Direct3DDevice* Dev() { return Rec().Device; }
    // Reads a render state back from the device; a failed read returns 0.
    uint32_t RS(uint32_t state)
    {
        uint32_t v = 0;
        Dev()->GetRenderState(state, &v);
        return v;
    }
    uint32_t TSS(uint32_t stage, uint32_t type)
    {
        uint32_t v = 0;
        Dev()->GetTextureStageState(stage, type, &v);
        return v;
    }
    std::vector<plat::DirectDrawSurface*> made_;
};

// Default config with the device offered: start-up succeeds, every step is logged in order, and
// termination frees all device records.
TEST_F(D3DBackend, StartsOnTheOfferedDeviceAndEndsClean)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    EXPECT_EQ(IsDirectDrawOutput(), 1);
    EXPECT_EQ(IsSoftwareRenderMode(), 0);
    EXPECT_TRUE(LogHasInOrder({"Direct3D 関連の初期化を行います\n", "Ｄｉｒｅｃｔ３Ｄオブジェクトを取得しました\n",
                               "３Ｄデバイスを作成します... ３Ｄデバイスの作成に成功しました\n",
                               "テクスチャ最大幅:2048 最小幅:1 ", "Direct3D 関連の初期化は正常に終了しました\n"}));
    // The depth buffer chosen is a 16-bit Z format.
    EXPECT_EQ(gD3D.ZBufferFormat.dwRGBBitCount, 16u);
    EXPECT_EQ(gD3D.ZBufferFormat.dwFlags, plat::D_DDPF_ZBUFFER);
    // The screen is 5:6:5 in a 32-bit desktop window? No: window mode takes the desktop's depth.
    EXPECT_EQ(gD3D.TextureFormatTable[0].Info.ColorBitDepth, 16);
    // Slots 2 and 4 take 16-bit formats with 4-bit and 1-bit alpha, and slot 8 takes a 32-bit
    // format with 8-bit alpha.
    EXPECT_EQ(gD3D.TextureFormatTable[2].Info.AM, 0xF000u);
    EXPECT_EQ(gD3D.TextureFormatTable[4].Info.AM, 0x8000u);
    EXPECT_EQ(gD3D.TextureFormatTable[8].Info.AM, 0xFF000000u);
    // After start-up the device renders onto the primary surface.
    EXPECT_EQ(Rec().RenderTarget, GetPrimarySurface());
    ApiTerminateLibrary();
    // The library is already shut down here, so the fixture is told it is no longer started.
    started_ = false;
    EXPECT_EQ(gD3D.Started, 0);
    EXPECT_EQ(gD3D.Object, nullptr);
    for (const D3DDeviceRecord& r : gD3DDevices) EXPECT_EQ(r.InUse, 0);
    EXPECT_TRUE(LogHasInOrder({"Direct3D 関連の終了処理を行います\n", "３Ｄデバイスの削除は正常に終了しました\n",
                               "Direct3D 関連の終了処理は正常に終了しました\n"}));
}

TEST_F(D3DBackend, RefusedDeviceFallsBackToSoftwareRendering)
{
    // "off" makes creating the Direct3D object fail, which forces the software fallback.
    setenv("TARVO_3D", "off", 1);
    StartGame(true);
    EXPECT_EQ(gD3D.Started, 0);
    EXPECT_EQ(IsSoftwareRenderMode(), 1);
    EXPECT_TRUE(LogHasInOrder({"Direct3Dオブジェクトの作成に失敗しました\n"}));
    // Drawing and flipping still work on the software path.
    ApiDrawRectangle(0, 0, 4, 4, ApiMakeScreenColor(255, 0, 0), 1);
    EXPECT_EQ(ApiFlipScreen(), 0);
}

TEST_F(D3DBackend, Tarvo3DOnOffersTheDeviceAndByDefaultItIsNotOffered)
{
    // Without the argument and without TARVO_3D, the device is not offered and rendering falls
    // back to software.
    StartGame(false);
    EXPECT_EQ(gD3D.Started, 0) << "the fallback road stays the default until graphs draw through the device";
    EXPECT_EQ(IsSoftwareRenderMode(), 1);
    ApiTerminateLibrary();
    started_ = false;
    // Clears the fallback options the first start left set, as SetUp does, so the second start can
    // try Direct3D again.
    gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
    setenv("TARVO_3D", "on", 1);
    StartGame(false);
    EXPECT_EQ(gD3D.Started, 1);
    EXPECT_EQ(IsDirectDrawOutput(), 1);
}

TEST_F(D3DBackend, NoDeviceAtTheScreenDepthFallsBack)
{
    plat::Direct3DConfig c;
    // The device renders only at 16-bit depth. That does not match the window's depth, so no
    // device qualifies.
    c.renderDepths = plat::D_DDBD_16;  // the window takes the 32-bit desktop's depth
    plat::ConfigureDirect3D(c);
    StartGame(true);
    EXPECT_EQ(gD3D.Started, 0);
    EXPECT_EQ(IsSoftwareRenderMode(), 1);
    EXPECT_TRUE(LogHasInOrder({"現在の画面モードで使用できる描画デバイスが見つかりませんでした\n"}));
}

// Each row gives offered formats, texture limits and device kind, and checks which of the nine
// table slots get a format and what the limits become.
TEST_F(D3DBackend, TextureFormatTableAndSizeLimits)
{
    struct Row {
        std::vector<plat::DDPIXELFORMAT> Formats;
        uint32_t Min, Max;
        bool Tnl;
        uint32_t WantAlpha[9];  // AM per slot; 1 = empty slot
        uint32_t WantMin, WantMax;
    };
    const plat::DDPIXELFORMAT k565 = Rgb(16, 0xF800, 0x7E0, 0x1F, 0), k4444 = Rgb(16, 0xF00, 0xF0, 0xF, 0xF000);
    const Row rows[] = {
        {{k565, k4444}, 0, 0, false, {0, 0, 0xF000, 0xF000, 0xF000, 0xF000, 0, 0, 0xF000}, 32, 256},
        {{k565}, 4, 1024, true, {0, 0, 1, 1, 1, 1, 0, 0, 1}, 4, 1024},
    };
    for (const Row& row : rows) {
        plat::Direct3DConfig c;
        c.textureFormats = row.Formats;
        c.minTexture = row.Min;
        c.maxTexture = row.Max;
        c.tnlHal = row.Tnl;
        plat::ConfigureDirect3D(c);
        StartGame(true);
        ASSERT_EQ(gD3D.Started, 1);
        for (int slot = 0; slot < 9; ++slot) {
            const PixelFormatInfo& i = gD3D.TextureFormatTable[slot].Info;
            // A 1 in WantAlpha marks an empty slot, which shows as colour depth 0.
            if (row.WantAlpha[slot] == 1) {
                EXPECT_EQ(i.ColorBitDepth, 0) << slot;
            } else {
                EXPECT_EQ(i.ColorBitDepth, 16) << slot;
                EXPECT_EQ(i.AM, row.WantAlpha[slot]) << slot;
            }
        }
        EXPECT_EQ(gD3D.MinTextureSize, row.WantMin);
        EXPECT_EQ(gD3D.MaxTextureSize, row.WantMax);
        EXPECT_EQ(gD3D.DeviceDesc.deviceKind, row.Tnl ? plat::D3DDeviceKind::TnLHal : plat::D3DDeviceKind::Hal);
        ApiTerminateLibrary();
        started_ = false;
    }
    GraphFormat f{};
    f.ColorBitDepth = 32;
    f.AlphaTestFlag = 1;
    // 32-bit with alpha test maps to slot 5. Adding DrawValid moves it to slot 8, and a plain
    // 16-bit render target maps to slot 6.
    EXPECT_EQ(G_D3D_GetTextureFormatIndex(&f), 5);
    f.DrawValid = 1;
    EXPECT_EQ(G_D3D_GetTextureFormatIndex(&f), 8);
    f = GraphFormat{};
    f.ColorBitDepth = 16;
    f.DrawValid = 1;
    EXPECT_EQ(G_D3D_GetTextureFormatIndex(&f), 6);
}

TEST_F(D3DBackend, ModeChangeAndDisplayLossRecreateTheDevice)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    // A mode change shuts Direct3D down and starts it again, so the log shows an end followed by a
    // fresh start.
    ApiSetScreenMode(320, 240, 16, 60);
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    ASSERT_EQ(gD3D.Started, 1);
    EXPECT_TRUE(LogHasInOrder(
        {"Direct3D 関連の終了処理は正常に終了しました\n", "Direct3D 関連の初期化は正常に終了しました\n"}));
    EXPECT_EQ(Rec().InUse, 1);

    plat::Direct3DDevice* before = Dev();
    ASSERT_NE(before, nullptr);
    // Recovery after loss deletes the device, releases and reacquires the object, then creates the
    // device again on the primary surface.
    ASSERT_EQ(RestoreGraphicsAfterLoss(), 0);
    EXPECT_TRUE(
        LogHasInOrder({"Ｄｉｒｅｃｔ３Ｄデバイスを削除しました\n", "Ｄｉｒｅｃｔ３Ｄオブジェクトを解放しました\n",
                       "Ｄｉｒｅｃｔ３Ｄオブジェクトは正常に取得されました\n",
                       "３Ｄデバイスを作成します... ３Ｄデバイスの作成に成功しました\n"}));
    ASSERT_NE(Dev(), nullptr);
    EXPECT_EQ(Rec().CreationSurface, GetPrimarySurface());
    // The recreated device renders to the draw target if there is one, and to the primary surface
    // otherwise.
    EXPECT_EQ(Dev()->GetRenderTarget(), GetDrawTargetSurface() ? GetDrawTargetSurface() : GetPrimarySurface());
    // ResendAll is back at 0 once recovery is done.
    EXPECT_EQ(Rec().ResendAll, 0);
    // Acquiring again while the object exists changes nothing.
    plat::Direct3DDevice* now = Dev();
    EXPECT_EQ(G_D3D_ReacquireObject(), 0);
    EXPECT_EQ(Dev(), now);
    EXPECT_TRUE(LogHasInOrder({"Ｄｉｒｅｃｔ３Ｄオブジェクトは既に取得されていますn"}));
    EXPECT_EQ(ApiFlipScreen(), 0);
}

TEST_F(D3DBackend, FullScreenLossAndShutDown)
{
    // Full screen: the display offers a device, and the mode is set before the library starts.
    plat::DisplayConfig config;
    config.offer3DDevice = true;
    config.refresh = 60;
    plat::ConfigureDisplay(config);
    ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    started_ = true;
    ASSERT_EQ(gD3D.Started, 1);
    // Surfaces are lost while the device is running, and recovery must rebuild the device on the
    // new primary surface.
    plat::SimulateSurfaceLoss();
    ASSERT_EQ(RestoreGraphicsAfterLoss(), 0);
    ASSERT_NE(Dev(), nullptr);
    EXPECT_EQ(Rec().CreationSurface, GetPrimarySurface());
    EXPECT_EQ(ApiFlipScreen(), 0);
}

TEST_F(D3DBackend, TheRun391stQuadFlushesExactly390)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    plat::DirectDrawSurface* tex = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    // A texture and an applied blend state are needed before batching, so that the batch uses the
    // textured vertex type.
    ASSERT_EQ(G_D3D_SetDeviceTexture(tex, gD3D.CurrentDevice), 0);
    ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
    ASSERT_EQ(Rec().VertexType, kTexVertexType);
    uint32_t draws = Dev()->Stats().drawCalls;
    // 390 quads of 6 vertices fill the batch with 2340 vertices without a draw call.
    for (int q = 0; q < 390; ++q) ASSERT_NE(G_D3D_MakeBatchRoom(6, plat::D_D3DPT_TRIANGLELIST), nullptr);
    EXPECT_EQ(Dev()->Stats().drawCalls, draws);
    // The 391st quad does not fit, so the 2340 vertices already batched are drawn, and the new
    // quad's 6 are left in the batch.
    ASSERT_NE(G_D3D_MakeBatchRoom(6, plat::D_D3DPT_TRIANGLELIST), nullptr);
    EXPECT_EQ(Dev()->Stats().drawCalls, draws + 1);
    EXPECT_EQ(Dev()->Stats().lastVertexCount, 2340u);
    EXPECT_EQ(Rec().BatchCount, 6);
    // A line list after triangles sends the triangles first.
    ASSERT_NE(G_D3D_MakeBatchRoom(8, plat::D_D3DPT_LINELIST), nullptr);
    EXPECT_EQ(Dev()->Stats().lastVertexCount, 6u);
}

TEST_F(D3DBackend, HiddenOrQuitBatchesAreNeverDrawn)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    plat::DirectDrawSurface* tex = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    plat::DirectDrawSurface* blend = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    SurfaceData blendData{};
    blendData.Surface = blend;
    G_D3D_SetDeviceTexture(tex, gD3D.CurrentDevice);
    // Border parameter 255 with range 0 sets DrawNothing, and the second texture switches to the
    // dual-texture vertex type.
    ASSERT_EQ(G_D3D_SetBorderBlendGraph(&blendData, 255, 0), 0);
    ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
    ASSERT_EQ(Rec().VertexType, kDualTexVertexType);
    ASSERT_EQ(Rec().DrawNothing, 1);
    uint32_t draws = Dev()->Stats().drawCalls;
    // 600 quads pass the batch limit, so room is made along the way, yet nothing reaches the
    // device.
    for (int q = 0; q < 600; ++q) ASSERT_NE(G_D3D_MakeBatchRoom(6, plat::D_D3DPT_TRIANGLELIST), nullptr);
    G_D3D_FlushVertexBatch();
    EXPECT_EQ(Dev()->Stats().drawCalls, draws) << "border 255 hides, full batch or not";

    ASSERT_EQ(G_D3D_SetBorderBlendGraph(nullptr, 0, 0), 0);
    ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
    // With QuitFlag set, batches are discarded too.
    gLibraryState.QuitFlag = 1;
    for (int q = 0; q < 600; ++q) ASSERT_NE(G_D3D_MakeBatchRoom(6, plat::D_D3DPT_TRIANGLELIST), nullptr);
    G_D3D_FlushVertexBatch();
    EXPECT_EQ(Dev()->Stats().drawCalls, draws) << "nothing is drawn after quit";
    gLibraryState.QuitFlag = 0;
}

TEST_F(D3DBackend, ViewportCacheIgnoresZ)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    D3DViewportCache v{10, 20, 100, 50, 0.0f, 1.0f};
    ASSERT_EQ(G_D3D_SetViewport(&v, gD3D.CurrentDevice), 0);
    uint32_t sets = Dev()->Stats().viewportSets;
    // Only MinZ and MaxZ differ, so the cache treats this as the same viewport and skips the
    // device call.
    D3DViewportCache z{10, 20, 100, 50, 0.25f, 0.5f};
    ASSERT_EQ(G_D3D_SetViewport(&z, gD3D.CurrentDevice), 0);
    EXPECT_EQ(Dev()->Stats().viewportSets, sets);
    // A viewport outside the screen is refused by the device, and the call returns -1 and logs the
    // error code.
    D3DViewportCache outside{1000, 760, 100, 50, 0.0f, 1.0f};
    EXPECT_EQ(G_D3D_SetViewport(&outside, gD3D.CurrentDevice), -1);
    EXPECT_TRUE(LogHasInOrder({"ビューポートのセットに失敗しました ErrorCode 80070057\n"}));
}

TEST_F(D3DBackend, SoftBorderTable)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    plat::DirectDrawSurface* tex = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    plat::DirectDrawSurface* blend = Texture(64, 16, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    SurfaceData blendData{};
    blendData.Surface = blend;
    G_D3D_SetDeviceTexture(tex, gD3D.CurrentDevice);
    struct Row {
        int Range, P;
        // Factor is the expected texture factor, and Stage0 and Stage1 are the expected alpha ops
        // of stages 0 and 1.
        uint32_t Factor, Stage0, Stage1;
    };
    // Soft borders, where range is not 1: the texture factor and the two stage ops depend on the
    // range and the parameter. Blending stays on and the alpha test stays off.
    const Row rows[] = {
        {255, 0, 0xFFFFFFFF, plat::D_D3DTOP_ADD, plat::D_D3DTOP_MODULATE},
        {255, 128, 0x01FFFFFF, plat::D_D3DTOP_SUBTRACT, plat::D_D3DTOP_MODULATE},
        {64, 128, 0x61FFFFFF, plat::D_D3DTOP_SUBTRACT, plat::D_D3DTOP_MODULATE4X},
        {100, 128, 0x41FFFFFF, plat::D_D3DTOP_SUBTRACT, plat::D_D3DTOP_MODULATE2X},
    };
    for (const Row& r : rows) {
        // Both values go into one trace number, for example range 64 with parameter 128 shows as
        // 64128.
        SCOPED_TRACE(r.Range * 1000 + r.P);
        ASSERT_EQ(G_D3D_SetBorderBlendGraph(&blendData, r.P, r.Range), 0);
        ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
        EXPECT_EQ(RS(plat::D_D3DRENDERSTATE_TEXTUREFACTOR), r.Factor);
        EXPECT_EQ(TSS(0, plat::D_D3DTSS_ALPHAOP), r.Stage0);
        EXPECT_EQ(TSS(1, plat::D_D3DTSS_ALPHAOP), r.Stage1);
        EXPECT_EQ(RS(plat::D_D3DRENDERSTATE_ALPHABLENDENABLE), 1u);
        EXPECT_EQ(RS(plat::D_D3DRENDERSTATE_ALPHATESTENABLE), 0u);
    }
    // The reciprocal sizes come from the 64 by 16 blend graph.
    EXPECT_FLOAT_EQ(gD3DBlendGraphInvWidth, 1.0f / 64);
    EXPECT_FLOAT_EQ(gD3DBlendGraphInvHeight, 1.0f / 16);
    // A hard border tests alpha against the parameter.
    ASSERT_EQ(G_D3D_SetBorderBlendGraph(&blendData, 77, 1), 0);
    ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
    EXPECT_EQ(RS(plat::D_D3DRENDERSTATE_ALPHATESTENABLE), 1u);
    EXPECT_EQ(RS(plat::D_D3DRENDERSTATE_ALPHAREF), 77u);
    EXPECT_EQ(RS(plat::D_D3DRENDERSTATE_ALPHAFUNC), plat::D_D3DCMP_GREATEREQUAL);
    EXPECT_EQ(RS(plat::D_D3DRENDERSTATE_TEXTUREFACTOR), 0x00FFFFFFu);
}

TEST_F(D3DBackend, BlendModeRows)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    plat::DirectDrawSurface* tex = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    G_D3D_SetDeviceTexture(tex, gD3D.CurrentDevice);
    // Start-up has drawn already; the Z enable cached at creation comes back for the first draw.
    G_D3D_SetZEnableState(1, gD3D.CurrentDevice);
    using namespace plat;
    struct Row {
        int Mode;
        uint32_t Src, Dest, BlendOn;
    };
    // Each row gives a blend mode, the source and destination factors expected, and whether
    // blending is on.
    const Row rows[] = {
        {1, D_D3DBLEND_SRCALPHA, D_D3DBLEND_INVSRCALPHA, 1}, {2, D_D3DBLEND_SRCALPHA, D_D3DBLEND_ONE, 1},
        {3, D_D3DBLEND_INVDESTCOLOR, D_D3DBLEND_ZERO, 1},    {4, D_D3DBLEND_ZERO, D_D3DBLEND_SRCCOLOR, 1},
        {5, D_D3DBLEND_SRCALPHA, D_D3DBLEND_ONE, 1},         {8, D_D3DBLEND_ZERO, D_D3DBLEND_ONE, 1},
        {9, D_D3DBLEND_INVDESTCOLOR, D_D3DBLEND_ZERO, 1},    {6, D_D3DBLEND_INVDESTCOLOR, D_D3DBLEND_ZERO, 0},
        {0, D_D3DBLEND_INVDESTCOLOR, D_D3DBLEND_ZERO, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Mode);
        G_D3D_SetBlendSource(r.Mode, 0, 0, gD3D.CurrentDevice);
        G_D3D_SetBlendingFlag(r.BlendOn, gD3D.CurrentDevice);
        ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
        // The factors are checked even with blending off, because those modes leave them as they
        // were.
        EXPECT_EQ(RS(D_D3DRENDERSTATE_SRCBLEND), r.Src) << "modes 0 and 6 leave the factors";
        EXPECT_EQ(RS(D_D3DRENDERSTATE_DESTBLEND), r.Dest);
        EXPECT_EQ(RS(D_D3DRENDERSTATE_ALPHABLENDENABLE), r.BlendOn);
        uint32_t colorOp = TSS(0, D_D3DTSS_COLOROP), alphaOp = TSS(0, D_D3DTSS_ALPHAOP);
        // For every mode, stage 0 takes colour from the texture and alpha from the second
        // argument.
        EXPECT_EQ(colorOp, D_D3DTOP_SELECTARG1);
        EXPECT_EQ(alphaOp, D_D3DTOP_SELECTARG2);
    }
    // The first textured draw after creation tests alpha > 0 (the cached Z enable is on).
    EXPECT_EQ(RS(D_D3DRENDERSTATE_ALPHATESTENABLE), 1u);
    EXPECT_EQ(RS(D_D3DRENDERSTATE_ALPHAFUNC), D_D3DCMP_GREATER);
    // Nothing dirty: nothing re-derived.
    uint32_t sets = Dev()->Stats().renderStateSets + Dev()->Stats().stageStateSets;
    // ApplyBlendState returns -1 when nothing has changed, and it sets no render or stage state.
    EXPECT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), -1);
    EXPECT_EQ(Dev()->Stats().renderStateSets + Dev()->Stats().stageStateSets, sets);
    // Only the texture changed: one SetTexture, no other stage state.
    plat::DirectDrawSurface* other = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    uint32_t textures = Dev()->Stats().textureSets;
    // Changing only the texture costs one SetTexture and no other state writes.
    G_D3D_SetDeviceTexture(other, gD3D.CurrentDevice);
    ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
    EXPECT_EQ(Dev()->Stats().textureSets, textures + 1);
    EXPECT_EQ(Dev()->Stats().renderStateSets + Dev()->Stats().stageStateSets, sets);
}

TEST_F(D3DBackend, StageCountDropDisablesTheNextStageOnly)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    plat::DirectDrawSurface* tex = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    plat::DirectDrawSurface* blend = Texture(32, 32, Rgb(16, 0xF800, 0x7E0, 0x1F, 0));
    SurfaceData blendData{};
    blendData.Surface = blend;
    G_D3D_SetDeviceTexture(tex, gD3D.CurrentDevice);
    // The third argument picks texture alpha. Together with the border graph this uses three
    // stages.
    G_D3D_SetBlendSource(0, 0, 1, gD3D.CurrentDevice);  // texture alpha: entry 13, three stages
    G_D3D_SetBorderBlendGraph(&blendData, 10, 0);
    ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
    ASSERT_EQ(Rec().StagesInUse, 3);
    // Stage 2 is in use, and the stage after the last one used, stage 3, is disabled.
    EXPECT_EQ(TSS(2, plat::D_D3DTSS_COLOROP), plat::D_D3DTOP_SELECTARG1);
    EXPECT_EQ(TSS(3, plat::D_D3DTSS_COLOROP), plat::D_D3DTOP_DISABLE);
    // Without a border only stage 0 is used. Stage 1 is disabled, and stage 2 above it is not
    // written again.
    G_D3D_SetBorderBlendGraph(nullptr, -1, -1);
    ASSERT_EQ(G_D3D_ApplyBlendState(gD3D.CurrentDevice), 0);
    EXPECT_EQ(Rec().StagesInUse, 1);
    EXPECT_EQ(TSS(1, plat::D_D3DTSS_COLOROP), plat::D_D3DTOP_DISABLE);
    EXPECT_EQ(TSS(2, plat::D_D3DTSS_COLOROP), plat::D_D3DTOP_SELECTARG1) << "stage 2 left as it was";
}

TEST_F(D3DBackend, DrawClipRectAndVertexColour)
{
    StartGame(true);
    ASSERT_EQ(gD3D.Started, 1);
    // A zero-width rectangle, 5 to 5, is refused.
    EXPECT_EQ(G_D3D_SetDrawClipRect(5, 5, 5, 9), -1);
    // The clip rectangle becomes the viewport, shifted by the target offset: 24 - 4 = 20 wide and
    // 16 - 6 = 10 high.
    ASSERT_EQ(G_D3D_SetDrawClipRect(4, 6, 24, 16), 0);
    EXPECT_EQ(Rec().Viewport.X, uint32_t(4 + gMainSurfaces.TargetOffsetX));
    EXPECT_EQ(Rec().Viewport.Width, 20u);
    EXPECT_EQ(Rec().Viewport.Height, 10u);
    gDrawState.DrawBlendMode = 1;
    gDrawState.DrawBlendParam = 128;
    gDrawState.DrawBrightness = 0x102030;
    G_D3D_SetBlendMode();
    // Under mode 1 the vertex colour takes its alpha from the blend parameter (128 is 0x80) and
    // its RGB from the brightness.
    EXPECT_EQ(gD3DVertexDiffuse, 0x80102030u);
    gDrawState.DrawBlendMode = 0;
    G_D3D_SetDrawBrightnessColor();
    // In mode 0 the alpha is full, 0xFF.
    EXPECT_EQ(gD3DVertexDiffuse, 0xFF102030u);
}

}  // namespace
