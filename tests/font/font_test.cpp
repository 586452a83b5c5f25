// Fonts on the memory-cache road: handles and cache geometry, two-byte rules, edges, real glyphs
// against FreeType's own rendering, clipping, widths, and fonts across mode changes and losses.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "font/font.h"
#include "graphics/graphics_fixture.h"
#include "platform/gdi/font.h"
#include "platform/kernel/sysinfo.h"
#include "softrender/draw_state.h"

namespace {

// ---- figures that need no face ----

TEST(FontFigures, CacheGeometry)
{
    // 24-pixel cells at 1 bit a pixel: a row is 24 bits, pitch 3 bytes, and the cache is one
    // column of 568 cells, 568 × 24 rows high.
    FontCacheGeometry m = MemoryCacheGeometry(24, 1, 0);
    EXPECT_EQ(m.EntryCount, 568);
    EXPECT_EQ(m.Pitch, 3);
    EXPECT_EQ(m.Height, 568 * 24);
    // The 512 × 512 texture holds 21 cells of 24 pixels each way (21 × 24 = 504), 21 × 21 = 441
    // entries.
    FontCacheGeometry t = TextureCacheGeometry(24, 0);
    EXPECT_EQ(t.Width, 512);
    EXPECT_EQ(t.Height, 512);
    EXPECT_EQ(t.EntryCount, 441);
    EXPECT_EQ(MemoryCacheGeometry(200, 8, 0).EntryCount, 20);
    // 200-pixel cells: 1024 / 200 gives 5 across and 512 / 200 gives 2 down, 10 entries.
    FontCacheGeometry big = TextureCacheGeometry(200, 0);
    EXPECT_EQ(big.Width, 1024);
    EXPECT_EQ(big.Height, 512);
    EXPECT_EQ(big.EntryCount, 10);
    EXPECT_EQ(MemoryCacheGeometry(8, 1, 0).EntryCount, 2024);
    // Cells whose square leaves int.
    EXPECT_EQ(MemoryCacheGeometry(50000, 8, 0).EntryCount, 20);
    // The height is 20 × 65535 = 1310700, held as an int without overflow.
    EXPECT_EQ(MemoryCacheGeometry(65535, 1, 0).Height, 20 * 65535);
    // Four 60000-pixel cells fit across 262144 (4 × 60000 = 240000); the entry count is 16.
    FontCacheGeometry wide = TextureCacheGeometry(60000, 0);
    EXPECT_EQ(wide.Width, 262144);
    EXPECT_EQ(wide.EntryCount, 16);
    EXPECT_EQ(TextureCacheGeometry(60000, 2147483647).EntryCount, 2024);
}

TEST(FontFigures, TwoByteRules)
{
    struct Case {
        unsigned char Byte;
        int CharSet, Lead;
    } cases[] = {{0x81, 1, 1}, {0x9F, 1, 1}, {0xE0, 1, 1}, {0xFC, 1, 1}, {0xA0, 1, 0}, {0xDF, 1, 0}, {0xFD, 1, 0},
                 {0x80, 1, 0}, {0x41, 1, 0}, {0x80, 2, 1}, {0xA0, 2, 1}, {0xFF, 2, 1}, {0x7F, 2, 0}, {0x81, 0, 1}};
    // Under set 1 the leads run 0x81..0x9F and 0xE0..0xFC, while 0x80, 0xA0..0xDF and 0xFD do not
    // lead; under set 2 every byte from 0x80 up leads and 0x7F does not; set 0 is checked only at
    // 0x81.
    for (const Case& c : cases) {
        // IsDoubleByteLead reads the byte through a pointer, so each case copies it into a char
        // first.
        char b = char(c.Byte);
        EXPECT_EQ(IsDoubleByteLead(&b, c.CharSet), c.Lead) << std::hex << int(c.Byte) << " set " << c.CharSet;
    }
}

TEST(FontFigures, EdgePatternsVerbatim)
{
    // The patterns are read with a fixed row stride of 9, the width of the largest (edge 4), so
    // only the top-left (2e + 1) square is looked at for smaller edges.
    auto rows = [](int e) {
        std::vector<std::string> out;
        const uint8_t* p = EdgePattern(e);
        for (int y = 0; y < 2 * e + 1; ++y) {
            std::string r;
            for (int x = 0; x < 2 * e + 1; ++x) r += p[y * 9 + x] ? '1' : '0';
            out.push_back(r);
        }
        return out;
    };
    EXPECT_EQ(rows(2), (std::vector<std::string>{"01110", "11111", "11111", "11111", "01110"}));
    EXPECT_EQ(rows(3),
              (std::vector<std::string>{"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"}));
    EXPECT_EQ(rows(4), (std::vector<std::string>{"001111100", "011111110", "111111111", "111111111", "111111111",
                                                 "111111111", "111111111", "011111110", "001111100"}));
    // Edge 1 has no pattern table.
    EXPECT_EQ(EdgePattern(1), nullptr);
}

TEST(FontFigures, OutlineLevelsAddLikeCoverage)
{
    int n = AddOutlineLevel(0, 3);
    EXPECT_EQ(n, 3);  // (256 - 16 x 13) >> 4
    n = AddOutlineLevel(n, 9);
    EXPECT_EQ(n, 10);  // (256 - 13 x 7) >> 4, stored as alpha 9
}

TEST(FontFigures, TypeThreeComposite)
{
    const uint32_t text = 0x00F08020, edge = 0x00102040;
    // The third argument packs the body level in its low 4 bits and the outline level in the next
    // 4: here body 7, outline 15.
    uint32_t p = CompositeEdgePixel32(text, edge, 7 | 15 << 4);
    EXPECT_EQ(p >> 24, 232u);
    auto channel = [](int t, int e) { return uint32_t(e + int(std::floor((t - e) * 123 / 256.0))); };
    // Each channel moves from edge toward text by (t - e) × 123 / 256 rounded down: for red, 16 +
    // floor(224 × 123 / 256) = 16 + 107 = 123.
    EXPECT_EQ(p >> 16 & 0xFF, channel(0xF0, 0x10));
    EXPECT_EQ(p >> 8 & 0xFF, channel(0x80, 0x20));
    // Blue falls from 0x40 to 0x20: 64 + floor(-15.375) = 48.
    EXPECT_EQ(p & 0xFF, channel(0x20, 0x40));  // a falling channel rounds down too
    // Full body alone gives the text colour with alpha 0xFF, full outline alone the edge colour
    // with alpha 0xF0, and zero a transparent 0.
    EXPECT_EQ(CompositeEdgePixel32(text, edge, 15), 0xFFF08020u);
    EXPECT_EQ(CompositeEdgePixel32(text, edge, 15 << 4), 0xF0102040u);
    EXPECT_EQ(CompositeEdgePixel32(text, edge, 0), 0u);
    // 5:6:5: each channel within its own bits, alpha in the third byte.
    const uint32_t t16 = 31u << 11 | 10u << 5 | 3u, e16 = 1u << 11 | 60u << 5 | 20u;
    uint32_t q = CompositeEdgePixel16(t16, e16, 7 | 15 << 4);
    EXPECT_EQ(q >> 16, 232u);
    // Red 31 over edge 1: 1 + (3690 >> 8) = 1 + 14 = 15.
    EXPECT_EQ(q >> 11 & 31, uint32_t(1 + ((30 * 123) >> 8)));
    // Green 10 over edge 60: 60 + floor(-24.02) = 35.
    EXPECT_EQ(q >> 5 & 63, uint32_t(60 + int(std::floor(-50 * 123 / 256.0))));
    EXPECT_EQ(q & 31, uint32_t(20 + int(std::floor(-17 * 123 / 256.0))));
}

// The texture cache's work image: white pixels with the coverage in alpha.
TEST(FontFigures, TextureGlyphConversion)
{
    // Value-initialised, so every field not set here is zero.
    auto* f = new FontRecord{};
    f->CellSize = 8;
    f->EdgeSize = 1;
    PixelFormatInfo argb4444{}, argb1555{};
    SetupPixelFormatInfoFromMasks(&argb4444, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    SetupPixelFormatInfoFromMasks(&argb1555, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
    auto px = [&](int x, int y) {
        return reinterpret_cast<uint16_t*>(f->WorkImage.Pixels + y * f->WorkImage.Pitch)[x];
    };
    // Type 3: levels 3 and 9 two pixels apart; the outline between them adds up to level 10.
    f->Type = 3;
    // For cell 8 and edge 1 the work image is 16 × 10: the height is 8 + 2 × 1, and the edge layer
    // sits 8 pixels right of the body, where the px(8 + 2, 1) check reads it.
    ASSERT_EQ(SetUpGlyphWorkImage(f, &argb4444), 0);
    EXPECT_EQ(f->WorkImage.Width, 16);
    EXPECT_EQ(f->WorkImage.Height, 10);
    uint8_t gray[4] = {3, 0, 9, 0};
    // Levels 3, 0, 9 at glyph x 0..2 land one pixel right and down for the edge, so glyph x 1
    // (level 0) is work x 2; in ARGB4444 the top nibble is alpha, 0xFFF is white, and level 3 is
    // stored as alpha 2.
    ConvertGlyphToWorkImage(f, gray, 4, 3, 1);
    EXPECT_EQ(px(8 + 2, 1), 0x9FFF) << "alpha 9 in the edge half";
    EXPECT_EQ(px(1, 1), 0x2FFF) << "the body keeps its own level";
    EXPECT_EQ(px(2, 1), 0x0FFF) << "white, alpha 0, inside the box";
    EXPECT_EQ(px(6, 6), 0) << "outside the box";
    // The work image is freed before it is set up again and before the record is deleted.
    FreeMemoryBlock(f->WorkImage.Pixels);
    // Type 0: the box is white, alpha where the bit is set; a box wider than the cell is cut.
    f->Type = 0;
    ASSERT_EQ(SetUpGlyphWorkImage(f, &argb1555), 0);
    uint8_t mono[8] = {0xA0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    // In 1555 the 0x8000 bit is alpha: row 0's 0xA0 sets glyph pixels 0 and 2 only, so pixel 1 is
    // white without alpha; row 1 has 16 set bits cut at the cell's 8, and work row 2 lies below
    // the two rows given.
    ConvertGlyphToWorkImage(f, mono, 4, 12, 2);
    EXPECT_EQ(px(0, 0), 0xFFFF);
    EXPECT_EQ(px(1, 0), 0x7FFF);
    EXPECT_EQ(px(7, 1), 0xFFFF);
    EXPECT_EQ(px(4, 2), 0);
    FreeMemoryBlock(f->WorkImage.Pixels);
    delete f;
}

// ---- the platform fonts ----

TEST(PlatformFonts, IpaGothicAtSixteen)
{
    // Both weights resolve to the expected family without substitution, with height 16 and ascent
    // 13; only the widest glyph differs, 16 pixels at weight 600.
    for (int weight : {400, 600}) {
        plat::HFONT font =
            plat::CreateFontA(16, 0, 0, 0, weight, 0, 0, 0, plat::D_SHIFTJIS_CHARSET, 0, 0, 3, 1, "ＭＳ ゴシック");
        ASSERT_NE(font, nullptr);
        plat::FontFaceInfo info;
        ASSERT_TRUE(plat::GetFontFaceInfo(font, &info));
        EXPECT_EQ(info.Family, "IPAGothic");
        EXPECT_FALSE(info.Substituted);
        plat::HDC dc = plat::CreateCompatibleDC(nullptr);
        plat::HGDIOBJ old = plat::SelectObject(dc, reinterpret_cast<plat::HGDIOBJ>(font));
        ASSERT_NE(old, nullptr);
        plat::TEXTMETRICA tm{};
        ASSERT_TRUE(plat::GetTextMetricsA(dc, &tm));
        EXPECT_EQ(tm.tmAscent, 13);
        EXPECT_EQ(tm.tmHeight, 16);
        EXPECT_EQ(tm.tmMaxCharWidth, weight == 600 ? 16 : 15);
        // Empty glyphs: size 0 and a 1 x 1 box, never an error.
        for (uint32_t ch : {0x20u, 0x8140u, 0x09u, 0xFFFFu}) {
            // The four codes are a space, a two-byte code, a tab and 0xFFFF.
            plat::GLYPHMETRICS gm{};
            EXPECT_EQ(plat::GetGlyphOutlineA(dc, ch, plat::D_GGO_BITMAP, &gm, 0, nullptr, nullptr), 0u) << ch;
            EXPECT_EQ(gm.gmBlackBoxX, 1u);
            EXPECT_EQ(gm.gmBlackBoxY, 1u);
        }
        plat::GLYPHMETRICS gm{};
        // Format 7 is refused with D_GDI_ERROR.
        EXPECT_EQ(plat::GetGlyphOutlineA(dc, 0x41, 7, &gm, 0, nullptr, nullptr), plat::D_GDI_ERROR);
        // Deleting fails while the font is selected into a DC; it succeeds once the old object is
        // back and the DC is gone.
        EXPECT_FALSE(plat::DeleteObject(reinterpret_cast<plat::HGDIOBJ>(font))) << "still selected";
        plat::SelectObject(dc, old);
        plat::DeleteDC(dc);
        EXPECT_TRUE(plat::DeleteObject(reinterpret_cast<plat::HGDIOBJ>(font)));
    }
}

TEST(PlatformFonts, NoFontOnlyWhenNoFaceFileOpens)
{
    plat::HFONT unknown =
        plat::CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, plat::D_SHIFTJIS_CHARSET, 0, 0, 3, 1, "No Such Face Here");
    // An unknown face still gives a font, marked as substituted.
    ASSERT_NE(unknown, nullptr);
    plat::FontFaceInfo info;
    ASSERT_TRUE(plat::GetFontFaceInfo(unknown, &info));
    EXPECT_TRUE(info.Substituted);
    plat::DeleteObject(reinterpret_cast<plat::HGDIOBJ>(unknown));
    // With face-file opens failing, creation gives nullptr even with no face name; the 0
    // afterwards turns the failures off for later tests.
    plat::FailNextFontFileOpens(1000);
    EXPECT_EQ(plat::CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, plat::D_SHIFTJIS_CHARSET, 0, 0, 3, 1, nullptr), nullptr);
    plat::FailNextFontFileOpens(0);
}

// ---- font handles and drawing in a started library ----

class Fonts : public GraphicsFixture {
protected:
    // Each test begins with the graphics fixture set up and the game started, so the standard font
    // and the start-up log already exist.
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartGame();
    }
    // A zeroed memory image of the given kind (and alpha), filled with a sentinel.
    static void MakeImage(MEMIMG* img, int w, int h, int kind, int alpha, uint32_t fill = 0)
    {
        // Zeroed before InitMemImg so no stale field is read, and filled afterwards so pixels a
        // draw leaves alone hold the known fill.
        std::memset(img, 0, sizeof *img);
        ASSERT_EQ(InitMemImg(img, w, h, -1, 0, kind, 0, alpha, 0), 0);
        RectInt all{0, 0, w, h};
        FillMemImgRect(img, &all, fill);
    }
    static uint32_t At(const MEMIMG* img, int x, int y)
    {
        const uint8_t* p = img->Pixels + size_t(y) * img->Pitch;
        // Only kind 0 without alpha has 2-byte pixels; every other image is read 4 bytes a pixel,
        // and v starting at 0 leaves the upper half clear for a 2-byte read.
        int bytes = img->Kind == 0 && !img->UseAlpha ? 2 : 4;
        uint32_t v = 0;
        std::memcpy(&v, p + size_t(x) * bytes, size_t(bytes));
        return v;
    }
    int Draw(MEMIMG* img, int x, int y, const char* s, int font, uint32_t colour, uint32_t edge = 0, int vertical = 0,
             int glyphOnly = 1, const RectInt* clip = nullptr)
    {
        // The clip defaults to the whole image and both scales are 1.0; the result is
        // RenderFontText's own, which the clipping test compares with the measured width.
        RectInt all{0, 0, img->Width, img->Height};
        return RenderFontText(1, x, y, 0, 1.0, 1.0, s, colour, img, clip ? clip : &all, glyphOnly, font, edge, -1,
                              vertical, nullptr);
    }
};

TEST_F(Fonts, StandardFontAfterStartUp)
{
    int font = GetStandardFontHandle();
    ASSERT_EQ(IsValidFontHandle(font), 1);
    FontRecord* f = LookupFontRecord(font);
    EXPECT_EQ(f->FaceName[0], '\0');
    EXPECT_EQ(f->Size, 16);
    EXPECT_EQ(f->Thickness, 6);
    EXPECT_EQ(f->Type, 0);
    EXPECT_EQ(f->CharSetIndex, 1);
    EXPECT_EQ(f->EdgeSize, 1);
    EXPECT_EQ(f->CellSize, 24);
    EXPECT_EQ(f->LineHeight, 16);
    // Entry count and pitch match MemoryCacheGeometry(24, 1, 0) in the figures test: a 24-pixel
    // cell at 1 bit a pixel.
    EXPECT_EQ(f->EntryCount, 568);
    EXPECT_EQ(f->CachePitch, 3);
    EXPECT_EQ(f->CacheBitsPerPixel, 1);
    EXPECT_EQ(f->TextureCache, 0);
    // The low 16 bits of a handle are its slot, as the later & 0xffff checks use.
    EXPECT_EQ(font, 0x20000000) << "check value 0, slot 0 after start-up";
    EXPECT_TRUE(LogHasInOrder({"フォントの初期化を行います\n", "フォントの初期化は正常に終了しました\n"}));
}

TEST_F(Fonts, CreationRulesAndTableLimits)
{
    // The sixth argument is the edge size.
    int edge = CreateFontToHandle(nullptr, -1, -1, 0, -1, 2, 0, -1, -1);
    EXPECT_EQ(LookupFontRecord(edge)->Type, 1) << "edge size 2 sets the edge bit";
    int plain = CreateFontToHandle(nullptr, -1, -1, 0, -1, 1, 0, -1, -1);
    EXPECT_EQ(LookupFontRecord(plain)->Type, 0);
    // The edged font caches 8 bits a pixel, against 1 for the plain one.
    EXPECT_EQ(LookupFontRecord(edge)->CacheBitsPerPixel, 8);
    // Edge size 2 adds 4 to the cell and the line: 16 + 2 + 4 -> 24, line 20.
    EXPECT_EQ(LookupFontRecord(edge)->LineHeight, 20);
    // Naming an occupied slot through the eighth argument is refused.
    EXPECT_EQ(CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, plain & 0xffff, 5), -1) << "occupied slot";
    std::vector<int> made;
    // Fonts are made until creation returns -1; 36 fit beside the 4 existing ones under the
    // 40-handle limit.
    int h;
    while ((h = CreateFontToHandle(nullptr, 8, 4, 0, -1, -1, 0, -1, -1)) != -1) made.push_back(h);
    // The standard font and the on-screen log's font exist from start-up, then the two above.
    EXPECT_EQ(made.size() + 4, 40u);
    EXPECT_TRUE(LogHasInOrder({"作成できるフォントハンドル数 40 の限界を超えました"}));
    int flag = 7;
    // SetFontDeletedFlag zeroes the int at once (7 becomes 0), and DeleteFontHandle sets it to 1.
    ASSERT_EQ(SetFontDeletedFlag(made[0], &flag), 0);
    EXPECT_EQ(flag, 0);
    int slot = made[0] & 0xffff;
    EXPECT_EQ(DeleteFontHandle(made[0]), 0);
    EXPECT_EQ(flag, 1);
    // A second delete of the same handle fails.
    EXPECT_EQ(DeleteFontHandle(made[0]), -1);
    // The freed slot is taken again, under a new handle value.
    int again = CreateFontToHandle(nullptr, 8, 4, 0, -1, -1, 0, -1, -1);
    EXPECT_EQ(again & 0xffff, slot);
    EXPECT_NE(again, made[0]) << "a new check value";
}

