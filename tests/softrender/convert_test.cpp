#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "softrender/convert.h"
#include "softrender/pixel_format.h"

namespace {

PixelFormatInfo Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    PixelFormatInfo f{};
    SetupPixelFormatInfoFromMasks(&f, bits, r, g, b, a);
    return f;
}

const PixelFormatInfo kR565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
const PixelFormatInfo kX555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
const PixelFormatInfo kA1555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
const PixelFormatInfo kX888 = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
const PixelFormatInfo kA888 = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);

template <class D, class S>
int Convert(D* dst, int dstPitch, const PixelFormatInfo& df, const S* src, int srcPitch, const PixelFormatInfo& sf,
            RectInt r, int mirror = 0, int keyToAlpha = 0, uint32_t key = 0, int dither = 0, int trans = 0)
{
    return ConvertPixelRect(dst, dstPitch, &df, src, srcPitch, &sf, nullptr, 0, nullptr, 0, 0, &r, mirror, keyToAlpha,
                            key, dither, 0, 0, trans);
}

TEST(ConvertPixelRect, FastPathAndGeneralPathFigures)
{
    uint16_t src[2] = {0xFFFF, 0xFFFF};
    uint32_t dst[2] = {0, 0};
    EXPECT_EQ(Convert(dst, 8, kX888, src, 4, kR565, {0, 0, 2, 1}), 0);
    EXPECT_EQ(dst[0], 0x00F8FCF8u);  // fast path: shifts only, spare byte clear
    EXPECT_EQ(Convert(dst, 8, kX888, src, 4, kR565, {0, 0, 2, 1}, 1), 0);
    EXPECT_EQ(dst[0], 0xFFFFFFFFu);  // mirrored: general path, exact rescale, none-mask set

    uint16_t out555 = 0;
    EXPECT_EQ(Convert(&out555, 2, kX555, src, 4, kR565, {0, 0, 1, 1}), 0);
    EXPECT_EQ(out555, 0x7FFF);

    PixelFormatInfo pal{};
    SetupPixelFormatInfoPal8(&pal);
    pal.Palette[5] = {255, 255, 255, 0};
    uint8_t index = 5;
    EXPECT_EQ(Convert(&out555, 2, kX555, &index, 1, pal, {0, 0, 1, 1}), 0);
    EXPECT_EQ(out555, 0xFFFF);
}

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
    EXPECT_EQ(Convert(dst.data(), 16, rgb, src.data(), 16, rgb, {0, 0, 3, 2}), 0);
    for (int y = 0; y < 2; ++y) {
        for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[y * 16 + i], src[y * 16 + i]);
        EXPECT_EQ(dst[y * 16 + 9], 0xEE);
    }

    uint16_t s[4] = {0xF81F, 0x1234, 0xF81F, 0x4321};
    uint16_t d[4] = {7, 7, 7, 7};
    EXPECT_EQ(Convert(d, 8, kR565, s, 8, kR565, {0, 0, 4, 1}, 0, 0, 0xF81F, 0, 1), 0);
    EXPECT_EQ(d[0], 7);
    EXPECT_EQ(d[1], 0x1234);
    EXPECT_EQ(d[2], 7);
    uint16_t m[4] = {7, 7, 7, 7};
    EXPECT_EQ(Convert(m, 8, kR565, s, 8, kR565, {0, 0, 4, 1}, 1, 0, 0xF81F, 0, 1), 0);
    EXPECT_EQ(m[3], 0xF81F);  // mirror turns the key test off
    EXPECT_EQ(m[0], 0x4321);
}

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
    EXPECT_EQ(Convert(o, 4, kA1555, rgb, 6, f24, {0, 0, 2, 1}, 0, 1, 0x00FF00FF), 0);
    EXPECT_EQ(o[0], 0x7C1F);
    EXPECT_EQ(o[1] & 0x8000, 0x8000);
}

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

TEST(ConvertPixelRect, InPlace)
{
    // Same memory as source and destination, as the surface bridge uses it.
    std::vector<uint32_t> px = {0x00FF00FF, 0x00123456, 0x00FF00FF, 0x00ABCDEF};
    EXPECT_EQ(Convert(px.data(), 8, kA888, px.data(), 8, kX888, {0, 0, 2, 2}, 0, 1, 0x00FF00FF), 0);
    EXPECT_EQ(px, (std::vector<uint32_t>{0x00FF00FF, 0xFF123456, 0x00FF00FF, 0xFFABCDEF}));
    std::vector<uint16_t> w = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Convert(w.data(), 6, kR565, w.data(), 6, kR565, {0, 0, 3, 2}), 0);
    EXPECT_EQ(w, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    std::vector<uint16_t> g = {0xFFFF, 0x0000};
    EXPECT_EQ(Convert(g.data(), 4, kX555, g.data(), 4, kR565, {0, 0, 2, 1}), 0);
    EXPECT_EQ(g, (std::vector<uint16_t>{0x7FFF, 0x0000}));
}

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
