/*
 * Checks the MEMIMG image routines through their public calls: setup and release, pitch rules,
 * refusal of bad or repeated setup, format lookups, sub-image views, run tables, premultiplied
 * copies, clipped fills and transfers between kinds. Each test builds its images either with
 * InitMemImg paired with ReleaseMemImg, or through the Img helper, and then checks the fields and
 * pixel words the calls leave behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "softrender/memimg.h"
#include "softrender/memimg_tables.h"
#include "test_util.h"

namespace {

// Width, Kind, Pal and Alpha go to InitMemImg, and Pitch and Log2 are the expected results. The
// table's pitches fit row bytes rounded up to a multiple of 16: for example, 10 four-byte pixels
// give 40, rounded up to 48. Log2 is -1 whenever the pitch is not a power of two, and the kind 2
// row also expects -1 at a pitch of 16.
struct PitchCase {
    int Width, Kind, Pal, Alpha;
    int Pitch, Log2;
};

TEST(MemImg, PitchAndPitchLog2)
{
    const PitchCase cases[] = {
        {320, 0, 0, 0, 640, -1}, {512, 0, 0, 0, 1024, 10}, {3, 1, 0, 0, 16, 4},
        {4, 2, 0, 0, 16, -1},    {10, 0, 0, 1, 48, -1},    {10, 0, 1, 1, 16, 4},
    };
    for (const PitchCase& c : cases) {
        MEMIMG m{};
        ASSERT_EQ(InitMemImg(&m, c.Width, 4, -1, 0, c.Kind, c.Pal, c.Alpha, 0), 0);
        EXPECT_EQ(m.Pitch, c.Pitch) << c.Width;
        EXPECT_EQ(m.PitchLog2, c.Log2) << c.Width;
        // A palette image reports no alpha even when alpha was requested.
        if (c.Pal) {
            EXPECT_EQ(m.UseAlpha, 0);
        }
        ReleaseMemImg(&m);
        // Release clears both the magic value and the pixel pointer, so a released image can be
        // told from a live one.
        EXPECT_EQ(m.Magic, 0u);
        EXPECT_EQ(m.Pixels, nullptr);
    }
}

TEST(MemImg, SecondInitIsRefusedAndBorrowedPixelsStay)
{
    MEMIMG m{};
    ASSERT_EQ(InitMemImg(&m, 8, 8, -1, 0, 1, 0, 0, 0), 0);
    uint8_t* pixels = m.Pixels;
    // A second InitMemImg on a live image returns -1 and changes nothing: width and buffer stay
    // those of the first call.
    EXPECT_EQ(InitMemImg(&m, 4, 4, -1, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(m.Width, 8);
    EXPECT_EQ(m.Pixels, pixels);
    ReleaseMemImg(&m);

    std::vector<uint8_t> lent(64 * 4);
    MEMIMG b{};
    // Pixels set before InitMemImg, with an explicit 64-byte pitch, are used in place and flagged
    // as borrowed.
    b.Pixels = lent.data();
    ASSERT_EQ(InitMemImg(&b, 4, 4, 64, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(b.PixelsBorrowed, 1);
    EXPECT_EQ(b.Pixels, lent.data());
    ReleaseMemImg(&b);
    EXPECT_EQ(b.Pixels, nullptr);  // the lent memory is the caller's to free
}

TEST(MemImg, SizesThatCannotBeAllocatedAreRefused)
{
    MEMIMG m{};
    // Three requests fail here: a 100000 by 100000 buffer, a negative width and kind 7. None of
    // the failures leaves the magic value or a buffer behind.
    EXPECT_EQ(InitMemImg(&m, 100000, 100000, -1, 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(InitMemImg(&m, -4, 4, -1, 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(InitMemImg(&m, 4, 4, -1, 0, 7, 0, 0, 0), -1);
    EXPECT_NE(m.Magic, MEMIMG_MAGIC);
    EXPECT_EQ(m.Pixels, nullptr);
}

TEST(MemImg, KindsAndFormats)
{
    EXPECT_EQ(GetMemImgPixelFormatInfo(4, 0, 0), nullptr);
    EXPECT_EQ(GetMemImgDDPixelFormat(-1, 0, 0), nullptr);
    // Kind 0 with the second argument set is a 32-bit format, with alpha in bits 16..23 and the
    // top byte as its unused mask.
    const PixelFormatInfo* k0a = GetMemImgPixelFormatInfo(0, 1, 0);
    EXPECT_EQ(k0a->ColorBitDepth, 32);
    EXPECT_EQ(k0a->AM, 0xFF0000u);
    EXPECT_EQ(k0a->NM, 0xFF000000u);
    const PixelFormatInfo* k2 = GetMemImgPixelFormatInfo(2, 0, 0);
    EXPECT_EQ(k2->RW, 8);
    EXPECT_EQ(k2->AM, 0xFFu);
    EXPECT_EQ(GetMemImgDDPixelFormat(3, 0, 0)->DwRgbBitCount, 16u);
    EXPECT_EQ(GetMemImgDDPixelFormat(3, 0, 0)->DwFlags, 0u);
    // Lookups return the same pointer for the same arguments.
    EXPECT_EQ(GetMemImgPixelFormatInfo(1, 0, 0), GetMemImgPixelFormatInfo(1, 0, 0));
}

TEST(MemImg, ViewSharesPixelsAndPalette)
{
    Img src(16, 16, 1, 1);
    MEMIMG v{};
    InitMemImgView(&v, &src.M, 3, 2, 5, 4);
    // A view at (3, 2) starts 3 bytes and 2 rows into the source buffer and has no run table of
    // its own.
    EXPECT_EQ(v.Pixels, src.M.Pixels + 3 + 2 * src.M.Pitch);
    EXPECT_EQ(v.PaletteLookup, src.M.PaletteLookup);
    EXPECT_EQ(v.Width, 5);
    EXPECT_EQ(v.PixelsBorrowed, 0);
    EXPECT_EQ(v.RunTable, nullptr);
}

// Builds the image's run table and copies its bytes up to and including the first 0xC0, the byte
// each expectation below ends with.
std::vector<uint8_t> RunRow(Img& img)
{
    BuildMemImgRunTable(&img.M);
    std::vector<uint8_t> out;
    for (const uint8_t* p = img.M.RunTable;; ++p) {
        out.push_back(*p);
        if (*p == 0xC0) break;
    }
    return out;
}

TEST(MemImg, RunTableRows)
{
    Img opaque(70, 1, 0, 0, 0, 0xF81F, 1);
    opaque.Fill(0x1234);
    EXPECT_EQ(RunRow(opaque), (std::vector<uint8_t>{0x7F, 0x45, 0xC0}));

    Img keyed(5, 1, 1, 0, 0, 0xFF00FF00, 1);
    keyed.Fill(0xFF00FF00);
    keyed.Set(3, 0, 0x00FF00FF);
    keyed.Set(4, 0, 0xFF00FF01);  // differs only... in a colour bit
    EXPECT_EQ(RunRow(keyed), (std::vector<uint8_t>{0x02, 0x41, 0xC0}));

    Img alpha(7, 1, 1, 0, 1, 0, 1);
    const uint8_t as[] = {0, 0, 128, 255, 255, 255, 7};
    for (int i = 0; i < 7; ++i) alpha.Set(i, 0, uint32_t(as[i]) << 24 | 0x123456);
    EXPECT_EQ(RunRow(alpha), (std::vector<uint8_t>{0x01, 0x80, 0x42, 0x80, 0xC0}));

    Img pal(4, 1, 0, 1, 0, 2, 1);
    pal.At(0, 0)[0] = 2;
    pal.At(1, 0)[0] = 1;
    pal.At(2, 0)[0] = 2;
    pal.At(3, 0)[0] = 2;
    EXPECT_EQ(RunRow(pal), (std::vector<uint8_t>{0x00, 0x40, 0x01, 0xC0}));
}

TEST(MemImg, PremultipliedCopy)
{
    Img k0(1, 1, 0, 0, 1, 0, 1);
    // Kind 0 keeps alpha in bits 16..23. Alpha 128 over white 0xFFFF halves each 565 channel to
    // 15, 31 and 15, giving 0x7BEF, and the alpha byte is kept.
    k0.Set(0, 0, 128u << 16 | 0xFFFF);
    BuildMemImgPremult(&k0.M);
    uint32_t v;
    std::memcpy(&v, k0.M.PremultPixels, 4);
    EXPECT_EQ(v, 0x00807BEFu);
    Img k1(1, 1, 1, 0, 1, 0, 1);
    // Kind 1 works the same way: channels 200, 100 and 50 at alpha 128 become 100, 50 and 25, with
    // the alpha byte unchanged.
    k1.Set(0, 0, 128u << 24 | 200u << 16 | 100u << 8 | 50u);
    BuildMemImgPremult(&k1.M);
    std::memcpy(&v, k1.M.PremultPixels, 4);
    EXPECT_EQ(v, 128u << 24 | 100u << 16 | 50u << 8 | 25u);
}

TEST(MemImg, RawFillClipsToTheImage)
{
    Img img(4, 3, 0);
    RectInt outside = {10, 10, 20, 20};
    FillMemImgRect(&img.M, &outside, 0x1234);
    EXPECT_EQ(img.Get(3, 2), 0u);
    // Right and bottom are exclusive, so this rectangle clips to columns 0..1 and rows 1..2: (1,
    // 2) is filled and (2, 1) is not.
    RectInt part = {-2, 1, 2, 9};
    FillMemImgRect(&img.M, &part, 0xABCD);
    EXPECT_EQ(img.Get(1, 2), 0xABCDu);
    EXPECT_EQ(img.Get(2, 1), 0u);
    EXPECT_EQ(img.Get(0, 0), 0u);
    // A null rectangle fills the whole image.
    FillMemImgRect(&img.M, nullptr, 0x5555);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(img.Get(x, y), 0x5555u);
    Img z(3, 1, 3);
    FillMemImgRect(&z.M, nullptr, 0xFFFF);
    EXPECT_EQ(z.Get(2, 0), 0xFFFFu);
}

TEST(MemImg, TransferConvertsBetweenKinds)
{
    Img src(2, 1, 0);
    src.Set(0, 0, 0xFFFF);
    src.Set(1, 0, 0xF800);
    Img dst(4, 1, 1);
    // The two source pixels land at columns 2 and 3. 0xFFFF becomes 0x00F8FCF8 because each 565
    // channel is shifted up rather than rescaled, and the fourth byte is left 0.
    EXPECT_EQ(TransferMemImgRect(&dst.M, &src.M, nullptr, 2, 0), 0);
    EXPECT_EQ(dst.Get(2, 0), 0x00F8FCF8u);
    EXPECT_EQ(dst.Get(3, 0), 0x00F80000u);
    EXPECT_EQ(dst.Get(0, 0), 0u);
}

}  // namespace