// A font asked for after the library's end is refused, as graphs are: the next start-up clears
// the table under it. The start-up after such a request runs as usual.
TEST_F(Fonts, NoFontIsMadeAfterTheLibraryEnded)
{
    // started_ follows the library state through each stop and start.
    ApiTerminateLibrary();
    started_ = false;
    // Creation while the library is down is refused.
    EXPECT_EQ(CreateFontToHandle(nullptr, 16, 5, 0, -1, 1, 0, -1, -1), -1);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    started_ = true;
    EXPECT_EQ(IsValidFontHandle(GetStandardFontHandle()), 1);
    EXPECT_NE(CreateFontToHandle(nullptr, 16, 5, 0, -1, 1, 0, -1, -1), -1);
}

// A font record still in the table at start-up, its composition surface registered to write into
// it when deleted: the surfaces go before the records their flags point into.
TEST_F(Fonts, StartUpDropsLeftOverSurfacesBeforeTheFontsTheyWriteInto)
{
    ApiTerminateLibrary();
    started_ = false;
    // Only a running graphics system makes fonts: pretend one for this record.
    GraphManagerStarted = 1;
    const int font = CreateFontToHandle(nullptr, 16, 5, 0, -1, 1, 0, -1, -1);
    GraphManagerStarted = 0;
    ASSERT_NE(font, -1);
    // The surface must exist before start-up for the order of release to be exercised.
    ASSERT_NE(GetSurface2D(LookupFontRecord(font)->CompositionSurface), nullptr);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    started_ = true;
    EXPECT_EQ(IsValidFontHandle(GetStandardFontHandle()), 1);
}

