// Screen mode changes after start-up: the screens are built again at the asked depth, the result
// agrees with the change that was made, and the program's mask screen is made again at the new size.

#include "d3d/d3d.h"
#include "graphics/graphics_fixture.h"
#include "softrender/pixel_format.h"

namespace {

// Survives 5:6:5 and holds no black.
uint32_t Sprite(int x, int y) { return Gradient(x, y) | 0x080808u; }

class ModeChanges : public GraphicsFixture {
protected:
    void TearDown() override
    {
        FreeGraphImage(&img_);
        GraphicsFixture::TearDown();
    }
    // One pixel of the back screen, raw in its format, and that format.
    static uint32_t BackPixel(int x, int y, const PixelFormatInfo** format)
    {
        uint32_t v = 0;
        if (gMainSurfaces.MemoryScreens) {
            const MEMIMG& m = gMainSurfaces.BackMemImg;
            *format = m.FormatInfo;
            std::memcpy(&v, m.Pixels + size_t(y) * m.Pitch + size_t(x) * m.FormatInfo->PixelByte,
                        m.FormatInfo->PixelByte);
            return v;
        }
        if (Direct3DInUse) G_D3D_EndScene();
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(GetBackSurface()->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
        const int bytes = GetBackSurface()->BytesPerPixel();
        std::memcpy(&v, static_cast<const uint8_t*>(desc.lpSurface) + size_t(y) * desc.lPitch + size_t(x) * bytes,
                    bytes);
        GetBackSurface()->Unlock(nullptr);
        *format = GetScreenColorData();
        return v;
    }
    // A new sprite drawn opaque at (10, 10) of the back screen: its pixels are there, in the screen's format.
    void ExpectSpriteDrawn()
    {
        FreeGraphImage(&img_);
        img_ = MakeImage(24, 20, Sprite);
        const int sprite = MakeGraphFromGraphImage(&img_, nullptr, 1, 0, 0);
        ASSERT_NE(sprite, -1);
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        ASSERT_EQ(ApiDrawGraphAtPoint(10, 10, sprite, 0), 0);
        int wrong = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                const PixelFormatInfo* f = nullptr;
                const uint32_t got = BackPixel(10 + x, 10 + y, &f);
                const uint32_t c = Sprite(x, y);
                wrong += got != PackPixelRGBA(f, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, 255);
            }
        EXPECT_EQ(wrong, 0);
    }
    GraphImage img_{};
};

// The software road builds its memory screens at the asked depth, which a window's display need not
// have: a change of the depth alone builds them again.
TEST_F(ModeChanges, TheSoftwareScreensTakeEveryAskedDepth)
{
    StartGame(false, 32);
    ASSERT_EQ(IsSoftwareRenderMode(), 1);
    ASSERT_EQ(gMainSurfaces.BackMemImg.FormatInfo->PixelByte, 2);
    struct Step {
        int W, H, Bits;
    };
    for (const Step& s : {Step{480, 480, 32}, Step{480, 480, 16}, Step{320, 240, 32}, Step{320, 240, 16}}) {
        SCOPED_TRACE(s.Bits);
        ASSERT_EQ(ApiSetScreenMode(s.W, s.H, s.Bits, 60), 0);
        EXPECT_EQ(GetScreenColorBits(), s.Bits);
        EXPECT_EQ(gMainSurfaces.BackMemImg.Width, s.W);
        EXPECT_EQ(gMainSurfaces.BackMemImg.FormatInfo->PixelByte, s.Bits / 8);
        ExpectSpriteDrawn();
    }
}

// A mode change tears down the graphics and builds them again: the program's mask screen is made
// again at the new size, empty, as a display restore does, and masking stays as the program set it.
// On the default road in a window the screens keep the desktop's depth whatever depth is asked, and
// the change of size is reported as made, as the log reports it.
TEST_F(ModeChanges, TheMaskScreenIsMadeAgainAtTheNewSize)
{
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "default road" : "software road");
        StartGame(device, 32);
        ASSERT_EQ(IsSoftwareRenderMode(), device ? 0 : 1);
        ASSERT_EQ(CreateMaskScreen(), 0);
        for (const auto& [w, h] : {std::pair{800, 600}, std::pair{200, 150}}) {
            SCOPED_TRACE(w);
            int pitch = 0, mw = 0, mh = 0;
            uint8_t* bytes = GetMaskBytes(&pitch, &mw, &mh);
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, 1, size_t(pitch) * mh);
            ASSERT_EQ(ApiSetScreenMode(w, h, 16, 60), 0);
            bytes = GetMaskBytes(&pitch, &mw, &mh);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(mw, w);
            EXPECT_EQ(mh, h);
            int set = 0;
            for (int i = 0; i < pitch * mh; ++i) set += bytes[i] != 0;
            EXPECT_EQ(set, 0) << "the mask starts empty";
            EXPECT_EQ(gDrawState.MaskActiveFlag, 1);
            if (device) {
                ASSERT_NE(GetMaskSurface(), nullptr);
                EXPECT_EQ(GetMaskSurface()->Width(), w);
                EXPECT_EQ(GetMaskSurface()->Height(), h);
            } else {
                EXPECT_EQ(GetMaskMemImg()->Width, w);
                EXPECT_EQ(GetMaskMemImg()->Height, h);
            }
            ExpectSpriteDrawn();
            // A masked draw reaches the new screen where the mask lets it, and nowhere else.
            for (int y = 0; y < h; ++y) std::memset(bytes + size_t(y) * pitch, 1, size_t(w) / 2);
            const PixelFormatInfo* f = nullptr;
            const uint32_t before = BackPixel(w / 2 - 1, 40, &f);
            ASSERT_EQ(ApiDrawRectangle(0, 30, w, 50, ApiMakeScreenColor(255, 255, 255), 1), 0);
            EXPECT_EQ(BackPixel(w / 2 - 1, 40, &f), before) << "blocked";
            EXPECT_EQ(BackPixel(w / 2, 40, &f), PackPixelRGBA(f, 255, 255, 255, 255)) << "open";
        }
        // Masking switched off stays off across a change; the mask screen is still there.
        ASSERT_EQ(SetMaskEnabled(0), 0);
        ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
        EXPECT_EQ(GetMaskEnabled(), 0);
        EXPECT_EQ(gDrawState.MaskActiveFlag, 0);
        EXPECT_EQ(SetMaskEnabled(1), 0);
        EXPECT_EQ(gDrawState.MaskActiveFlag, 1);
        ApiTerminateLibrary();
        started_ = false;
    }
}

}  // namespace
