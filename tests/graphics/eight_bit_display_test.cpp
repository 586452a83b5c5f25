// An 8-bit display: graph pixels reach their surfaces through GDI, which maps each colour onto the
// screen palette, and the picture is shown through that palette. Reached in full-screen
// DirectDraw output without Direct3D (no 3D device renders at 8 bits).
#include "graphics_fixture.h"

namespace {

class EightBitDisplay : public GraphicsFixture {
protected:
    void TearDown() override
    {
        GraphicsFixture::TearDown();
        gScreenState.NoDirect3D = 0;  // outlives the library in this process
    }
    void StartEightBit()
    {
        ResetOutputSettings();
        plat::DisplayConfig config;
        config.offer3DDevice = true;
        plat::ConfigureDisplay(config);
        ASSERT_EQ(ApiChangeWindowMode(0), 0);
        ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        started_ = true;
        SetNoDirect3DFlag(1);
        ASSERT_EQ(ApiSetScreenMode(480, 480, 8, 60), 0);
        ASSERT_EQ(IsDirectDrawOutput(), 1);
        ASSERT_EQ(gScreenState.DisplayColorBits, 8);
    }
    static plat::DirectDrawSurface* StoreOf(int graph)
    {
        Surface2D* part = GetSurface2D(GetGraphRecord(graph)->PartHandles[0]);
        return part ? GetSurfaceData(part->SurfaceDataHandle)->Surface : nullptr;
    }
    // The rule written out: the palette entry nearest in squared RGB distance, the lowest on ties.
    static int Nearest(uint32_t rgb)
    {
        int best = 0, bestDist = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            int dr = ScreenPaletteEntries[i].peRed - int(rgb >> 16 & 0xff);
            int dg = ScreenPaletteEntries[i].peGreen - int(rgb >> 8 & 0xff);
            int db = ScreenPaletteEntries[i].peBlue - int(rgb & 0xff);
            int d = dr * dr + dg * dg + db * db;
            if (d < bestDist) bestDist = d, best = i;
        }
        return best;
    }
    static uint32_t EntryRgb(int i)
    {
        const plat::PALETTEENTRY& e = ScreenPaletteEntries[i];
        return uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue;
    }
};

uint32_t Spread(int x, int y)
{
    return uint32_t(x * 37 + y * 11) << 16 ^ uint32_t(x * 5 + y * 23) << 8 ^ uint32_t(x * y);
}

}  // namespace

TEST_F(EightBitDisplay, ImagePixelsTakeTheNearestPaletteColourAndShowThroughIt)
{
    StartEightBit();
    // A colour the program put into the palette is found again: the mapping follows the palette
    // in use, not a fixed colour cube.
    ScreenPaletteEntries[200] = plat::PALETTEENTRY{0x12, 0x34, 0x56, 0};
    ASSERT_EQ(WritePaletteEntries(), 0);
    GraphImage img =
        MakeImage(40, 30, [](int x, int y) { return x == 3 && y == 4 ? 0x123456u : Spread(x, y) & 0xffffff; });
    GraphImage alpha = MakeImage(40, 30, [](int, int) { return 0u; });
    int g = CreateEmptyGraph(32, 24, 0);
    ASSERT_NE(g, -1);
    plat::DirectDrawSurface* store = StoreOf(g);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(GetSurfaceData(GetSurface2D(GetGraphRecord(g)->PartHandles[0])->SurfaceDataHandle)->MemImgFlag, 0);
    // Part of the image to an offset in the store; the alpha image plays no part at 8 bits.
    RectInt r{2, 3, 22, 18};
    ASSERT_EQ(TransferPixelsToSurface2D(&img, &alpha, &r, 5, 4, GetGraphRecord(g)->PartHandles[0]), 0);

    plat::DDSURFACEDESC2 desc{};
    ASSERT_EQ(store->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
    int wrong = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) {
            uint8_t got = static_cast<const uint8_t*>(desc.lpSurface)[size_t(y + 4) * desc.lPitch + x + 5];
            int want = Nearest(Spread(x + 2, y + 3) & 0xffffff);
            if (x == 1 && y == 1) want = 200;
            if (got != want && wrong++ < 3)
                ADD_FAILURE() << "at " << x << "," << y << ": " << int(got) << " vs " << want;
        }
    store->Unlock(nullptr);
    EXPECT_EQ(wrong, 0);

    // Drawn and flipped, the window shows the palette colours of those indices.
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiClearDrawTarget();
    ASSERT_EQ(ApiDrawGraphAtPoint(100, 50, g, 0), 0);
    ApiFlipScreen();
    int w = 0, h = 0;
    std::vector<uint32_t> win = WindowPixels(&w, &h);
    ASSERT_EQ(w, 480);
    ASSERT_EQ(h, 480);
    wrong = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x) {
            uint32_t want = x == 1 && y == 1 ? 0x123456u : EntryRgb(Nearest(Spread(x + 2, y + 3) & 0xffffff));
            uint32_t got = win[size_t(54 + y) * w + 105 + x];
            if (got != want && wrong++ < 3) ADD_FAILURE() << std::hex << "window " << got << " vs " << want;
        }
    EXPECT_EQ(wrong, 0);
    FreeGraphImage(&img);
    FreeGraphImage(&alpha);
}
