// The loaders' exact cases, on fixtures built in code.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_fixtures.h"
#include "file/file_access.h"
#include "image_test_util.h"

using namespace imagetest;

namespace {

// Each entry is written as one 32-bit value: i*16 in the low byte, 255-i in the next, i*3 in the
// third. For i = 3 that is 0x09FC30.
Bytes Palette16()
{
    Bytes p;
    for (int i = 0; i < 16; ++i) Put32(p, uint32_t(i * 16) | (uint32_t(255 - i) << 8) | (uint32_t(i * 3) << 16));
    return p;
}
// Returns the same 32-bit value Palette16 writes for entry i. The 16-colour tests compare a
// decoded pixel's Rgb against it, so red is i*3, green 255-i and blue i*16.
uint32_t Pal16Rgb(int i) { return (uint32_t(i * 3) << 16) | (uint32_t(255 - i) << 8) | uint32_t(i * 16); }

}  // namespace

// A positive height stores the bottom row first, and the negative height of the second file stores
// the top row first. Both decodes must give the same top-down rows.
TEST(BmpLoader, BottomUpAndTopDownGiveTheSameImage)
{
    // 2 x 2, 24 bits: rows of 6 bytes padded to 8.
    const Bytes top = {1, 2, 3, 4, 5, 6, 0, 0};
    const Bytes bottom = {7, 8, 9, 10, 11, 12, 0, 0};
    // The bottom-up file begins with the bottom row, so its data is bottom followed by top.
    Bytes upData = bottom;
    upData.insert(upData.end(), top.begin(), top.end());
    Bytes downData = top;
    downData.insert(downData.end(), bottom.begin(), bottom.end());
    GraphImage up{}, down{};
    ASSERT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(2, 2, 24, 0, {}, upData), &up), 0);
    ASSERT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(2, -2, 24, 0, {}, downData), &down), 0);
    // Two 3-byte pixels make 6 bytes, which the file pads to 8. The decoded image keeps that
    // padded row length.
    EXPECT_EQ(up.Pitch, 8);
    EXPECT_EQ(up.Height, 2);
    // Only the 6 pixel bytes of each row are compared; the two padding bytes are not checked.
    for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(up.Pixels + y * 8, down.Pixels + y * 8, 6), 0);
    // Pixel (0,0) is the top row's first pixel, bytes 1 2 3 in blue, green, red order, so
    // 0x030201. Pixel (1,1) is the bottom row's second pixel, 10 11 12, so 0x0C0B0A.
    EXPECT_EQ(Rgb(up, 0, 0), 0x030201u);
    EXPECT_EQ(Rgb(up, 1, 1), 0x0C0B0Au);
    FreeGraphImage(&up);
    FreeGraphImage(&down);
}

// 4-bit pixels are expanded to one 8-bit index per pixel. The row of 3 indices is padded to a
// pitch of 4.
TEST(BmpLoader, FourBitOddWidthTakesTheHighNibbleLast)
{
    // width 3: bytes 0x12 0x30 -> indices 1, 2, 3.
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(3, 1, 4, 0, Palette16(), {0x12, 0x30, 0, 0}), &img), 0);
    EXPECT_EQ(img.Format.ColorBitDepth, 8);
    EXPECT_EQ(img.Pitch, 4);
    // Byte 0x12 gives index 1 from its high nibble and 2 from its low one. Byte 0x30 gives 3 from
    // its high nibble, and its low nibble lies past the width and is dropped.
    EXPECT_EQ(img.Pixels[0], 1);
    EXPECT_EQ(img.Pixels[1], 2);
    EXPECT_EQ(img.Pixels[2], 3);
    EXPECT_EQ(Rgb(img, 2, 0), Pal16Rgb(3));
    FreeGraphImage(&img);
}

// Palette entry i holds the value i, so the decoded indices can be compared directly as bytes.
TEST(BmpLoader, Rle8EscapesAndDeltaKeepTheColumnReached)
{
    Bytes pal;
    for (int i = 0; i < 256; ++i) Put32(pal, uint32_t(i));
    // 6 x 3 bottom-up: row 0 (bottom): run 2 x 5, delta (+1, +1) -> row 1 column 3,
    // literal 3 bytes 7 8 9 (padded), end of line, row 2: run 1 x 4, end of bitmap.
    const Bytes data = {2, 5, 0, 2, 1, 1, 0, 3, 7, 8, 9, 0, 0, 0, 1, 4, 0, 1};
    // Traced through the data: {2,5} fills bottom columns 0 and 1. {0,2,1,1} moves one right and
    // one up, to row 1 column 3. {0,3,7,8,9,0} writes 7 8 9 from column 3 and then skips its pad
    // byte. {0,0} ends the line. {1,4} writes a single 4 at the start of the top row, and {0,1}
    // ends the bitmap. Pixels the RLE data never reaches are expected to be 0.
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(6, 3, 8, 1, pal, data), &img), 0);
    // A width of 6 rounds up to a pitch of 8.
    ASSERT_EQ(img.Pitch, 8);
    const uint8_t bottom[6] = {5, 5, 0, 0, 0, 0};
    const uint8_t middle[6] = {0, 0, 0, 7, 8, 9};
    const uint8_t top[6] = {4, 0, 0, 0, 0, 0};
    // The output is top-down, so the file's bottom row lands at offset 16, the third row of 8
    // bytes.
    EXPECT_EQ(std::memcmp(img.Pixels + 16, bottom, 6), 0);
    EXPECT_EQ(std::memcmp(img.Pixels + 8, middle, 6), 0);
    EXPECT_EQ(std::memcmp(img.Pixels, top, 6), 0);
    FreeGraphImage(&img);
}