// Sizes and thicknesses at the ends of int: a thickness past the weight scale takes its end, a
// size of INT_MIN is as large as INT_MAX and refused like it.
TEST_F(Fonts, ExtremeSizesAndThicknesses)
{
    struct Case {
        int Size, Thickness;
        bool Made, Bold;
    } cases[] = {{16, INT_MIN, true, false}, {16, INT_MAX, true, true}, {INT_MIN, -1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.Size << " thickness " << c.Thickness);
        const int font = CreateFontToHandle(nullptr, c.Size, c.Thickness, 0, -1, -1, 0, -1, -1);
        EXPECT_EQ(font != -1, c.Made);
        if (font == -1) continue;
        plat::FontFaceInfo info;
        ASSERT_TRUE(plat::GetFontFaceInfo(LookupFontRecord(font)->Font, &info));
        EXPECT_EQ(info.Emboldened, c.Bold);
        EXPECT_EQ(DeleteFontHandle(font), 0);
    }
}

// An edge size below 1 draws no outline and so takes no room: the cell is the plain font's.
TEST_F(Fonts, EdgeSizesBelowOneAddNoRoom)
{
    int plain = CreateFontToHandle(nullptr, 8, -1, 0, -1, -1, 0, -1, -1);
    ASSERT_NE(plain, -1);
    // The plain 8-pixel font gives the cell, line height and width that each edged font below must
    // equal.
    const int plainCell = LookupFontRecord(plain)->CellSize, plainLine = LookupFontRecord(plain)->LineHeight;
    const int plainWidth = MeasureFontString("Ab", -1, plain, 0);
    struct Case {
        int Type, Edge;
    } cases[] = {{1, -5}, {1, 0}, {3, -5}, {3, -2}, {1, -1000000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.Type) + " edge " + std::to_string(c.Edge));
        int font = CreateFontToHandle(nullptr, 8, -1, c.Type, -1, c.Edge, 0, -1, -1);
        ASSERT_NE(font, -1);
        FontRecord* f = LookupFontRecord(font);
        EXPECT_EQ(f->CellSize, plainCell);
        EXPECT_EQ(f->LineHeight, plainLine);
        EXPECT_EQ(MeasureFontString("Ab", -1, font, 0), plainWidth);
        MEMIMG img;
        MakeImage(&img, 64, 32, MEMIMG_KIND_RGB565, 1);
        // White text with a red edge on a 16-bit image; lit > 0 shows the text is still drawn
        // though no room is made for an outline.
        Draw(&img, 2, 2, "Ab", font, 0xFFFF, 0xF800);
        int lit = 0;
        for (int y = 0; y < img.Height; ++y)
            for (int x = 0; x < img.Width; ++x) lit += At(&img, x, y) != 0;
        EXPECT_GT(lit, 0);
        ReleaseMemImg(&img);
        EXPECT_EQ(DeleteFontHandle(font), 0);
    }
}

