// Every loader fed truncated, oversized and corrupt files: -1 with nothing left allocated,
// or a decoded image, never a read or write outside the blocks (the sanitizer build checks).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <zlib.h>

#include "codec_fixtures.h"
#include "core/library_state.h"
#include "image_test_util.h"

using namespace imagetest;

namespace {

int LiveBlocks() { return gLibraryState.BlockList.BlockCount; }

// A memory stream that notes the most the library's blocks held at any of its reads: a loader
// that takes a block from the header before it knows the data is there shows it here.
int g_peakBytesAtRead = 0;
int ReadNotingBlocks(void* buffer, unsigned elementSize, unsigned count, intptr_t handle)
{
    if (gLibraryState.BlockList.TotalBytes > g_peakBytesAtRead) g_peakBytesAtRead = gLibraryState.BlockList.TotalBytes;
    return GetMemoryStreamFunctions()->Read(buffer, elementSize, count, handle);
}
int DecodeNotingBlocks(ImageLoader loader, const Bytes& bytes, GraphImage* image)
{
    StreamFunctionTable functions = *GetMemoryStreamFunctions();
    functions.Read = ReadNotingBlocks;
    const intptr_t handle = reinterpret_cast<intptr_t>(OpenMemoryStream(bytes.data(), int(bytes.size())));
    StreamAccess stream = MakeStreamAccess(&functions, handle);
    *image = GraphImage{};
    g_peakBytesAtRead = 0;
    const int result = loader(&stream, image);
    CloseMemoryStream(handle);
    return result;
}

struct Fixture {
    const char* Name;
    ImageLoader Loader;
    Bytes File;
    // A cut file may decode: JPEG fills what is missing, RLE data without its end code ends
    // where it stops (the rest index 0); nothing is left uninitialised.
    bool TruncationDecodes;
};

std::vector<Fixture> Fixtures()
{
    std::vector<Fixture> out;
    Bytes pal;
    for (int i = 0; i < 256; ++i) Put32(pal, uint32_t(i * 0x010101));
    Bytes px8(8 * 4);
    for (size_t i = 0; i < px8.size(); ++i) px8[i] = uint8_t(i);
    out.push_back({"bmp 8", DecodeBmpToGraphImage, MakeBmp(8, 4, 8, 0, pal, px8), false});
    out.push_back({"bmp rle8", DecodeBmpToGraphImage,
                   MakeBmp(8, 2, 8, 1, pal, {4, 1, 0, 3, 1, 2, 3, 0, 0, 0, 8, 9, 0, 1}), true});
    Bytes masks;
    Put32(masks, 0xF800);
    Put32(masks, 0x7E0);
    Put32(masks, 0x1F);
    out.push_back({"bmp 16 fields", DecodeBmpToGraphImage, MakeBmp(2, 2, 16, 3, masks, Bytes(8, 0x35)), false});
    PngSpec png;
    png.Width = 6;
    png.Height = 3;
    png.ColorType = PNG_COLOR_TYPE_RGBA;
    for (int y = 0; y < 3; ++y) png.Rows.push_back(Bytes(24, uint8_t(y * 40 + 3)));
    out.push_back({"png", DecodePngToGraphImage, WritePng(png), false});
    Bytes samples(16 * 16 * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 5);
    out.push_back({"jpeg", DecodeJpegToGraphImage, WriteJpeg(16, 16, 3, samples), true});
    out.push_back({"jpeg progressive", DecodeJpegToGraphImage, WriteJpeg(16, 16, 3, samples, 80, true), true});
    Bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0x20};
    tga.insert(tga.end(), {0x83, 1, 2, 3, 0x03, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    out.push_back({"tga rle", DecodeTgaToGraphImage, tga, false});
    Bytes tgaMap = {0, 1, 1, 0, 0, 4, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0x20};
    for (int i = 0; i < 12; ++i) tgaMap.push_back(uint8_t(i));
    tgaMap.insert(tgaMap.end(), {0, 1, 2, 3});
    out.push_back({"tga mapped", DecodeTgaToGraphImage, tgaMap, false});
    Bytes dds;
    PutText(dds, "DDS ");
    Put32(dds, 124);
    Put32(dds, 0);
    Put32(dds, 2);
    Put32(dds, 2);
    Put32(dds, 0);
    dds.resize(76, 0);
    Put32(dds, 32);
    Put32(dds, 0x41);
    Put32(dds, 0);
    Put32(dds, 32);
    Put32(dds, 0xFF0000);
    Put32(dds, 0xFF00);
    Put32(dds, 0xFF);
    Put32(dds, 0xFF000000);
    dds.resize(128 + 16, 0x44);
    out.push_back({"dds", DecodeDdsToGraphImage, dds, false});
    Bytes bgra;
    PutText(bgra, "BGRA");
    Put32(bgra, 0x10101010);
    Put32(bgra, 2);
    Put32(bgra, 2);
    bgra.resize(16 + 32, 0x66);
    out.push_back({"bgra 16", DecodeBgraToGraphImage, bgra, false});
    return out;
}

}  // namespace

TEST(ImageBadInput, EveryTruncationFailsCleanly)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.Name);
        GraphImage img{};
        ASSERT_EQ(Decode(f.Loader, f.File, &img), 0);
        FreeGraphImage(&img);
        const int before = LiveBlocks();
        for (size_t n = 0; n < f.File.size(); ++n) {
            const int r = Decode(f.Loader, Bytes(f.File.begin(), f.File.begin() + long(n)), &img);
            if (r == 0) {
                EXPECT_TRUE(f.TruncationDecodes) << "decoded from " << n << " bytes";
                FreeGraphImage(&img);
            } else {
                EXPECT_EQ(img.Pixels, nullptr);
            }
            ASSERT_EQ(LiveBlocks(), before) << n;
        }
    }
}

