// Masks: a blocked half of the screen stays untouched by every kind of draw while the open half is
// drawn exactly as without a mask, on the software road, the DirectDraw road's 2D bridge and the
// default road (graphs and shapes drawn by the 3D device into the mask surface).
#include <functional>

#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics_fixture.h"
#include "platform/ddraw/ddraw.h"

namespace {

uint32_t Background(int x, int y) { return Gradient(x, y) | 0x080408u; }

struct DrawKind {
    const char* Name;
    std::function<void(int graph)> Draw;
};

const std::vector<DrawKind>& DrawKinds()
{
    static const std::vector<DrawKind> kinds = {
        {"plain", [](int g) { DrawGraphAtPoint(200, 100, g, 1); }},
        {"stretched", [](int g) { DrawGraphStretched(150, 50, 400, 300, g, 0); }},
        {"rotated", [](int g) { DrawGraphRotated(240, 240, 3.0, 0.6, g, 1, 0); }},
        {"box", [](int) { DrawRectangle(100, 120, 380, 200, MakeScreenColor(255, 64, 32), 1); }},
        {"frame", [](int) { DrawRectangle(100, 220, 380, 300, MakeScreenColor(32, 255, 64), 0); }},
        {"line", [](int) { DrawThickLine(10, 10, 470, 460, MakeScreenColor(200, 200, 255), 3); }},
        {"string",
         [](int) {
             DrawStringWithFont(180, 230, "MASKED MASKED MASKED", MakeScreenColor(255, 255, 255),
                                GetStandardFontHandle(), 0, 0);
         }},
    };
    return kinds;
}

// The back screen as 16-bit pixels, on either road.
class BackScreen {
public:
    explicit BackScreen(bool surface) : surface_(surface) {}
    std::vector<uint16_t> Read()
    {
        std::vector<uint16_t> px(480 * 480);
        Access([&](uint8_t* p, int pitch) {
            for (int y = 0; y < 480; ++y) std::memcpy(&px[size_t(y) * 480], p + size_t(y) * pitch, 960);
        });
        return px;
    }
    void Write(const std::vector<uint16_t>& px)
    {
        Access([&](uint8_t* p, int pitch) {
            for (int y = 0; y < 480; ++y) std::memcpy(p + size_t(y) * pitch, &px[size_t(y) * 480], 960);
        });
    }

private:
    void Access(const std::function<void(uint8_t*, int)>& f)
    {
        if (!surface_) {
            f(gMainSurfaces.BackMemImg.Pixels, gMainSurfaces.BackMemImg.Pitch);
            return;
        }
        // The device's queued draws first.
        if (Direct3DInUse) G_D3D_EndScene();
        plat::DDSURFACEDESC2 desc{};
        ASSERT_EQ(GetBackSurface()->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
        f(static_cast<uint8_t*>(desc.lpSurface), desc.lPitch);
        GetBackSurface()->Unlock(nullptr);
    }
    bool surface_;
};

enum class Road { Software, Bridge2D, Device };

class Masks : public GraphicsFixture {
protected:
    void Start(Road road)
    {
        const bool directDraw = road != Road::Software;
        StartGame(directDraw, directDraw ? 16 : 32);
        ASSERT_EQ(IsSoftwareRenderMode(), directDraw ? 0 : 1);
        ASSERT_EQ(Direct3DInUse, directDraw ? 1 : 0);
        // The 2D bridge: graphs and shapes off the 3D device.
        if (road == Road::Bridge2D) SetNewGraphUse3D(0);
        RecreateAllFonts();
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        img_ = MakeImage(40, 30, SceneChecker);
        graph_ = MakeGraphFromGraphImage(&img_, nullptr, 1, 0, 0);
        ASSERT_NE(graph_, -1);
        ASSERT_EQ(GetGraphRecord(graph_)->Format.TextureFlag, road == Road::Device ? 1 : 0);
        screen_ = std::make_unique<BackScreen>(directDraw);
        std::vector<uint16_t> bg(480 * 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 480; ++x) {
                uint32_t c = Background(x, y);
                bg[size_t(y) * 480 + x] = uint16_t(((c >> 8) & 0xf800) | ((c >> 5) & 0x7e0) | ((c >> 3) & 0x1f));
            }
        background_ = bg;
    }
    void TearDown() override
    {
        FreeGraphImage(&img_);
        GraphicsFixture::TearDown();
    }
    // Each kind of draw unmasked and masked from the same background; `blocked` says per pixel
    // whether the mask holds the background there.
    void ExpectEveryKindMasked(const std::function<bool(int x, int y)>& blocked)
    {
        for (const DrawKind& k : DrawKinds()) {
            SCOPED_TRACE(k.Name);
            ASSERT_EQ(SetMaskEnabled(0), 0);
            screen_->Write(background_);
            k.Draw(graph_);
            std::vector<uint16_t> plain = screen_->Read();
            ASSERT_NE(plain, background_) << "the draw reaches the screen";
            ASSERT_EQ(SetMaskEnabled(1), 0);
            ASSERT_EQ(gDrawState.MaskActiveFlag, 1);
            screen_->Write(background_);
            k.Draw(graph_);
            std::vector<uint16_t> masked = screen_->Read();
            int wrong = 0;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 480; ++x) {
                    size_t i = size_t(y) * 480 + x;
                    uint16_t want = blocked(x, y) || plain[i] == 0 ? background_[i] : plain[i];
                    if (masked[i] != want && wrong++ == 0)
                        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << masked[i] << " vs " << want;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
    void BlockLeftHalf()
    {
        std::vector<uint8_t> half(240 * 480, 1);
        int h = AddMaskHandle(240, 480, half.data());
        ASSERT_NE(h, -1);
        ASSERT_EQ(DrawMaskToScreen(0, 0, h, 2), 0);
        EXPECT_EQ(DeleteMaskHandle(h), 0);
    }
    GraphImage img_{};
    int graph_ = -1;
    std::unique_ptr<BackScreen> screen_;
    std::vector<uint16_t> background_;
};

TEST_F(Masks, BlockedHalfIsUntouchedByEveryDrawOnTheSoftwareRoad)
{
    Start(Road::Software);
    ASSERT_EQ(CreateMaskScreen(), 0);
    BlockLeftHalf();
    ExpectEveryKindMasked([](int x, int) { return x < 240; });
}

TEST_F(Masks, BlockedHalfIsUntouchedByEveryDrawOnTheDirectDrawBridge)
{
    Start(Road::Bridge2D);
    ASSERT_NE(GetBackSurface(), nullptr);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_NE(GetMaskSurface(), nullptr);
    BlockLeftHalf();
    ExpectEveryKindMasked([](int x, int) { return x < 240; });
}

TEST_F(Masks, BlockedHalfIsUntouchedByEveryDrawOnTheDefaultRoad)
{
    Start(Road::Device);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_NE(GetMaskSurface(), nullptr);
    BlockLeftHalf();
    // A blocked band across the middle as well, so that rows and columns are both cut.
    int pitch;
    uint8_t* bytes = GetMaskBytes(&pitch, nullptr, nullptr);
    for (int y = 200; y < 232; ++y) std::memset(bytes + size_t(y) * pitch, 1, 480);
    ExpectEveryKindMasked([](int x, int y) { return x < 240 || (y >= 200 && y < 232); });
}

// The device renders into the mask surface while masking is active, and into the draw screen again
// once it ends: a draw target change in between keeps the switch.
TEST_F(Masks, TheDeviceFollowsTheMaskAndTheDrawScreen)
{
    Start(Road::Device);
    ASSERT_EQ(CreateMaskScreen(), 0);
    const D3DDeviceRecord& r = gD3DDevices[gD3D.CurrentDevice];
    EXPECT_EQ(r.RenderTarget, GetMaskSurface());
    ASSERT_EQ(SetMaskEnabled(0), 0);
    EXPECT_EQ(r.RenderTarget, GetBackSurface());
    ASSERT_EQ(SetMaskEnabled(1), 0);
    EXPECT_EQ(r.RenderTarget, GetMaskSurface());
    ASSERT_EQ(ApiSetDrawTarget(-4), 0);
    EXPECT_EQ(r.RenderTarget, GetMaskSurface());
    EXPECT_EQ(r.Viewport.X, 0u) << "the mask surface is addressed without the window's place";
    EXPECT_EQ(r.Viewport.Width, 480u);
    ASSERT_EQ(SetMaskEnabled(0), 0);
    EXPECT_EQ(r.RenderTarget, GetPrimarySurface());
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    EXPECT_EQ(r.RenderTarget, GetBackSurface());
    // A texture graph as draw screen gets its own texture back, not the 2D side's surface.
    SetNewGraphDrawValid(1);
    int screen = CreateEmptyGraph(64, 64, 0);
    SetNewGraphDrawValid(0);
    ASSERT_NE(screen, -1);
    ASSERT_EQ(ApiSetDrawTarget(screen), 0);
    plat::DirectDrawSurface* own = r.RenderTarget;
    ASSERT_NE(own, GetBackSurface());
    ASSERT_EQ(SetMaskEnabled(1), 0);
    EXPECT_EQ(r.RenderTarget, GetMaskSurface());
    ASSERT_EQ(SetMaskEnabled(0), 0);
    EXPECT_EQ(r.RenderTarget, own);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    // A display restore makes a new mask surface and a new device: masking goes on into the new one.
    ASSERT_EQ(SetMaskEnabled(1), 0);
    ASSERT_EQ(RestoreGraphicsAfterLoss(), 0);
    const D3DDeviceRecord& again = gD3DDevices[gD3D.CurrentDevice];
    ASSERT_NE(GetMaskSurface(), nullptr);
    EXPECT_EQ(again.RenderTarget, GetMaskSurface());
    ASSERT_EQ(SetMaskEnabled(0), 0);
    EXPECT_EQ(again.RenderTarget, GetBackSurface());
    ASSERT_EQ(SetMaskEnabled(1), 0);
    DeleteMaskScreenBuffers();
    EXPECT_EQ(again.RenderTarget, GetBackSurface());
}

TEST_F(Masks, ZeroMaskLetsEverythingThroughAndReversedBlocksEverything)
{
    for (Road road : {Road::Software, Road::Device}) {
        SCOPED_TRACE(road == Road::Device ? "default road" : "software road");
        Start(road);
        ASSERT_EQ(CreateMaskScreen(), 0);
        ExpectEveryKindMasked([](int, int) { return false; });
        SetMaskReverseFlag(1);
        ExpectEveryKindMasked([](int, int) { return true; });
        SetMaskReverseFlag(0);
        FreeGraphImage(&img_);
        ApiTerminateLibrary();
        started_ = false;
    }
}

// A draw target larger than the screen: the mask image covers the screen only, so a draw reaching
// past its right edge must not wrap into the next rows, nor one below it run off its end.
TEST_F(Masks, DrawsIntoALargeTargetStayInsideTheMaskImageOnTheSoftwareRoad)
{
    Start(Road::Software);
    ASSERT_EQ(CreateMaskScreen(), 0);
    SetNewGraphDrawValid(1);
    int large = CreateEmptyGraph(1024, 1024, 0);
    SetNewGraphDrawValid(0);
    ASSERT_NE(large, -1);
    // A new graph's pixels are whatever its memory held: start from black.
    ASSERT_EQ(FillGraphColor(large, 0, 0, 0, 0), 0);
    ASSERT_EQ(ApiSetDrawTarget(large), 0);
    ASSERT_EQ(gDrawState.MaskActiveFlag, 1);
    MEMIMG* mask = GetMaskMemImg();
    ASSERT_NE(MemImgHasPixels(mask), 0);
    ASSERT_EQ(mask->Width, 480);
    const uint32_t white = MakeScreenColor(255, 255, 255);
    const std::vector<DrawKind> kinds = {
        {"plain", [](int g) { DrawGraphAtPoint(460, 300, g, 1); }},
        {"far", [](int g) { DrawGraphAtPoint(900, 900, g, 0); }},
        {"stretched", [](int g) { DrawGraphStretched(440, 300, 560, 360, g, 0); }},
        {"stretched far", [](int g) { DrawGraphStretched(700, 700, 1000, 1000, g, 0); }},
        {"rotated", [](int g) { DrawGraphRotated(500, 320, 3.0, 0.6, g, 1, 0); }},
        {"box", [=](int) { DrawRectangle(440, 300, 600, 340, white, 1); }},
        {"box far", [=](int) { DrawRectangle(600, 600, 1000, 1000, white, 1); }},
        {"frame", [=](int) { DrawRectangle(440, 300, 600, 340, white, 0); }},
        {"line", [=](int) { DrawThickLine(420, 300, 700, 330, white, 3); }},
        {"line far", [=](int) { DrawThickLine(500, 900, 1000, 950, white, 3); }},
        {"string",
         [=](int) { DrawStringWithFont(440, 300, "MASKED MASKED MASKED", white, GetStandardFontHandle(), 0, 0); }},
    };
    const int bytes = mask->FormatInfo->PixelByte;
    for (const DrawKind& k : kinds) {
        SCOPED_TRACE(k.Name);
        FillMemImgRect(mask, nullptr, 0x5a5a5a5a);
        k.Draw(graph_);
        // Every draw lies right of x 400: the left part of the mask image stays as it was.
        int wrong = 0;
        for (int y = 0; y < mask->Height; ++y) {
            const uint8_t* row = mask->Pixels + size_t(y) * mask->Pitch;
            for (int i = 0; i < 400 * bytes; ++i) wrong += row[i] != 0x5a;
        }
        EXPECT_EQ(wrong, 0);
    }
    // The part of the draw inside the mask image still reaches the target.
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ASSERT_EQ(ApiSetDrawTarget(large), 0);
    DrawRectangle(440, 300, 600, 340, white, 1);
    const MEMIMG* target = gMainSurfaces.TargetMemImg;
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->Width, 1024);
    uint32_t inside = 0, outside = 0;
    std::memcpy(&inside, target->Pixels + size_t(320) * target->Pitch + 470 * size_t(target->FormatInfo->PixelByte),
                target->FormatInfo->PixelByte);
    std::memcpy(&outside, target->Pixels + size_t(320) * target->Pitch + 500 * size_t(target->FormatInfo->PixelByte),
                target->FormatInfo->PixelByte);
    EXPECT_NE(inside, 0u);
    EXPECT_EQ(outside, 0u) << "the mask screen covers the screen only";
}

TEST_F(Masks, HandlesDrawnReversedAndDeleted)
{
    Start(Road::Software);
    ASSERT_EQ(CreateMaskScreen(), 0);
    // A 4 x 2 block with holes, drawn with mode 0 (holes keep what is there) and mode 2 (copied).
    const uint8_t data[8] = {1, 0, 1, 0, 0, 2, 0, 2};
    int h = AddMaskHandle(4, 2, data);
    ASSERT_NE(h, -1);
    int pitch;
    uint8_t* bytes = GetMaskBytes(&pitch, nullptr, nullptr);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(pitch, 480);
    bytes[10 * pitch + 11] = 9;
    ASSERT_EQ(DrawMaskToScreen(10, 10, h, 0), 0);
    EXPECT_EQ(bytes[10 * pitch + 10], 1);
    EXPECT_EQ(bytes[10 * pitch + 11], 9) << "mode 0 leaves the screen where the data is 0";
    EXPECT_EQ(bytes[11 * pitch + 11], 2);
    ASSERT_EQ(DrawMaskToScreen(10, 10, h, 2), 0);
    EXPECT_EQ(bytes[10 * pitch + 11], 0) << "mode 2 copies every byte";
    // Mostly off the screen: only the part inside is written, nothing outside.
    const uint8_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int big = AddMaskHandle(4, 4, ones);
    ASSERT_EQ(DrawMaskToScreen(478, 478, big, 2), 0);
    EXPECT_EQ(bytes[479 * pitch + 479], 1);
    EXPECT_EQ(DrawMaskToScreen(-3, -3, big, 2), 0);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);

