// Our display and DirectDraw-style surfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "platform/ddraw/ddraw.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"

using namespace plat;

namespace {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetWindowSystemForTests();
        ASSERT_TRUE(SelectWindowBackend("headless"));
        DisplayConfig c;
        c.desktopBits = 16;
        c.refresh = 60;
        c.videoMemoryBytes = 480 * 480 * 2 * 3;
        ConfigureDisplay(c);
        SetClock(&clock_);
        ASSERT_EQ(DirectDrawCreate(&dd_), D_DD_OK);
        ASSERT_EQ(dd_->Initialize(nullptr), D_DD_OK);
    }
    void TearDown() override
    {
        for (DirectDrawSurface* s : made_) s->Release();
        dd_->Release();
        SetClock(nullptr);
        ResetWindowSystemForTests();
    }
    DirectDrawSurface* Make(int w, int h, uint32_t caps, HRESULT* result = nullptr)
    {
        DDSURFACEDESC2 d{};
        d.dwFlags = D_DDSD_CAPS | D_DDSD_WIDTH | D_DDSD_HEIGHT;
        d.dwWidth = uint32_t(w);
        d.dwHeight = uint32_t(h);
        d.ddsCaps.dwCaps = caps;
        DirectDrawSurface* s = nullptr;
        HRESULT hr = dd_->CreateSurface(&d, &s, nullptr);
        if (result) *result = hr;
        if (s) made_.push_back(s);
        return s;
    }
    static void Fill(DirectDrawSurface* s, uint32_t v)
    {
        DDBLTFX fx{sizeof(DDBLTFX), v};
        ASSERT_EQ(s->Blt(nullptr, nullptr, nullptr, D_DDBLT_COLORFILL | D_DDBLT_WAIT, &fx), D_DD_OK);
    }
    static uint16_t At(DirectDrawSurface* s, int x, int y)
    {
        return reinterpret_cast<const uint16_t*>(s->Bits() + size_t(y) * s->Pitch())[x];
    }
    FakeClock clock_;
    DirectDraw* dd_ = nullptr;
    std::vector<DirectDrawSurface*> made_;
};

TEST_F(DisplayTest, DisplayModesComeFromTheListAndRefusalsAreInjectable)
{
    EXPECT_EQ(dd_->SetDisplayMode(640, 480, 16, 0, 0), D_DDERR_NOEXCLUSIVEMODE);
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, D_DDSCL_FULLSCREEN | D_DDSCL_EXCLUSIVE), D_DD_OK);
    EXPECT_EQ(dd_->SetDisplayMode(640, 480, 16, 60, 0), D_DD_OK);
    EXPECT_EQ(dd_->SetDisplayMode(640, 480, 16, 75, 0), D_DDERR_UNSUPPORTEDMODE);
    EXPECT_EQ(dd_->SetDisplayMode(640, 480, 24, 0, 0), D_DDERR_UNSUPPORTEDMODE);
    InjectDisplayModeRefusal(800, 600, 16, -1);
    EXPECT_EQ(dd_->SetDisplayMode(800, 600, 16, 0, 0), D_DDERR_UNSUPPORTEDMODE);
    EXPECT_EQ(dd_->SetDisplayMode(800, 600, 32, 0, 0), D_DD_OK);
    DDSURFACEDESC2 mode{};
    dd_->GetDisplayMode(&mode);
    EXPECT_EQ(mode.dwWidth, 800u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 32u);
    EXPECT_EQ(dd_->RestoreDisplayMode(), D_DD_OK);
    dd_->GetDisplayMode(&mode);
    EXPECT_EQ(mode.dwWidth, 1024u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xf800u);
}

