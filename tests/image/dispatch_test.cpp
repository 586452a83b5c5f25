// The loader table, file and memory sources, the "_a" companion and mirroring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec_fixtures.h"
#include "core/library_state.h"
#include "core/memory.h"
#include "image/dib_image.h"
#include "image_test_util.h"

using namespace imagetest;

namespace {

// Number of blocks the library's block list holds; tests compare it before and after to see that
// everything allocated was released.
int LiveBlocks() { return gLibraryState.BlockList.BlockCount; }

// A 3 x 1 8-bit RGB PNG whose first pixel has red equal to the seed, green 2 and blue 3, followed
// by 0x040506 and 0x070809.
Bytes SmallPng(uint8_t seed)
{
    PngSpec s;
    s.Width = 3;
    s.Height = 1;
    s.Rows = {{uint8_t(seed), 2, 3, 4, 5, 6, 7, 8, 9}};
    return WritePng(s);
}

// One 9-byte row padded to 12; with a positive height the file is bottom-up, which for a single
// row changes nothing.
Bytes Rgb24Bmp3x1()
{
    // Pixels A, B, C with blue bytes 1, 2, 3.
    return MakeBmp(3, 1, 24, 0, {}, {1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0});
}

}  // namespace

// A PNG stored under a .bmp name must still decode as a PNG, giving the first pixel 0x010203.
TEST(ImageDispatch, ContentDecidesTheFormatNotTheName)
{
    TempDirectory dir;
    WriteFile(dir.path() + "/x.bmp", SmallPng(1));
    GraphImage img{};
    ASSERT_EQ(DecodeImageToGraphImage((dir.path() + "/x.bmp").c_str(), nullptr, 0, 0, &img, 0), 0);
    EXPECT_EQ(img.Width, 3);
    EXPECT_EQ(Rgb(img, 0, 0), 0x010203u);
    FreeGraphImage(&img);
}

