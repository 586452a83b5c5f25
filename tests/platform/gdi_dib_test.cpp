// DIB sections and the conversion of every source DIB kind into them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/dib_rle.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/window_present.h"
#include "platform/window/window.h"

using namespace plat;

namespace {

// Fills a header-only BITMAPINFO with biSize 40 and one plane; a negative height asks for top-down
// rows, and the colour table is left zeroed for callers to fill.
BITMAPINFO Info(int width, int height, int bits, uint32_t compression = D_BI_RGB)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = uint16_t(bits);
    info.bmiHeader.biCompression = compression;
    return info;
}

// A section of the given format, selected into its own DC.
struct Target {
    HDC Dc = nullptr;
    HBITMAP Bitmap = nullptr;
    HGDIOBJ Old = nullptr;
    // Bits points into the section's memory and is valid only while Bitmap exists; Bm is filled
    // only when the section was created.
    uint8_t* Bits = nullptr;
    BITMAP Bm{};
    // The section is selected into Dc at once, so Draw and StretchDIBits calls on Dc land in Bits;
    // Old keeps the DC's previous object for the destructor.
    explicit Target(const BITMAPINFO& info)
    {
        Dc = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        Bitmap = CreateDIBSection(Dc, &info, D_DIB_RGB_COLORS, &bits, nullptr, 0);
        Bits = static_cast<uint8_t*>(bits);
        if (Bitmap) {
            Old = SelectObject(Dc, Bitmap);
            GetObjectA(Bitmap, sizeof(Bm), &Bm);
        }
    }
    ~Target()
    {
        // The previous object goes back first because a bitmap still selected into a DC cannot be
        // deleted, as the first test checks.
        SelectObject(Dc, Old);
        DeleteDC(Dc);
        if (Bitmap) DeleteObject(Bitmap);
    }
    // 0xRRGGBB of a 24-bit section.
    uint32_t Rgb(int x, int y) const
    {
        // The row stride is Bm.bmWidthBytes, padded to four bytes, and pixels sit in B, G, R
        // order, so bytes 1, 2, 3 read back as 0x030201.
        const uint8_t* p = Bits + y * Bm.bmWidthBytes + x * 3;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    int Draw(const BITMAPINFO& src, const void* bits, int w, int h)
    {
        // Copies all h source rows, starting at scan 0, to the DC origin; the result is the number
        // of scan lines drawn, which the tests compare with h.
        return SetDIBitsToDevice(Dc, 0, 0, uint32_t(w), uint32_t(h), 0, 0, 0, uint32_t(h), bits, &src,
                                 D_DIB_RGB_COLORS);
    }
};

}  // namespace

TEST(GdiDib, SectionsAreZeroFilledWithRowsAlignedToFourBytes)
{
    Target t(Info(5, -3, 24));
    ASSERT_NE(t.Bitmap, nullptr);
    // Five pixels of three bytes take 15 bytes, padded up to 16; the top-down height of -3 reads
    // back as a positive 3, so the 48 checked bytes are 16 times 3.
    EXPECT_EQ(t.Bm.bmWidthBytes, 16);
    EXPECT_EQ(t.Bm.bmHeight, 3);
    EXPECT_EQ(t.Bm.bmBitsPixel, 24);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(t.Bits[i], 0);
    // A selected bitmap cannot be deleted; bad formats make no section.
    EXPECT_FALSE(DeleteObject(t.Bitmap));
    // Starting bits at a non-null value shows that a failed call writes nullptr back rather than
    // leaving the value alone.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, 0, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    // Bit fields with 24 bits per pixel and an unsupported 7-bit depth are both refused.
    BITMAPINFO bad = Info(2, 2, 24, D_BI_BITFIELDS);
    EXPECT_EQ(CreateDIBSection(nullptr, &bad, 0, &bits, nullptr, 0), nullptr);
    bad = Info(2, 2, 7);
    EXPECT_EQ(CreateDIBSection(nullptr, &bad, 0, &bits, nullptr, 0), nullptr);
}