TEST_F(DisplayTest, VideoMemoryBudgetAndPlacement)
{
    HRESULT hr;
    DirectDrawSurface* a = Make(480, 480, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_VIDEOMEMORY, &hr);
    ASSERT_EQ(hr, D_DD_OK);
    DDSCAPS2 caps{};
    a->GetCaps(&caps);
    EXPECT_TRUE(caps.dwCaps & D_DDSCAPS_VIDEOMEMORY);
    Make(480, 480, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_VIDEOMEMORY);
    Make(480, 480, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_VIDEOMEMORY);
    Make(480, 480, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_VIDEOMEMORY, &hr);
    EXPECT_EQ(hr, D_DDERR_OUTOFVIDEOMEMORY);
    DirectDrawSurface* b = Make(480, 480, D_DDSCAPS_OFFSCREENPLAIN, &hr);
    ASSERT_EQ(hr, D_DD_OK) << "without a memory asked for, system memory takes it";
    b->GetCaps(&caps);
    EXPECT_TRUE(caps.dwCaps & D_DDSCAPS_SYSTEMMEMORY);
    ASSERT_NE(Make(0, 0, D_DDSCAPS_PRIMARYSURFACE), nullptr);
    Make(0, 0, D_DDSCAPS_PRIMARYSURFACE, &hr);
    EXPECT_EQ(hr, D_DDERR_PRIMARYSURFACEALREADYEXISTS);
    Make(16, 16, D_DDSCAPS_OVERLAY, &hr);
    EXPECT_EQ(hr, D_DDERR_NOOVERLAYHW);
}

TEST_F(DisplayTest, LocksMayNotOverlapAndBlockTheDC)
{
    DirectDrawSurface* s = Make(32, 32, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY);
    DDSURFACEDESC2 d1{}, d2{};
    RECT a{0, 0, 10, 10}, b{5, 5, 15, 15}, c{10, 0, 20, 10};
    ASSERT_EQ(s->Lock(&a, &d1, D_DDLOCK_WAIT, nullptr), D_DD_OK);
    EXPECT_EQ(s->Lock(&b, &d2, D_DDLOCK_WAIT, nullptr), D_DDERR_SURFACEBUSY);
    ASSERT_EQ(s->Lock(&c, &d2, D_DDLOCK_WAIT, nullptr), D_DD_OK);
    EXPECT_EQ(static_cast<uint8_t*>(d2.lpSurface) - static_cast<uint8_t*>(d1.lpSurface), 20);
    EXPECT_EQ(d2.lPitch, s->Pitch());
    HDC dc = nullptr;
    EXPECT_EQ(s->GetDC(&dc), D_DDERR_SURFACEBUSY);
    EXPECT_EQ(s->Unlock(&a), D_DD_OK);
    EXPECT_EQ(s->Unlock(&c), D_DD_OK);
    EXPECT_EQ(s->Unlock(nullptr), D_DDERR_NOTLOCKED);
    ASSERT_EQ(s->GetDC(&dc), D_DD_OK);
    EXPECT_EQ(s->Lock(nullptr, &d1, D_DDLOCK_WAIT, nullptr), D_DDERR_SURFACEBUSY);
    EXPECT_EQ(s->ReleaseDC(dc), D_DD_OK);
}

// What the 3D device keeps of a texture's contents across draws lives as long as its generation:
// every way of writing changes it, reading does not, and a lock or DC still open gives none.
TEST_F(DisplayTest, TheGenerationChangesWithEveryWriteAndIsNoneWhileLockedOrInADC)
{
    DirectDrawSurface* s = Make(8, 8, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY);
    DirectDrawSurface* other = Make(8, 8, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY);
    const DirectDrawSurface& read = *s;
    uint64_t last = s->Generation();
    EXPECT_NE(last, 0u);
    EXPECT_NE(other->Generation(), last) << "no two surfaces share one";
    auto changed = [&](const char* how) {
        const uint64_t now = s->Generation();
        EXPECT_NE(now, 0u) << how;
        EXPECT_NE(now, last) << how;
        last = now;
    };
    (void)read.Bits();
    EXPECT_EQ(s->Generation(), last) << "a read";
    ASSERT_EQ(other->BltFast(0, 0, s, nullptr, D_DDBLTFAST_NOCOLORKEY), D_DD_OK);
    EXPECT_EQ(s->Generation(), last) << "a copy from it";
    s->Bits()[0] = 1;
    changed("the layer's write");
    ASSERT_EQ(s->BltFast(0, 0, other, nullptr, D_DDBLTFAST_NOCOLORKEY), D_DD_OK);
    changed("a copy into it");
    Fill(s, 0x4321);
    changed("a fill");
    DDSURFACEDESC2 d{};
    ASSERT_EQ(s->Lock(nullptr, &d, D_DDLOCK_WAIT, nullptr), D_DD_OK);
    EXPECT_EQ(s->Generation(), 0u) << "locked";
    static_cast<uint8_t*>(d.lpSurface)[0] = 2;
    ASSERT_EQ(s->Unlock(nullptr), D_DD_OK);
    changed("a lock");
    HDC dc = nullptr;
    ASSERT_EQ(s->GetDC(&dc), D_DD_OK);
    EXPECT_EQ(s->Generation(), 0u) << "in a DC";
    ASSERT_EQ(s->ReleaseDC(dc), D_DD_OK);
    changed("a DC");
}