// A font whose cache would outgrow the library's limit is refused with a log line, and its slot
// is free again; nothing is written past a block.
TEST_F(Fonts, HugeFontsAreRefusedBeforeTheirCacheIsMade)
{
    // Each size is refused both for a plain cache and for a type 3 font with edge 4.
    const int sizes[] = {41456, 12000, 1000000, 2147483647};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(CreateFontToHandle(nullptr, size, -1, 0, -1, -1, 0, -1, -1), -1);
        EXPECT_EQ(CreateFontToHandle(nullptr, size, -1, 3, -1, 4, 0, -1, -1), -1);
    }
    EXPECT_NE(ReadLog().find("フォントのキャッシュに"), std::string::npos);
    // A large font below the limit is made and measures.
    int big = CreateFontToHandle(nullptr, 400, -1, 1, -1, -1, 0, -1, -1);
    ASSERT_NE(big, -1);
    EXPECT_GT(MeasureFontString("A", -1, big, 0), 100);
    int again = CreateFontToHandle(nullptr, 8, -1, 0, -1, -1, 0, -1, -1);
    // Handles are taken in slot order here, so the next font lands right after the large one.
    EXPECT_EQ(again & 0xffff, (big & 0xffff) + 1) << "no slot is held by a refused font";
}

TEST_F(Fonts, KoreanCodePageSelectsTheHangeulSetAndItsTwoByteRule)
{
    // The code page is 949 only for this creation and goes back to 932 at once, so later fonts
    // keep set 1.
    plat::SetOEMCP(949);
    int font = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, -1, -1);
    plat::SetOEMCP(932);
    ASSERT_NE(font, -1);
    FontRecord* f = LookupFontRecord(font);
    EXPECT_EQ(f->CharSetIndex, 2);
    plat::FontFaceInfo info;
    ASSERT_TRUE(plat::GetFontFaceInfo(f->Font, &info));
    EXPECT_FALSE(info.Substituted) << info.Family;
    CharEntry entries[4];
    int count = 0;
    // 0xB0 0xA1 is one syllable; under the Korean rule 0x80 also leads.
    ASSERT_EQ(PrecacheFontString(font, "\xb0\xa1\x80\x41", -1, entries, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(CharEntryCode(entries[0]), 0xA1B0);
    // The code table is indexed by that code, and the syllable's box is wider than 4 pixels.
    EXPECT_GT(f->CodeTable[0xA1B0].Entry->BoxWidth, 4);
}

TEST_F(Fonts, NoFaceFileFailsCreationWithTheLog)
{
    // All face-file opens fail, so both a default and a named face are refused and both failures
    // are logged.
    plat::FailNextFontFileOpens(100000);
    EXPECT_EQ(CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, -1, -1), -1);
    EXPECT_EQ(CreateFontToHandle("ＭＳ 明朝", -1, -1, -1, -1, -1, 0, -1, -1), -1);
    plat::FailNextFontFileOpens(0);
    EXPECT_TRUE(LogHasInOrder({"フォントの作成に失敗しました\n", "指定のフォントの作成に失敗しました\n"}));
    // With the failures turned off, an unknown name is created by substitution.
    int other = CreateFontToHandle("No Such Face Here", -1, -1, -1, -1, -1, 0, -1, -1);
    EXPECT_NE(other, -1) << "a face that is missing still draws from what fontconfig offers";
    EXPECT_NE(ReadLog().find("No Such Face Here"), std::string::npos) << "the substitution is logged";
}