TEST(BmpLoader, Rle4RunsAlternateNibbles)
{
    // 5 x 1: run of 5 from 0x12 -> 1 2 1 2 1; then end of bitmap.
    GraphImage img{};
    // Run {5,0x12} writes five pixels, taking the high nibble and the low nibble in turn: 1 2 1 2
    // 1. {0,1} ends the bitmap. Five 8-bit pixels pad to a pitch of 8.
    ASSERT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(5, 1, 4, 2, Palette16(), {5, 0x12, 0, 1}), &img), 0);
    EXPECT_EQ(img.Pitch, 8);
    const uint8_t want[5] = {1, 2, 1, 2, 1};
    EXPECT_EQ(std::memcmp(img.Pixels, want, 5), 0);
    FreeGraphImage(&img);
}

// Each case decodes a 2 x 1 image. The expected result is 24 bits per pixel with the 6-byte row
// padded to 8.
TEST(BmpLoader, OtherKindsComeOutAs24BitThroughTheDibSection)
{
    struct Case {
        const char* Name;
        int Bits;
        uint32_t Compression;
        Bytes Extra, Data;
        uint32_t Want0, Want1;
    };
    // With compression 3 these three 16-bit masks follow the header and say where red, green and
    // blue lie.
    Bytes masks565;
    Put32(masks565, 0xF800);
    Put32(masks565, 0x7E0);
    Put32(masks565, 0x1F);
    // A two-entry palette, black then white, for the 1-bit case. Its byte 0x40 has bit 7 clear and
    // bit 6 set, so the first pixel is black and the second white.
    Bytes mono;
    Put32(mono, 0x000000);
    Put32(mono, 0xFFFFFF);
    const Case cases[] = {
        // 5:5:5 red 31 and green 16: narrow channels widen by repeating their bits.
        {"rgb555", 16, 0, {}, {0x00, 0x7C, 0x00, 0x02}, 0xFF0000, 0x008400},
        {"bitfields565", 16, 3, masks565, {0xFF, 0xFF, 0x1F, 0x00}, 0xFFFFFF, 0x0000FF},
        {"rgb32", 32, 0, {}, {1, 2, 3, 0xAA, 4, 5, 6, 0xBB}, 0x030201, 0x060504},
        {"mono", 1, 0, mono, {0x40, 0, 0, 0}, 0x000000, 0xFFFFFF},
    };
    // rgb555: 0x7C00 has red 31, which gives 0xFF. 0x0200 has green 16, which widens to 16<<3 |
    // 16>>2 = 132 = 0x84. rgb32 drops the fourth byte of each pixel (0xAA, 0xBB). bitfields565:
    // 0xFFFF is white and 0x001F is full blue.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GraphImage img{};
        ASSERT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(2, 1, c.Bits, c.Compression, c.Extra, c.Data), &img), 0);
        EXPECT_EQ(img.Format.ColorBitDepth, 24);
        EXPECT_EQ(img.Pitch, 8);
        EXPECT_EQ(Rgb(img, 0, 0), c.Want0);
        EXPECT_EQ(Rgb(img, 1, 0), c.Want1);
        FreeGraphImage(&img);
    }
}

// The header fields are written by hand because the header size is 124. The data offset
// 14+124+1024 puts the pixels after 256 four-byte palette entries that start at byte 138.
TEST(BmpLoader, EightBitKeepsAll256PaletteEntriesAndALongerHeader)
{
    // A 124-byte header: the palette follows it, not the first 40 bytes.
    Bytes b;
    PutText(b, "BM");
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 14 + 124 + 1024);
    Put32(b, 124);
    Put32(b, 1);
    Put32(b, 1);
    Put16(b, 1);
    Put16(b, 8);
    Put32(b, 0);
    // Zero-fills the rest of the 124-byte header, so that reading the palette at byte 54 would
    // find zeros instead of the entries.
    b.resize(14 + 124, 0);
    // Entry i has red = i and no green or blue, so index 200 must decode to 200<<16. Entry 255
    // having red 255 shows that none of the 256 entries were dropped.
    for (int i = 0; i < 256; ++i) Put32(b, uint32_t(i) << 16);
    // One index and three pad bytes make the 4-byte row.
    const Bytes px = {200, 0, 0, 0};
    b.insert(b.end(), px.begin(), px.end());
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeBmpToGraphImage, b, &img), 0);
    EXPECT_EQ(img.Format.ColorBitDepth, 8);
    EXPECT_EQ(Rgb(img, 0, 0), 200u << 16);
    EXPECT_EQ(img.Format.Palette[255].Red, 255);
    FreeGraphImage(&img);
}

// Every file here must fail with -1 and leave Pixels null, so a refused file allocates nothing the
// caller has to free. "rows missing" gives 16 bytes where a 4 x 4 24-bit image needs four rows of
// 12 bytes, 48 in all.
TEST(BmpLoader, RefusesWhatItCannotDecode)
{
    Bytes pal;
    for (int i = 0; i < 256; ++i) Put32(pal, uint32_t(i));
    struct Case {
        const char* Name;
        Bytes File;
    };
    const Case cases[] = {
        {"bit count 0", MakeBmp(1, 1, 0, 0, {}, {0, 0, 0, 0})},
        {"RLE8 with 24 bits", MakeBmp(1, 1, 24, 1, {}, {1, 1, 0, 1})},
        {"RLE4 with 16 bits", MakeBmp(1, 1, 16, 2, {}, {1, 1, 0, 1})},
        {"a JPEG inside", MakeBmp(1, 1, 24, 4, {}, {0xFF, 0xD8, 0xFF, 0xD9})},
        {"rows missing", MakeBmp(4, 4, 24, 0, {}, Bytes(16, 1))},
        {"negative width", MakeBmp(-2, 1, 8, 0, pal, {1, 2, 0, 0})},
        {"not BM", Bytes{'B', 'N', 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GraphImage img{};
        EXPECT_EQ(Decode(DecodeBmpToGraphImage, c.File, &img), -1);
        EXPECT_EQ(img.Pixels, nullptr);
    }
}

// A 3-pixel-wide image makes a row of 9 bytes. A pitch of 9 shows that JPEG output is not padded
// to a multiple of 4, unlike BMP.
TEST(JpegLoader, ColourSamplesAreStoredBlueGreenRedWithAnUnpaddedPitch)
{
    // A flat colour survives the transform exactly enough to check the byte order.
    Bytes samples;
    for (int i = 0; i < 3 * 8; ++i) {
        samples.push_back(10);
        samples.push_back(120);
        samples.push_back(230);
    }
    const Bytes file = WriteJpeg(3, 8, 3, samples, 100);
    // The reference decoding gives the samples in red, green, blue order. The loader's bytes are
    // compared against it reversed: byte 0 is reference sample 2.
    const JpegReference ref = DecodeJpegReference(file);
    ASSERT_EQ(ref.Components, 3);
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeJpegToGraphImage, file, &img), 0);
    EXPECT_EQ(img.Pitch, 9);
    EXPECT_EQ(img.Format.ColorBitDepth, 24);
    for (int i = 0; i < 3 * 8; ++i) {
        EXPECT_EQ(img.Pixels[i * 3], ref.Samples[i * 3 + 2]);
        EXPECT_EQ(img.Pixels[i * 3 + 1], ref.Samples[i * 3 + 1]);
        EXPECT_EQ(img.Pixels[i * 3 + 2], ref.Samples[i * 3]);
    }
    FreeGraphImage(&img);
}