TEST(GdiDib, EverySourceKindConvertsInto24Bits)
{
    struct Case {
        const char* Name;
        BITMAPINFO Info;
        std::vector<uint8_t> Bits;
        uint32_t Want[4];  // 2 x 2, top row first
    };
    // Entry k is blue k, green 2k wrapped to a byte and red 255 - k, so each index gives a
    // distinct colour; pal computes the same entry as 0xRRGGBB for the expected values.
    auto palette = [](BITMAPINFO i) {
        for (int k = 0; k < 256; ++k) i.bmiColors[k] = RGBQUAD{uint8_t(k), uint8_t(k * 2), uint8_t(255 - k), 0};
        return i;
    };
    auto pal = [](uint32_t k) { return ((255 - k) << 16) | (((k * 2) & 0xFF) << 8) | k; };
    // Stores the red, green and blue masks as three 32-bit words at the start of the colour table,
    // where bit-field DIBs keep them.
    auto fields = [](BITMAPINFO i, uint32_t r, uint32_t g, uint32_t b) {
        const uint32_t m[3] = {r, g, b};
        std::memcpy(i.bmiColors, m, sizeof(m));
        return i;
    };
    BITMAPINFO rle8 = palette(Info(2, 2, 8, D_BI_RLE8));
    // Bottom row first: run 2 x 9, end of line, literal 3 .. (2 bytes) via a run each, end.
    const std::vector<uint8_t> rle8Data = {2, 9, 0, 0, 1, 3, 1, 4, 0, 1};
    rle8.bmiHeader.biSizeImage = uint32_t(rle8Data.size());
    // Top-down RLE4: a run of 2 alternating nibbles 5 and 6 fills row 0, then an absolute run of 3
    // nibbles 7, 8, 9 on a 2-wide row keeps 7 and 8 and drops the 9, then the bitmap ends.
    BITMAPINFO rle4 = palette(Info(2, -2, 4, D_BI_RLE4));
    const std::vector<uint8_t> rle4Data = {2, 0x56, 0, 0, 0, 3, 0x78, 0x90, 0, 1};
    rle4.bmiHeader.biSizeImage = uint32_t(rle4Data.size());
    // Each row is padded to four bytes. With a positive height the first row in Bits is the bottom
    // one, so the 4-bit case's 0x12 becomes the lower row 1, 2. For 5:5:5, 0x0010 is blue 16,
    // widened to 0x84; for 5:6:5, 0x0020 is green 1 of 6 bits, widened to 4. The 10-bit case packs
    // 0x3FF003FF, whose full red and blue keep their top eight bits as 0xFF.
    const Case cases[] = {
        {"1 bit", palette(Info(2, -2, 1)), {0x40, 0, 0, 0, 0x80, 0, 0, 0}, {pal(0), pal(1), pal(1), pal(0)}},
        {"4 bits", palette(Info(2, 2, 4)), {0x12, 0, 0, 0, 0x34, 0, 0, 0}, {pal(3), pal(4), pal(1), pal(2)}},
        {"8 bits", palette(Info(2, -2, 8)), {5, 6, 0, 0, 7, 8, 0, 0}, {pal(5), pal(6), pal(7), pal(8)}},
        {"5:5:5",
         Info(2, -2, 16),
         {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x00},
         {0xFF0000, 0x00FF00, 0x0000FF, 0x000084}},
        {"bit fields 5:6:5",
         fields(Info(2, -2, 16, D_BI_BITFIELDS), 0xF800, 0x7E0, 0x1F),
         {0x00, 0xF8, 0x20, 0x00, 0, 0, 0xFF, 0xFF},
         {0xFF0000, 0x000400, 0x000000, 0xFFFFFF}},
        {"24 bits bottom-up",
         Info(2, 2, 24),
         {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
         {0x090807, 0x0C0B0A, 0x030201, 0x060504}},
        {"32 bits B,G,R,X",
         Info(2, -2, 32),
         {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99},
         {0x030201, 0x060504, 0x090807, 0x0C0B0A}},
        {"32-bit fields with 10-bit channels",
         fields(Info(1, -1, 32, D_BI_BITFIELDS), 0x3FF00000, 0xFFC00, 0x3FF),
         {0xFF, 0x03, 0xF0, 0x3F},
         {0xFF00FF, 0, 0, 0}},
        {"RLE8", rle8, rle8Data, {pal(3), pal(4), pal(9), pal(9)}},
        {"RLE4", rle4, rle4Data, {pal(5), pal(6), pal(7), pal(8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int w = c.Info.bmiHeader.biWidth;
        // Target is always a top-down 24-bit image of the same size, so Want's top-row-first order
        // maps straight to Rgb(i % w, i / w) whatever the source direction.
        const int h = c.Info.bmiHeader.biHeight < 0 ? -c.Info.bmiHeader.biHeight : c.Info.bmiHeader.biHeight;
        Target t(Info(w, -h, 24));
        ASSERT_EQ(t.Draw(c.Info, c.Bits.data(), w, h), h);
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(t.Rgb(i % w, i / w), c.Want[i]) << i;
    }
}

TEST(GdiDib, NarrowChannelsRepeatTheirBitsAndNarrowTargetsKeepTheTop)
{
    // 5-bit 16 -> 132, 6-bit 63 -> 255, 5-bit 31 -> 255.
    BITMAPINFO src = Info(1, 1, 16);
    // Default 16-bit BI_RGB is 5:5:5 with blue in the low five bits, and the two-byte row is
    // padded to four.
    const uint8_t px[4] = {0x10, 0x00, 0, 0};  // blue 16
    Target t(Info(1, 1, 24));
    ASSERT_EQ(t.Draw(src, px, 1, 1), 1);
    EXPECT_EQ(t.Rgb(0, 0), 132u);

    // Into a 5:6:5 section: 24-bit (200, 100, 50) keeps the top bits, as 0xCB26.
    BITMAPINFO dst = Info(1, -1, 16, D_BI_BITFIELDS);
    // (200, 100, 50) keeps 200 >> 3 = 25, 100 >> 2 = 25 and 50 >> 3 = 6, packed as 25 << 11 | 25
    // << 5 | 6 = 0xCB26.
    const uint32_t m[3] = {0xF800, 0x7E0, 0x1F};
    std::memcpy(dst.bmiColors, m, sizeof(m));
    Target t16(dst);
    // Bytes are B, G, R, then one pad byte to reach a four-byte row.
    const uint8_t rgb[4] = {50, 100, 200, 0};
    ASSERT_EQ(t16.Draw(Info(1, 1, 24), rgb, 1, 1), 1);
    EXPECT_EQ(t16.Bits[0] | (t16.Bits[1] << 8), 0xCB26);
}

// A channel's value widened to 8 bits by repeating its bits from the top, one bit at a time.
uint32_t ReferenceWiden(uint32_t pixel, uint32_t mask)
{
    if (mask == 0) return 0;
    // Only the lowest contiguous run of set bits counts: shift is its position and width its
    // length, so the split mask 0x8003 gives shift 0 and width 2.
    int shift = 0, width = 0;
    while (!((mask >> shift) & 1)) ++shift;
    while (shift + width < 32 && ((mask >> (shift + width)) & 1)) ++width;
    const uint32_t v = (pixel & mask) >> shift;
    uint32_t out = 0;
    // Output bit k takes bit width - 1 - k % width of v, so a 5-bit 16 (10000) yields 10000100 =
    // 132 and a 3-bit 5 (101) yields 10110110 = 182; an 8-bit channel copies through unchanged.
    for (int bit = 0; bit < 8; ++bit) {
        const int from = width - 1 - bit % width;
        out = out << 1 | ((v >> from) & 1);
    }
    return out;
}

TEST(GdiDib, WidenedRowsMatchTheBitRuleForEveryPixelAndRowLength)
{
    // 5:6:5, 5:5:5, 4:4:4 and 8-bit channels take the fast shifts; 3-bit and split channels the tables.
    const uint32_t maskSets[][3] = {{0xF800, 0x07E0, 0x001F}, {0x7C00, 0x03E0, 0x001F}, {0x0F00, 0x00F0, 0x000F},
                                    {0xF000, 0x0F00, 0x00FF}, {0xE000, 0x1C00, 0x0380}, {0x001F, 0x07E0, 0xF800},
                                    {0xFF00, 0x0000, 0x00FF}, {0x7000, 0x0FC0, 0x8003}};
    // 40503 is odd, so i * 40503 mod 65536 visits every 16-bit value once over any 65536
    // consecutive i; the 16 extra entries cover starts up to 7 plus 39 pixels, and the sweep from
    // index 3.
    std::vector<uint16_t> all(65536 + 16);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint16_t(i * 40503u);
    for (const auto& m : maskSets) {
        // Every length up to 39 (groups of 16 and 8, and single pixels) from every start in the
        // first 8, then the whole sweep at once.
        for (int start = 0; start < 8; ++start) {
            for (int count = 0; count < 40; ++count) {
                // One slot past count holds 0xDEADBEEF as a sentinel; any write past the row
                // changes it, including when count is 0.
                std::vector<uint32_t> out(count + 1, 0xDEADBEEF);
                WidenRow16ToX888(&all[start], out.data(), count, m[0], m[1], m[2]);
                for (int i = 0; i < count; ++i) {
                    const uint32_t p = all[start + i];
                    ASSERT_EQ(out[i],
                              ReferenceWiden(p, m[0]) << 16 | ReferenceWiden(p, m[1]) << 8 | ReferenceWiden(p, m[2]))
                        << std::hex << m[0] << " " << m[1] << " " << m[2] << " pixel " << p;
                }
                EXPECT_EQ(out[count], 0xDEADBEEF) << "wrote past the row";
            }
        }
        // The sweep from index 3 covers all 65536 pixel values in one call, starting at an odd
        // index.
        std::vector<uint32_t> out(65536);
        WidenRow16ToX888(&all[3], out.data(), 65536, m[0], m[1], m[2]);
        for (size_t i = 0; i < out.size(); ++i) {
            const uint32_t p = all[3 + i];
            ASSERT_EQ(out[i], ReferenceWiden(p, m[0]) << 16 | ReferenceWiden(p, m[1]) << 8 | ReferenceWiden(p, m[2]))
                << std::hex << m[0] << " " << m[1] << " " << m[2] << " pixel " << p;
        }
    }
}

TEST(GdiDib, PalettedSectionsTakeTheNearestEntry)
{
    BITMAPINFO dst = Info(2, -1, 8);
    dst.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    dst.bmiColors[1] = RGBQUAD{255, 255, 255, 0};
    for (int i = 2; i < 256; ++i) dst.bmiColors[i] = RGBQUAD{0, 0, 0, 0};  // duplicates of entry 0
    Target t(dst);
    const uint8_t rgb[8] = {10, 10, 10, 240, 240, 240, 0, 0};
    // Pixel (10, 10, 10) is nearest to black and (240, 240, 240) to white; index 0 is expected
    // rather than any of the duplicates in 2..255, so ties go to the lowest index.
    ASSERT_EQ(t.Draw(Info(2, 1, 24), rgb, 2, 1), 1);
    EXPECT_EQ(t.Bits[0], 0);
    EXPECT_EQ(t.Bits[1], 1);
    // The same colour table on both sides copies indices, duplicates included.
    BITMAPINFO src = dst;
    src.bmiHeader.biHeight = 1;
    // Index 200 would become 0 if colours were matched, so reading 200 back shows the indices were
    // copied as they stand.
    const uint8_t idx[4] = {200, 1, 0, 0};
    ASSERT_EQ(t.Draw(src, idx, 2, 1), 1);
    EXPECT_EQ(t.Bits[0], 200);
}

TEST(GdiDib, StretchWithNegativeSourceWidthMirrors)
{
    // Blue bytes 1, 2, 3 make Rgb read back 1, 2, 3; the row is padded from 9 to 12 bytes.
    const uint8_t rgb[12] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0};
    BITMAPINFO src = Info(3, -1, 24);
    Target t(Info(3, -1, 24));
    // Source x starts at 2 and width -3 walks left over pixels 2, 1, 0, so the destination reads
    // 3, 2, 1; the result is the one scan line copied.
    ASSERT_EQ(StretchDIBits(t.Dc, 0, 0, 3, 1, 2, 0, -3, 1, rgb, &src, D_DIB_RGB_COLORS, D_SRCCOPY), 1);
    EXPECT_EQ(t.Rgb(0, 0), 3u);
    EXPECT_EQ(t.Rgb(1, 0), 2u);
    EXPECT_EQ(t.Rgb(2, 0), 1u);
    // Doubling: each source pixel twice.
    Target wide(Info(6, -1, 24));
    // Three source pixels over six destination pixels give 1, 1, 2, 2, 3, 3; indices 1, 2 and 5
    // check the ends of the pairs.
    ASSERT_EQ(StretchDIBits(wide.Dc, 0, 0, 6, 1, 0, 0, 3, 1, rgb, &src, D_DIB_RGB_COLORS, D_SRCCOPY), 1);
    EXPECT_EQ(wide.Rgb(1, 0), 1u);
    EXPECT_EQ(wide.Rgb(2, 0), 2u);
    EXPECT_EQ(wide.Rgb(5, 0), 3u);
}

TEST(GdiDib, RleThatLeavesTheImageIsCutAtItsEdge)
{
    std::vector<uint8_t> out(4 * 2, 0xEE);
    // Run of 200 on a 4-wide row, delta far below, literal past the data end.
    const uint8_t data[] = {200, 1, 0, 2, 1, 0, 3, 9, 0, 0, 100, 2, 0, 2, 250, 250, 0, 5, 1};
    // Eight-bit RLE into a 4 by 2 buffer with a 4-byte stride: the run of 200 is clipped to the
    // row's four pixels, and neither the far delta nor the literal that needs five bytes but has
    // one may write anything other than run values.
    ExpandDibRle(data, sizeof(data), 8, 4, 2, out.data(), 4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 1);
    // Each byte is either the untouched 0xEE or a value from one of the runs, so nothing outside
    // the encoded pixels reached the buffer.
    for (uint8_t v : out) EXPECT_TRUE(v == 1 || v == 9 || v == 2 || v == 0xEE);
}

// Window DCs and memory DCs are one type: the same SetDIBitsToDevice draws into either, and
// the memory-DC calls refuse a window's DC.
TEST(GdiOneDeviceContext, WindowAndMemoryDCsTakeTheSameCalls)
{
    // Clears window-system state before and after, so classes and windows from other tests do not
    // collide, and selects the headless backend so no display is needed.
    ResetWindowSystemForTests();
    ASSERT_TRUE(SelectWindowBackend("headless"));
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "GdiDcTest";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    HWND w = CreateWindowExA(0, "GdiDcTest", "", D_WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);

    BITMAPINFO info = Info(2, -2, 32);
    const uint32_t src[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};

    HDC windowDC = GetDC(w);
    ASSERT_NE(windowDC, nullptr);
    EXPECT_EQ(SetDIBitsToDevice(windowDC, 0, 0, 2, 2, 0, 0, 0, 2, src, &info, D_DIB_RGB_COLORS), 2);
    uint32_t back[4] = {};
    // Reads the same two rows back with the same top-down 32-bit header; only the low 24 bits are
    // compared, leaving the fourth byte unchecked.
    EXPECT_EQ(GetDIBits(windowDC, 0, 2, back, &info, D_DIB_RGB_COLORS), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i] & 0xFFFFFF, src[i]) << i;
    // A window's DC refuses both DeleteDC and SelectObject; it is handed back with ReleaseDC
    // instead.
    EXPECT_FALSE(DeleteDC(windowDC));
    EXPECT_EQ(SelectObject(windowDC, nullptr), nullptr);
    ReleaseDC(w, windowDC);

    HDC memoryDC = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memoryDC, &info, D_DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(memoryDC, bitmap);
    EXPECT_EQ(SetDIBitsToDevice(memoryDC, 0, 0, 2, 2, 0, 0, 0, 2, src, &info, D_DIB_RGB_COLORS), 2);
    // In a section, the drawn pixels land in bits exactly, fourth byte included.
    EXPECT_EQ(std::memcmp(bits, src, sizeof src), 0);
    // The old object is restored before DeleteObject, which fails on a selected bitmap.
    SelectObject(memoryDC, old);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(memoryDC));

    DestroyWindow(w);
    ResetWindowSystemForTests();
}
