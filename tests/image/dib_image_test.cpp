// GraphImage to BITMAPINFO and DIB sections made from images.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_fixtures.h"
#include "core/memory.h"
#include "image/dib_image.h"
#include "image_test_util.h"

using namespace imagetest;

namespace {
// Reads the section's description through GetObjectA: bit depth, row stride and the pointer to its
// bits.
plat::BITMAP Describe(plat::HBITMAP b)
{
    plat::BITMAP bm{};
    plat::GetObjectA(b, sizeof(bm), &bm);
    return bm;
}
// Address of row y in memory, stepping by bmWidthBytes, the stride including padding.
const uint8_t* Row(const plat::BITMAP& bm, int y)
{
    return static_cast<const uint8_t*>(bm.bmBits) + y * bm.bmWidthBytes;
}
}  // namespace

// A row of 4 x 3 = 12 bytes is already a multiple of 4, so the result is 0 and bits is the image's
// own buffer; biHeight -2 marks a top-down bitmap of 2 rows.
TEST(DibImage, TwentyFourBitImagesShareTheirBlockWhenRowsAlign)
{
    GraphImage img{};
    SetupPixelFormatInfoRGB24(&img.Format);
    uint8_t pixels[2 * 16] = {};
    img.Width = 4;
    img.Height = 2;
    img.Pitch = 12;
    img.Pixels = pixels;
    plat::BITMAPINFO info{};
    void* bits = nullptr;
    EXPECT_EQ(GraphImageToBitmapInfo(&img, &info, &bits, 0, 0), 0);
    EXPECT_EQ(bits, pixels);
    EXPECT_EQ(info.bmiHeader.biHeight, -2);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);

    // At 5 pixels a row is 15 bytes, which a DIB pads to 16, so the result is 1 and bits is a new
    // block with rows at a 16-byte stride, freed by the caller.
    img.Width = 5;
    img.Pitch = 15;
    // Numbered bytes make the copy's layout checkable: source byte 15 must land at offset 16.
    for (int i = 0; i < 30; ++i) pixels[i] = uint8_t(i + 1);
    ASSERT_EQ(GraphImageToBitmapInfo(&img, &info, &bits, 0, 0), 1);
    const auto* b = static_cast<const uint8_t*>(bits);
    EXPECT_EQ(std::memcmp(b, pixels, 15), 0);
    EXPECT_EQ(std::memcmp(b + 16, pixels + 15, 15), 0);
    FreeMemoryBlock(bits);
}

