// Exact figures of the unscaled, stretched and rotated blits, and the inputs they refuse.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "softrender/memimg_tables.h"
#include "test_util.h"

namespace {

// Adds nothing to SoftRenderTest. Each test sets the mode, parameter and brightness through
// SetState, and the clip rectangle through DrawArea, before it draws.
class BlitTest : public SoftRenderTest {};

// The area clips with exclusive right and bottom edges. DrawArea {1, 2, 3, 8} keeps columns 1 and
// 2 and rows 2 to 7, so only columns 1 to 2 and rows 2 to 3 of the 4 x 4 source land.
TEST_F(BlitTest, RefusalsAndClipping)
{
    Img src(4, 4, 1), dst(8, 8, 1), dst0(8, 8, 0), palDst(8, 8, 1, 1);
    src.Fill(0x11223344);
    DrawArea = {0, 0, 8, 8};
    // A kind 1 source onto a kind 0 destination: nothing is written.
    DrawMemImg(&dst0.M, &src.M, 0, 0, 0, nullptr);
    EXPECT_EQ(dst0.Get(0, 0), 0u);
    // The fourth constructor argument makes the destination paletted, and that is refused as well.
    DrawMemImg(&palDst.M, &src.M, 0, 0, 0, nullptr);
    EXPECT_EQ(palDst.Get(0, 0), 0u);
    DrawMemImg(&dst.M, &src.M, 8, 0, 0, nullptr);  // wholly outside
    // Positions near INT32_MAX are only required to return. The destination is checked after the
    // line below.
    DrawMemImg(&dst.M, &src.M, INT32_MAX - 1, INT32_MAX - 2, 0, nullptr);
    // The endpoints span the whole int range, yet the part inside the 8 x 8 area is its main
    // diagonal, so the corner pixel (7, 7) is set.
    DrawMemImgLine(&dst.M, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0xFFFFFFFF);
    EXPECT_EQ(dst.Get(7, 7), 0xFFFFFFFFu);  // the diagonal, clipped
    dst.Fill(0);
    // At x = -4 the 4-wide source ends just before column 0.
    DrawMemImg(&dst.M, &src.M, -4, 0, 0, nullptr);
    // Mode 5 lies outside the drawing modes, so even a fully visible source leaves every pixel
    // zero.
    SetState(5, 255, 0xFFFFFF);
    DrawMemImg(&dst.M, &src.M, 0, 0, 0, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.Get(x, y), 0u);
    SetState(0, 255, 0xFFFFFF);
    DrawArea = {1, 2, 3, 8};
    DrawMemImg(&dst.M, &src.M, 0, 0, 0, nullptr);
    EXPECT_EQ(dst.Get(0, 2), 0u);
    EXPECT_EQ(dst.Get(1, 1), 0u);
    EXPECT_EQ(dst.Get(1, 2), 0x11223344u);
    EXPECT_EQ(dst.Get(2, 3), 0x11223344u);
    // (3, 3) lies on the area's exclusive right edge, and (2, 4) lies below the source's four
    // rows.
    EXPECT_EQ(dst.Get(3, 3), 0u);
    EXPECT_EQ(dst.Get(2, 4), 0u);
}

// In the kind 1 add at parameter 255, 0x101 plus 0x101 gives 0x202 when UseMmxFlag is set. With
// the flag clear it gives 0x002, where the green byte of the sum is not kept.
TEST_F(BlitTest, PackedByteFlagChangesKind1AddAtFullParameter)
{
    Img src(1, 1, 1), dst(1, 1, 1);
    SetState(2, 255, 0xFFFFFF);
    for (int mmx : {1, 0}) {
        UseMmxFlag = mmx;
        src.Set(0, 0, 0x101);
        dst.Set(0, 0, 0x101);
        DrawMemImg(&dst.M, &src.M, 0, 0, 0, nullptr);
        EXPECT_EQ(dst.Get(0, 0), mmx ? 0x202u : 0x002u);
    }
}

TEST_F(BlitTest, Mix64InPixelHalfSignedMixInRunTableHalf)
{
    // Kind 0, mode 1, p = 4: green 63 onto 0 gives Mix64(1, 63, 0) = 1, the run-table half SMul(4, 63) = 0.
    Img src(2, 1, 0, 0, 0, 0xF81F, 1), dst(2, 1, 0);
    src.Fill(0x07E0);
    BuildMemImgRunTable(&src.M);
    // Marks the freshly built run table usable, so an unclipped draw with transFlag 1 takes the
    // run-table half.
    src.M.RunTableValid = 1;
    SetState(1, 4, 0xFFFFFF);
    DrawMemImg(&dst.M, &src.M, 0, 0, 2, nullptr);  // transFlag 2: pixel-by-pixel half
    EXPECT_EQ(dst.Get(0, 0), 1u << 5);
    dst.Fill(0);
    DrawMemImg(&dst.M, &src.M, 0, 0, 1, nullptr);  // run-table half
    EXPECT_EQ(dst.Get(0, 0), 0u);
    dst.Fill(0);
    // Column 0 falls outside this area, so only (1, 0) can change.
    DrawArea = {1, 0, 2, 1};
    DrawMemImg(&dst.M, &src.M, 0, 0, 1, nullptr);  // clipped: pixel-by-pixel half again
    EXPECT_EQ(dst.Get(1, 0), 1u << 5);
}

// Mode 4 draws an alpha source keyed on 0 over white, keeping the destination's fourth byte 0x55.
// Opaque grey 0x80 gives 0x7F per channel: 0x80 x 0xFF = 32640, and 32640 / 256 = 127.5, which is
// kept as 127.
TEST_F(BlitTest, MultiplyWithAlphaZeroByHalf)
{
    Img src(2, 1, 1, 0, 1, 0, 1), dst(2, 1, 1);
    src.Set(0, 0, 0x00FFFFFF);  // alpha 0
    src.Set(1, 0, 0xFF808080);  // alpha 255
    BuildMemImgRunTable(&src.M);
    src.M.RunTableValid = 1;
    SetState(4, 0, 0xFFFFFF);
    dst.Fill(0x55FFFFFF);
    DrawMemImg(&dst.M, &src.M, 0, 0, 2, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0x55000000u);  // black in the pixel-by-pixel half
    EXPECT_EQ(dst.Get(1, 0), 0x557F7F7Fu);
    dst.Fill(0x55FFFFFF);
    DrawMemImg(&dst.M, &src.M, 0, 0, 1, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0x55FFFFFFu);  // unchanged in the run-table half
}

// A plain copy writes all 32 bits, and an alpha source at transFlag 0 is copied whole too. With
// transFlag 1, an alpha-255 pixel is still copied with its fourth byte.
TEST_F(BlitTest, FourthByteOfCopies)
{
    Img plain(1, 1, 1), alpha(2, 1, 1, 0, 1), dst(2, 1, 1);
    plain.Set(0, 0, 0x7A123456);
    alpha.Set(0, 0, 0x80ABCDEF);
    alpha.Set(1, 0, 0xFF010203);
    dst.Fill(0x11000000);
    DrawMemImg(&dst.M, &plain.M, 0, 0, 0, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0x7A123456u);
    DrawMemImg(&dst.M, &alpha.M, 0, 0, 0, nullptr);  // copied whole, alpha included
    EXPECT_EQ(dst.Get(0, 0), 0x80ABCDEFu);
    dst.Fill(0x11000000);
    DrawMemImg(&dst.M, &alpha.M, 0, 0, 1, nullptr);
    EXPECT_EQ(dst.Get(1, 0), 0xFF010203u);  // A = 255 copied under transFlag
    EXPECT_EQ(dst.Get(0, 0) >> 24, 0x11u);  // mixed pixels keep the fourth byte
    // Red's brightness byte 0xFE gives 18 x 254 / 256 = 17.86, which is truncated to 17.
    SetState(0, 255, 0xFEFFFF);
    dst.Fill(0x11000000);
    DrawMemImg(&dst.M, &plain.M, 0, 0, 0, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0x11113456u);  // tinted copy: red 0x12 -> 0x11, X kept
}

// Mode 3 at parameter 0 onto white. A plain source leaves 0xFFFF, while index 0 of a paletted
// source clears bit 5, green's lowest, and the key index 1 is skipped.
TEST_F(BlitTest, SubtractZeroChangesGuardBitsOfPalettedSources)
{
    // The paletted image is kind 0, paletted, with no alpha and key index 1. The plain image stays
    // as constructed.
    Img pal(2, 1, 0, 1, 0, 1), plain(2, 1, 0), dst(2, 1, 0);
    pal.At(0, 0)[0] = 0;
    pal.At(1, 0)[0] = 1;  // the key
    SetState(3, 0, 0xFFFFFF);
    dst.Fill(0xFFFF);
    DrawMemImg(&dst.M, &plain.M, 0, 0, 1, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0xFFFFu);
    DrawMemImg(&dst.M, &pal.M, 0, 0, 1, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0xFFDFu);
    EXPECT_EQ(dst.Get(1, 0), 0xFFFFu);
    dst.Fill(0);
    DrawMemImg(&dst.M, &pal.M, 0, 0, 0, nullptr);  // the key index drawn without transparency
    EXPECT_EQ(dst.Get(0, 0), 0x0800u);
    EXPECT_EQ(dst.Get(1, 0), 0x0800u);
}

TEST_F(BlitTest, PairedAddFromTheLeftEdge)
{
    // Three pixels make one pair and a lone third. Each starts as red 31, and red 31 is added, so
    // red saturates everywhere.
    Img src(3, 1, 0), dst(3, 1, 0);
    src.Fill(0xF800);  // red 31
    dst.Fill(0xF800);
    SetState(2, 255, 0xFFFFFF);
    DrawMemImg(&dst.M, &src.M, 0, 0, 0, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0xF800u);
    EXPECT_EQ(dst.Get(1, 0), 0xF801u);  // blue's low bit holds the left pixel's red carry
    EXPECT_EQ(dst.Get(2, 0), 0xF800u);  // the lone last pixel is exact in blue
}

// With an alpha source, a blend graph of 0, 40, ..., 200, brightness 0xC0FFEE and transFlag 1,
// mode 1 at 255 must match mode 0 pixel for pixel. The source's alpha field in bits 16 to 23 steps
// by 0x40 over the first four pixels.
TEST_F(BlitTest, ModeOneAtFullParameterIsModeZero)
{
    Img src(3, 2, 0, 0, 1), graph(3, 2, 2), a(3, 2, 0), b(3, 2, 0);
    for (int i = 0; i < 6; ++i) {
        src.Set(i % 3, i / 3, 0x00400000u * uint32_t(i) | uint32_t(0x1234 * (i + 1)));
        graph.Set(i % 3, i / 3, uint32_t(40 * i));
    }
    a.Fill(0x8410);
    b.Fill(0x8410);
    SetState(0, 255, 0xC0FFEE);
    DrawMemImg(&a.M, &src.M, 0, 0, 1, &graph.M);
    SetState(1, 255, 0xC0FFEE);
    DrawMemImg(&b.M, &src.M, 0, 0, 1, &graph.M);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.Get(i % 3, i / 3), b.Get(i % 3, i / 3));
}

