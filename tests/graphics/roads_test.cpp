// The default road (DirectDraw output, graphs in textures drawn by the 3D device) shows what the
// software road (GDI output, software renderer) shows: the same scenes through both, compared in
// what the window presents.
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "d3d/d3d.h"
#include "graphics_fixture.h"

namespace {

// Sprites as the game has them: black is the transparent colour.
uint32_t Sprite(int x, int y)
{
    const int dx = x - 12, dy = y - 10;
    if (dx * dx + dy * dy > 100) return 0;
    return Gradient(x, y) | 0x080808u;
}

struct SceneKind {
    const char* Name;
    std::function<void(int graph, int odd)> Draw;  // odd: a sprite of odd width and height
    bool Exact;                                    // both roads are defined to give the same pixels
};

std::vector<SceneKind> Kinds()
{
    return {
        {"keyed sprites at points",
         [](int g, int) {
             for (int i = 0; i < 12; ++i) ApiDrawGraphAtPoint(10 + i * 37, 15 + (i * 53) % 400, g, 1);
             ApiDrawGraphAtPoint(-7, 470, g, 1);  // partly outside
             ApiDrawGraphAtPoint(200, 200, g, 0);
         },
         true},
        {"boxes and frames",
         [](int, int) {
             ApiDrawRectangle(320, 0, 480, 480, ApiMakeScreenColor(0, 127, 255), 1);
             ApiDrawRectangle(20, 30, 140, 90, ApiMakeScreenColor(255, 64, 8), 1);
             ApiDrawRectangle(50, 200, 90, 260, ApiMakeScreenColor(255, 255, 0), 0);
         },
         true},
        {"stretched twice", [](int g, int) { DrawGraphStretched(30, 40, 30 + 48, 40 + 40, g, 1); }, true},
        {"stretched and mirrored",
         [](int g, int) {
             DrawGraphStretched(300, 100, 200, 180, g, 1);
             DrawGraphStretched(10, 300, 47, 331, g, 1);
         },
         false},
        {"mirrored at the graph's size and doubled",
         [](int g, int odd) {
             DrawGraphStretched(300, 100, 300 - 24, 120, g, 1);
             DrawGraphStretched(100, 340, 148, 300, g, 1);
             DrawGraphStretched(60, 60, 60 - 46, 60 - 38, odd, 1);
             DrawGraphStretched(36, 438, 36 - 46, 400, odd, 1);  // partly outside
         },
         true},
        {"rotated at scale 1, angle 0",
         [](int g, int) {
             ApiDrawGraphRotated(100, 100, 1.0, 0.0, g, 1, 0);
             ApiDrawGraphRotated(301, 151, 1.0, 0.0, g, 1, 0);
         },
         true},
        {"mirrored at scale 1, angle 0",
         [](int g, int odd) {
             ApiDrawGraphRotated(100, 100, 1.0, 0.0, g, 1, 1);
             ApiDrawGraphRotated(301, 151, 1.0, 0.0, g, 1, 1);
             ApiDrawGraphRotated(200, 300, 1.0, 0.0, odd, 1, 1);
             ApiDrawGraphRotated(3, 400, 1.0, 0.0, odd, 1, 1);  // partly outside
         },
         true},
        {"rotated, scaled, mirrored",
         [](int g, int) {
             ApiDrawGraphRotated(200, 150, 1.0, 0.0, g, 1, 1);
             ApiDrawGraphRotated(240, 240, 1.5, 0.7, g, 1, 0);
             ApiDrawGraphRotated(380, 120, 2.0, -1.2, g, 1, 1);
         },
         false},
        {"blended as the game does",
         [](int g, int) {
             ApiSetBlendMode(2, 160);
             ApiDrawGraphAtPoint(100, 100, g, 1);
             ApiSetBlendMode(1, 127);
             ApiDrawGraphAtPoint(110, 105, g, 1);
             ApiDrawRectangle(300, 300, 400, 380, ApiMakeScreenColor(255, 255, 255), 1);
             ApiSetBlendMode(0, 0);
         },
         false},
    };
}

// The bounding box of the pixels that are not black: left, top, right, bottom.
std::array<int, 4> Bounds(const std::vector<uint32_t>& px)
{
    std::array<int, 4> box{480, 480, -1, -1};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x)
            if (px[size_t(y) * 480 + x])
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    return box;
}