// A fill sets its rectangle and nothing else, whether its colour is one byte repeated or not, on
// 16- and 32-bit surfaces, with rows end to end or not.
TEST_F(DisplayTest, ColourFillsSetTheirRectangleOnly)
{
    const RECT whole{0, 0, 6, 5}, part{1, 2, 4, 4};
    for (int bits : {16, 32})
        for (uint32_t colour : {0x0000u, 0xFFFFu, 0x4321u, 0x0101u, 0xFF000000u, 0x12345678u})
            for (const RECT& r : {whole, part}) {
                SCOPED_TRACE(testing::Message()
                             << bits << " " << std::hex << colour << std::dec << " " << r.left << "," << r.top);
                DDSURFACEDESC2 sd{};
                sd.dwFlags = D_DDSD_CAPS | D_DDSD_WIDTH | D_DDSD_HEIGHT | D_DDSD_PIXELFORMAT;
                sd.dwWidth = 6, sd.dwHeight = 5;
                sd.ddsCaps.dwCaps = D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY;
                sd.ddpfPixelFormat =
                    bits == 16 ? DDPIXELFORMAT{sizeof(DDPIXELFORMAT), D_DDPF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F, 0}
                               : DDPIXELFORMAT{sizeof(DDPIXELFORMAT), D_DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
                DirectDrawSurface* s = nullptr;
                ASSERT_EQ(dd_->CreateSurface(&sd, &s, nullptr), D_DD_OK);
                made_.push_back(s);
                const uint32_t mask = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu, v = colour & mask;
                Fill(s, 0x5A5A5A5A);
                RECT d = r;
                DDBLTFX fx{sizeof(DDBLTFX), v};
                ASSERT_EQ(s->Blt(&d, nullptr, nullptr, D_DDBLT_COLORFILL | D_DDBLT_WAIT, &fx), D_DD_OK);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 6; ++x) {
                        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                        uint32_t got = 0;
                        std::memcpy(&got, s->Bits() + size_t(y) * s->Pitch() + size_t(x) * (bits / 8),
                                    size_t(bits / 8));
                        ASSERT_EQ(got, inside ? v : 0x5A5A5A5Au & mask) << x << "," << y;
                    }
            }
}