TEST_F(Fonts, CharacterCodesAndEmptyGlyphs)
{
    int font = GetStandardFontHandle();
    CharEntry entries[8];
    int count = 0;
    // Five characters: 'A', 0x82 0x60, a space, 0x81 0x40 and a tab; the two-byte code 0x8260 is
    // stored as 0x6082, first byte low.
    ASSERT_EQ(PrecacheFontString(font, "A\x82\x60 \x81\x40\t", -1, entries, &count), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(CharEntryCode(entries[0]), 0x41);
    EXPECT_EQ(CharEntryCode(entries[1]), 0x6082);
    FontRecord* f = LookupFontRecord(font);
    // The space, 0x8140 and the tab are cached with an empty box.
    for (int i = 2; i < 5; ++i) {
        GlyphCacheEntry* e = f->CodeTable[CharEntryCode(entries[i])].Entry;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->BoxWidth, 0) << i;
        EXPECT_EQ(e->BoxHeight, 0) << i;
    }
    // The space still advances the pen.
    EXPECT_GT(f->CodeTable[0x20].Entry->Advance, 0);
    // A lone lead byte at the end is one character of its own; nothing past the string is read.
    ASSERT_EQ(PrecacheFontString(font, "A\x82", -1, entries, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(CharEntryCode(entries[1]), 0x82);
}

TEST_F(Fonts, RingReuseWithTwentyEntries)
{
    // The setting overrides the entry count for this creation only and is cleared right after.
    FontCacheEntryCountSetting = 20;
    int font = CreateFontToHandle(nullptr, -1, -1, 0, -1, -1, 0, -1, -1);
    FontCacheEntryCountSetting = 0;
    FontRecord* f = LookupFontRecord(font);
    ASSERT_EQ(f->EntryCount, 20);
    std::string s;
    // Letters 'a' to 'u', 21 of them, one more than the cache holds.
    for (char c = 'a'; c < 'a' + 21; ++c) s += c;
    ASSERT_EQ(PrecacheFontString(font, s.c_str(), -1, nullptr, nullptr), 0);
    // Only 20 render in the precache step; the 21st waits for the drawer.
    EXPECT_EQ(f->CodeTable['a'].Cached, 1);
    EXPECT_EQ(f->CodeTable['u'].Cached, 0);
    ASSERT_EQ(PrecacheFontString(font, "u", -1, nullptr, nullptr), 0);
    // Precaching 'u' alone takes Entries[0], the entry 'a' filled first.
    EXPECT_EQ(f->CodeTable['u'].Entry, &f->Entries[0]);
    EXPECT_EQ(f->CodeTable['a'].Cached, 0) << "the oldest entry was taken";
    // Drawing or measuring more characters than the cache holds renders the rest one by one.
    EXPECT_EQ(MeasureFontString(s.c_str(), -1, font, 0), 21 * MeasureFontString("a", -1, font, 0));
}

TEST_F(Fonts, StringWidths)
{
    int font = GetStandardFontHandle();
    FontRecord* f = LookupFontRecord(font);
    ASSERT_EQ(PrecacheFontString(font, "abc", -1, nullptr, nullptr), 0);
    // Advances are set by hand after precaching: 8, 8 and 9.
    f->CodeTable['a'].Entry->Advance = 8;
    f->CodeTable['b'].Entry->Advance = 8;
    f->CodeTable['c'].Entry->Advance = 9;
    SetFontCharSpacing(1, font);
    // Spacing follows every character, the last too: 8 + 8 + 9 + 3 × 1 = 28; the first two alone
    // give 8 + 8 + 2 = 18.
    EXPECT_EQ(MeasureFontString("abc", -1, font, 0), 28);
    EXPECT_EQ(MeasureFontString("abc", 2, font, 0), 18);
    // An empty string measures 0.
    EXPECT_EQ(MeasureFontString("", -1, font, 0), 0);
    // Slot 33 with check value 0 is not a live font, so measuring gives -1.
    EXPECT_EQ(MeasureFontString("abc", -1, 0x20000000 | 33, 0), -1);
    // Scales apply only to texture caches: a memory cache measures unscaled.
    EXPECT_EQ(RenderFontText(0, 0, 0, 1, 1.5, 1.5, "abc", 0, nullptr, nullptr, 0, font, 0, -1, 0, nullptr), 28);
    f->TextureCache = 1;
    EXPECT_EQ(RenderFontText(0, 0, 0, 1, 1.5, 1.5, "abc", 0, nullptr, nullptr, 0, font, 0, -1, 0, nullptr), 42);
    f->TextureCache = 0;
    // A length that ends inside a two-byte character keeps the whole character.
    SetFontCharSpacing(0, font);
    int full = MeasureFontString("\x82\xa0", -1, font, 0);
    // Length 1 stops inside the two-byte character, yet the whole character is measured.
    EXPECT_EQ(MeasureFontString("\x82\xa0", 1, font, 0), full);
    int size[2] = {-5, -5};
    // With the vertical argument 1 and a size array, the array receives the line height 16 and the
    // string's length in the other direction, 8 + 8 + 9 = 25 with spacing 0.
    RenderFontText(0, 0, 0, 0, 1, 1, "abc", 0, nullptr, nullptr, 0, font, 0, -1, 1, size);
    EXPECT_EQ(size[0], 16);
    EXPECT_EQ(size[1], 25);
}

// FreeType's own rendering of one character of the font's face.
struct Reference {
    // Left and Top are FreeType's bitmap bearings from the pen position and the baseline.
    int Left = 0, Top = 0, Width = 0, Rows = 0;
    std::vector<int> Level;  // 0..255 (mono: 0 or 255)
    // Pixels outside the bitmap read as 0, so neighbour lookups at the edges need no bounds
    // checks.
    int At(int x, int y) const { return x < 0 || y < 0 || x >= Width || y >= Rows ? 0 : Level[y * Width + x]; }
};

Reference RenderReference(int font, uint32_t codePoint, bool mono)
{
    // Uses the very file and face index the platform font reports.
    FontRecord* f = LookupFontRecord(font);
    plat::FontFaceInfo info;
    EXPECT_TRUE(plat::GetFontFaceInfo(f->Font, &info));
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    Reference r;
    EXPECT_EQ(FT_New_Face(lib, info.File.c_str(), info.FaceIndex, &face), 0);
    // The char size is 26.6 fixed point, so pixels per em are multiplied by 64; at 72 dpi one
    // point is one pixel.
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(info.PixelsPerEm * 64)), 72, 72);
    EXPECT_EQ(FT_Load_Char(face, codePoint, mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL), 0);
    FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& bm = face->glyph->bitmap;
    r.Left = face->glyph->bitmap_left;
    r.Top = face->glyph->bitmap_top;
    r.Width = int(bm.width);
    r.Rows = int(bm.rows);
    for (int y = 0; y < r.Rows; ++y)
        for (int x = 0; x < r.Width; ++x) {
            const uint8_t* row = bm.buffer + y * bm.pitch;
            // Mono bitmaps hold one bit a pixel, highest first; each set bit becomes 255.
            r.Level.push_back(mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255 : row[x]);
        }
    // Face and library are released before returning; only the copied levels remain.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return r;
}

