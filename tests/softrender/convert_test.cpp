/*
 * Tests ConvertPixelRect and FillNoneMaskBitsRect on small hand-made buffers, comparing exact
 * words. Formats come from channel masks or from the Pal8, RGB24 and Gray8 setups. The Convert
 * wrapper zeroes the arguments a test leaves unnamed. The figures cover the shift-only fast path
 * against the general path, refusals returning -1, keyed pixels, both dither modes and in-place
 * conversion. A table of fast-path formulas is checked over random or exhaustive inputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "softrender/convert.h"
#include "softrender/pixel_format.h"

namespace {

// Zero-initialises the format, then fills it with SetupPixelFormatInfoFromMasks from the bit depth
// and four channel masks.
PixelFormatInfo Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    PixelFormatInfo f{};
    SetupPixelFormatInfoFromMasks(&f, bits, r, g, b, a);
    return f;
}

// The X formats give no bits to alpha, which leaves their top bit or byte spare. kA1555 and kA888
// put alpha there.
const PixelFormatInfo kR565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
const PixelFormatInfo kX555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
const PixelFormatInfo kA1555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
const PixelFormatInfo kX888 = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
const PixelFormatInfo kA888 = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);

// Pitches are in bytes, as the callers show by passing 8 for two 32-bit pixels. Passes no alpha
// image and zero for every argument it does not name, so a test varies only the rectangle,
// mirroring, key-to-alpha, key, dither mode and transparency flag.
template <class D, class S>
int Convert(D* dst, int dstPitch, const PixelFormatInfo& df, const S* src, int srcPitch, const PixelFormatInfo& sf,
            RectInt r, int mirror = 0, int keyToAlpha = 0, uint32_t key = 0, int dither = 0, int trans = 0)
{
    return ConvertPixelRect(dst, dstPitch, &df, src, srcPitch, &sf, nullptr, 0, nullptr, 0, 0, &r, mirror, keyToAlpha,
                            key, dither, 0, 0, trans);
}

// 565 white goes to X888 by shifts alone, with the spare byte clear. Mirroring takes the general
// path, which rescales each channel to 0xFF and sets the spare byte.
TEST(ConvertPixelRect, FastPathAndGeneralPathFigures)
{
    uint16_t src[2] = {0xFFFF, 0xFFFF};
    uint32_t dst[2] = {0, 0};
    EXPECT_EQ(Convert(dst, 8, kX888, src, 4, kR565, {0, 0, 2, 1}), 0);
    EXPECT_EQ(dst[0], 0x00F8FCF8u);  // fast path: shifts only, spare byte clear
    EXPECT_EQ(Convert(dst, 8, kX888, src, 4, kR565, {0, 0, 2, 1}, 1), 0);
    EXPECT_EQ(dst[0], 0xFFFFFFFFu);  // mirrored: general path, exact rescale, none-mask set

    // The fast 565-to-555 path leaves the spare top bit clear, while the palette conversion below
    // sets it.
    uint16_t out555 = 0;
    EXPECT_EQ(Convert(&out555, 2, kX555, src, 4, kR565, {0, 0, 1, 1}), 0);
    EXPECT_EQ(out555, 0x7FFF);

    PixelFormatInfo pal{};
    SetupPixelFormatInfoPal8(&pal);
    // Palette entries hold red, green, blue, then a fourth byte.
    pal.Palette[5] = {255, 255, 255, 0};
    uint8_t index = 5;
    EXPECT_EQ(Convert(&out555, 2, kX555, &index, 1, pal, {0, 0, 1, 1}), 0);
    EXPECT_EQ(out555, 0xFFFF);
}

// Returns -1 for a zero-width rectangle and for colour into a palette format. Palette into palette
// copies the indices and returns the highest one seen.
TEST(ConvertPixelRect, RefusalsAndIndexCopy)
{
    uint8_t src[4] = {3, 9, 0, 1};
    uint8_t dst[4] = {};
    PixelFormatInfo pal{};
    SetupPixelFormatInfoPal8(&pal);
    PixelFormatInfo rgb{};
    SetupPixelFormatInfoRGB24(&rgb);
    EXPECT_EQ(Convert(dst, 4, pal, src, 4, pal, {1, 0, 1, 1}), -1);  // zero width
    EXPECT_EQ(Convert(dst, 4, pal, src, 4, rgb, {0, 0, 1, 1}), -1);  // colour into indices
    EXPECT_EQ(Convert(dst, 4, pal, src, 4, pal, {0, 0, 4, 1}), 9);   // highest index copied
    EXPECT_EQ(std::memcmp(dst, src, 4), 0);
    // Mirrored, dst[0] takes src[3] and dst[3] takes src[0].
    EXPECT_EQ(Convert(dst, 4, pal, src, 4, pal, {0, 0, 4, 1}, 1), 9);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[3], 3);
}

TEST(ConvertPixelRect, SameFormatCopiesWholeRowsAndSkipsKeys)
{
    PixelFormatInfo rgb{};
    SetupPixelFormatInfoRGB24(&rgb);
    std::vector<uint8_t> src(16 * 2), dst(16 * 2, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i + 1);
    // Three RGB24 pixels are 9 bytes, so 9 bytes of each 16-byte row are copied and byte 9 keeps
    // 0xEE.
    EXPECT_EQ(Convert(dst.data(), 16, rgb, src.data(), 16, rgb, {0, 0, 3, 2}), 0);
    for (int y = 0; y < 2; ++y) {
        for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[y * 16 + i], src[y * 16 + i]);
        EXPECT_EQ(dst[y * 16 + 9], 0xEE);
    }

    uint16_t s[4] = {0xF81F, 0x1234, 0xF81F, 0x4321};
    uint16_t d[4] = {7, 7, 7, 7};
    // The last argument is the transparency flag, so pixels equal to the key 0xF81F leave the
    // destination's 7.
    EXPECT_EQ(Convert(d, 8, kR565, s, 8, kR565, {0, 0, 4, 1}, 0, 0, 0xF81F, 0, 1), 0);
    EXPECT_EQ(d[0], 7);
    EXPECT_EQ(d[1], 0x1234);
    EXPECT_EQ(d[2], 7);
    uint16_t m[4] = {7, 7, 7, 7};
    EXPECT_EQ(Convert(m, 8, kR565, s, 8, kR565, {0, 0, 4, 1}, 1, 0, 0xF81F, 0, 1), 0);
    EXPECT_EQ(m[3], 0xF81F);  // mirror turns the key test off
    EXPECT_EQ(m[0], 0x4321);
}

// The key compares only the colour. Both 0x00FF00FF and 0xFFFF00FF get alpha 0, and other pixels
// get alpha 0xFF.
TEST(ConvertPixelRect, KeyToAlpha)
{
    uint32_t s[3] = {0x00FF00FF, 0xFFFF00FF, 0x00123456};
    uint32_t d[3] = {};
    EXPECT_EQ(Convert(d, 12, kA888, s, 12, kX888, {0, 0, 3, 1}, 0, 1, 0x00FF00FF), 0);
    EXPECT_EQ(d[0], 0x00FF00FFu);
    EXPECT_EQ(d[1], 0x00FF00FFu);  // the spare byte does not matter
    EXPECT_EQ(d[2], 0xFF123456u);

    uint32_t a[1] = {0x40FF00FF};
    EXPECT_EQ(Convert(d, 12, kA888, a, 4, kA888, {0, 0, 1, 1}, 0, 1, 0x00FF00FF), 0);
    EXPECT_EQ(d[0], 0x40FF00FFu);  // a source with alpha keeps it

    uint8_t rgb[6] = {0xFF, 0x00, 0xFF, 1, 2, 3};
    PixelFormatInfo f24{};
    SetupPixelFormatInfoRGB24(&f24);
    uint16_t o[2];
    // RGB24 bytes FF 00 FF read as 0xFF00FF, which matches the key, so they become 0x7C1F with the
    // alpha bit clear.
    EXPECT_EQ(Convert(o, 4, kA1555, rgb, 6, f24, {0, 0, 2, 1}, 0, 1, 0x00FF00FF), 0);
    EXPECT_EQ(o[0], 0x7C1F);
    EXPECT_EQ(o[1] & 0x8000, 0x8000);
}

// A Gray8 alpha image of 128 replaces the source's 0xFF alpha. It gives 0x80 in kA888 and sets the
// single alpha bit in kA1555.
TEST(ConvertPixelRect, AlphaImageSuppliesAlpha)
{
    PixelFormatInfo grey{};
    SetupPixelFormatInfoGray8(&grey);
    uint8_t alpha[1] = {128};
    uint32_t src[1] = {0xFF102030};
    uint32_t d32[1] = {};
    RectInt r = {0, 0, 1, 1};
    EXPECT_EQ(ConvertPixelRect(d32, 4, &kA888, src, 4, &kX888, alpha, 1, &grey, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(d32[0], 0x80102030u);
    uint16_t d16[1] = {};
    EXPECT_EQ(ConvertPixelRect(d16, 2, &kA1555, src, 4, &kX888, alpha, 1, &grey, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(d16[0] & 0x8000, 0x8000);
}

TEST(ConvertPixelRect, OrderedDitherCarriesOnlyDroppedBits)
{
    PixelFormatInfo f24{};
    SetupPixelFormatInfoRGB24(&f24);
    // 0x81 >> 3 is 16. The dropped bits earn a carry at this cell, giving 17, while 0x80 drops
    // nothing and stays 16.
    uint8_t a[3] = {0, 0, 0x81};  // red 0x81: low three bits non-zero
    uint8_t b[3] = {0, 0, 0x80};
    uint16_t o = 0;
    // Dithering always takes the general path.
    EXPECT_EQ(Convert(&o, 2, kR565, a, 3, f24, {0, 0, 1, 1}, 0, 0, 0, 1), 0);
    EXPECT_EQ(o >> 11, (0x81 >> 3) + 1);
    EXPECT_EQ(Convert(&o, 2, kR565, b, 3, f24, {0, 0, 1, 1}, 0, 0, 0, 1), 0);
    EXPECT_EQ(o >> 11, 0x80 >> 3);
    uint8_t w[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Convert(&o, 2, kR565, w, 3, f24, {0, 0, 1, 1}, 0, 0, 0, 1), 0);
    EXPECT_EQ(o, 0xFFFF);  // an overflowing carry saturates
}

TEST(ConvertPixelRect, OrderedDitherFollowsTheBayerCellOfRowAndColumn)
{
    // Red 0x80 + k into 5:6:5 drops k; the unit is carried where the cell's threshold
    // (Bayer x 8 >> 4) is below k, the cell counted from the rectangle's corner, row first.
    const int bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    PixelFormatInfo f24{};
    SetupPixelFormatInfoRGB24(&f24);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        // 6 x 6 source; the 5 x 5 rectangle starts at column 1, row 1.
        std::vector<uint8_t> src;
        for (int i = 0; i < 36; ++i) src.insert(src.end(), {0, 0, uint8_t(0x80 + k)});
        uint16_t out[25] = {};
        // The source pitch of 18 is 6 pixels x 3 bytes, and the destination pitch of 10 is 5
        // pixels x 2 bytes.
        RectInt r = {1, 1, 6, 6};
        ASSERT_EQ(Convert(out, 10, kR565, src.data(), 18, f24, r, 0, 0, 0, 1), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                // The threshold is Bayer x 8 >> 4. At k = 1 only the cells holding Bayer 0 or 1
                // carry, and at k = 7 every cell carries except those holding 14 and 15.
                const int carry = (bayer[(y & 3) * 4 + (x & 3)] * 8 >> 4) < k ? 1 : 0;
                ASSERT_EQ(out[y * 5 + x], (0x10 + carry) << 11) << x << ", " << y;
            }
    }
}

TEST(ConvertPixelRect, CarryDitherKeepsItsAccumulatorAcrossRows)
{
    // Every pixel blue 0x05, green 0x02, red 0x84 into 5:6:5: the dropped bits add up and carry one
    // unit whenever their sum passes the dropped-bit mask, row after row without a reset.
    PixelFormatInfo f24{};
    SetupPixelFormatInfoRGB24(&f24);
    std::vector<uint8_t> src;
    for (int i = 0; i < 6; ++i) src.insert(src.end(), {0x05, 0x02, 0x84});
    uint16_t out[6] = {};
    // Blue drops 5 against mask 7 at each pixel. The totals run 5, 10 (carry, 2 left), 7, 12
    // (carry, 4), 9 (carry, 1), 6, which is the 0,1,0,1,1,0 pattern, and the fourth pixel starts
    // row two.
    EXPECT_EQ(Convert(out, 6, kR565, src.data(), 9, f24, {0, 0, 3, 2}, 0, 0, 0, 2), 0);
    // red 16 + carries 0,1,0,1,0,1; green 0 + 0,1,0,1,0,1; blue 0 + 0,1,0,1,1,0
    EXPECT_EQ(std::vector<uint16_t>(out, out + 6),
              (std::vector<uint16_t>{0x8000, 0x8821, 0x8000, 0x8821, 0x8001, 0x8820}));
    // A carry on a full channel saturates instead of spilling into the next one.
    const uint8_t white[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint16_t w[2] = {};
    EXPECT_EQ(Convert(w, 4, kR565, white, 6, f24, {0, 0, 2, 1}, 0, 0, 0, 2), 0);
    EXPECT_EQ(w[1], 0xFFFF);
}

// One row of the fast-path table: source and destination formats, the key option, and the written
// value as the table gives it, from the source pixel's raw value (a palette entry for 8 bits).
struct FastRow {
    const char* Name;
    int SrcKind;  // 8: palette, 24: 8:8:8, 32: X8R8G8B8, 565, 555
    PixelFormatInfo Dst;
    int KeyToAlpha;
    // Takes the raw value, or the palette colour as 0xRRGGBB for 8-bit rows, together with the
    // key. Returns the whole expected word, which is masked to the destination width before
    // comparing.
    uint32_t (*Expect)(uint32_t v, uint32_t key);
};

// Reduces a 0xRRGGBB colour to 5:5:5 by keeping the top five bits of each channel. E555 and
// From24To555 apply the same reduction to palette and 24-bit values.
uint32_t Key555(uint32_t k) { return (k & 0xFF) >> 3 | ((k >> 8) & 0xFF) >> 3 << 5 | ((k >> 16) & 0xFF) >> 3 << 10; }
uint32_t E555(uint32_t e) { return (e >> 9 & 0x7C00) | (e >> 6 & 0x3E0) | (e >> 3 & 0x1F); }
uint32_t From24To555(uint32_t v) { return (v >> 19 & 0x1F) << 10 | (v >> 11 & 0x1F) << 5 | (v >> 3 & 0x1F); }

// Each table row converts a single row holding every test value. The values are 256 random palette
// entries, 4096 random 24- or 32-bit values, or all 65536 16-bit values. Each written pixel must
// equal the row's formula, and keyed rows must key at least one pixel.
TEST(ConvertPixelRect, EveryFastPathRowAgainstItsFormula)
{
    const FastRow rows[] = {
        {"pal->565", 8, kR565, 0,
         [](uint32_t e, uint32_t) { return (e >> 8 & 0xF800) | (e >> 5 & 0x7E0) | (e >> 3 & 0x1F); }},
        {"pal->555", 8, kX555, 0, [](uint32_t e, uint32_t) { return E555(e) | 0x8000; }},
        {"pal->X888", 8, kX888, 0, [](uint32_t e, uint32_t) { return e | 0xFF000000; }},
        {"pal->1555 key", 8, kA1555, 1, [](uint32_t e, uint32_t k) { return E555(e) | (e == k ? 0u : 0x8000u); }},
        {"pal->A888 key", 8, kA888, 1, [](uint32_t e, uint32_t k) { return e + (e == k ? 0u : 0xFF000000u); }},
        {"888->565", 24, kR565, 0,
         [](uint32_t v, uint32_t) { return (v >> 19 & 0x1F) << 11 | (v >> 10 & 0x3F) << 5 | (v >> 3 & 0x1F); }},
        {"888->555", 24, kX555, 0, [](uint32_t v, uint32_t) { return From24To555(v) | 0x8000; }},
        {"888->X888", 24, kX888, 0, [](uint32_t v, uint32_t) { return v | 0xFF000000; }},
        {"888->A888 any alpha", 24, kA888, 0, [](uint32_t v, uint32_t) { return v | 0xFF000000; }},
        {"888->1555 key", 24, kA1555, 1,
         [](uint32_t v, uint32_t k) { return From24To555(v) | (From24To555(v) == Key555(k) ? 0u : 0x8000u); }},
        {"888->A888 key", 24, kA888, 1, [](uint32_t v, uint32_t k) { return v + (v == k ? 0u : 0xFF000000u); }},
        {"X888->565", 32, kR565, 0,
         [](uint32_t v, uint32_t) { return (v & 0xF8) >> 3 | (v & 0xFC00) >> 5 | (v >> 8 & 0xF800); }},
        {"565->1555 key", 565, kA1555, 1,
         [](uint32_t p, uint32_t k) {
             const uint32_t v = (p & 0xFFC0) >> 1 | (p & 0x1F);
             return v | (v == Key555(k) ? 0u : 0x8000u);
         }},
        {"565->888", 565, Masks(24, 0xFF0000, 0xFF00, 0xFF, 0), 0,
         [](uint32_t p, uint32_t) { return (p & 0x1F) << 3 | ((p & 0x7E0) >> 3) << 8 | ((p >> 8) & 0xF8) << 16; }},
        {"565->X888", 565, kX888, 0,
         [](uint32_t p, uint32_t) { return (p & 0x1F) << 3 | (p & 0x7E0) << 5 | (p & 0xF800) << 8; }},
        {"565->555", 565, kX555, 0, [](uint32_t p, uint32_t) { return (p & 0xFFC0) >> 1 | (p & 0x1F); }},
        {"555->565", 555, kR565, 0, [](uint32_t p, uint32_t) { return (p & 0x7FE0) << 1 | (p & 0x3F); }},
    };
    // A fixed seed makes every run draw the same values.
    std::mt19937 rng(16);
    for (const FastRow& row : rows) {
        SCOPED_TRACE(row.Name);
        PixelFormatInfo sf{};
        int spb = 0, n = 0;
        std::vector<uint32_t> values;  // raw source values (indices for a palette)
        switch (row.SrcKind) {
            case 8:
                SetupPixelFormatInfoPal8(&sf);
                for (int i = 0; i < 256; ++i) {
                    const uint32_t c = rng();
                    sf.Palette[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0};
                    values.push_back(uint32_t(i));
                }
                spb = 1;
                break;
            case 24:
                SetupPixelFormatInfoRGB24(&sf);
                for (int i = 0; i < 4096; ++i) values.push_back(rng() & 0xFFFFFF);
                spb = 3;
                break;
            case 32:
                sf = kX888;
                for (int i = 0; i < 4096; ++i) values.push_back(rng());
                spb = 4;
                break;
            default:
                sf = row.SrcKind == 565 ? kR565 : kX555;
                for (uint32_t i = 0; i < 65536; ++i) values.push_back(i);
                spb = 2;
                break;
        }
        // The key is the colour of one of the source pixels, so both outcomes of the test occur.
        auto colourOf = [&](uint32_t v) {
            if (row.SrcKind == 8)
                return uint32_t(sf.Palette[v].Red) << 16 | sf.Palette[v].Green << 8 | sf.Palette[v].Blue;
            // Expands 565 to 8-bit channels by shifting, giving the colour that a 565 key row
            // compares against.
            if (row.SrcKind == 565) return (v >> 8 & 0xF8) << 16 | (v >> 3 & 0xFC) << 8 | (v << 3 & 0xF8);
            return v & 0xFFFFFF;
        };
        const uint32_t key = colourOf(values[7]);
        n = int(values.size());
        std::vector<uint8_t> src(size_t(n) * size_t(spb));
        // Copies the first spb bytes of each value as stored in memory into that pixel's place.
        for (int i = 0; i < n; ++i) std::memcpy(&src[size_t(i) * spb], &values[size_t(i)], size_t(spb));
        const int dpb = row.Dst.ColorBitDepth / 8;
        // The 0xA5 fill shows up any destination byte the conversion leaves unwritten.
        std::vector<uint8_t> dst(size_t(n) * size_t(dpb), 0xA5);
        ASSERT_EQ(Convert(dst.data(), n * dpb, row.Dst, src.data(), n * spb, sf, {0, 0, n, 1}, 0, row.KeyToAlpha, key),
                  0);
        int keyed = 0;
        for (int i = 0; i < n; ++i) {
            const uint32_t v = values[size_t(i)];
            // Palette rows feed the formula the entry's colour, not the index.
            const uint32_t expected = row.Expect(row.SrcKind == 8 ? colourOf(v) : v, key);
            uint32_t got = 0;
            std::memcpy(&got, &dst[size_t(i) * dpb], size_t(dpb));
            // Compares only the bytes one destination pixel holds: 0xFFFF for 2 bytes, 0xFFFFFF
            // for 3.
            const uint32_t mask = dpb == 4 ? 0xFFFFFFFFu : (1u << (8 * dpb)) - 1;
            ASSERT_EQ(got, expected & mask) << "pixel " << i << " value " << std::hex << v;
            // A pixel whose alpha bits are all clear counts as keyed.
            if (row.KeyToAlpha && (got & row.Dst.AM) == 0) ++keyed;
        }
        if (row.KeyToAlpha) {
            EXPECT_GT(keyed, 0);
        }
    }
}

TEST(ConvertPixelRect, InPlace)
{
    // Same memory as source and destination, as the surface bridge uses it.
    std::vector<uint32_t> px = {0x00FF00FF, 0x00123456, 0x00FF00FF, 0x00ABCDEF};
    // Key pixels get alpha 0 and the others 0xFF, written over the same words they were read from.
    EXPECT_EQ(Convert(px.data(), 8, kA888, px.data(), 8, kX888, {0, 0, 2, 2}, 0, 1, 0x00FF00FF), 0);
    EXPECT_EQ(px, (std::vector<uint32_t>{0x00FF00FF, 0xFF123456, 0x00FF00FF, 0xFFABCDEF}));
    std::vector<uint16_t> w = {1, 2, 3, 4, 5, 6};
    // The same format converted in place leaves every value as it was.
    EXPECT_EQ(Convert(w.data(), 6, kR565, w.data(), 6, kR565, {0, 0, 3, 2}), 0);
    EXPECT_EQ(w, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    std::vector<uint16_t> g = {0xFFFF, 0x0000};
    EXPECT_EQ(Convert(g.data(), 4, kX555, g.data(), 4, kR565, {0, 0, 2, 1}), 0);
    EXPECT_EQ(g, (std::vector<uint16_t>{0x7FFF, 0x0000}));
}

// The rectangle arrives right to left and is normalised, so r.left reads 0 afterwards. 0xFF goes
// into the spare bits: the top byte of X888, bit 15 of X555 (0x1234 becomes 0x9234), and nowhere
// in R565.
TEST(ConvertPixelRect, FillNoneMaskBits)
{
    uint32_t px[2] = {0x00123456, 0x00ABCDEF};
    RectInt r = {2, 0, 0, 1};  // given right to left
    EXPECT_EQ(FillNoneMaskBitsRect(&r, px, 8, &kX888, 0xFF), 0);
    EXPECT_EQ(px[0], 0xFF123456u);
    EXPECT_EQ(px[1], 0xFFABCDEFu);
    EXPECT_EQ(r.left, 0);
    uint16_t s[1] = {0x1234};
    RectInt one = {0, 0, 1, 1};
    EXPECT_EQ(FillNoneMaskBitsRect(&one, s, 2, &kX555, 0xFF), 0);
    EXPECT_EQ(s[0], 0x9234);
    EXPECT_EQ(FillNoneMaskBitsRect(&one, s, 2, &kR565, 0xFF), 0);
    EXPECT_EQ(s[0], 0x9234);
}

}  // namespace

namespace {

// 21 columns of 565 values, spread by the multiplier 40503, are converted into rows of 24 words.
// Each pixel must match the shift formula, and word 21 of each row must keep 0xDEADBEEF.
TEST(ConvertPixelRect, WideRowsOfTheFastPath)
{
    std::vector<uint16_t> src(21 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(i * 40503u);
    std::vector<uint32_t> dst(24 * 3, 0xDEADBEEF);
    EXPECT_EQ(Convert(dst.data(), 24 * 4, kX888, src.data(), 21 * 2, kR565, {0, 0, 21, 3}), 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 21; ++x) {
            uint32_t p = src[size_t(y * 21 + x)];
            ASSERT_EQ(dst[size_t(y * 24 + x)], (p & 0x1F) << 3 | (p & 0x7E0) << 5 | (p & 0xF800) << 8) << x;
        }
        EXPECT_EQ(dst[size_t(y * 24 + 21)], 0xDEADBEEFu);
    }
}

}  // namespace