// Stretches a one-row kind 1 source, whose column i holds i + 1, onto columns x1 to x2 of a
// 32-wide destination. It lists, left to right, the source column behind each non-zero destination
// pixel, so an empty list means nothing was drawn.
std::vector<int> StretchColumns(int srcWidth, int x1, int x2, RectInt area = {0, 0, 64, 4})
{
    Img src(srcWidth, 1, 1), dst(32, 1, 1);
    for (int i = 0; i < srcWidth; ++i) src.Set(i, 0, uint32_t(i + 1));
    DrawArea = area;
    const int rect[4] = {x1, 0, x2, 1};
    DrawMemImgStretch(&dst.M, &src.M, rect, 0, nullptr);
    std::vector<int> cols;
    for (int x = 0; x < 32; ++x)
        if (dst.Get(x, 0) != 0) cols.push_back(int(dst.Get(x, 0)) - 1);
    return cols;
}

TEST_F(BlitTest, StretchColumnLists)
{
    // Going from 8 columns onto 4, each destination column takes every second source column.
    EXPECT_EQ(StretchColumns(8, 0, 4), (std::vector<int>{0, 2, 4, 6}));
    // Putting x1 after x2 mirrors the same mapping.
    EXPECT_EQ(StretchColumns(8, 4, 0), (std::vector<int>{7, 5, 3, 1}));
    // The step is 8 / 5 = 1.6, and positions 0, 1.6, 3.2, 4.8 and 6.4 keep their whole parts.
    EXPECT_EQ(StretchColumns(8, 0, 5), (std::vector<int>{0, 1, 3, 4, 6}));
    // 3 onto 7 steps by 3 / 7: positions 0, 0.43 and 0.86 read column 0, 1.29 and 1.71 read column
    // 1, and 2.14 and 2.57 read column 2.
    EXPECT_EQ(StretchColumns(3, 0, 7), (std::vector<int>{0, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(StretchColumns(2, 0, 6), (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(StretchColumns(3, 3, 0), (std::vector<int>{2, 1, 0}));
    // Eight columns starting at -3 step by 0.5. Only destination columns 0 to 4 are inside, at
    // source positions 1.5, 2, 2.5, 3 and 3.5.
    EXPECT_EQ(StretchColumns(4, -3, 5), (std::vector<int>{1, 2, 2, 3, 3}));
    EXPECT_EQ(StretchColumns(4, 5, -3), (std::vector<int>{2, 1, 1, 0, 0}));
    // A zero-width rectangle draws nothing.
    EXPECT_EQ(StretchColumns(4, 2, 2), std::vector<int>{});
}

// Destination column 0 of the mirrored stretch reads source column 1, the only one with weight
// 255. White 0xFF therefore becomes 255 x 255 / 256 = 254.0 there.
TEST_F(BlitTest, StretchRowsAndMirroredGraph)
{
    Img src(2, 3, 1), dst(4, 6, 1), graph(2, 3, 2);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) src.Set(x, y, 0x00FFFFFF);
    graph.Set(1, 0, 255);                           // weight 255 only at the source's last column
    BuildBlendGraphBorderTable(nullptr, 128, 255);  // weight = graph value
    SetState(0, 255, 0xFFFFFF);
    const int rect[4] = {2, 0, 0, 3};  // mirrored, one source row per destination row
    DrawMemImgStretch(&dst.M, &src.M, rect, 0, &graph.M);
    EXPECT_EQ(dst.Get(0, 0) & 0xFF, 254u);  // leftmost pixel: graph byte of the last column
    EXPECT_EQ(dst.Get(1, 0) & 0xFF, 0u);
    // Each of the three source rows covers two destination rows.
    const int tall[4] = {0, 0, 2, 6};
    dst.Fill(0);
    DrawMemImgStretch(&dst.M, &src.M, tall, 0, nullptr);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(dst.Get(0, y), 0x00FFFFFFu) << y;
}

// The stretched add gives 0x102 under either flag, where the unscaled blit gives 0x202 or 0x002.
// Subtracting black keeps 0xFF123456 with the flag set but gives 0x00133556 with it clear.
TEST_F(BlitTest, StretchFigures)
{
    Img s1(2, 1, 1), d1(4, 1, 1);
    const int wide[4] = {0, 0, 4, 1};
    SetState(2, 255, 0xFFFFFF);
    for (int mmx : {0, 1}) {
        UseMmxFlag = mmx;
        s1.Fill(0x101);
        d1.Fill(0x101);
        DrawMemImgStretch(&d1.M, &s1.M, wide, 0, nullptr);
        EXPECT_EQ(d1.Get(0, 0), 0x102u);  // carry-mask add with repair either way
    }
    SetState(3, 255, 0xFFFFFF);
    for (int mmx : {0, 1}) {
        UseMmxFlag = mmx;
        s1.Fill(0);
        d1.Fill(0xFF123456);
        DrawMemImgStretch(&d1.M, &s1.M, wide, 0, nullptr);
        EXPECT_EQ(d1.Get(3, 0), mmx ? 0xFF123456u : 0x00133556u);
    }
    Img s0(2, 1, 0), d0(4, 1, 0);
    s0.Fill(0);
    d0.Fill(31);
    // Black onto blue 31 at parameter 128: SMul(128, -31) comes to -15, so 31 - 15 = 16.
    SetState(1, 128, 0xFFFFFF);
    DrawMemImgStretch(&d0.M, &s0.M, wide, 0, nullptr);
    EXPECT_EQ(d0.Get(0, 0), 16u);  // signed-table mix, not the 64-level mix
    SetState(1, 254, 0xFFFFFF);
    d0.Fill(31);
    DrawMemImgStretch(&d0.M, &s0.M, wide, 0, nullptr);
    EXPECT_EQ(d0.Get(1, 0), 1u);  // 31 + SMul(254, -31)
    // At parameter 1 the product comes to zero, so blue stays 31.
    SetState(1, 1, 0xFFFFFF);
    d0.Fill(31);
    DrawMemImgStretch(&d0.M, &s0.M, wide, 0, nullptr);
    EXPECT_EQ(d0.Get(1, 0), 31u);
    // Alpha 255 at the source's size is copied, stretched it is mixed.
    Img sa(2, 1, 1, 0, 1), da(4, 1, 1);
    sa.Fill(0xFFFFFFFF);
    SetState(0, 255, 0xFFFFFF);
    // Mixed, opaque white gives 255 x 255 / 256 = 254.0, which is 0xFE per channel, and a zero
    // fourth byte.
    DrawMemImgStretch(&da.M, &sa.M, wide, 0, nullptr);
    EXPECT_EQ(da.Get(0, 0), 0x00FEFEFEu);
    const int same[4] = {0, 0, 2, 1};
    DrawMemImgStretch(&da.M, &sa.M, same, 0, nullptr);
    EXPECT_EQ(da.Get(0, 0), 0xFFFFFFFFu);
    // Mode 4, alpha 0 under transFlag: skipped when stretched.
    sa.Fill(0x00000000);
    da.Fill(0x00FFFFFF);
    SetState(4, 0, 0xFFFFFF);
    DrawMemImgStretch(&da.M, &sa.M, wide, 1, nullptr);
    EXPECT_EQ(da.Get(0, 0), 0x00FFFFFFu);
}

// A kind 0 destination and a kind 1 alpha destination both refuse a plain kind 1 source, so the
// checked pixels stay 0.
TEST_F(BlitTest, StretchRefusesAnotherDestinationKind)
{
    Img src(2, 2, 1), dst(8, 8, 0);
    src.Fill(0xFFFFFFFF);
    const int rect[4] = {0, 0, 8, 8};
    DrawMemImgStretch(&dst.M, &src.M, rect, 0, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.Get(x, y), 0u);
    Img alphaDst(8, 8, 1, 0, 1);
    DrawMemImgStretch(&alphaDst.M, &src.M, rect, 0, nullptr);
    EXPECT_EQ(alphaDst.Get(3, 3), 0u);
}

// At angle 0 and scale 1, the 32 x 8 source centred on (100, 20) covers columns 84 to 115 and rows
// 16 to 23. Destination row 20 shows source row 4, at column x - 84.
TEST_F(BlitTest, RotateAtAngleZeroIsAnExactCopy)
{
    Img src(32, 8, 1), dst(200, 40, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) src.Set(x, y, uint32_t(y * 32 + x + 1));
    DrawMemImgRotate(&dst.M, &src.M, 100, 20, 0.0f, 1.0f, 0, 0, nullptr);
    for (int x = 0; x < 200; ++x) {
        const bool inside = x >= 84 && x <= 115;
        EXPECT_EQ(dst.Get(x, 20) != 0, inside) << x;
        if (inside) {
            EXPECT_EQ(dst.Get(x, 20), uint32_t(4 * 32 + (x - 100 + 16) + 1)) << x;
        }
    }
    for (int y = 0; y < 40; ++y) EXPECT_EQ(dst.Get(100, y) != 0, y >= 16 && y < 24) << y;
}

// A quarter turn about (30, 30) maps destination (cx + i, cy + j) to source (w / 2 + j, h / 2 -
// i), checked over a 5 x 9 block. For the source's top-left pixel, j = -5 and i = 3.
TEST_F(BlitTest, RotateAQuarterTurn)
{
    const int w = 10, h = 6;
    Img src(w, h, 1), dst(64, 64, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.Set(x, y, uint32_t(y * w + x + 1));
    const int cx = 30, cy = 30;
    DrawMemImgRotate(&dst.M, &src.M, cx, cy, float(M_PI / 2), 1.0f, 0, 0, nullptr);
    for (int i = -2; i <= 2; ++i)
        for (int j = -4; j <= 4; ++j) {
            const int sx = w / 2 + j, sy = h / 2 - i;
            EXPECT_EQ(dst.Get(cx + i, cy + j), uint32_t(sy * w + sx + 1)) << i << "," << j;
        }
    // The source's top-left pixel lands at the top right.
    EXPECT_EQ(dst.Get(cx + 3, cy - 5), 1u);
}

// Scale 2 makes each pixel of the 4 x 4 source a 2 x 2 block, in an 8 x 8 square from 20 - 4 = 16.
TEST_F(BlitTest, RotateScaleTwoCoversBlocks)
{
    Img src(4, 4, 1), dst(40, 40, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.Set(x, y, uint32_t(y * 4 + x + 1));
    DrawMemImgRotate(&dst.M, &src.M, 20, 20, 0.0f, 2.0f, 0, 0, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.Get(16 + x, 16 + y), uint32_t((y / 2) * 4 + x / 2 + 1));
}

// Scale 0, a NaN angle or scale, an infinite angle and a scale of 1e-30 each draw nothing. A kind
// 0 destination refuses the kind 1 source.
TEST_F(BlitTest, RotateRefusesBadScaleAndAngle)
{
    Img src(4, 4, 1), dst(16, 16, 1);
    src.Fill(0xFFFFFFFF);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    DrawMemImgRotate(&dst.M, &src.M, 8, 8, 0.0f, 0.0f, 0, 0, nullptr);
    DrawMemImgRotate(&dst.M, &src.M, 8, 8, nan, 1.0f, 0, 0, nullptr);
    DrawMemImgRotate(&dst.M, &src.M, 8, 8, 0.0f, nan, 0, 0, nullptr);
    DrawMemImgRotate(&dst.M, &src.M, 8, 8, inf, 1.0f, 0, 0, nullptr);
    DrawMemImgRotate(&dst.M, &src.M, 8, 8, 0.0f, 1e-30f, 0, 0, nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(dst.Get(x, y), 0u);
    Img dst0(16, 16, 0);
    DrawMemImgRotate(&dst0.M, &src.M, 8, 8, 0.0f, 1.0f, 0, 0, nullptr);
    EXPECT_EQ(dst0.Get(8, 8), 0u);
}

TEST_F(BlitTest, TallSourcesNeedNoRowTable)
{
    // Taller than any fixed table of 4096 rows.
    Img src(1, 5000, 1), dst(4, 5010, 1);
    for (int y = 0; y < 5000; ++y) src.Set(0, y, uint32_t(y + 1));
    DrawArea = {0, 0, 4, 5010};
    // Centre row 2500 of a 5000-row source puts source row y at destination row y, and the
    // one-column source at column 2.
    DrawMemImgRotate(&dst.M, &src.M, 2, 2500, 0.0f, 1.0f, 0, 0, nullptr);
    EXPECT_EQ(dst.Get(2, 4999), 5000u);
    EXPECT_EQ(dst.Get(2, 0), 1u);
    // Stretching the one-column source to two columns keeps it off the unscaled path, and the kind
    // 2 graph of 255 mixes every pixel.
    Img graph(1, 5000, 2);
    graph.Fill(255);
    const int rect[4] = {0, 0, 2, 5000};
    dst.Fill(0);
    DrawMemImgStretch(&dst.M, &src.M, rect, 0, &graph.M);
    EXPECT_EQ(dst.Get(1, 4999), (0x13u * 255 / 256) << 8 | (0x88u * 255 / 256));  // 5000 = 0x1388, mixed by 255
}

}  // namespace