struct GlyphCase {
    // The character's bytes in the font's char set; CodePoint is the same character for FreeType.
    const char* Text;
    uint32_t CodePoint;
    int CharSet;
};

TEST_F(Fonts, RealGlyphsMatchFreeTypeInEachType)
{
    const GlyphCase cases[] = {
        {"\x82\xa0", 0x3042, 1}, {"\x8a\xbf", 0x6F22, 1}, {"A", 0x41, 1}, {"\xb0\xa1", 0xAC00, 2}};
    // A 16-bit screen: 5:6:5 colours; the images carry alpha in their third byte.
    const uint32_t white = 0xFFFF, red = 0xF800;
    for (int size : {16, 48})
        for (int type = 0; type < 4; ++type)
            for (const GlyphCase& c : cases) {
                SCOPED_TRACE(std::string(c.Text) + " type " + std::to_string(type) + " size " + std::to_string(size));
                // Thickness 4: no synthetic bold, so the bitmaps are FreeType's own.
                int font = CreateFontToHandle(nullptr, size, 4, type, c.CharSet, 1, 0, -1, -1);
                ASSERT_NE(font, -1);
                FontRecord* f = LookupFontRecord(font);
                // A substituted face fails here instead of being compared.
                if (c.CharSet == 2) {
                    plat::FontFaceInfo info;
                    plat::GetFontFaceInfo(f->Font, &info);
                    ASSERT_FALSE(info.Substituted) << "no Korean face installed (scripts/deps.sh)";
                }
                // Types 0 and 1 compare with FreeType's mono rendering, types 2 and 3 with its
                // grey rendering.
                Reference ref = RenderReference(font, c.CodePoint, type == 0 || type == 1);
                MEMIMG img;
                MakeImage(&img, 200, 120, MEMIMG_KIND_RGB565, 1);
                // e is the one-pixel outline offset for types 1 and 3, whose edge bit is set.
                const int x0 = 20, y0 = 10, e = (type & 1) ? 1 : 0;
                Draw(&img, x0, y0, c.Text, font, white, red);
                plat::TEXTMETRICA tm{};
                plat::HDC dc = plat::CreateCompatibleDC(nullptr);
                plat::HGDIOBJ old = plat::SelectObject(dc, reinterpret_cast<plat::HGDIOBJ>(f->Font));
                plat::GetTextMetricsA(dc, &tm);
                plat::SelectObject(dc, old);
                plat::DeleteDC(dc);
                // The glyph's top-left on the image: pen x plus the left bearing, and the baseline
                // (y0 + ascent) minus the top bearing.
                int bx = x0 + ref.Left, by = y0 + tm.tmAscent - ref.Top;
                int mismatches = 0;
                for (int y = 0; y < img.Height; ++y)
                    for (int x = 0; x < img.Width; ++x) {
                        uint32_t got = At(&img, x, y);
                        // Cell coordinates of the body pixel under (x, y).
                        int gx = x - bx - e, gy = y - by - e;
                        // Only pixels inside the font's cell, shifted by the edge, can be lit.
                        bool inCell = gx + e >= 0 && gy + e >= 0 && gx + e < f->CellSize && gy + e < f->CellSize;
                        int level = inCell ? ref.At(gx, gy) : 0;
                        uint32_t want = 0;
                        if (type == 0) {
                            // Type 0: any set bit is white with full alpha in the third byte.
                            want = level ? 0xFF0000 | white : 0;
                        } else if (type == 2) {
                            // Grey 0..255 becomes 0..16 rounded: 255 gives (4080 + 127) / 255 = 16
                            // and alpha (16 - 1) × 16 = 240; levels 0 and 1 draw nothing.
                            int v = (level * 16 + 127) / 255;
                            want = v > 1 ? white | uint32_t((v - 1) * 16) << 16 : 0;
                        } else if (type == 1) {
                            // Type 1: an unlit cell pixel next to a lit one, up, down, left or
                            // right, takes the red edge colour.
                            bool near =
                                ref.At(gx - 1, gy) || ref.At(gx + 1, gy) || ref.At(gx, gy - 1) || ref.At(gx, gy + 1);
                            want = level ? 0xFF0000 | white : (near && inCell) ? 0xFF0000 | red : 0;
                        } else {
                            // Type 3: the body level less one goes in the low nibble and the
                            // highest neighbour level less one in the high nibble, and the pair is
                            // composited as in the figures test.
                            int v = (level * 16 + 127) / 255;
                            int body = v ? v - 1 : 0;
                            int outline = 0;
                            for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                                int n = (ref.At(gx + dx, gy + dy) * 16 + 127) / 255;
                                if (n && n - 1 > outline) outline = n - 1;
                            }
                            int value = inCell ? (body | outline << 4) : 0;
                            want = CompositeEdgePixel16(white, red, value);
                        }
                        // Only the first four mismatches are reported one by one; the count below
                        // catches the rest.
                        if (got != want && ++mismatches < 5)
                            ADD_FAILURE()
                                << "pixel " << x << "," << y << " got " << std::hex << got << " want " << want;
                    }
                EXPECT_EQ(mismatches, 0);
                ReleaseMemImg(&img);
                DeleteFontHandle(font);
            }
}

