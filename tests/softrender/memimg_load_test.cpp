/*
 * Tests moving pixels between decoded GraphImage buffers and MemImg images through
 * LoadPixelsToMemImg and CopyMemImgToPixels. Decoded owns an ARGB32 GraphImage for the length of
 * one test. The checks cover these cases: a whole-image load sets the run-table and premultiplied
 * flags while a partial one does not, paletted sources fill indices and lookup tables, colour
 * sources are refused by index images, copying out skips a key colour, and a source key colour
 * becomes zero alpha.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/graph_image.h"
#include "test_util.h"

namespace {

struct Decoded {
    GraphImage G{};
    // EXPECT_EQ records an allocation failure but does not stop the test.
    Decoded(int w, int h) { EXPECT_EQ(AllocGraphImageARGB32(w, h, &G), 0); }
    ~Decoded() { FreeGraphImage(&G); }
};

TEST(MemImgLoad, FullLoadBuildsTablesPartialLoadDoesNot)
{
    Decoded img(32, 32);
    FillGraphImage(&img.G, 10, 20, 30, 255);
    // The transparent and half-transparent pixels give the run table varied content.
    SetGraphImagePixel(&img.G, 0, 0, 0, 0, 0, 0);
    SetGraphImagePixel(&img.G, 1, 0, 0, 0, 0, 128);
    Img mem(32, 32, 1, 0, 1, 0, 1);
    // A 16x16 load at (16,16) leaves both flags at 0. The full 32x32 load below sets them.
    ASSERT_GE(LoadPixelsToMemImg(&img.G, nullptr, &mem.M, 16, 16, 16, 16, 0, 0, 0), 0);
    EXPECT_EQ(mem.M.RunTableValid, 0);
    EXPECT_EQ(mem.M.PremultValid, 0);
    ASSERT_GE(LoadPixelsToMemImg(&img.G, nullptr, &mem.M, 0, 0, 32, 32, 0, 0, 0), 0);
    EXPECT_EQ(mem.M.RunTableValid, 1);
    EXPECT_EQ(mem.M.PremultValid, 1);
    EXPECT_EQ(mem.Get(2, 0), 0xFF0A141Eu);
    EXPECT_EQ(mem.M.RunTable[0], 0x00);
    EXPECT_EQ(mem.M.RunTable[1], 0x80);
    EXPECT_EQ(mem.M.RunTable[2], 0x40 | 29);
    EXPECT_EQ(mem.M.RunTable[3], 0xC0);
}

TEST(MemImgLoad, PalettedImageTakesLookupAndColourCount)
{
    // The pixel vector is borrowed, not copied into the image, so it must outlive both loads.
    GraphImage pal{};
    SetupPixelFormatInfoPal8(&pal.Format);
    std::vector<uint8_t> px = {1, 4, 2, 0};
    pal.Width = 4;
    pal.Height = 1;
    pal.Pitch = 4;
    pal.Pixels = px.data();
    pal.Format.Palette[4] = {0xFF, 0x80, 0x10, 0};  // blue, green, red
    Img k0(4, 1, 0, 1), k1(4, 1, 1, 1);
    ASSERT_GE(LoadPixelsToMemImg(&pal, nullptr, &k0.M, 0, 0, 4, 1, 0, 0, 0), 0);
    ASSERT_GE(LoadPixelsToMemImg(&pal, nullptr, &k1.M, 0, 0, 4, 1, 0, 0, 0), 0);
    // The highest index in px is 4, and the expected count is 5.
    EXPECT_EQ(k0.M.PaletteColors, 5);
    EXPECT_EQ(k0.At(1, 0)[0], 4);
    uint16_t e16;
    // Entry 4 sits at byte 8 in the two-byte table. The expected value packs red 0x10>>3=2, green
    // 0x80>>2=32 and blue 0xFF>>3=31.
    std::memcpy(&e16, k0.M.PaletteLookupData + 8, 2);
    EXPECT_EQ(e16, (0x10 >> 3) << 11 | (0x80 >> 2) << 5 | (0xFF >> 3));
    uint32_t e32;
    std::memcpy(&e32, k1.M.PaletteLookupData + 16, 4);
    EXPECT_EQ(e32, 0x001080FFu);
    // 1024 bytes cover 256 four-byte entries.
    EXPECT_EQ(std::memcmp(k1.M.PaletteLookupData, k1.M.PaletteLookupData2, 1024), 0);
    // A colour image cannot be loaded into indices.
    Decoded rgb(4, 1);
    EXPECT_LT(LoadPixelsToMemImg(&rgb.G, nullptr, &k0.M, 0, 0, 4, 1, 0, 0, 0), 0);
}

TEST(MemImgLoad, CopyOutOnlyFromPlainImages)
{
    Img plain(2, 1, 0), alpha(2, 1, 0, 0, 1);
    plain.Set(0, 0, 0xFFFF);
    plain.Set(1, 0, 0xF81F);
    alpha.Fill(0x00FFFFFF);
    Decoded out(2, 1);
    FillGraphImage(&out.G, 0, 0, 0, 0);
    CopyMemImgToPixels(&out.G, &alpha.M, 0, 0, 2, 1, 0, 0, 0, 0);
    int r, g, b, a;
    GetGraphImagePixel(&out.G, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 0);
    // Pixel 1 holds the key 0xF81F, so with the last argument set it is not written.
    CopyMemImgToPixels(&out.G, &plain.M, 0, 0, 2, 1, 0, 0, 0xF81F, 1);
    GetGraphImagePixel(&out.G, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(a, 255);
    GetGraphImagePixel(&out.G, 1, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 0);  // the key colour was skipped
}

}  // namespace

namespace {

TEST(MemImgLoad, KeyToAlphaWithTheImagesOwnKey)
{
    GraphImage rgb{};
    ASSERT_EQ(AllocGraphImageRGB24(3, 1, &rgb), 0);
    SetGraphImagePixel(&rgb, 0, 0, 255, 0, 255, 255);
    SetGraphImagePixel(&rgb, 1, 0, 200, 100, 50, 255);
    SetGraphImagePixel(&rgb, 2, 0, 255, 0, 254, 255);
    for (int kind : {0, 1}) {
        const PixelFormatInfo* f = GetMemImgPixelFormatInfo(kind, 1, 0);
        Img mem(3, 1, kind, 0, 1, PackPixelRGBA(f, 255, 0, 255, 255));
        ASSERT_GE(LoadPixelsToMemImg(&rgb, nullptr, &mem.M, 0, 0, 3, 1, 0, 0, 1), 0);
        const uint32_t alphaMask = kind == 0 ? 0xFF0000 : 0xFF000000;
        EXPECT_EQ(mem.Get(0, 0) & alphaMask, 0u) << kind;
        EXPECT_EQ(mem.Get(1, 0) & alphaMask, alphaMask) << kind;
        // Cutting blue to five bits turns both 254 and 255 into 31, so in kind 0 pixel 2 would
        // match the key. The near-key case is therefore checked only in kind 1.
        if (kind == 1) {
            EXPECT_EQ(mem.Get(2, 0) & alphaMask, alphaMask);
        }
    }
    // rgb is not held by Decoded, so it is freed here. A failed ASSERT in the loop returns before
    // this line.
    FreeGraphImage(&rgb);
}

}  // namespace