// The last argument forces 24 bits; without it an 8-bit image keeps its indices and the palette
// goes into bmiColors.
TEST(DibImage, EightBitImageForcedTo24BitsGoesThroughThePalette)
{
    GraphImage img{};
    SetupPixelFormatInfoPal8(&img.Format);
    img.Format.Palette[3] = PixelPaletteEntry{0x30, 0x20, 0x10, 0};
    uint8_t pixels[4] = {3, 0, 0, 0};
    img.Width = 1;
    img.Height = 1;
    img.Pitch = 4;
    img.Pixels = pixels;
    plat::BITMAPINFO info{};
    void* bits = nullptr;
    EXPECT_EQ(GraphImageToBitmapInfo(&img, &info, &bits, 0, 0), 0);
    EXPECT_EQ(info.bmiHeader.biBitCount, 8);
    // The palette entry's bytes are blue, green, red, so its third byte 0x10 is the red.
    EXPECT_EQ(info.bmiColors[3].rgbRed, 0x10);
    // Forced to 24 bits, index 3 is replaced by its palette colour in blue, green, red byte order,
    // in a new block.
    ASSERT_EQ(GraphImageToBitmapInfo(&img, &info, &bits, 0, 1), 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    const auto* b = static_cast<const uint8_t*>(bits);
    EXPECT_EQ(b[0], 0x30);
    EXPECT_EQ(b[1], 0x20);
    EXPECT_EQ(b[2], 0x10);
    FreeMemoryBlock(bits);
}

TEST(DibImage, SectionFormatFollowsSourceAndHint)
{
    Bytes pal;
    // Each little-endian entry i has bytes 0, i, 0, 0, giving a distinct green per index.
    for (int i = 0; i < 256; ++i) Put32(pal, uint32_t(i) << 8);
    const Bytes bmp8 = MakeBmp(2, 1, 8, 0, pal, {7, 9, 0, 0});
    plat::HBITMAP b = CreateDIBGraph(nullptr, bmp8.data(), int(bmp8.size()), 1, 0, nullptr);
    ASSERT_NE(b, nullptr);
    plat::BITMAP bm = Describe(b);
    // An 8-bit source without a hint stays 8 bits and keeps its indices 7 and 9.
    EXPECT_EQ(bm.bmBitsPixel, 8);
    EXPECT_EQ(Row(bm, 0)[0], 7);
    EXPECT_EQ(Row(bm, 0)[1], 9);
    EXPECT_TRUE(plat::DeleteObject(b));

    Bytes samples(8 * 8 * 3, 100);
    const Bytes jpeg = WriteJpeg(8, 8, 3, samples);
    b = CreateDIBGraph(nullptr, jpeg.data(), int(jpeg.size()), 1, 0, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Describe(b).bmBitsPixel, 24);
    plat::DeleteObject(b);

    // A 32-bit hint with a 24-bit source: the hint becomes the 24-bit preset.
    PixelFormatInfo hint{};
    SetupPixelFormatInfoARGB32(&hint);
    b = CreateDIBGraph(nullptr, jpeg.data(), int(jpeg.size()), 1, 0, &hint);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Describe(b).bmBitsPixel, 24);
    // The hint is also an output: it is rewritten to the 24-bit format actually used.
    EXPECT_EQ(hint.ColorBitDepth, 24);
    plat::DeleteObject(b);

    // A 16-bit 5:6:5 hint: bit fields.
    SetupPixelFormatInfoFromMasks(&hint, 16, 0xF800, 0x7E0, 0x1F, 0);
    const Bytes white = MakeBmp(1, 1, 24, 0, {}, {255, 255, 255, 0});
    b = CreateDIBGraph(nullptr, white.data(), int(white.size()), 1, 0, &hint);
    ASSERT_NE(b, nullptr);
    bm = Describe(b);
    EXPECT_EQ(bm.bmBitsPixel, 16);
    // White packs to all 16 bits set, read here as two little-endian bytes.
    EXPECT_EQ(Row(bm, 0)[0] | (Row(bm, 0)[1] << 8), 0xFFFF);
    plat::DeleteObject(b);
}

TEST(DibImage, MirrorIsHorizontalOnly)
{
    // 2 x 2 top-down: row 0 = 1 2, row 1 = 3 4 (blue bytes).
    const Bytes f = MakeBmp(2, -2, 24, 0, {}, {1, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 4, 0, 0, 0, 0});
    // The fifth argument 1 asks for a mirror; each 24-bit row is 6 bytes plus 2 of padding, and
    // the blue bytes show where each pixel went.
    plat::HBITMAP b = CreateDIBGraph(nullptr, f.data(), int(f.size()), 1, 1, nullptr);
    ASSERT_NE(b, nullptr);
    const plat::BITMAP bm = Describe(b);
    // Row 0 stays row 0 with its pixels swapped, so the flip is not vertical.
    EXPECT_EQ(Row(bm, 0)[0], 2);
    EXPECT_EQ(Row(bm, 0)[3], 1);
    EXPECT_EQ(Row(bm, 1)[0], 4);
    EXPECT_EQ(Row(bm, 1)[3], 3);
    plat::DeleteObject(b);
}

TEST(DibImage, FailuresGiveNull)
{
    const Bytes junk(64, 0x11);
    EXPECT_EQ(CreateDIBGraph(nullptr, junk.data(), int(junk.size()), 1, 0, nullptr), nullptr);
    const Bytes f = MakeBmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    // Makes the next DIB section creation fail, so a valid file still yields null.
    plat::FailNextDIBSections(1);
    EXPECT_EQ(CreateDIBGraph(nullptr, f.data(), int(f.size()), 1, 0, nullptr), nullptr);

    // From a caller's BITMAPINFO: 24 bits without a hint, even for 8 bits.
    plat::BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8;
    // RGBQUAD fields are blue, green, red, reserved; index 5 is the only pixel.
    info.bmiColors[5] = plat::RGBQUAD{1, 2, 3, 0};
    const uint8_t bits[4] = {5, 0, 0, 0};
    plat::HBITMAP b = CreateDIBFromBitmapInfo(&info, bits, 0, nullptr);
    ASSERT_NE(b, nullptr);
    const plat::BITMAP bm = Describe(b);
    EXPECT_EQ(bm.bmBitsPixel, 24);
    // The 24-bit row starts with blue 1 and has red 3 at byte 2.
    EXPECT_EQ(Row(bm, 0)[0], 1);
    EXPECT_EQ(Row(bm, 0)[2], 3);
    plat::DeleteObject(b);
}