TEST_F(Fonts, VerticalTextIsTheHorizontalTurnedClockwise)
{
    for (int type = 0; type < 4; ++type) {
        int font = CreateFontToHandle(nullptr, 16, 6, type, 1, 1, 0, -1, -1);
        FontRecord* f = LookupFontRecord(font);
        MEMIMG h, v;
        MakeImage(&h, 40, 40, MEMIMG_KIND_XRGB8888, 0);
        MakeImage(&v, 40, 40, MEMIMG_KIND_XRGB8888, 0);
        Draw(&h, 0, 0, "\x8a\xbf", font, 0xFFFFFF, 0xFF0000, 0);
        Draw(&v, 0, 0, "\x8a\xbf", font, 0xFFFFFF, 0xFF0000, 1);
        // lh bounds the rows of the horizontal line; pixel (x, y) there must equal (lh - 1 - y, x)
        // in the vertical image, a clockwise quarter turn.
        int lh = f->LineHeight, drawn = 0;
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < 40; ++x) {
                ASSERT_EQ(At(&h, x, y), At(&v, lh - 1 - y, x)) << type << " at " << x << "," << y;
                drawn += At(&h, x, y) != 0;
            }
        // More than 20 lit pixels keep two blank images from passing.
        EXPECT_GT(drawn, 20);
        ReleaseMemImg(&h);
        ReleaseMemImg(&v);
        DeleteFontHandle(font);
    }
}

TEST_F(Fonts, ClippingKeepsPlaceAndNeverWritesOutside)
{
    // Type 3 with edge 2, so outlines also reach past the window's sides.
    int font = CreateFontToHandle(nullptr, 16, 6, 3, 1, 2, 0, -1, -1);
    const char* text =
        "\x82\xa0\x8a\xbf"
        "A";
    MEMIMG whole;
    MakeImage(&whole, 120, 60, MEMIMG_KIND_XRGB8888, 0);
    // whole serves only the empty-clip check at the end.
    Draw(&whole, 30, 20, text, font, 0xFFFFFF, 0x00FF00);
    for (int vertical = 0; vertical < 2; ++vertical)
        for (auto [dx, dy] : {std::pair{-8, -5}, {-40, 0}, {10, -10}, {60, 30}, {-300, 0}}) {
            // A window of the big image as the destination: the frame around it must stay.
            MEMIMG big, view;
            // Filled with 0x12345678 so any write outside the 60 × 30 window at (40, 40) is
            // caught.
            MakeImage(&big, 200, 140, MEMIMG_KIND_XRGB8888, 0, 0x12345678);
            std::memset(&view, 0, sizeof view);
            InitMemImgView(&view, &big, 40, 40, 60, 30);
            MEMIMG ref;
            MakeImage(&ref, 200, 140, MEMIMG_KIND_XRGB8888, 0);
            Draw(&view, dx, dy, text, font, 0xFFFFFF, 0x00FF00, vertical);
            // ref draws the same text unclipped at the same absolute place; inside the window each
            // of its lit pixels must match.
            Draw(&ref, 40 + dx, 40 + dy, text, font, 0xFFFFFF, 0x00FF00, vertical);
            for (int y = 0; y < 140; ++y)
                for (int x = 0; x < 200; ++x) {
                    bool inside = x >= 40 && x < 100 && y >= 40 && y < 70;
                    uint32_t got = At(&big, x, y);
                    if (!inside) {
                        ASSERT_EQ(got, 0x12345678u) << "written outside at " << x << "," << y;
                    } else if (At(&ref, x, y)) {
                        ASSERT_EQ(got, At(&ref, x, y)) << x << "," << y;
                    }
                }
            ReleaseMemImg(&ref);
            ReleaseMemImg(&big);
        }
    // A glyph wholly outside still advances the pen.
    RectInt none{0, 0, 0, 0};
    // Every glyph falls outside the empty clip, and the returned advance still equals
    // MeasureFontString's width.
    EXPECT_EQ(Draw(&whole, 30, 20, text, font, 0xFFFFFF, 0, 0, 1, &none), MeasureFontString(text, -1, font, 0));
    ReleaseMemImg(&whole);
}