// A whole depth buffer's fill may wait, but every way of reading or writing its words sees it done,
// in order with the fills after it; a loss before the wait ends leaves the marker, not the fill.
TEST_F(DisplayTest, DepthFillsAreSeenByEveryReaderInOrder)
{
    auto depthFill = [](DirectDrawSurface* s, uint32_t v, const RECT* r = nullptr) {
        RECT d = r ? *r : RECT{0, 0, s->Width(), s->Height()};
        DDBLTFX fx{sizeof(DDBLTFX), v};
        ASSERT_EQ(s->Blt(r ? &d : nullptr, nullptr, nullptr, D_DDBLT_DEPTHFILL | D_DDBLT_WAIT, &fx), D_DD_OK);
    };
    auto expectAll = [](const uint8_t* bits, int pitch, uint16_t v, const char* how) {
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(reinterpret_cast<const uint16_t*>(bits + size_t(y) * pitch)[x], v)
                    << how << " " << x << "," << y;
    };
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, D_DDSCL_NORMAL), D_DD_OK);
    DDSURFACEDESC2 pd{};
    pd.dwFlags = D_DDSD_CAPS;
    pd.ddsCaps.dwCaps = D_DDSCAPS_PRIMARYSURFACE;
    DirectDrawSurface* primary = nullptr;
    ASSERT_EQ(dd_->CreateSurface(&pd, &primary, nullptr), D_DD_OK);
    made_.push_back(primary);
    DirectDrawSurface* z = Make(6, 5, D_DDSCAPS_ZBUFFER);
    ASSERT_NE(z, nullptr);

    uint64_t before = z->Generation();
    depthFill(z, 0xFFFF);
    EXPECT_NE(z->Generation(), before) << "a fill is a write";
    DDSURFACEDESC2 d{};
    ASSERT_EQ(z->Lock(nullptr, &d, D_DDLOCK_WAIT, nullptr), D_DD_OK);
    expectAll(static_cast<const uint8_t*>(d.lpSurface), int(d.lPitch), 0xFFFF, "locked");
    ASSERT_EQ(z->Unlock(nullptr), D_DD_OK);

    depthFill(z, 0x1234);
    expectAll(std::as_const(*z).Bits(), z->Pitch(), 0x1234, "read");

    const RECT part{1, 2, 4, 4};
    depthFill(z, 0x7777);
    depthFill(z, 0x0101, &part);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= part.left && x < part.right && y >= part.top && y < part.bottom;
            ASSERT_EQ(At(z, x, y), inside ? 0x0101 : 0x7777) << x << "," << y;
        }

    depthFill(z, 0x4444);
    SimulateSurfaceLoss();
    ASSERT_EQ(z->IsLost(), D_DDERR_SURFACELOST);
    ASSERT_EQ(z->Restore(), D_DD_OK);
    expectAll(std::as_const(*z).Bits(), z->Pitch(), 0xCDCD, "restored");
}

TEST_F(DisplayTest, BltFastKeysOnRawPixelsAndRefusesOutOfBounds)
{
    DirectDrawSurface* src = Make(4, 1, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY);
    DirectDrawSurface* dst = Make(8, 8, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY);
    Fill(dst, 0x1234);
    uint16_t* p = reinterpret_cast<uint16_t*>(src->Bits());
    p[0] = 0xf800, p[1] = 0, p[2] = 0x001f, p[3] = 0;
    DDCOLORKEY key{0, 0};
    src->SetColorKey(D_DDCKEY_SRCBLT, &key);
    ASSERT_EQ(dst->BltFast(2, 3, src, nullptr, D_DDBLTFAST_SRCCOLORKEY | D_DDBLTFAST_WAIT), D_DD_OK);
    EXPECT_EQ(At(dst, 2, 3), 0xf800);
    EXPECT_EQ(At(dst, 3, 3), 0x1234);
    EXPECT_EQ(At(dst, 4, 3), 0x001f);
    EXPECT_EQ(dst->BltFast(6, 0, src, nullptr, D_DDBLTFAST_NOCOLORKEY), D_DDERR_INVALIDRECT);
    EXPECT_EQ(At(dst, 6, 0), 0x1234) << "nothing copied";
    ASSERT_EQ(dst->BltFast(2, 4, src, nullptr, D_DDBLTFAST_NOCOLORKEY), D_DD_OK);
    EXPECT_EQ(At(dst, 3, 4), 0);
}

TEST_F(DisplayTest, BltStretchesNearestAndChecksTheSource)
{
    DirectDrawSurface* src = Make(2, 2, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY);
    DirectDrawSurface* dst = Make(8, 8, D_DDSCAPS_OFFSCREENPLAIN | D_DDSCAPS_SYSTEMMEMORY);
    uint16_t* p = reinterpret_cast<uint16_t*>(src->Bits());
    p[0] = 1, p[1] = 2;
    reinterpret_cast<uint16_t*>(src->Bits() + src->Pitch())[0] = 3;
    reinterpret_cast<uint16_t*>(src->Bits() + src->Pitch())[1] = 4;
    RECT d{0, 0, 4, 4};
    ASSERT_EQ(dst->Blt(&d, src, nullptr, D_DDBLT_WAIT, nullptr), D_DD_OK);
    EXPECT_EQ(At(dst, 1, 1), 1);
    EXPECT_EQ(At(dst, 2, 1), 2);
    EXPECT_EQ(At(dst, 1, 2), 3);
    EXPECT_EQ(At(dst, 3, 3), 4);
    RECT outside{1, 1, 3, 3};
    EXPECT_EQ(dst->Blt(&d, src, &outside, D_DDBLT_WAIT, nullptr), D_DDERR_INVALIDRECT);
}