    // Wrong kind, free slot and stale check value are refused.
    EXPECT_EQ(DeleteMaskHandle(h ^ 0x48000000), -1);
    EXPECT_EQ(DeleteMaskHandle((h & ~0xffff) | 300), -1);
    EXPECT_EQ(DeleteMaskHandle(h + (1 << 16)), -1);
    EXPECT_EQ(DeleteMaskHandle(h), 0);
    EXPECT_EQ(DeleteMaskHandle(h), -1);
    EXPECT_EQ(DrawMaskToScreen(0, 0, h, 2), -1);
    EXPECT_EQ(DeleteAllMasks(), 0);
    EXPECT_EQ(DeleteMaskHandle(big), -1);
}

TEST_F(Masks, EnablingWithoutAMaskScreenIsRefused)
{
    Start(Road::Software);
    EXPECT_EQ(GetMaskEnabled(), 1);
    EXPECT_EQ(SetMaskEnabled(0), -1);
    EXPECT_EQ(GetMaskEnabled(), 1);
    EXPECT_EQ(gDrawState.MaskActiveFlag, 0);
}

TEST_F(Masks, DisplayRestoreRecreatesTheMaskScreenEmpty)
{
    Start(Road::Software);
    ASSERT_EQ(CreateMaskScreen(), 0);
    BlockLeftHalf();
    RestoreGraphicsAfterLoss();
    int pitch, w, h;
    uint8_t* bytes = GetMaskBytes(&pitch, &w, &h);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(w, 480);
    int set = 0;
    for (int i = 0; i < pitch * h; ++i) set += bytes[i] != 0;
    EXPECT_EQ(set, 0);
    EXPECT_EQ(gDrawState.MaskActiveFlag, 1);
    EXPECT_NE(MemImgHasPixels(GetMaskMemImg()), 0);
    DeleteMaskScreenBuffers();
    EXPECT_EQ(GetMaskBytes(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(gDrawState.MaskActiveFlag, 0);
}

}  // namespace