// Samples 1 2 3 are red, green and blue, so the loader must store them as 3 2 1 in its blue,
// green, red layout.
TEST(JpegLoader, SamplesOneTwoThreeAreStoredThreeTwoOne)
{
    // Stored as R, G, B components at quality 100: a flat block decodes exactly.
    Bytes samples;
    for (int i = 0; i < 64; ++i) samples.insert(samples.end(), {1, 2, 3});
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeJpegToGraphImage, WriteJpeg(8, 8, 3, samples, 100, false, true), &img), 0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(img.Pixels[i * 3], 3);
        EXPECT_EQ(img.Pixels[i * 3 + 1], 2);
        EXPECT_EQ(img.Pixels[i * 3 + 2], 1);
    }
    FreeGraphImage(&img);
}

// The samples run 0, 12, ... up to 228 over 20 pixels. A one-component JPEG is expected as 8-bit
// indices with a 5-byte pitch. Entry n of its palette has green n, so each index equals the grey
// level from the reference decoder.
TEST(JpegLoader, GreyBecomesAGreyRampPaletteImage)
{
    Bytes samples(5 * 4);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 12);
    const Bytes file = WriteJpeg(5, 4, 1, samples);
    const JpegReference ref = DecodeJpegReference(file);
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeJpegToGraphImage, file, &img), 0);
    EXPECT_EQ(img.Format.ColorBitDepth, 8);
    EXPECT_EQ(img.Pitch, 5);
    EXPECT_EQ(img.Format.Palette[77].Green, 77);
    EXPECT_EQ(Bytes(img.Pixels, img.Pixels + 20), ref.Samples);
    FreeGraphImage(&img);
}

// The same img is reused for every call. The two refused inputs must leave Pixels null before the
// third call fills it.
TEST(JpegLoader, EmptyAndCutBeforeTheScanFailCutInTheScanDecodes)
{
    Bytes samples(32 * 32 * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7);
    const Bytes file = WriteJpeg(32, 32, 3, samples);
    GraphImage img{};
    EXPECT_EQ(Decode(DecodeJpegToGraphImage, Bytes(), &img), -1);
    // The first 100 bytes end before any scan data, so this decode is refused.
    EXPECT_EQ(Decode(DecodeJpegToGraphImage, Bytes(file.begin(), file.begin() + 100), &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
    // Dropping the last 200 bytes cuts inside the scan. The image still decodes at full size, 32 x
    // 32.
    ASSERT_EQ(Decode(DecodeJpegToGraphImage, Bytes(file.begin(), file.end() - 200), &img), 0);
    EXPECT_EQ(img.Width, 32);
    EXPECT_EQ(img.Height, 32);
    FreeGraphImage(&img);
}

namespace {
// Palette index 0 is (10,20,30) and index 1 is (200,150,100). Pixels come from the most
// significant bit of each byte first, and the last 5 bits of each row's second byte lie past the
// width of 11.
PngSpec OneBitPalette()
{
    // An asymmetric pattern: pixel order within a byte matters.
    PngSpec s;
    s.Width = 11;
    s.Height = 2;
    s.ColorType = PNG_COLOR_TYPE_PALETTE;
    s.BitDepth = 1;
    s.Palette = {{10, 20, 30}, {200, 150, 100}};
    s.Rows = {{0xB1, 0x40}, {0x0F, 0x20}};  // 1011 0001 010, 0000 1111 001
    return s;
}
}  // namespace

// Each 1-bit pixel becomes one index byte, and the row is not padded: the pitch equals the width,
// 11.
TEST(PngLoader, OneBitPaletteUnpacksInPixelOrder)
{
    GraphImage img{};
    ASSERT_EQ(Decode(DecodePngToGraphImage, WritePng(OneBitPalette()), &img), 0);
    EXPECT_EQ(img.Format.ColorBitDepth, 8);
    EXPECT_EQ(img.Pitch, 11);
    const uint8_t row0[11] = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 0};
    const uint8_t row1[11] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(img.Pixels, row0, 11), 0);
    EXPECT_EQ(std::memcmp(img.Pixels + 11, row1, 11), 0);
    // Pixel (0,0) is index 1, so 0xC89664 is red 200, green 150, blue 100. Pixel (1,0) is index 0,
    // which gives 0x0A141E.
    EXPECT_EQ(Rgb(img, 0, 0), 0xC89664u);
    EXPECT_EQ(Rgb(img, 1, 0), 0x0A141Eu);
    FreeGraphImage(&img);
}

