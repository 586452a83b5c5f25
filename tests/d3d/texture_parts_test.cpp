// Texture parts of graphs on the software device: the size plan, the part table, derived parts and
// the pixels sent into the textures.
#include <cstdlib>

#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics/graphics_fixture.h"

namespace {

class TextureParts : public GraphicsFixture {
protected:
    void Start(uint32_t maxTexture = 2048, uint32_t minTexture = 1)
    {
        unsetenv("TARVO_3D");
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        plat::Direct3DConfig c;
        c.maxTexture = maxTexture;
        c.minTexture = minTexture;
        plat::ConfigureDirect3D(c);
        StartGame(true);
        ASSERT_EQ(gD3D.Started, 1);
        // The fonts' glyph caches are texture parts too; the counts below are of this test's own.
        InitializeFonts();
        DeleteAllGraphs(0);
        ASSERT_EQ(GetSurface3DHighWater(), 0);
    }
    void TearDown() override
    {
        GraphicsFixture::TearDown();
        plat::ConfigureDirect3D(plat::Direct3DConfig{});
    }
    // A texture graph record of its own: the front end's creation is not needed for the parts.
    GraphRecord Graph(int w, int h, int alphaCh = 0, int drawValid = 0)
    {
        GraphRecord g{};
        g.Handle = 0x08000000 | next_++;
        g.Width = w;
        g.Height = h;
        g.Format.TextureFlag = 1;
        g.Format.ColorBitDepth = 32;
        g.Format.AlphaChFlag = uint8_t(alphaCh);
        g.Format.DrawValid = uint8_t(drawValid);
        return g;
    }
    static std::vector<int> Plan(int length, int noSplit = 0)
    {
        int sizes[kMaxGraphParts];
        int n = G_D3D_PlanTextureSizes(length, sizes, noSplit);
        return std::vector<int>(sizes, sizes + (n < kMaxGraphParts ? n : kMaxGraphParts));
    }
    int next_ = 1;
};

TEST_F(TextureParts, PlanFigures)
{
    Start();
    using V = std::vector<int>;
    EXPECT_EQ(Plan(1), V{1});
    EXPECT_EQ(Plan(5), V{8});
    EXPECT_EQ(Plan(200), V{256});
    EXPECT_EQ(Plan(300), V{512});
    EXPECT_EQ(Plan(480), V{512});
    EXPECT_EQ(Plan(640), (V{512, 128}));
    EXPECT_EQ(Plan(1000), (V{512, 512}));
    EXPECT_EQ(Plan(3000), (V{512, 512, 512, 512, 512, 256, 128, 64}));
    EXPECT_EQ(Plan(3100), (V{512, 512, 512, 512, 512, 512, 32}));
    EXPECT_EQ(Plan(3265), (V{512, 512, 512, 512, 512, 512, 128, 64, 32}));
    // One texture when the graph can be a render target.
    EXPECT_EQ(Plan(1000, 1), V{1024});
}

TEST_F(TextureParts, PlanFiguresWithSmallTextures)
{
    Start(256, 0);  // a minimum of 0 is taken as 32
    using V = std::vector<int>;
    EXPECT_EQ(Plan(1), V{32});
    EXPECT_EQ(Plan(480), (V{256, 128, 64, 32}));
    EXPECT_EQ(Plan(640), (V{256, 256, 128}));
}

TEST_F(TextureParts, WidePlansAreCountedWithoutOverrun)
{
    Start(256);
    // 40,000 / 256 pieces: far more than the 64 the caller's array holds.
    int sizes[kMaxGraphParts + 1];
    sizes[kMaxGraphParts] = 12345;
    EXPECT_GT(G_D3D_PlanTextureSizes(40000, sizes, 0), kMaxGraphParts);
    EXPECT_EQ(sizes[kMaxGraphParts], 12345);
    GraphRecord g = Graph(40000, 4);
    EXPECT_EQ(CreateGraphSurface3D(&g), -1);
    EXPECT_EQ(GetSurface3DDataCount(), 0);
}

TEST_F(TextureParts, SixtyFourPartsAtMostCheckedBeforeAnyIsMade)
{
    Start();
    GraphRecord ok = Graph(3000, 3000);
    ASSERT_EQ(CreateGraphSurface3D(&ok), 0);
    EXPECT_EQ(ok.PartCount, 64);
    EXPECT_EQ(GetSurface3DDataCount(), 64);
    const Surface3DData* last = LookupSurface3DData(ok.PartHandles[63]);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->X, 2944);
    EXPECT_EQ(last->Width, 56);  // a 64 texture cut to the graph
    EXPECT_EQ(DeleteGraphSurface3D(&ok), 0);
    EXPECT_EQ(GetSurface3DDataCount(), 0);