class Roads : public GraphicsFixture {
protected:
    // Every scene kind drawn on the road, as the window shows it after the flip.
    std::vector<std::vector<uint32_t>> DrawAll(bool device)
    {
        std::vector<std::vector<uint32_t>> out;
        StartGame(device, 32);
        EXPECT_EQ(IsSoftwareRenderMode(), device ? 0 : 1);
        EXPECT_EQ(Direct3DInUse, device ? 1 : 0);
        EXPECT_EQ(ApiSetDrawTarget(-2), 0);
        WriteBmp("sprite.bmp", 24, 20, Sprite);
        const int g = ApiLoadImageToGraph("sprite.bmp", 0);
        EXPECT_NE(g, -1);
        EXPECT_EQ(GetGraphRecord(g)->Format.TextureFlag, device ? 1 : 0);
        WriteBmp("odd.bmp", 23, 19, Sprite);
        const int odd = ApiLoadImageToGraph("odd.bmp", 0);
        EXPECT_NE(odd, -1);
        for (const SceneKind& k : Kinds()) {
            ApiClearDrawTarget();
            k.Draw(g, odd);
            ApiFlipScreen();
            out.push_back(WindowPixels());
        }
        ApiTerminateLibrary();
        started_ = false;
        return out;
    }
};

TEST_F(Roads, TheGameLooksTheSameOnTheDefaultRoad)
{
    const auto soft = DrawAll(false);
    const auto device = DrawAll(true);
    const std::vector<SceneKind> kinds = Kinds();
    ASSERT_EQ(soft.size(), kinds.size());
    ASSERT_EQ(device.size(), kinds.size());
    for (size_t k = 0; k < kinds.size(); ++k) {
        SCOPED_TRACE(kinds[k].Name);
        ASSERT_EQ(soft[k].size(), device[k].size());
        int diffs = 0, drawn = 0, worst = 0;
        for (size_t i = 0; i < soft[k].size(); ++i) {
            // 5:6:5 precision; the keyed textures are 1:5:5:5, so green's lowest bit is masked.
            const uint32_t a = soft[k][i] & 0xF8F0F8, b = device[k][i] & 0xF8F0F8;
            drawn += a != 0;
            if (a == b) continue;
            ++diffs;
            for (int s = 0; s < 24; s += 8)
                worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
            if (kinds[k].Exact && diffs == 1)
                ADD_FAILURE() << "first difference at " << i % 480 << "," << i / 480 << ": " << std::hex << soft[k][i]
                              << " vs " << device[k][i];
        }
        ASSERT_GT(drawn, 0);
        // Where the rules of the roads differ (texel sampling, blend rounding), the drawn area
        // stays in place, within a pixel.
        const std::array<int, 4> a = Bounds(soft[k]), b = Bounds(device[k]);
        for (int side = 0; side < 4; ++side) EXPECT_LE(std::abs(a[side] - b[side]), 1) << "side " << side;
        std::printf("%-26s %6d of %6d drawn pixels differ, by at most %d\n", kinds[k].Name, diffs, drawn, worst);
        if (kinds[k].Exact) {
            EXPECT_EQ(diffs, 0);
        }
    }
}

// An empty area stops every draw before the back end: on the default road the device's
// viewport still holds the area before, so a draw let through would show there.
TEST_F(Roads, AnEmptyAreaDrawsNothingOnEitherRoad)
{
    const std::pair<const char*, std::function<void(int graph)>> draws[] = {
        {"filled box", [](int) { ApiDrawRectangle(0, 0, 40, 40, ApiMakeScreenColor(255, 255, 255), 1); }},
        {"frame", [](int) { ApiDrawRectangle(2, 2, 40, 40, ApiMakeScreenColor(255, 255, 255), 0); }},
        {"graph at a point", [](int g) { ApiDrawGraphAtPoint(0, 0, g, 0); }},
        {"stretched graph", [](int g) { DrawGraphStretched(0, 0, 40, 40, g, 0); }},
        {"rotated graph", [](int g) { ApiDrawGraphRotated(20, 20, 1.0, 0.5, g, 0, 0); }},
    };
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "default road" : "software road");
        StartGame(device, 32);
        ASSERT_EQ(Direct3DInUse, device ? 1 : 0);
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        WriteBmp("sprite.bmp", 24, 20, Sprite);
        const int g = ApiLoadImageToGraph("sprite.bmp", 0);
        ASSERT_NE(g, -1);
        ApiClearDrawTarget();
        ApiFlipScreen();
        const std::vector<uint32_t> cleared = WindowPixels();
        ASSERT_EQ(cleared.size(), 480u * 480u);
        for (const auto& [name, draw] : draws) {
            SCOPED_TRACE(name);
            // With an area the draw shows, so the empty case below sees a draw that ignores it.
            SetDrawClipRect(0, 0, 480, 480);
            ApiClearDrawTarget();
            draw(g);
            ApiFlipScreen();
            ASSERT_NE(WindowPixels(), cleared);
            ApiClearDrawTarget();
            SetDrawClipRect(5, 5, 5, 100);
            ASSERT_EQ(gDrawState.DrawAreaEmpty, 1);
            draw(g);
            ApiFlipScreen();
            const std::vector<uint32_t> after = WindowPixels();
            for (size_t i = 0; i < after.size(); ++i) {
                ASSERT_EQ(after[i], cleared[i]) << "drawn at " << i % 480 << ", " << i / 480;
            }
        }
        ApiTerminateLibrary();
        started_ = false;
    }
}

}  // namespace