TEST(ImageBadInput, CorruptBytesNeverEscapeTheBlocks)
{
    std::mt19937 rng(12345);
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.Name);
        const int before = LiveBlocks();
        for (int round = 0; round < 300; ++round) {
            Bytes b = f.File;
            const int flips = 1 + int(rng() % 4);
            for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
            GraphImage img{};
            if (Decode(f.Loader, b, &img) == 0) {
                ASSERT_NE(img.Pixels, nullptr);
                // Every row of the image is readable.
                volatile uint8_t sink = 0;
                for (int y = 0; y < img.Height; ++y)
                    for (int x = 0; x < img.Width * img.Format.PixelByte; ++x)
                        sink = sink + img.Pixels[int64_t(y) * img.Pitch + x];
                FreeGraphImage(&img);
            } else {
                EXPECT_EQ(img.Pixels, nullptr);
            }
            ASSERT_EQ(LiveBlocks(), before);
        }
    }
}

TEST(ImageBadInput, OversizedHeadersAreRefusedBeforeAllocating)
{
    GraphImage img{};
    // BMP RLE8 claiming 60000 x 60000.
    Bytes pal(1024, 0);
    EXPECT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(60000, 60000, 8, 1, pal, {0, 1}), &img), -1);
    // BMP 32-bit through the DIB section claiming 30000 x -30000 with no rows.
    EXPECT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(30000, -30000, 32, 0, {}, {1, 2, 3, 4}), &img), -1);
    // BGRA 0x7FFFFFF x 0x7FFFFFF.
    Bytes bgra;
    PutText(bgra, "BGRA");
    Put32(bgra, 0x08080808);
    Put32(bgra, 0x7FFFFFF);
    Put32(bgra, 0x7FFFFFF);
    bgra.resize(64, 0);
    EXPECT_EQ(Decode(DecodeBgraToGraphImage, bgra, &img), -1);
    // DDS with a wrapping pitch x height and a negative pitch.
    Bytes dds;
    PutText(dds, "DDS ");
    Put32(dds, 124);
    Put32(dds, 0x8);
    Put32(dds, 0x10000);
    Put32(dds, 1);
    Put32(dds, 0x10000);
    dds.resize(80, 0);
    Put32(dds, 0x40);
    Put32(dds, 0);
    Put32(dds, 32);
    dds.resize(160, 0);
    EXPECT_EQ(Decode(DecodeDdsToGraphImage, dds, &img), -1);
    dds[20] = 0xFC;
    dds[21] = dds[22] = dds[23] = 0xFF;  // pitch -4
    EXPECT_EQ(Decode(DecodeDdsToGraphImage, dds, &img), -1);
    // PNG 60000 x 60000 RGBA: refused after the header.
    PngSpec s;
    s.Width = 1;
    s.Height = 1;
    s.Rows = {{1, 2, 3}};
    Bytes png = WritePng(s);
    png[16] = 0;
    png[17] = 0;
    png[18] = 0xEA;
    png[19] = 0x60;
    png[20] = 0;
    png[21] = 0;
    png[22] = 0xEA;
    png[23] = 0x60;
    // Fix the IHDR CRC so the library reaches the size check.
    const uint32_t crc = uint32_t(crc32(0, png.data() + 12, 17));
    png[29] = uint8_t(crc >> 24);
    png[30] = uint8_t(crc >> 16);
    png[31] = uint8_t(crc >> 8);
    png[32] = uint8_t(crc);
    EXPECT_EQ(Decode(DecodePngToGraphImage, png, &img), -1);
    // JPEG whose frame header claims 65000 x 65000.
    Bytes samples(8 * 8 * 3, 9);
    Bytes jpeg = WriteJpeg(8, 8, 3, samples);
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0xFD;
            jpeg[i + 6] = 0xE8;
            jpeg[i + 7] = 0xFD;
            jpeg[i + 8] = 0xE8;
            break;
        }
    EXPECT_EQ(Decode(DecodeJpegToGraphImage, jpeg, &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}

// Each of these decoded before: well formed, within the block cap, but no graph could hold it.
TEST(ImageBadInput, ImagesLargerThanAGraphCanHoldAreRefused)
{
    Bytes pal(1024, 0);
    Bytes rle;  // runs of index 1, 255 pixels each, then the end of the bitmap
    for (int i = 0; i < 500; ++i) rle.insert(rle.end(), {255, 1});
    rle.insert(rle.end(), {0, 1});
    PngSpec wide;
    wide.Width = 40000;
    wide.Height = 1;
    wide.Rows = {Bytes(40000 * 3, 7)};
    Bytes bgra;
    PutText(bgra, "BGRA");
    Put32(bgra, 0x08080808);
    Put32(bgra, 40000);
    Put32(bgra, 1);
    bgra.resize(bgra.size() + 40000 * 4, 9);
    Bytes samples(8 * 8 * 3, 9);
    Bytes jpeg = WriteJpeg(8, 8, 3, samples);
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 7] = 0x80;  // 8 rows of 33,000 (0x80E8) columns
            jpeg[i + 8] = 0xE8;
            break;
        }
    struct Case {
        const char* What;
        ImageLoader Loader;
        Bytes File;
    } cases[] = {
        {"bmp rle8 33554434 x 5 (a 1,117-byte file)", DecodeBmpToGraphImage, MakeBmp(33554434, 5, 8, 1, pal, {0, 1})},
        {"bmp rle8 32768 x 1", DecodeBmpToGraphImage, MakeBmp(32768, 1, 8, 1, pal, rle)},
        {"bmp rle8 8200 x 8200 (over 64 M pixels)", DecodeBmpToGraphImage, MakeBmp(8200, 8200, 8, 1, pal, rle)},
        {"png 40000 x 1", DecodePngToGraphImage, WritePng(wide)},
        {"bgra 40000 x 1", DecodeBgraToGraphImage, bgra},
        {"jpeg 33000 x 8", DecodeJpegToGraphImage, jpeg},
    };
    for (const Case& c : cases) {
        GraphImage img{};
        const int before = LiveBlocks();
        EXPECT_EQ(Decode(c.Loader, c.File, &img), -1) << c.What;
        EXPECT_EQ(img.Pixels, nullptr) << c.What;
        EXPECT_EQ(LiveBlocks(), before) << c.What;
        if (img.Pixels) FreeGraphImage(&img);
    }
    // The largest side a graph takes still decodes.
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeBmpToGraphImage, MakeBmp(32767, 1, 8, 1, pal, rle), &img), 0);
    EXPECT_EQ(img.Width, 32767);
    FreeGraphImage(&img);
}

