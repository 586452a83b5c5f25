/*
 * Checks pixel-format records: how masks become shifts, widths and the unused-bit mask, the
 * DirectDraw-style record and its round trip, equality, and colour packing and unpacking with
 * exact figures. It also covers the preset formats and the screen-colour helpers on the default
 * display.
 */
#include <gtest/gtest.h>

#include "softrender/draw_state.h"
#include "softrender/memimg.h"
#include "softrender/pixel_format.h"

namespace {

// Builds a zeroed PixelFormatInfo from a bit depth and the red, green, blue and alpha masks.
PixelFormatInfo Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    PixelFormatInfo f{};
    SetupPixelFormatInfoFromMasks(&f, bits, r, g, b, a);
    return f;
}

TEST(PixelFormat, MasksGiveShiftsWidthsAndNoneMask)
{
    PixelFormatInfo f = Masks(16, 0xF800, 0x0F0F, 0x1F, 0);
    EXPECT_EQ(f.RL, 11);
    EXPECT_EQ(f.RW, 5);
    EXPECT_EQ(f.GL, 0);  // bits above the gap are ignored
    EXPECT_EQ(f.GW, 4);
    EXPECT_EQ(f.PixelByte, 2);

    // With no alpha, the bits of a 32-bit format that no mask covers form the unused mask NM. A
    // 565 format uses all 16 bits, so its NM, NL and NW are 0.
    PixelFormatInfo x = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_EQ(x.NM, 0xFF000000u);
    EXPECT_EQ(x.NL, 24);
    EXPECT_EQ(x.NW, 8);
    PixelFormatInfo r = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
    EXPECT_EQ(r.NM, 0u);
    EXPECT_EQ(r.NL, 0);
    EXPECT_EQ(r.NW, 0);
    EXPECT_EQ(r.AW, 0);
    EXPECT_EQ(r.AL, 0);
}

TEST(PixelFormat, DirectDrawRecordAlphaMaskCountsWithoutFlag)
{
    DDPIXELFORMAT dd;
    SetupDDPixelFormat(&dd, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    EXPECT_EQ(dd.DwSize, 32u);
    // The alpha mask adds no flag bit to the record, yet it survives the round trip, and with
    // alpha present NM stays 0.
    EXPECT_EQ(dd.DwFlags, 0x40u);
    EXPECT_EQ(dd.DwRgbBitCount, 32u);
    PixelFormatInfo f{};
    SetupPixelFormatInfoFromDD(&dd, &f);
    EXPECT_EQ(f.AW, 8);
    EXPECT_EQ(f.AL, 24);
    EXPECT_EQ(f.NM, 0u);
}

TEST(PixelFormat, EqualityComparesDepthAndMasksOnly)
{
    PixelFormatInfo x = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
    PixelFormatInfo a = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // Differing alpha masks make two formats unequal, while the unused mask and the palette are
    // not compared.
    EXPECT_EQ(EqualPixelFormatInfo(&x, &a), 0);
    PixelFormatInfo y = x;
    y.NM = 0;
    y.Palette[3].Red = 9;
    EXPECT_EQ(EqualPixelFormatInfo(&x, &y), 1);
}

TEST(PixelFormat, PackUnpackAndConvertExactFigures)
{
    PixelFormatInfo r565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
    PixelFormatInfo x888 = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
    PixelFormatInfo a555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    PixelFormatInfo a888 = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // 200, 100 and 50 keep their top 5, 6 and 5 bits, giving 25, 25 and 6, which pack to 0xCB26.
    // In 32-bit X8R8G8B8 the unused byte is set to 0xFF and the alpha argument is dropped. A 1-bit
    // alpha is set from 128 upward.
    EXPECT_EQ(PackPixelRGBA(&r565, 200, 100, 50, 7), 0xCB26u);
    EXPECT_EQ(PackPixelRGBA(&x888, 200, 100, 50, 7), 0xFFC86432u);
    EXPECT_EQ(PackPixelRGBA(&a555, 200, 100, 50, 128), 0xE586u);
    EXPECT_EQ(PackPixelRGBA(&a555, 200, 100, 50, 127), 0x6586u);

    int r, g, b, a;
    UnpackPixelRGBA(&r565, 16u << 11 | 31, &r, &g, &b, &a);
    // Red 16 of 31 unpacks to 131, which is 16 * 255 / 31 = 131.6 rounded down. A format without
    // alpha reports alpha 0.
    EXPECT_EQ(r, 131);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(a, 0);
    UnpackPixelRGBA(&r565, 0, nullptr, nullptr, nullptr, nullptr);  // every output may be null

    // Conversion shifts channels rather than scaling them, so white 565 gives 0xF8, 0xFC and 0xF8,
    // and the missing alpha becomes 0xFF.
    EXPECT_EQ(ConvertPixelBetweenFormats(&a888, &r565, 0xFFFF), 0xFFF8FCF8u);
}

TEST(PixelFormat, PresetsAndNoneMaskRecalc)
{
    PixelFormatInfo g{};
    SetupPixelFormatInfoGray8(&g);
    EXPECT_EQ(g.ColorBitDepth, 8);
    EXPECT_EQ(g.NM, 0xFF000000u);
    // The gray preset is 8-bit, with a palette whose entry n holds n in every channel.
    EXPECT_EQ(g.Palette[77].Red, 77);
    EXPECT_EQ(g.Palette[77].Blue, 77);
    PixelFormatInfo t{};
    SetupPixelFormatInfoRGB24(&t);
    EXPECT_EQ(t.PixelByte, 3);
    EXPECT_EQ(t.NM, 0u);
    PixelFormatInfo a{};
    SetupPixelFormatInfoARGB32(&a);
    EXPECT_EQ(a.AM, 0xFF000000u);
    EXPECT_EQ(a.AL, 24);
    PixelFormatInfo x = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
    x.NM = 0;
    EXPECT_EQ(RecalcPixelFormatNoneMask(&x)->NM, 0xFF000000u);
}

TEST(PixelFormat, ScreenColorOnTheDefaultDisplay)
{
    // Without a screen subsystem the display is 32-bit X8R8G8B8.
    EXPECT_EQ(MakeScreenColor(200, 100, 50), 0xFFC86432u);
    int r, g, b;
    EXPECT_EQ(GetScreenColorRGB(0xFFC86432u, &r, &g, &b), 0);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 50);
}

}  // namespace