// Junk in memory, junk in a file and a missing file each give -1, leave Pixels null and leave the
// block count as it was.
TEST(ImageDispatch, NothingAcceptedLeavesNothingAllocated)
{
    TempDirectory dir;
    const Bytes junk(300, 0x5A);
    WriteFile(dir.path() + "/junk.png", junk);
    const int before = LiveBlocks();
    GraphImage img{};
    EXPECT_EQ(DecodeImageToGraphImage(nullptr, junk.data(), int(junk.size()), 1, &img, 0), -1);
    EXPECT_EQ(DecodeImageToGraphImage((dir.path() + "/junk.png").c_str(), nullptr, 0, 0, &img, 0), -1);
    EXPECT_EQ(DecodeImageToGraphImage((dir.path() + "/missing.png").c_str(), nullptr, 0, 0, &img, 0), -1);
    EXPECT_EQ(img.Pixels, nullptr);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST(ImageDispatch, EachLoaderStartsAtTheBeginning)
{
    // Every built-in loader in turn accepts its own kind from a memory block.
    Bytes bgra;
    // A minimal file for the BGRA loader: the tag, a 32-bit field, two 32-bit fields of 1 and one
    // four-byte pixel.
    PutText(bgra, "BGRA");
    Put32(bgra, 0x08080808);
    Put32(bgra, 1);
    Put32(bgra, 1);
    bgra.insert(bgra.end(), {9, 8, 7, 6});
    Bytes samples(8 * 8 * 3, 128);
    // A BMP, a JPEG, a PNG and the BGRA file; each must decode from memory whatever loaders
    // rejected it first, which needs the accepting loader to read from the first byte.
    const Bytes files[] = {Rgb24Bmp3x1(), WriteJpeg(8, 8, 3, samples), SmallPng(1), bgra};
    for (const Bytes& f : files) {
        GraphImage img{};
        EXPECT_EQ(DecodeImageToGraphImage(nullptr, f.data(), int(f.size()), 1, &img, 0), 0);
        EXPECT_NE(img.Pixels, nullptr);
        FreeGraphImage(&img);
    }
}

TEST(ImageDispatch, MirrorFlagReversesEveryRow)
{
    const Bytes f = Rgb24Bmp3x1();
    GraphImage img{};
    // The sixth argument mirrors; each pixel's first byte is blue, so blues 1, 2, 3 read back as
    // 3, 2, 1.
    ASSERT_EQ(DecodeImageSource(nullptr, f.data(), int(f.size()), 1, 0, 1, &img, nullptr, nullptr), 0);
    EXPECT_EQ(img.Pixels[0], 3);
    EXPECT_EQ(img.Pixels[3], 2);
    EXPECT_EQ(img.Pixels[6], 1);
    FreeGraphImage(&img);
}

TEST(ImageDispatch, BitmapInfoResultOwnsTheBits)
{
    const Bytes f = Rgb24Bmp3x1();
    plat::BITMAPINFO* info = nullptr;
    void* bits = nullptr;
    const int before = LiveBlocks();
    // The fifth argument asks for a BITMAPINFO and bits instead of a GraphImage; both are blocks
    // the caller frees, after which the count is back where it started.
    ASSERT_EQ(DecodeImageSource(nullptr, f.data(), int(f.size()), 1, 1, 0, nullptr, &info, &bits), 0);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    // -1 marks a top-down bitmap; byte 6 is the third pixel's blue, unmirrored.
    EXPECT_EQ(info->bmiHeader.biHeight, -1);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[6], 3);
    FreeMemoryBlock(bits);
    FreeMemoryBlock(info);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST(ImageDispatch, AlphaCompanionNames)
{
    char out[260];
    // "_a" goes before a dot, even one in a directory name as in data.v2, or at the end when there
    // is no dot.
    ASSERT_EQ(MakeAlphaCompanionName("chr/ship.png", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "chr/ship_a.png");
    ASSERT_EQ(MakeAlphaCompanionName("data.v2/ship", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "data_a.v2/ship");
    ASSERT_EQ(MakeAlphaCompanionName("ship", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "ship_a");
    // 258 characters plus "_a" and the terminator need 261 bytes, one more than out holds, so the
    // result is -1.
    const std::string longName(258, 'a');
    EXPECT_EQ(MakeAlphaCompanionName(longName.c_str(), out, sizeof(out)), -1);
}

TEST(ImageDispatch, LoadWithAlphaCompanion)
{
    TempDirectory dir;
    const std::string ship = dir.path() + "/ship.png";
    WriteFile(ship, SmallPng(1));
    GraphImage img{}, alpha{};
    // The image loads but ship_a.png does not exist yet: the result is 1 and alpha stays empty.
    EXPECT_EQ(LoadGraphImageWithAlpha(ship.c_str(), nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 0), 1);
    EXPECT_NE(img.Pixels, nullptr);
    EXPECT_EQ(alpha.Pixels, nullptr);
    FreeGraphImage(&img);

    WriteFile(dir.path() + "/ship_a.png", SmallPng(200));
    EXPECT_EQ(LoadGraphImageWithAlpha(ship.c_str(), nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 0), 0);
    // The companion was written with seed 200, so its first pixel is 0xC80203.
    EXPECT_EQ(Rgb(alpha, 0, 0), 0xC80203u);
    FreeGraphImage(&img);
    FreeGraphImage(&alpha);

    // No alpha out: the companion is not looked for.
    EXPECT_EQ(LoadGraphImageWithAlpha(ship.c_str(), nullptr, 0, 0, nullptr, 0, 0, &img, nullptr, 0), 1);
    FreeGraphImage(&img);
    // Memory image with a memory companion.
    const Bytes a = SmallPng(7), b = SmallPng(9);
    // With memory sources the companion comes from the second block rather than from a name: seed
    // 9 gives 0x090203.
    EXPECT_EQ(LoadGraphImageWithAlpha(nullptr, a.data(), int(a.size()), 1, b.data(), int(b.size()), 1, &img, &alpha, 0),
              0);
    EXPECT_EQ(Rgb(alpha, 0, 0), 0x090203u);
    FreeGraphImage(&img);
    FreeGraphImage(&alpha);
    // A missing main image gives -1 even though an alpha output is given.
    EXPECT_EQ(
        LoadGraphImageWithAlpha((dir.path() + "/none.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 0), -1);
}

TEST(ImageDispatch, MirrorGraphImageInPlace)
{
    GraphImage img{};
    // A single column has nothing to swap, so the byte is unchanged.
    ASSERT_EQ(AllocGraphImageRGB24(1, 2, &img), 0);
    img.Pixels[0] = 5;
    EXPECT_EQ(MirrorGraphImage(&img), 0);
    EXPECT_EQ(img.Pixels[0], 5);
    FreeGraphImage(&img);
    ASSERT_EQ(AllocGraphImageARGB32(3, 1, &img), 0);
    for (int i = 0; i < 12; ++i) img.Pixels[i] = uint8_t(i);
    // Pixels reverse order within the row while each pixel's four bytes stay in order.
    EXPECT_EQ(MirrorGraphImage(&img), 0);
    const uint8_t want[12] = {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3};
    EXPECT_EQ(std::memcmp(img.Pixels, want, 12), 0);
    FreeGraphImage(&img);
    GraphImage empty{};
    // An image with no pixels gives -1.
    EXPECT_EQ(MirrorGraphImage(&empty), -1);
}
