/*
 * Checks the GraphImage routines for allocation, fill and single-pixel access across ARGB32,
 * RGB24, 16-bit 5:6:5 and 8-bit paletted formats. Images come either from the AllocGraphImage
 * calls, released with FreeGraphImage, or from a format set up by hand over a local variable,
 * which is never freed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/graph_image.h"

TEST(GraphImage, AllocationRoundsThePitchToFourBytes)
{
    GraphImage a{};
    // 5 pixels of 3 bytes make 15, rounded up to 16; at 4 bytes the 20 needs no padding.
    ASSERT_EQ(AllocGraphImageRGB24(5, 2, &a), 0);
    EXPECT_EQ(a.Pitch, 16);
    EXPECT_EQ(a.Format.ColorBitDepth, 24);
    GraphImage b{};
    ASSERT_EQ(AllocGraphImageARGB32(5, 2, &b), 0);
    EXPECT_EQ(b.Pitch, 20);
    EXPECT_EQ(b.Format.AM, 0xFF000000u);
    FreeGraphImage(&a);
    FreeGraphImage(&b);
    // Freed records are all zero, and freeing again frees nothing.
    GraphImage zero{};
    EXPECT_EQ(std::memcmp(&a, &zero, sizeof(zero)), 0);
    EXPECT_EQ(FreeGraphImage(&a), 0);
}

TEST(GraphImage, FillStoresThePackedColourInEveryPixelButNotThePadding)
{
    GraphImage a{};
    ASSERT_EQ(AllocGraphImageARGB32(3, 2, &a), 0);
    // Arguments go red, green, blue, alpha, and a 32-bit pixel reads as 0xAARRGGBB.
    FillGraphImage(&a, 0x12, 0x34, 0x56, 0x78);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint32_t v;
            std::memcpy(&v, a.Pixels + y * a.Pitch + x * 4, 4);
            EXPECT_EQ(v, 0x78123456u);
        }
    FreeGraphImage(&a);

    GraphImage b{};
    ASSERT_EQ(AllocGraphImageRGB24(5, 2, &b), 0);
    std::memset(b.Pixels, 0xEE, size_t(b.Pitch) * 2);
    // The 24-bit format stores blue, green, red, and the 0xEE preset shows the pad byte left
    // untouched.
    FillGraphImage(&b, 0x12, 0x34, 0x56, 0);
    EXPECT_EQ(b.Pixels[0], 0x56);
    EXPECT_EQ(b.Pixels[1], 0x34);
    EXPECT_EQ(b.Pixels[2], 0x12);
    EXPECT_EQ(b.Pixels[15], 0xEE);  // the byte after 5 x 3 is padding
    FreeGraphImage(&b);
}

TEST(GraphImage, PixelReadsAndWrites)
{
    GraphImage a{};
    ASSERT_EQ(AllocGraphImageARGB32(2, 2, &a), 0);
    SetGraphImagePixel(&a, 1, 1, 10, 20, 30, 40);
    int r, g, b, al;
    GetGraphImagePixel(&a, 1, 1, &r, &g, &b, &al);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(g, 20);
    EXPECT_EQ(b, 30);
    EXPECT_EQ(al, 40);
    // 40, 10, 20, 30 in hex are 0x28, 0x0A, 0x14, 0x1E, packed as alpha, red, green, blue.
    EXPECT_EQ(GetGraphImagePixelColor(&a, 1, 1), 0x280A141Eu);
    FreeGraphImage(&a);
}

TEST(GraphImage, PixelColourOf565WhiteKeepsTheLowBitsClear)
{
    uint16_t pixel = 0xFFFF;
    GraphImage img{};
    SetupPixelFormatInfoFromMasks(&img.Format, 16, 0xF800, 0x7E0, 0x1F, 0);
    img.Width = img.Height = 1;
    img.Pitch = 2;
    img.Pixels = reinterpret_cast<uint8_t*>(&pixel);
    // Five red bits 0x1F shifted left by 3 give 0xF8 and six green bits 0x3F shifted by 2 give
    // 0xFC; the low bits are not filled from the high ones.
    EXPECT_EQ(GetGraphImagePixelColor(&img, 0, 0), 0x00F8FCF8u);
}

TEST(GraphImage, PalettedPixelGivesThePaletteColourAndNoAlpha)
{
    uint8_t index = 7;
    GraphImage img{};
    SetupPixelFormatInfoPal8(&img.Format);
    img.Format.Palette[7] = PixelPaletteEntry{0x30, 0x20, 0x10, 0};
    img.Width = img.Height = 1;
    img.Pitch = 4;
    img.Pixels = &index;
    int r, g, b, a;
    GetGraphImagePixel(&img, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x10);
    EXPECT_EQ(g, 0x20);
    EXPECT_EQ(b, 0x30);
    // A paletted pixel reports alpha 0, and its packed colour has a zero alpha byte.
    EXPECT_EQ(a, 0);
    EXPECT_EQ(GetGraphImagePixelColor(&img, 0, 0), 0x00102030u);
}