// Each case sets the expected bit depth and the colour at (0,0). Alpha -1 means the test checks
// that AW is 0 instead of reading an alpha value.
TEST(PngLoader, OutputFormatFollowsColourTypeAndTransparency)
{
    struct Case {
        const char* Name;
        PngSpec Image;
        int Depth;
        uint32_t Want;  // pixel (0,0)
        int Alpha;      // -1: format has no alpha
    };
    PngSpec grey;
    grey.Width = 2;
    grey.Height = 1;
    grey.ColorType = PNG_COLOR_TYPE_GRAY;
    grey.Rows = {{0x40, 0x80}};
    // The transparent grey 0x80 is the second pixel. The expected format is 16 bits and has no
    // alpha width.
    PngSpec greyTrns = grey;
    greyTrns.HasTransColor = true;
    greyTrns.TransColor.gray = 0x80;
    PngSpec greyAlpha = grey;
    greyAlpha.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.Rows = {{0x40, 0x11, 0x80, 0x22}};
    // One pixel of three 16-bit samples. Only the high bytes 0x12, 0x34 and 0x56 reach the 24-bit
    // result.
    PngSpec rgb16;
    rgb16.Width = 1;
    rgb16.Height = 1;
    rgb16.BitDepth = 16;
    rgb16.Rows = {{0x12, 0xFF, 0x34, 0x00, 0x56, 0x80}};
    // The transparent colour (4,5,6) is the second pixel. So (0,0) is expected to be opaque (255)
    // and (1,0) to have alpha 0.
    PngSpec rgbTrns;
    rgbTrns.Width = 2;
    rgbTrns.Height = 1;
    rgbTrns.Rows = {{1, 2, 3, 4, 5, 6}};
    rgbTrns.HasTransColor = true;
    rgbTrns.TransColor.red = 4;
    rgbTrns.TransColor.green = 5;
    rgbTrns.TransColor.blue = 6;
    PngSpec rgba;
    rgba.Width = 1;
    rgba.Height = 1;
    rgba.ColorType = PNG_COLOR_TYPE_RGBA;
    rgba.Rows = {{1, 2, 3, 4}};
    // tRNS gives only entry 0 an alpha value, 0x33. Entry 1, the colour at (0,0), is expected to
    // have alpha 255.
    PngSpec palTrns = OneBitPalette();
    palTrns.TransAlpha = {0x33};
    const Case cases[] = {
        {"grey", grey, 8, 0x404040, -1},
        {"grey with tRNS", greyTrns, 16, 0x404040, -1},
        {"grey with alpha", greyAlpha, 16, 0x404040, -1},
        {"16-bit colour", rgb16, 24, 0x123456, -1},
        {"colour with tRNS", rgbTrns, 32, 0x010203, 255},
        {"colour with alpha", rgba, 32, 0x010203, 4},
        {"palette with tRNS", palTrns, 32, 0xC89664, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GraphImage img{};
        ASSERT_EQ(Decode(DecodePngToGraphImage, WritePng(c.Image), &img), 0);
        EXPECT_EQ(img.Format.ColorBitDepth, c.Depth);
        EXPECT_EQ(Rgb(img, 0, 0), c.Want);
        if (c.Alpha >= 0)
            EXPECT_EQ(Alpha(img, 0, 0), c.Alpha);
        else
            EXPECT_EQ(img.Format.AW, 0);
        FreeGraphImage(&img);
    }
    // The transparent colour and palette entry come out with alpha 0 / the tRNS value.
    GraphImage img{};
    // These checks reuse rgbTrns and palTrns to read the second pixel, which is the transparent
    // colour in one image and palette index 0 in the other.
    ASSERT_EQ(Decode(DecodePngToGraphImage, WritePng(rgbTrns), &img), 0);
    EXPECT_EQ(Alpha(img, 1, 0), 0);
    FreeGraphImage(&img);
    ASSERT_EQ(Decode(DecodePngToGraphImage, WritePng(palTrns), &img), 0);
    EXPECT_EQ(Alpha(img, 1, 0), 0x33);
    FreeGraphImage(&img);
}

// A 9 x 7 image is not a multiple of the 8 x 8 interlace block, so the later passes cover partial
// blocks. The decoded pixels must equal the non-interlaced decode byte for byte.
TEST(PngLoader, InterlacedDecodesLikeItsPlainTwin)
{
    PngSpec s;
    s.Width = 9;
    s.Height = 7;
    for (int y = 0; y < 7; ++y) {
        Bytes row;
        // Each row holds 27 bytes, three per pixel. The test also expects a 27-byte pitch, with no
        // padding.
        for (int x = 0; x < 27; ++x) row.push_back(uint8_t(x * 9 + y * 31));
        s.Rows.push_back(row);
    }
    GraphImage plain{}, laced{};
    ASSERT_EQ(Decode(DecodePngToGraphImage, WritePng(s), &plain), 0);
    s.Interlace = true;
    ASSERT_EQ(Decode(DecodePngToGraphImage, WritePng(s), &laced), 0);
    EXPECT_EQ(std::memcmp(plain.Pixels, laced.Pixels, size_t(plain.Pitch) * 7), 0);
    EXPECT_EQ(plain.Pitch, 27);
    FreeGraphImage(&plain);
    FreeGraphImage(&laced);
}

// The file stops 5 bytes short of its end. The decode must fail and leave Pixels null.
TEST(PngLoader, TruncatedFileFails)
{
    const Bytes file = WritePng(OneBitPalette());
    GraphImage img{};
    EXPECT_EQ(Decode(DecodePngToGraphImage, Bytes(file.begin(), file.end() - 5), &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}

namespace {
// Builds the 18-byte header: ID length 0, map type 1 only when there is a map, then the image
// type, the map's first entry, length and entry size, x and y origin both 0, width, height, bit
// depth and descriptor. Byte 8 is the low byte of the x origin.
Bytes TgaHeader(int type, int width, int height, int depth, int descriptor, int mapLength = 0, int mapBits = 0,
                int mapFirst = 0)
{
    Bytes b = {0, uint8_t(mapLength ? 1 : 0), uint8_t(type)};
    Put16(b, uint32_t(mapFirst));
    Put16(b, uint32_t(mapLength));
    b.push_back(uint8_t(mapBits));
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, uint32_t(width));
    Put16(b, uint32_t(height));
    b.push_back(uint8_t(depth));
    b.push_back(uint8_t(descriptor));
    return b;
}
}  // namespace

// Descriptor bit 0x20 means top-down and bit 0x10 means right to left. For the stored rows 1 2 / 3
// 4, bottom-up gives 3 4 / 1 2 and setting both bits gives 2 1 / 4 3.
TEST(TgaLoader, TheFourOrientationsComeOutTopDownLeftToRight)
{
    // Stored pixels 1 2 / 3 4 (24-bit, blue byte = the number).
    struct Case {
        int Descriptor;
        uint8_t Want[4];
    };
    const Case cases[] = {
        {0x00, {3, 4, 1, 2}},  // bottom-up
        {0x20, {1, 2, 3, 4}},  // top-down
        {0x30, {2, 1, 4, 3}},  // top-down, right to left
        {0x10, {4, 3, 2, 1}},  // bottom-up, right to left: turned 180 degrees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Descriptor);
        Bytes f = TgaHeader(2, 2, 2, 24, c.Descriptor);
        for (int i = 1; i <= 4; ++i) f.insert(f.end(), {uint8_t(i), 0, 0});
        GraphImage img{};
        ASSERT_EQ(Decode(DecodeTgaToGraphImage, f, &img), 0);
        // Two 3-byte pixels make a pitch of 6, so the output rows are not padded to 4.
        EXPECT_EQ(img.Pitch, 6);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(img.Pixels[i * 3], c.Want[i]) << i;
        FreeGraphImage(&img);
    }
}

// The 16-bit pixel 0x8000 has every colour bit clear and only the top bit set. It must decode
// black, with an alpha width of 0 and NM equal to 0x8000.
TEST(TgaLoader, SixteenBitTopBitIsNeverAlphaAndMapsLookUp)
{
    Bytes f = TgaHeader(2, 1, 1, 16, 0x20);
    Put16(f, 0x8000);
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeTgaToGraphImage, f, &img), 0);
    EXPECT_EQ(Rgb(img, 0, 0), 0u);
    EXPECT_EQ(img.Format.AW, 0);
    EXPECT_EQ(img.Format.NM, 0x8000u);
    FreeGraphImage(&img);

    // Type 9, map of 24-bit entries starting at entry 2; index 0 was never stored.
    Bytes m = TgaHeader(9, 4, 1, 8, 0x20, 2, 24, 2);
    m.insert(m.end(), {10, 20, 30, 40, 50, 60});
    // 0x81 is a run packet of 2, and 0x01 is a raw packet of 2 holding indices 3 and 0. Index 0
    // comes before the map's first entry and is expected to come out black.
    m.insert(m.end(), {0x81, 2, 0x01, 3, 0});  // run of 2 x index 2, literal 3, 0
    ASSERT_EQ(Decode(DecodeTgaToGraphImage, m, &img), 0);
    EXPECT_EQ(img.Format.ColorBitDepth, 24);
    EXPECT_EQ(Rgb(img, 0, 0), 0x1E140Au);
    EXPECT_EQ(Rgb(img, 1, 0), 0x1E140Au);
    EXPECT_EQ(Rgb(img, 2, 0), 0x3C3228u);
    EXPECT_EQ(Rgb(img, 3, 0), 0u);
    FreeGraphImage(&img);
}