    GraphRecord tooMany = Graph(3265, 3265);
    EXPECT_EQ(CreateGraphSurface3D(&tooMany), -1);
    EXPECT_EQ(GetSurface3DDataCount(), 0);
    EXPECT_TRUE(LogHasInOrder({"エラー：画像の分割数が最大数の 64 を超えました"}));

    // Square-only textures: 640 x 64 becomes 8 + 2 squares of 64; 3000 x 32 would need 94.
    gD3D.DeviceDesc.dwTriTextureCaps |= plat::D_D3DPTEXTURECAPS_SQUAREONLY;
    GraphRecord strip = Graph(640, 64);
    ASSERT_EQ(CreateGraphSurface3D(&strip), 0);
    EXPECT_EQ(strip.PartCount, 10);
    for (int k = 0; k < strip.PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(strip.PartHandles[k]);
        ASSERT_NE(p, nullptr);
        const SurfaceData* d = GetSurfaceData(p->SurfaceDataHandle);
        EXPECT_EQ(d->Width, d->Height);
        EXPECT_EQ(p->X % 64, 0);
    }
    DeleteGraphSurface3D(&strip);
    GraphRecord longStrip = Graph(3000, 32);
    EXPECT_EQ(CreateGraphSurface3D(&longStrip), -1);
    EXPECT_EQ(GetSurface3DDataCount(), 0);
}