namespace {

class DefaultRoad : public GraphicsFixture {};

// What the back surface holds (the device's batch sent first), as 0x00RRGGBB.
uint32_t BackPixel(int x, int y)
{
    G_D3D_FlushVertexBatch();
    plat::DirectDrawSurface* back = GetBackSurface();
    plat::DDSURFACEDESC2 desc{};
    if (back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return 0xFFFFFFFFu;
    const uint32_t v = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch)[x];
    back->Unlock(nullptr);
    return v & 0xFFFFFF;
}

TEST_F(DefaultRoad, DisplayLossRecreatesTexturesAndReloadsGraphsFromTheirFiles)
{
    StartGame(true, 32);
    ASSERT_EQ(Direct3DInUse, 1);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    WriteBmp("pic.bmp", 24, 20, Gradient);
    const int g = ApiLoadImageToGraph("pic.bmp", 0);
    ASSERT_NE(g, -1);
    ASSERT_EQ(GetGraphRecord(g)->Format.TextureFlag, 1);
    const Surface3DData* part = LookupSurface3DData(GetGraphRecord(g)->PartHandles[0]);
    ASSERT_NE(part, nullptr);
    const plat::DirectDrawSurface* before = GetSurfaceData(part->SurfaceDataHandle)->Surface;
    auto drawn = [&] {
        ApiClearDrawTarget();
        EXPECT_EQ(ApiDrawGraphAtPoint(10, 10, g, 0), 0);
        std::vector<uint32_t> px;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) px.push_back(BackPixel(10 + x, 10 + y) & 0xF8F0F8);
        return px;
    };
    const std::vector<uint32_t> fresh = drawn();
    EXPECT_EQ(fresh[5 * 24 + 7], (Gradient(7, 5) | 0x000000) & 0xF8F0F8) << "the file's pixel";
    FillGraphColor(g, 255, 0, 255, 255);  // what is drawn into a graph does not survive a loss
    ASSERT_NE(drawn(), fresh);

    FileOpenCounter opens("pic.bmp");
    ASSERT_TRUE(opens.Ready());
    const int perDecode = opens.OpensPerDecode();
    ASSERT_GT(perDecode, 0);
    ASSERT_EQ(RestoreGraphicsAfterLoss(), 0);
    EXPECT_EQ(opens.Take(), perDecode) << "decoded once";
    EXPECT_EQ(gD3D.Started, 1);
    ASSERT_NE(G_D3D_GetCurrentDevice(), nullptr) << "the device is made again";
    part = LookupSurface3DData(GetGraphRecord(g)->PartHandles[0]);
    ASSERT_NE(part, nullptr);
    const plat::DirectDrawSurface* after = GetSurfaceData(part->SurfaceDataHandle)->Surface;
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before) << "the texture is made again";
    EXPECT_EQ(GetGraphRecord(g)->LostFlag, 0);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    EXPECT_EQ(drawn(), fresh);
}

// A graph's file replaced by a smaller picture before a display loss: the restore decodes the new
// file and must not read past it.
TEST_F(DefaultRoad, DisplayLossAfterTheFileShrankReadsNothingPastTheNewImage)
{
    StartGame(true, 32);
    ASSERT_EQ(Direct3DInUse, 1);
    WriteBmp("shrinks.bmp", 256, 256, Gradient);
    const int g = ApiLoadImageToGraph("shrinks.bmp", 0);
    ASSERT_NE(g, -1);
    ASSERT_EQ(GetGraphRecord(g)->Format.TextureFlag, 1);
    WriteBmp("shrinks.bmp", 8, 8, Gradient);
    ASSERT_EQ(RestoreGraphicsAfterLoss(), 0);
    EXPECT_EQ(GetGraphRecord(g)->LostFlag, 0);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    EXPECT_EQ(ApiDrawGraphAtPoint(0, 0, g, 0), 0);
}