TEST(TgaLoader, WidthLimitAndRefusedHeaders)
{
    // Pads the data with width*4 bytes of 0x55, enough for one row at any of the depths used here,
    // so a refusal is caused by the header and not by short data.
    auto make = [](int type, int width, int depth) {
        Bytes f = TgaHeader(type, width, 1, depth, 0x20);
        f.resize(f.size() + size_t(width) * 4, 0x55);
        return f;
    };
    GraphImage img{};
    // A width of 4095 is accepted and 4096 refused. Types 3 and 11, depth 15 and a nonzero x
    // origin are refused as well.
    ASSERT_EQ(Decode(DecodeTgaToGraphImage, make(2, 4095, 32), &img), 0);
    EXPECT_EQ(img.Width, 4095);
    FreeGraphImage(&img);
    EXPECT_EQ(Decode(DecodeTgaToGraphImage, make(2, 4096, 32), &img), -1);
    EXPECT_EQ(Decode(DecodeTgaToGraphImage, make(3, 4, 8), &img), -1);
    EXPECT_EQ(Decode(DecodeTgaToGraphImage, make(11, 4, 24), &img), -1);
    EXPECT_EQ(Decode(DecodeTgaToGraphImage, make(2, 4, 15), &img), -1);
    Bytes origin = make(2, 4, 24);
    origin[8] = 1;
    EXPECT_EQ(Decode(DecodeTgaToGraphImage, origin, &img), -1);
}

// Type 10 is a run-length image of 2 x 1, and its single run packet 0x81 covers both pixels with
// (1,2,3).
TEST(TgaLoader, FooterIsLeftOutOfTheRunData)
{
    // A run-length file whose data would be short without the footer: the last packet
    // header is the footer's first byte unless the footer counts.
    Bytes f = TgaHeader(10, 2, 1, 24, 0x20);
    f.insert(f.end(), {0x81, 1, 2, 3});
    // The 26-byte footer: two zero offsets, the signature text, a dot and a terminating zero.
    Bytes footer;
    Put32(footer, 0);
    Put32(footer, 0);
    PutText(footer, "TRUEVISION-XFILE");
    footer.push_back('.');
    footer.push_back(0);
    f.insert(f.end(), footer.begin(), footer.end());
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeTgaToGraphImage, f, &img), 0);
    // The second pixel comes from the run, so it decodes to 0x030201.
    EXPECT_EQ(Rgb(img, 1, 0), 0x030201u);
    FreeGraphImage(&img);
}