TEST_F(Fonts, DestinationPixelSizeComesFromTheImage)
{
    // The screen is 32-bit while the image is 16-bit, so the pixel size has to come from the
    // image.
    ASSERT_EQ(ApiSetScreenMode(480, 480, 32, 60), 0);
    ASSERT_EQ(GetScreenColorBits(), 32);
    int font = CreateFontToHandle(nullptr, 16, 6, 0, 1, 1, 0, -1, -1);
    // A 16-bit image with one spare column each side: 2-byte writes only.
    MEMIMG img;
    MakeImage(&img, 40, 20, MEMIMG_KIND_RGB565, 0, 0x1234);
    // The clip leaves out columns 0 and 39, which must keep 0x1234 on every row.
    RectInt inner{1, 0, 39, 20};
    uint32_t white565 = 0xFFFF;
    // The colour is made for the 32-bit screen, yet inside the clip every pixel is either
    // untouched or the image's own white 0xFFFF.
    RenderFontText(1, 1, 0, 0, 1, 1, "\x81\xa1\x81\xa1", ApiMakeScreenColor(255, 255, 255), &img, &inner, 1, font, 0,
                   -1, 0, nullptr);
    int white = 0;
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(At(&img, 0, y), 0x1234u);
        EXPECT_EQ(At(&img, 39, y), 0x1234u);
        for (int x = 1; x < 39; ++x) {
            uint32_t p = At(&img, x, y);
            EXPECT_TRUE(p == 0x1234 || p == white565) << std::hex << p;
            white += p == white565;
        }
    }
    EXPECT_GT(white, 50) << "two filled squares";
    ReleaseMemImg(&img);
}

TEST_F(Fonts, LongStringsDrawTheFirst512Characters)
{
    // 700 'W' characters.
    int font = GetStandardFontHandle();
    std::string s(700, 'W');
    MEMIMG img;
    MakeImage(&img, 480, 20, MEMIMG_KIND_XRGB8888, 0);
    int adv = MeasureFontString("W", -1, font, 0);
    EXPECT_EQ(MeasureFontString(s.c_str(), -1, font, 0), 700 * adv) << "measuring is not bounded";
    // Drawing stops after 512 characters, so the result is 512 advances.
    EXPECT_EQ(Draw(&img, 0, 0, s.c_str(), font, 0xFFFFFF), 512 * adv);
    ReleaseMemImg(&img);
}

TEST_F(Fonts, FrontEndDrawsToTheScreen)
{
    int font = GetStandardFontHandle();
    // An empty string draws nothing and returns 0.
    EXPECT_EQ(DrawStringWithFont(0, 0, "", 0xffff, font, 0, 0), 0);
    // Slot 39 with check value 0 is not a font: -1 and a log line.
    EXPECT_EQ(DrawStringWithFont(0, 0, "A", 0xffff, 0x20000000 | 39, 0, 0), -1);
    EXPECT_TRUE(LogHasInOrder({"フォントハンドル値が異常です\n"}));
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiClearDrawTarget();
    // Draws with blend 0 and then blend 2, in rows 10 and 50, then resets the blend and flips so
    // the window can be read.
    for (int blend : {0, 2}) {
        ApiSetBlendMode(blend, 255);
        ASSERT_EQ(DrawStringWithFont(10, 10 + blend * 20, "\x8a\xbf", ApiMakeScreenColor(255, 255, 255), font, 0, 0),
                  0);
    }
    ApiSetBlendMode(0, 0);
    ApiFlipScreen();
    std::vector<uint32_t> px = WindowPixels();
    ASSERT_EQ(px.size(), 480u * 480u);
    // Each 16-row band must have more than 30 white pixels, all within x 10..25, and nothing else
    // lit.
    for (int row : {10, 50}) {
        int whites = 0, other = 0;
        for (int y = row; y < row + 16; ++y)
            for (int x = 0; x < 480; ++x) {
                uint32_t p = px[size_t(y) * 480 + x];
                // The add blend's own rounding leaves the low bits of 5:6:5 white clear.
                bool white = (p & 0xF0F0F0) == 0xF0F0F0;
                if (white && x >= 10 && x < 26)
                    ++whites;
                else if (p != 0 && ++other < 3)
                    ADD_FAILURE() << std::hex << p << " at " << std::dec << x << "," << y;
            }
        EXPECT_GT(whites, 30) << row;
        EXPECT_EQ(other, 0) << row;
    }
}

TEST_F(Fonts, FontsSurviveModeChangeAndDisplayLoss)
{
    // The standard font is remade at size 24 with thickness 4, and an edged font with spacing 3 is
    // added before the restore.
    ASSERT_EQ(SetStandardFontSize(nullptr, 24, 4), 0);
    int standard = GetStandardFontHandle();
    ASSERT_EQ(LookupFontSize(standard), 24);
    int mine = CreateFontToHandle(nullptr, 20, 6, 1, 1, 2, 0, -1, -1);
    SetFontCharSpacing(3, mine);
    // The record is copied so its values can be compared after the restore.
    FontRecord before = *LookupFontRecord(mine);
    RunGraphRestoreCallback();
    FontRecord* after = LookupFontRecord(mine);
    ASSERT_NE(after, nullptr) << "the old handle is valid again";
    EXPECT_EQ(after->CellSize, before.CellSize);
    EXPECT_EQ(after->LineHeight, before.LineHeight);
    EXPECT_EQ(after->Type, 1);
    EXPECT_EQ(after->CharSpacing, 3);
    // Restored fonts keep their settings but start with empty caches.
    EXPECT_EQ(after->Entries[0].Used, 0) << "caches start empty";

    // A change to a 16-bit mode keeps the standard font's size and thickness, and it still draws.
    ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
    int now = GetStandardFontHandle();
    ASSERT_EQ(IsValidFontHandle(now), 1);
    EXPECT_EQ(LookupFontSize(now), 24);
    char face[256];
    int size = 0, thickness = 0;
    ASSERT_EQ(GetFontFaceAndSize(face, &size, &thickness, now), 0);
    EXPECT_EQ(thickness, 4);
    MEMIMG img;
    MakeImage(&img, 64, 40, MEMIMG_KIND_RGB565, 0);
    EXPECT_GT(Draw(&img, 0, 0, "A", now, 0xFFFF), 0);
    ReleaseMemImg(&img);
}

}  // namespace