TEST_F(TextureParts, CornersHandlesAndHighWater)
{
    Start();
    GraphRecord g = Graph(480, 480);
    ASSERT_EQ(CreateGraphSurface3D(&g), 0);
    ASSERT_EQ(g.PartCount, 1);
    EXPECT_EQ(g.PartHandles[0] & 0x78000000, kSurface3DHandleKind);
    const Surface3DData* p = LookupSurface3DData(g.PartHandles[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetSurfaceData(p->SurfaceDataHandle)->Width, 512);
    const float e = 480.0f / 512.0f;
    const float want[4][4] = {{0, 0, 0, 0}, {480, 0, e, 0}, {0, 480, 0, e}, {480, 480, e, e}};
    const uint8_t edges[4] = {1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p->Corners[i].X, want[i][0]) << i;
        EXPECT_EQ(p->Corners[i].Y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(p->Corners[i].U, want[i][2]) << i;
        EXPECT_FLOAT_EQ(p->Corners[i].V, want[i][3]) << i;
        EXPECT_EQ(p->Corners[i].Rhw, 1.0f);
        EXPECT_EQ(p->Corners[i].Diffuse, 0xFFFFFFFFu);
        EXPECT_EQ(p->EdgeFlags[i], edges[i]) << i;
    }
    // A wrong check value or kind is no handle.
    EXPECT_EQ(LookupSurface3DData(g.PartHandles[0] ^ 0x00010000), nullptr);
    EXPECT_EQ(LookupSurface3DData(0x38000000 | (g.PartHandles[0] & 0xffff)), nullptr);

    // Deleting the highest part lowers the high-water index past the empty slots below it.
    GraphRecord a = Graph(8, 8), b = Graph(8, 8), c = Graph(8, 8);
    ASSERT_EQ(CreateGraphSurface3D(&a), 0);
    ASSERT_EQ(CreateGraphSurface3D(&b), 0);
    ASSERT_EQ(CreateGraphSurface3D(&c), 0);
    EXPECT_EQ(GetSurface3DHighWater(), 4);
    int deleted = 0;
    const_cast<Surface3DData*>(LookupSurface3DData(c.PartHandles[0]))->DeletedFlag = &deleted;
    DeleteGraphSurface3D(&b);
    EXPECT_EQ(GetSurface3DHighWater(), 4);
    DeleteGraphSurface3D(&c);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(GetSurface3DHighWater(), 2);
    EXPECT_EQ(DeleteSurface3DData(c.PartHandles[0]), -1);
}

TEST_F(TextureParts, DerivedPartsShareTheParentsTextures)
{
    Start();
    GraphRecord parent = Graph(64, 64);
    ASSERT_EQ(CreateGraphSurface3D(&parent), 0);
    const Surface3DData* pp = LookupSurface3DData(parent.PartHandles[0]);
    GraphRecord sub = Graph(16, 16);
    ASSERT_EQ(DeriveGraphSurface3D(&sub, 8, 8, 16, 16, &parent), 0);
    ASSERT_EQ(sub.PartCount, 1);
    const Surface3DData* sp = LookupSurface3DData(sub.PartHandles[0]);
    EXPECT_EQ(sp->SurfaceDataHandle, pp->SurfaceDataHandle);
    EXPECT_EQ(GetSurfaceData(pp->SurfaceDataHandle)->RefCount, 2);
    EXPECT_FLOAT_EQ(sp->Corners[0].U, 8.0f / 64);
    EXPECT_FLOAT_EQ(sp->Corners[3].U, 24.0f / 64);
    EXPECT_FLOAT_EQ(sp->Corners[3].V, 24.0f / 64);
    EXPECT_EQ(sp->Corners[3].X, 16.0f);
    // The shared surface outlives the parent's part.
    DeleteGraphSurface3D(&parent);
    EXPECT_NE(GetSurfaceData(sp->SurfaceDataHandle), nullptr);
    DeleteGraphSurface3D(&sub);
    EXPECT_EQ(GetSurface3DDataCount(), 0);

    // A window over a graph of several parts: one shared part per overlapped part.
    GraphRecord wide = Graph(640, 8);  // parts of 512 and 128
    ASSERT_EQ(CreateGraphSurface3D(&wide), 0);
    ASSERT_EQ(wide.PartCount, 2);
    GraphRecord win = Graph(20, 4);
    ASSERT_EQ(DeriveGraphSurface3D(&win, 500, 2, 20, 4, &wide), 0);
    ASSERT_EQ(win.PartCount, 2);
    const Surface3DData* w0 = LookupSurface3DData(win.PartHandles[0]);
    const Surface3DData* w1 = LookupSurface3DData(win.PartHandles[1]);
    EXPECT_EQ(w0->X, 0);
    EXPECT_EQ(w0->Width, 12);
    EXPECT_EQ(w0->TexX, 500);
    EXPECT_EQ(w0->TexY, 2);
    EXPECT_EQ(w1->X, 12);
    EXPECT_EQ(w1->Width, 8);
    EXPECT_EQ(w1->TexX, 0);
}

uint32_t Pattern(int x, int y) { return uint32_t((x * 37 + y * 11) & 0xff) << 16 | uint32_t(y * 5 & 0xff) << 8 | 0x40; }

TEST_F(TextureParts, TransfersPutTheImageIntoEveryPart)
{
    Start(256);
    GraphRecord g = Graph(300, 40);  // parts of 256 and 64 wide
    ASSERT_EQ(CreateGraphSurface3D(&g), 0);
    ASSERT_EQ(g.PartCount, 2);
    GraphImage img = MakeImage(310, 50, Pattern);
    ASSERT_EQ(TransferImageToSurface3D(&g, 5, 3, &img, nullptr), 0);
    // A rectangle written over the seam.
    GraphImage img2 = MakeImage(30, 10, [](int x, int y) { return uint32_t(0x102030 + x + y * 256); });
    RectInt r{2, 1, 22, 9};
    ASSERT_EQ(TransferImageRectToSurface3D(&g, &r, 246, 20, &img2, nullptr), 0);
    for (int k = 0; k < g.PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(g.PartHandles[k]);
        int pitch = 0;
        uint8_t* px = nullptr;
        const PixelFormatInfo* f = nullptr;
        ASSERT_EQ(LockSurface3DData(g.PartHandles[k], &pitch, &px, 0, nullptr, &f), 0);
        ASSERT_EQ(f->PixelByte, 4);
        for (int y = 0; y < p->Height; ++y)
            for (int x = 0; x < p->Width; ++x) {
                int gx = p->X + x, gy = p->Y + y;
                uint32_t want = (gx >= 246 && gx < 266 && gy >= 20 && gy < 28)
                                    ? 0x102030 + (gx - 246 + 2) + (gy - 19) * 256
                                    : Pattern(gx + 5, gy + 3);
                uint32_t got = reinterpret_cast<uint32_t*>(px + y * pitch)[x] & 0xffffff;
                ASSERT_EQ(got, want) << gx << "," << gy;
            }
        UnlockSurface3DData(g.PartHandles[k], nullptr);
    }
    FreeGraphImage(&img);
    FreeGraphImage(&img2);
}

// A rectangle outside the image or the texture is refused and nothing is read or written: images
// come from files, which may have shrunk since the graph was made (a restore decodes them again).
TEST_F(TextureParts, TransfersReachingOutsideTheImageOrTheTextureAreRefused)
{
    Start(256);
    GraphRecord g = Graph(64, 32);
    ASSERT_EQ(CreateGraphSurface3D(&g), 0);
    ASSERT_EQ(g.PartCount, 1);
    const int part = g.PartHandles[0];
    GraphImage big = MakeImage(64, 32, Pattern);
    ASSERT_EQ(TransferImageToSurface3D(&g, 0, 0, &big, nullptr), 0);
    GraphImage small = MakeImage(8, 8, [](int, int) { return 0xFFFFFFu; });
    struct Case {
        const char* Name;
        RectInt Src;
        int DestX, DestY;
    };
    const Case cases[] = {
        {"past the right edge", {0, 0, 9, 8}, 0, 0},
        {"past the bottom", {0, 0, 8, 9}, 0, 0},
        {"left of the image", {-1, 0, 7, 8}, 0, 0},
        {"above the image", {0, -1, 8, 7}, 0, 0},
        {"reversed", {8, 0, 0, 8}, 0, 0},
        {"past the texture's right edge", {0, 0, 8, 8}, 60, 0},
        {"past the texture's bottom", {0, 0, 8, 8}, 0, 30},
        {"before the texture", {0, 0, 8, 8}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TransferImageToTexturePart(part, &c.Src, c.DestX, c.DestY, &small, nullptr, 0), -1);
    }
    // The whole graph from an image that is too small (a restore of a shrunken file, a movie frame).
    EXPECT_EQ(TransferImageToSurface3D(&g, 0, 0, &small, nullptr), -1);
    EXPECT_EQ(CopyMovieFrameToSurface3D(&small, &g), 0);
    int pitch = 0;
    uint8_t* px = nullptr;
    ASSERT_EQ(LockSurface3DData(part, &pitch, &px, 0, nullptr, nullptr), 0);
    int changed = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            changed += (reinterpret_cast<uint32_t*>(px + y * pitch)[x] & 0xffffff) != Pattern(x, y);
    UnlockSurface3DData(part, nullptr);
    EXPECT_EQ(changed, 0);
    // Inside both, with an alpha image too small for the rectangle: the pixels go, the alpha is left out.
    const RectInt inside{0, 0, 8, 8};
    GraphImage tinyAlpha = MakeImage(4, 4, [](int, int) { return 0x808080u; });
    EXPECT_EQ(TransferImageToTexturePart(part, &inside, 56, 24, &small, &tinyAlpha, 0), 0);
    ASSERT_EQ(LockSurface3DData(part, &pitch, &px, 0, nullptr, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(px + 31 * pitch)[63] & 0xffffff, 0xFFFFFFu);
    UnlockSurface3DData(part, nullptr);
    FreeGraphImage(&big);
    FreeGraphImage(&small);
    FreeGraphImage(&tinyAlpha);
}
}  // namespace

namespace {
// A render-target texture graph can lose its surface; the restore of graph surfaces brings it back
// in place, as it does a 2D graph's store.
TEST_F(TextureParts, LostRenderTargetTextureIsRestoredWithTheGraphSurfaces)
{
    Start();
    Direct3DInUse = 1;  // as when the device draws graphs
    SetNewGraphDrawValid(1);
    GraphRecord* record = nullptr;
    int g = AllocateGraphRecord(64, 64, 1, &record, 0, 0);
    SetNewGraphDrawValid(0);
    ASSERT_NE(g, -1);
    ASSERT_EQ(record->Format.TextureFlag, 1);
    ASSERT_EQ(record->Format.DrawValid, 1) << "a render target: not a managed texture";
    ASSERT_EQ(CreateGraphSurface3D(record), 0);
    const Surface3DData* part = LookupSurface3DData(GetGraphRecord(g)->PartHandles[0]);
    ASSERT_NE(part, nullptr);
    plat::DirectDrawSurface* texture = GetSurfaceData(part->SurfaceDataHandle)->Surface;
    ASSERT_NE(texture, nullptr);
    plat::SimulateSurfaceLoss();
    ASSERT_EQ(texture->IsLost(), plat::D_DDERR_SURFACELOST);
    EXPECT_EQ(RestoreAllGraphSurfaces(), 0);
    EXPECT_EQ(texture->IsLost(), plat::D_DD_OK);
    plat::SimulateSurfaceLoss();
    EXPECT_EQ(RestoreGraphSurfaces(g), 0);
    EXPECT_EQ(texture->IsLost(), plat::D_DD_OK);
    EXPECT_EQ(RestoreGraphSurfaces(-1), -1);
}
}  // namespace