TEST(ImageBadInput, ShortFilesAreRefusedBeforeTheirPixelBlock)
{
    auto dds = [](uint32_t width, uint32_t height, uint32_t pixelFlags, uint32_t fourCC, uint32_t bits, size_t size) {
        Bytes f;
        PutText(f, "DDS ");
        Put32(f, 124);
        Put32(f, 0);
        Put32(f, height);
        Put32(f, width);
        Put32(f, 0);
        f.resize(80, 0);
        Put32(f, pixelFlags);
        Put32(f, fourCC);
        Put32(f, bits);
        const uint32_t masks[2][4] = {{0xFF0000, 0xFF00, 0xFF, 0}, {0xE0, 0x1C, 0x3, 0}};
        for (uint32_t m : masks[bits == 8 ? 1 : 0]) Put32(f, m);
        f.resize(size, 0x5A);
        return f;
    };
    auto bgra = [](uint32_t depth, uint32_t width, uint32_t height, size_t size) {
        Bytes f;
        PutText(f, "BGRA");
        Put32(f, depth);
        Put32(f, width);
        Put32(f, height);
        f.resize(size, 0x5A);
        return f;
    };
    struct Case {
        const char* What;
        ImageLoader Loader;
        Bytes File;
    };
    const Case cases[] = {
        {"dds 8000 x 6000 x 32 bits in 319 bytes", DecodeDdsToGraphImage, dds(8000, 6000, 0x40, 0, 32, 319)},
        {"dds 8000 x 6000 format 22 in 319 bytes", DecodeDdsToGraphImage, dds(8000, 6000, 0x4, 22, 32, 319)},
        {"dds 8000 x 8000 x 8 bits in 319 bytes", DecodeDdsToGraphImage, dds(8000, 8000, 0x40, 0, 8, 319)},
        {"bgra 8192 x 8192 x 8 bits, header only", DecodeBgraToGraphImage, bgra(0x08080808, 8192, 8192, 16)},
        {"bgra 8192 x 8192 x 16 bits, header only", DecodeBgraToGraphImage, bgra(0x10101010, 8192, 8192, 16)},
        // Enough for the 32-bit image but not for the 16-bit channels it is read from.
        {"bgra 2 x 2 x 16 bits in 16 + 16 bytes", DecodeBgraToGraphImage, bgra(0x10101010, 2, 2, 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const int before = LiveBlocks();
        GraphImage img{};
        EXPECT_EQ(DecodeNotingBlocks(c.Loader, c.File, &img), -1);
        EXPECT_EQ(img.Pixels, nullptr);
        EXPECT_LT(g_peakBytesAtRead, 1 << 20) << "a block was taken for data the file does not have";
        EXPECT_EQ(LiveBlocks(), before);
    }
    // The same headers over whole data still decode, and trailing bytes (mip levels) are left.
    GraphImage img{};
    ASSERT_EQ(DecodeNotingBlocks(DecodeDdsToGraphImage, dds(4, 2, 0x40, 0, 32, 128 + 32 + 40), &img), 0);
    EXPECT_EQ(img.Width, 4);
    FreeGraphImage(&img);
    ASSERT_EQ(DecodeNotingBlocks(DecodeBgraToGraphImage, bgra(0x10101010, 2, 2, 48), &img), 0);
    EXPECT_EQ(img.Width, 2);
    FreeGraphImage(&img);
}

TEST(ImageBadInput, TgaColourMapStaysInsideItsTable)
{
    // First entry 250, 20 entries of 32 bits: entries past 255 are read over, not stored.
    Bytes f = {0, 1, 1, 250, 0, 20, 0, 32, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20};
    for (int i = 0; i < 20; ++i) Put32(f, 0xFF000000u | uint32_t(i));
    f.insert(f.end(), {255, 250});
    GraphImage img{};
    ASSERT_EQ(Decode(DecodeTgaToGraphImage, f, &img), 0);
    EXPECT_EQ(Rgb(img, 0, 0), 5u);
    EXPECT_EQ(Rgb(img, 1, 0), 0u);
    FreeGraphImage(&img);
}

TEST(ImageBadInput, ShortReadsFromAFileAreFailures)
{
    // A header cut inside a plain file: the read delivers fewer bytes than asked.
    TempDirectory dir;
    Bytes bgra;
    PutText(bgra, "BGRA");
    Put32(bgra, 0x08080808);
    Put32(bgra, 4);
    Put32(bgra, 4);
    bgra.resize(16 + 60, 0x11);  // 4 bytes short
    WriteFile(dir.path() + "/short.bgra", bgra);
    GraphImage img{};
    EXPECT_EQ(DecodeImageToGraphImage((dir.path() + "/short.bgra").c_str(), nullptr, 0, 0, &img, 0), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}