namespace {
// Writes the magic, the header size 124, then flags, height, width and pitch. It zero-fills up to
// byte 76, where the 32-byte pixel format holds its size, flags, FourCC, bit count and the four
// masks. The header is then padded to 128 bytes, so pixel data follows directly.
Bytes Dds(uint32_t headerFlags, uint32_t width, uint32_t height, int32_t pitch, uint32_t pixelFlags, uint32_t fourCC,
          uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    Bytes f;
    PutText(f, "DDS ");
    Put32(f, 124);
    Put32(f, headerFlags);
    Put32(f, height);
    Put32(f, width);
    Put32(f, uint32_t(pitch));
    f.resize(76, 0);
    Put32(f, 32);
    Put32(f, pixelFlags);
    Put32(f, fourCC);
    Put32(f, bits);
    Put32(f, r);
    Put32(f, g);
    Put32(f, b);
    Put32(f, a);
    f.resize(128, 0);
    return f;
}
}  // namespace

TEST(DdsLoader, FourCCAndMaskFormats)
{
    // A FourCC file without the pitch flag and with an RGB bit count of 0, as writers leave it:
    // rows are as long as the format's pixels make them.
    Bytes f = Dds(0, 2, 2, 0, 0x4, 27, 0, 0, 0, 0, 0);
    f.insert(f.end(), {0xE0, 0x1C, 0x03, 0xFF});
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeDdsToGraphImage, f, &img), 0);
    EXPECT_EQ(Rgb(img, 0, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(img, 1, 0), 0x00FF00u);
    EXPECT_EQ(Rgb(img, 0, 1), 0x0000FFu);
    EXPECT_EQ(Rgb(img, 1, 1), 0xFFFFFFu);
    FreeGraphImage(&img);
    // Removing the last byte leaves 3 of the 4 pixel bytes. The decode must refuse and leave
    // Pixels null.
    f.pop_back();
    EXPECT_EQ(Decode(DecodeDdsToGraphImage, f, &img), -1) << "a pixel short";
    EXPECT_EQ(img.Pixels, nullptr);

    // Format 21, with the pitch flag and a pitch of 8, gives two 32-bit pixels. 0x80102030 must
    // come out as colour 0x102030 with alpha 0x80, and the alpha mask must be 0xFF000000.
    f = Dds(0x8, 2, 1, 8, 0x4, 21, 0, 0, 0, 0, 0);
    Put32(f, 0x80102030);
    Put32(f, 0xFF405060);
    ASSERT_EQ(Decode(DecodeDdsToGraphImage, f, &img), 0);
    EXPECT_EQ(img.Format.AM, 0xFF000000u);
    EXPECT_EQ(Rgb(img, 0, 0), 0x102030u);
    EXPECT_EQ(Alpha(img, 0, 0), 0x80);
    FreeGraphImage(&img);

    // Flags 0x5: FourCC with alpha pixels is neither looked up nor RGB.
    f = Dds(0x8, 1, 1, 4, 0x5, 21, 32, 0, 0, 0, 0);
    Put32(f, 0);
    EXPECT_EQ(Decode(DecodeDdsToGraphImage, f, &img), -1);

    // RGB masks with a pitch wider than the row, fourth magic byte not a space.
    f = Dds(0x8, 1, 2, 4, 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0);
    f[3] = 'x';
    Put32(f, 0xAAAAF800);
    Put32(f, 0xBBBB001F);
    ASSERT_EQ(Decode(DecodeDdsToGraphImage, f, &img), 0);
    EXPECT_EQ(img.Pitch, 4);
    EXPECT_EQ(img.Format.AW, 0);
    EXPECT_EQ(Rgb(img, 0, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(img, 0, 1), 0x0000FFu);
    FreeGraphImage(&img);
}

// Each case decodes the same 3 x 2 layout to 32 bits with pitch 12 and the red mask at 0xFF0000.
// The alpha mask is expected only when the file gives one.
TEST(DdsLoader, EightBitMaskFormatsAreWidenedToTrueColour)
{
    struct Case {
        const char* Name;
        uint32_t PixelFlags, FourCC, Bits, R, G, B, A;
        uint8_t Pixels[3];
        uint32_t Rgb[3];
        int Alpha[3];  // -1: the image has no alpha channel
    };
    const Case cases[] = {
        // R3G3B2: 0xE0 red full, 0x1C green full, 0x49 = 2/7, 2/7, 1/3.
        {"format 27", 0x4, 27, 0, 0, 0, 0, 0, {0xE0, 0x1C, 0x49}, {0xFF0000, 0x00FF00, 0x484855}, {-1, -1, -1}},
        {"RGB masks 3:3:2", 0x40, 0, 8, 0xE0, 0x1C, 0x3, 0, {0x03, 0xFF, 0x00}, {0x0000FF, 0xFFFFFF, 0}, {-1, -1, -1}},
        // A2R2G2B2 with the alpha-pixels flag: every channel of 2 bits becomes 0, 85, 170 or 255.
        {"RGB and alpha masks 2:2:2:2",
         0x41,
         0,
         8,
         0x30,
         0x0C,
         0x3,
         0xC0,
         {0xC0, 0x6C, 0x1B},
         {0x000000, 0xAAFF00, 0x55AAFF},
         {255, 85, 0}},
        // Red in the low bits, blue in the high ones: the masks say where each channel is.
        {"RGB masks 2:3:3 reversed",
         0x40,
         0,
         8,
         0x3,
         0x1C,
         0xE0,
         0,
         {0x01, 0x20, 0x1C},
         {0x550000, 0x000024, 0x00FF00},
         {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // 3 x 2 with a pitch of 4: the fourth byte of each row is not a pixel.
        Bytes f = Dds(0x8, 3, 2, 4, c.PixelFlags, c.FourCC, c.Bits, c.R, c.G, c.B, c.A);
        // Row 0 holds the three pixels in order and row 1 holds them reversed, each followed by
        // the 0x77 byte that the pitch of 4 leaves unused. So Rgb(2-x,1) must equal Rgb(x,0).
        f.insert(f.end(), {c.Pixels[0], c.Pixels[1], c.Pixels[2], 0x77});
        f.insert(f.end(), {c.Pixels[2], c.Pixels[1], c.Pixels[0], 0x77});
        GraphImage img{};
        ASSERT_EQ(Decode(DecodeDdsToGraphImage, f, &img), 0);
        EXPECT_EQ(img.Width, 3);
        EXPECT_EQ(img.Height, 2);
        EXPECT_EQ(img.Format.ColorBitDepth, 32);
        EXPECT_EQ(img.Pitch, 12);
        EXPECT_EQ(img.Format.RM, 0xFF0000u);
        // Two-bit channels scale by 85. For example 0x6C splits into alpha 1, red 2, green 3 and
        // blue 0, giving alpha 85 and colour 0xAAFF00.
        EXPECT_EQ(img.Format.AM, c.A != 0 ? 0xFF000000u : 0u);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Rgb(img, x, 0), c.Rgb[x]) << x;
            EXPECT_EQ(Rgb(img, 2 - x, 1), c.Rgb[x]) << x;
            if (c.Alpha[x] >= 0) {
                EXPECT_EQ(Alpha(img, x, 0), c.Alpha[x]) << x;
            }
        }
        FreeGraphImage(&img);
    }
    // Short by one pixel: refused with nothing allocated.
    Bytes f = Dds(0x8, 3, 2, 3, 0x4, 27, 0, 0, 0, 0, 0);
    f.resize(f.size() + 5, 0xE0);
    GraphImage img{};
    EXPECT_EQ(Decode(DecodeDdsToGraphImage, f, &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}

TEST(DdsLoader, BlockCompressionIsRefused)
{
    GraphImage img{};
    // A 4 x 4 block-compressed file with 8 data bytes must be refused without allocating pixels.
    Bytes f = Dds(0, 4, 4, 0, 0x4, 0x31545844 /* DXT1 */, 0, 0, 0, 0, 0);
    f.resize(f.size() + 8, 0);
    EXPECT_EQ(Decode(DecodeDdsToGraphImage, f, &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}

// The 32-bit field after the magic holds four bytes of 16 (0x10). The single pixel has 16-bit
// little-endian channels in blue, green, red, alpha order, and only each channel's high byte
// (0x12, 0x34, 0x56, 0x78) is kept.
TEST(BgraLoader, EightAndSixteenBitChannels)
{
    Bytes f;
    PutText(f, "BGRA");
    Put32(f, 0x10101010);
    Put32(f, 1);
    Put32(f, 1);
    f.insert(f.end(), {0xFF, 0x12, 0x00, 0x34, 0x99, 0x56, 0x00, 0x78});
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeBgraToGraphImage, f, &img), 0);
    EXPECT_EQ(img.Pixels[0], 0x12);
    EXPECT_EQ(Rgb(img, 0, 0), 0x563412u);
    EXPECT_EQ(Alpha(img, 0, 0), 0x78);
    EXPECT_EQ(img.Pitch, 4);
    FreeGraphImage(&img);

    // The same picture as 8 bits, and as 16 bits with v x 257.
    Bytes f8, f16;
    PutText(f8, "BGRA");
    Put32(f8, 0x08080808);
    Put32(f8, 2);
    Put32(f8, 1);
    f16 = f8;
    // Bytes 4 to 7 of the header are set to 0x10, so the copy describes 16-bit channels.
    f16[4] = f16[5] = f16[6] = f16[7] = 0x10;
    for (int v : {1, 2, 3, 4, 200, 201, 202, 203}) {
        f8.push_back(uint8_t(v));
        // Multiplying v by 257 puts v in both bytes, so the kept high byte equals the 8-bit value
        // and both images must match in all 8 output bytes.
        Put16(f16, uint32_t(v * 257));
    }
    GraphImage a{}, b{};
    ASSERT_EQ(Decode(DecodeBgraToGraphImage, f8, &a), 0);
    ASSERT_EQ(Decode(DecodeBgraToGraphImage, f16, &b), 0);
    EXPECT_EQ(std::memcmp(a.Pixels, b.Pixels, 8), 0);
    FreeGraphImage(&a);
    FreeGraphImage(&b);

    // A first channel width of 7 is refused, and so is a file whose magic begins with 'X'. The
    // width byte is set back to 8 first, so only the magic is wrong in the second check.
    f8[4] = 0x07;
    EXPECT_EQ(Decode(DecodeBgraToGraphImage, f8, &a), -1);
    EXPECT_EQ(a.Pixels, nullptr);
    f8[4] = 0x08;
    f8[0] = 'X';
    EXPECT_EQ(Decode(DecodeBgraToGraphImage, f8, &a), -1);
}

// blanks.txt has a space, CR and LF before 'Q'. Skipping must stop with end = 0, and the next byte
// read must be 'Q'. only.txt is all blanks, so end becomes 1. The call must also accept a null end
// pointer.
TEST(BgraLoader, SkipFileBlanksStopsAtTheFirstOtherByte)
{
    TempDirectory dir;
    WriteFile(dir.path() + "/blanks.txt", Bytes{' ', '\r', '\n', 'Q', ' '});
    WriteFile(dir.path() + "/only.txt", Bytes{' ', ' ', '\n'});
    const intptr_t file = OpenFileForRead((dir.path() + "/blanks.txt").c_str(), 0, 0);
    ASSERT_NE(file, 0);
    int end = -1;
    SkipFileBlanks(file, &end);
    EXPECT_EQ(end, 0);
    char c = 0;
    EXPECT_EQ(ReadFileData(&c, 1, 1, file), 1);
    EXPECT_EQ(c, 'Q');
    CloseReadFile(file);
    const intptr_t only = OpenFileForRead((dir.path() + "/only.txt").c_str(), 0, 0);
    ASSERT_NE(only, 0);
    SkipFileBlanks(only, &end);
    EXPECT_EQ(end, 1);
    SkipFileBlanks(only, nullptr);
    CloseReadFile(only);
}

// Each set of masks must be refused: no red mask, green overlapping red, an alpha mask above a
// 24-bit count, or an alpha mask covering the colour bits.
TEST(DdsLoader, MasksThatDescribeNoPixelAreRefused)
{
    struct Case {
        const char* Name;
        uint32_t R, G, B, A;
    };
    const Case cases[] = {
        {"no red", 0, 0xFF00, 0xFF, 0},
        {"overlapping", 0xFF0000, 0xFFFF00, 0xFF, 0},
        {"above the bit count", 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {"alpha over everything", 0xFF0000, 0xFF00, 0xFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The bit count is 24 only for the case whose alpha mask lies in bits 24 to 31, so that
        // this mask alone lies beyond the count. Every other case uses 32.
        Bytes f = Dds(0x8, 1, 1, 4, 0x41, 0, c.A == 0xFF000000 ? 24 : 32, c.R, c.G, c.B, c.A);
        Put32(f, 0x11223344);
        GraphImage img{};
        EXPECT_EQ(Decode(DecodeDdsToGraphImage, f, &img), -1);
    }
}

namespace {

// A TGA of the picture (colours 0xRRGGBB, at most 256 of them) in the given type and
// orientation, written here from the format's own rules.
Bytes EncodeTga(const Picture& p, int type, int descriptor)
{
    // Mapped types store an 8-bit index. indexOf adds each new colour in the order it is first
    // seen, so the index fits in a byte only while the picture has at most 256 colours.
    const bool mapped = type == 1 || type == 9;
    std::vector<uint32_t> colours;
    auto indexOf = [&](uint32_t c) {
        for (size_t i = 0; i < colours.size(); ++i)
            if (colours[i] == c) return int(i);
        colours.push_back(c);
        return int(colours.size() - 1);
    };
    // Values in file order.
    std::vector<Bytes> values;
    // File position (fx,fy) is mapped back to picture coordinates. For example, bottom-up with
    // height 5 makes file row 0 picture row 4, and right to left with width 7 makes file column 0
    // picture column 6.
    const bool rightToLeft = descriptor & 0x10, bottomUp = !(descriptor & 0x20);
    for (int fy = 0; fy < p.Height; ++fy)
        for (int fx = 0; fx < p.Width; ++fx) {
            const int x = rightToLeft ? p.Width - 1 - fx : fx, y = bottomUp ? p.Height - 1 - fy : fy;
            const uint32_t c = p.At(x, y) & 0xFFFFFF;
            if (mapped)
                values.push_back(Bytes{uint8_t(indexOf(c))});
            else
                values.push_back(Bytes{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    Bytes data;
    // Types 1 and 2 write the values as they are, while types 9 and 10 write packets.
    if (type == 1 || type == 2) {
        for (const Bytes& v : values) data.insert(data.end(), v.begin(), v.end());
    } else {
        // Runs of equal values as run packets, everything else as raw packets; packets cross rows.
        size_t i = 0;
        while (i < values.size()) {
            size_t run = 1;
            while (i + run < values.size() && run < 128 && values[i + run] == values[i]) ++run;
            if (run >= 2) {
                data.push_back(uint8_t(0x80 | (run - 1)));
                data.insert(data.end(), values[i].begin(), values[i].end());
                i += run;
                continue;
            }
            size_t raw = 1;
            while (i + raw < values.size() && raw < 128 &&
                   !(i + raw + 1 < values.size() && values[i + raw] == values[i + raw + 1]))
                ++raw;
            data.push_back(uint8_t(raw - 1));
            for (size_t k = 0; k < raw; ++k) data.insert(data.end(), values[i + k].begin(), values[i + k].end());
            i += raw;
        }
    }
    // The header uses 8 bits for mapped types and 24 bits otherwise. The map length equals the
    // number of colours found, with 24-bit entries starting at entry 0.
    Bytes f = TgaHeader(type, p.Width, p.Height, mapped ? 8 : 24, descriptor, mapped ? int(colours.size()) : 0,
                        mapped ? 24 : 0);
    // Map entries are written as blue, green, red, matching the unmapped pixel bytes.
    for (uint32_t c : colours) f.insert(f.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

}  // namespace

TEST(TgaLoader, EveryTypeInEveryOrientationGivesThePicture)
{
    // Four types times four orientations give 16 files, all encoded from the same picture. Every
    // pixel's low 24 bits must match after decoding.
    const Picture p = MakePicture(7, 5, 6, false, false);
    for (int type : {1, 2, 9, 10})
        for (int descriptor : {0x00, 0x10, 0x20, 0x30}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " descriptor " << descriptor);
            GraphImage img{};
            ASSERT_EQ(Decode(DecodeTgaToGraphImage, EncodeTga(p, type, descriptor), &img), 0);
            EXPECT_EQ(img.Format.ColorBitDepth, 24);
            int mismatches = 0;
            for (int y = 0; y < p.Height; ++y)
                for (int x = 0; x < p.Width; ++x) mismatches += Rgb(img, x, y) != (p.At(x, y) & 0xFFFFFF);
            EXPECT_EQ(mismatches, 0);
            FreeGraphImage(&img);
        }
}