TEST_F(DisplayTest, FlipSwapsTheChainAndLossIsRestoredWithAMarker)
{
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, D_DDSCL_FULLSCREEN | D_DDSCL_EXCLUSIVE), D_DD_OK);
    ASSERT_EQ(dd_->SetDisplayMode(640, 480, 16, 0, 0), D_DD_OK);
    DDSURFACEDESC2 d{};
    d.dwFlags = D_DDSD_CAPS | D_DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
    d.ddsCaps.dwCaps = D_DDSCAPS_PRIMARYSURFACE | D_DDSCAPS_FLIP | D_DDSCAPS_COMPLEX;
    DirectDrawSurface* primary = nullptr;
    ASSERT_EQ(dd_->CreateSurface(&d, &primary, nullptr), D_DD_OK);
    made_.push_back(primary);
    DDSCAPS2 caps{D_DDSCAPS_BACKBUFFER, 0};
    DirectDrawSurface* back = nullptr;
    ASSERT_EQ(primary->GetAttachedSurface(&caps, &back), D_DD_OK);
    made_.push_back(back);
    Fill(primary, 0x1111);
    Fill(back, 0x2222);
    ASSERT_EQ(primary->Flip(nullptr, D_DDFLIP_NOVSYNC), D_DD_OK);
    EXPECT_EQ(At(primary, 5, 5), 0x2222);
    EXPECT_EQ(At(back, 5, 5), 0x1111);

    DDSURFACEDESC2 t{};
    t.dwFlags = D_DDSD_CAPS | D_DDSD_WIDTH | D_DDSD_HEIGHT;
    t.dwWidth = t.dwHeight = 8;
    t.ddsCaps = DDSCAPS2{D_DDSCAPS_TEXTURE, D_DDSCAPS2_TEXTUREMANAGE};
    DirectDrawSurface* managed = nullptr;
    ASSERT_EQ(dd_->CreateSurface(&t, &managed, nullptr), D_DD_OK);
    made_.push_back(managed);
    SimulateSurfaceLoss();
    EXPECT_EQ(back->IsLost(), D_DDERR_SURFACELOST);
    EXPECT_EQ(managed->IsLost(), D_DD_OK) << "managed textures are never lost";
    DDSURFACEDESC2 l{};
    EXPECT_EQ(back->Lock(nullptr, &l, D_DDLOCK_WAIT, nullptr), D_DDERR_SURFACELOST);
    EXPECT_EQ(back->Restore(), D_DD_OK);
    EXPECT_EQ(At(back, 0, 0), 0xCDCD);
}

TEST_F(DisplayTest, ScanLineWrapsAndTheBlankIsReported)
{
    int total = DisplayTotalScanLines();
    EXPECT_GT(total, 768);
    uint32_t previous = 0, line = 0;
    int wraps = 0, blanks = 0;
    for (int i = 0; i < 200; ++i) {
        clock_.AdvanceMilliseconds(1);
        dd_->GetScanLine(&line);
        int blank = 0;
        dd_->GetVerticalBlankStatus(&blank);
        EXPECT_LT(line, uint32_t(total));
        if (line < previous) ++wraps;
        if (blank) {
            ++blanks;
            EXPECT_GE(line, 768u);
        }
        previous = line;
    }
    EXPECT_GE(wraps, 11);
    EXPECT_GE(blanks, 11);
    // Waiting for the blank lands inside it.
    dd_->WaitForVerticalBlank(D_DDWAITVB_BLOCKBEGIN, nullptr);
    int blank = 0;
    dd_->GetVerticalBlankStatus(&blank);
    EXPECT_EQ(blank, 1);
}

}  // namespace