// A texture graph as the draw screen: a 2D graph drawn there lands in the graph's texture, never on
// the back buffer, and the draw target surface the device and captures read is that texture.
TEST_F(DefaultRoad, TwoDimensionalDrawsOnATextureGraphLandInItsTexture)
{
    StartGame(true, 32);
    ASSERT_EQ(Direct3DInUse, 1);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    SetNewGraphDrawValid(1);
    const int screen = CreateEmptyGraph(64, 64, 0);
    SetNewGraphDrawValid(0);
    ASSERT_NE(screen, -1);
    ASSERT_EQ(GetGraphRecord(screen)->Format.TextureFlag, 1);
    WriteBmp("pic.bmp", 24, 20, Gradient);
    SetNewGraphUse3D(0);
    const int sprite = ApiLoadImageToGraph("pic.bmp", 0);
    SetNewGraphUse3D(1);
    ASSERT_NE(sprite, -1);
    ASSERT_EQ(GetGraphRecord(sprite)->Format.TextureFlag, 0);
    ApiClearDrawTarget();
    const uint32_t back = BackPixel(17, 15);

    ASSERT_EQ(ApiSetDrawTarget(screen), 0);
    const int partHandle = GetGraphRecord(screen)->PartHandles[0];
    const Surface3DData* part = LookupSurface3DData(partHandle);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(GetDrawTargetSurface(), GetSurfaceData(part->SurfaceDataHandle)->Surface);
    EXPECT_EQ(gMainSurfaces.TargetOffsetX, part->TexX);
    EXPECT_EQ(gMainSurfaces.TargetOffsetY, part->TexY);
    EXPECT_EQ(ApiDrawGraphAtPoint(10, 10, sprite, 0), 0);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    EXPECT_EQ(BackPixel(17, 15), back) << "the back buffer is untouched";
    int pitch = 0;
    uint8_t* px = nullptr;
    const PixelFormatInfo* f = nullptr;
    ASSERT_EQ(LockSurface3DData(partHandle, &pitch, &px, 0, nullptr, &f), 0);
    ASSERT_EQ(f->PixelByte, 4);
    const uint32_t got = reinterpret_cast<const uint32_t*>(px + size_t(15 + part->TexY) * pitch)[17 + part->TexX];
    UnlockSurface3DData(partHandle, nullptr);
    EXPECT_EQ(got & 0xF8F0F8, Gradient(7, 5) & 0xF8F0F8) << "the sprite's pixel in the texture";

    // A texture of another pixel size than the screen's gets no 2D target: 2D draws onto it are
    // refused, never written in the screen's size.
    ASSERT_EQ(ApiSetScreenMode(480, 480, 32, 60), 0);
    SetNewGraphColorBitDepth(16);
    SetNewGraphDrawValid(1);
    const int narrow = CreateEmptyGraph(64, 64, 0);
    SetNewGraphDrawValid(0);
    SetNewGraphColorBitDepth(0);
    ASSERT_NE(narrow, -1);
    const int narrowPart = GetGraphRecord(narrow)->PartHandles[0];
    ASSERT_EQ(GetSurfaceData(LookupSurface3DData(narrowPart)->SurfaceDataHandle)->Surface->BytesPerPixel(), 2);
    SetNewGraphUse3D(0);
    const int sprite32 = ApiLoadImageToGraph("pic.bmp", 0);
    SetNewGraphUse3D(1);
    ASSERT_NE(sprite32, -1);
    ASSERT_EQ(ApiSetDrawTarget(narrow), 0);
    EXPECT_EQ(GetDrawTargetSurface(), nullptr);
    ApiSetBlendMode(1, 128);
    EXPECT_EQ(ApiDrawGraphAtPoint(40, 40, sprite32, 0), -1);
    ApiSetBlendMode(0, 0);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);

    // A texture graph the device cannot render into stays refused.
    const int plain = CreateEmptyGraph(64, 64, 0);
    ASSERT_NE(plain, -1);
    ASSERT_EQ(GetGraphRecord(plain)->Format.TextureFlag, 1);
    EXPECT_EQ(ApiSetDrawTarget(plain), -1);
    EXPECT_EQ(gDrawState.DrawTarget, -2);
    EXPECT_EQ(GetDrawTargetSurface(), GetBackSurface());
}
}  // namespace
