/*
 * Tests the software renderer's line drawing, line lists, blended rectangle fills and box fills,
 * against pixel sets and exact pixel values. LinePixels draws one line into a fresh 32x32 image
 * and collects every lit pixel into a set, so tests compare shapes regardless of drawing order.
 * ClippedLineReference restates the clipping and error-stepping rules in plain arithmetic, and
 * fixed and random lines are checked against it. Each test sets the shared DrawArea, and SetState
 * for the blend cases, before drawing, because the results depend on that state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "test_util.h"

namespace {

class FillLineTest : public SoftRenderTest {};

using Points = std::set<std::pair<int, int>>;

// Only the 32x32 window is scanned, and the default area covers all of it. The all-ones colour
// makes any written pixel read nonzero.
Points LinePixels(int x1, int y1, int x2, int y2, RectInt area = {0, 0, 32, 32})
{
    Img img(32, 32, 1);
    DrawArea = area;
    DrawMemImgLine(&img.M, x1, y1, x2, y2, 0xFFFFFFFF);
    Points out;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (img.Get(x, y)) out.insert({x, y});
    return out;
}

// Both ends are inclusive, so Row(5, 0, 4) gives five points.
Points Row(int y, int x0, int x1)
{
    Points p;
    for (int x = x0; x <= x1; ++x) p.insert({x, y});
    return p;
}

TEST_F(FillLineTest, LinePixels)
{
    // The end point is never drawn. For (0,0)-(4,2) the error reaches 4 only on the second step,
    // so y rises at x=2, giving (2,1) rather than (1,1).
    EXPECT_EQ(LinePixels(0, 0, 4, 2), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(LinePixels(0, 0, 3, 3), (Points{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(LinePixels(3, 0, 3, 3), (Points{{3, 0}, {3, 1}, {3, 2}}));
    EXPECT_EQ(LinePixels(2, 0, 0, 0), (Points{{2, 0}, {1, 0}}));
    // A zero-length line has no steps, so it draws nothing.
    EXPECT_EQ(LinePixels(5, 5, 5, 5), Points{});
    const RectInt area = {0, 0, 10, 10};
    // A start left of the area is moved to x=0. The end x=5 stays excluded, so x runs from 0 to 4.
    EXPECT_EQ(LinePixels(-5, 5, 5, 5, area), Row(5, 0, 4));
    EXPECT_EQ(LinePixels(5, 5, 20, 5, area), Row(5, 5, 9));
    // The line lies wholly left of the area, so the bounds check rejects it.
    EXPECT_EQ(LinePixels(-3, -3, -1, 20, area), Points{});
}

// The clipping rules written out plainly: intersections with the sides from the line's own
// equation, truncated toward zero, then the end points clamped; then the stepping walk.
Points ClippedLineReference(int x1, int y1, int x2, int y2, const RectInt& a)
{
    Points out;
    // This is a bounding-box test only; lines that pass it are still clipped below.
    if (std::max(x1, x2) < a.left || std::max(y1, y2) < a.top || std::min(x1, x2) >= a.right ||
        std::min(y1, y2) >= a.bottom)
        return out;
    // kx is the change in x per unit of y, and ky the change in y per unit of x. Both are zero for
    // axis-aligned lines, so no division by zero occurs.
    const double kx = y1 == y2 ? 0.0 : double(x2 - x1) / double(y2 - y1);
    const double ky = x1 == x2 ? 0.0 : double(y2 - y1) / double(x2 - x1);
    const double x0 = x1 - y1 * kx, y0 = y1 - x1 * ky;
    auto trunc = [](double v) { return int(std::trunc(v)); };
    // The start is pulled onto the first column inside the area. The end is pulled to one column
    // past it, which keeps the rule that the end point is not drawn.
    if (x1 < a.left)
        x1 = a.left, y1 = trunc(y0 + ky * a.left);
    else if (x1 >= a.right)
        x1 = a.right - 1, y1 = trunc(y0 + ky * (a.right - 1));
    if (x2 < a.left)
        x2 = a.left - 1, y2 = trunc(y0 + ky * (a.left - 1));
    else if (x2 >= a.right)
        x2 = a.right, y2 = trunc(y0 + ky * a.right);
    if (y1 < a.top)
        y1 = a.top, x1 = trunc(x0 + kx * a.top);
    else if (y1 >= a.bottom)
        y1 = a.bottom - 1, x1 = trunc(x0 + kx * (a.bottom - 1));
    if (y2 < a.top)
        y2 = a.top - 1, x2 = trunc(x0 + kx * (a.top - 1));
    else if (y2 >= a.bottom)
        y2 = a.bottom, x2 = trunc(x0 + kx * a.bottom);
    // Truncated intersections can still fall outside the area, so the start is clamped inside and
    // the end to at most one beyond.
    x1 = std::clamp(x1, a.left, a.right - 1);
    x2 = std::clamp(x2, a.left - 1, a.right);
    y1 = std::clamp(y1, a.top, a.bottom - 1);
    y2 = std::clamp(y2, a.top - 1, a.bottom);
    const int dx = x2 - x1, dy = y2 - y1;
    // On a tie the line is x-major, so a 45-degree line steps x every time.
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int major = xMajor ? std::abs(dx) : std::abs(dy), minor = xMajor ? std::abs(dy) : std::abs(dx);
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    // Because err starts at 0, a minor step waits until a full major length has built up.
    int x = x1, y = y1, err = 0;
    for (int i = 0; i < major; ++i) {
        out.insert({x, y});
        (xMajor ? x : y) += xMajor ? sx : sy;
        err += minor;
        if (err >= major) {
            (xMajor ? y : x) += xMajor ? sy : sx;
            err -= major;
        }
    }
    return out;
}

TEST_F(FillLineTest, SlopedLinesClipAsThePlainClipperDoes)
{
    const RectInt area = {5, 7, 27, 25};
    // Corner to corner through the area, and steep and shallow lines leaving by every side.
    const int fixed[][4] = {{-10, -10, 40, 40}, {40, -3, -8, 30}, {16, -20, 18, 50}, {-30, 15, 60, 17},
                            {10, 10, 40, 12},   {20, 20, 3, 2},   {6, 30, 25, 0},    {0, 24, 31, 8}};
    for (const auto& l : fixed) {
        const Points got = LinePixels(l[0], l[1], l[2], l[3], area);
        EXPECT_EQ(got, ClippedLineReference(l[0], l[1], l[2], l[3], area))
            << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
        EXPECT_FALSE(got.empty());
    }
    // The fixed seed repeats the same 400 lines on every run. The coordinates span -20..49, so
    // ends often fall outside both the area and the image.
    std::mt19937 rng(77);
    for (int i = 0; i < 400; ++i) {
        int v[4];
        for (int& c : v) c = int(rng() % 70) - 20;
        const Points got = LinePixels(v[0], v[1], v[2], v[3], area);
        // ASSERT stops at the first mismatch and prints that line's coordinates.
        ASSERT_EQ(got, ClippedLineReference(v[0], v[1], v[2], v[3], area))
            << v[0] << "," << v[1] << " " << v[2] << "," << v[3];
        for (const auto& pt : got) {
            ASSERT_GE(pt.first, area.left);
            ASSERT_LT(pt.first, area.right);
            ASSERT_GE(pt.second, area.top);
            ASSERT_LT(pt.second, area.bottom);
        }
    }
}

TEST_F(FillLineTest, LineListAndAlphaImages)
{
    // The fill puts 0xAB in the byte above the low 16 colour bits. The lines then replace only
    // those 16 bits.
    Img img(8, 8, 0, 0, 1);
    img.Fill(0x00AB0000);
    DrawArea = {0, 0, 8, 8};
    const MemImgLine lines[2] = {{0, 0, 3, 0, 0xFFFF, 0}, {0, 2, 0, 4, 0x1234, 0}};
    DrawMemImgLineList(&img.M, lines, 2);
    EXPECT_EQ(img.Get(2, 0), 0x00ABFFFFu);  // the alpha byte stays
    EXPECT_EQ(img.Get(0, 3), 0x00AB1234u);
    // (3,0) is the first line's end point, so it is left untouched.
    EXPECT_EQ(img.Get(3, 0), 0x00AB0000u);
    // Exercises a list count of zero.
    DrawMemImgLineList(&img.M, lines, 0);
    Img pal(8, 8, 1, 1);
    DrawMemImgLine(&pal.M, 0, 0, 4, 0, 0xFF);
    EXPECT_EQ(pal.Get(0, 0), 0u);
}

TEST_F(FillLineTest, BlendRulesOfFills)
{
    Img k1(2, 1, 1), k0(2, 1, 0);
    DrawArea = {0, 0, 2, 1};
    SetState(1, 128, 0xFFFFFF);
    k1.Fill(0x77646464);
    FillMemImgRectBlend(&k1.M, nullptr, 0x00C8C8C8);
    EXPECT_EQ(k1.Get(0, 0), 0x77969696u);  // 100 toward 200 by 128/256: 150, X kept
    k0.Fill(0);
    FillMemImgRectBlend(&k0.M, nullptr, 0xF800);
    // A red channel of 31 blended from 0 by 128/256 gives 15.5, which is stored as 15.
    EXPECT_EQ(k0.Get(1, 0) >> 11, 15u);
    SetState(4, 0, 0xFFFFFF);
    k0.Fill(0xFFFF);
    FillMemImgRectBlend(&k0.M, nullptr, 0xFFFF);
    // Mode 4 on white over white leaves each channel one below full (30, 62, 30), despite alpha 0.
    EXPECT_EQ(k0.Get(0, 0), 0xF7DEu);
    SetState(2, 255, 0xFFFFFF);
    k0.Fill(0x0821);
    FillMemImgRectBlend(&k0.M, nullptr, 0x0821);
    EXPECT_EQ(k0.Get(0, 0), 0x0822u);
    SetState(3, 255, 0xFFFFFF);
    k1.Fill(0xFF123456);
    FillMemImgRectBlend(&k1.M, nullptr, 0);
    EXPECT_EQ(k1.Get(0, 0), 0x00133556u);
    SetState(0, 255, 0x808080);
    FillMemImgRectBlend(&k1.M, nullptr, 0xAAFFFFFF);
    EXPECT_EQ(k1.Get(0, 0), 0xAA7F7F7Fu);  // tint by shift: 255 * 128 >> 8
    // The test expects modes outside 0..4 to leave the pixel unchanged.
    for (int mode : {5, -1}) {
        SetState(mode, 255, 0xFFFFFF);
        FillMemImgRectBlend(&k1.M, nullptr, 0);
        EXPECT_EQ(k1.Get(0, 0), 0xAA7F7F7Fu);
    }
    SetState(2, 0, 0xFFFFFF);
    FillMemImgRectBlend(&k1.M, nullptr, 0x00FFFFFF);
    EXPECT_EQ(k1.Get(0, 0), 0xAA7F7F7Fu);
}

TEST_F(FillLineTest, FillRectangles)
{
    Img a(5, 4, 0), b(5, 4, 0);
    DrawArea = {0, 0, 5, 4};
    // back swaps the corners of fwd. The test expects the same pixels, with right and bottom
    // exclusive.
    const RectInt fwd = {1, 1, 4, 3}, back = {4, 3, 1, 1};
    FillMemImgRectBlend(&a.M, &fwd, 0x1234);
    FillMemImgRectBlend(&b.M, &back, 0x1234);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(a.Get(x, y), b.Get(x, y));
            EXPECT_EQ(a.Get(x, y), (x >= 1 && x < 4 && y >= 1 && y < 3) ? 0x1234u : 0u);
        }
    FillMemImgBox(&a.M, 0, 0, 0, 5, 0xFFFF);
    EXPECT_EQ(a.Get(0, 0), 0u);
    DrawArea = {2, 0, 5, 4};
    // With DrawArea starting at x=2, the box only reaches columns 2..4.
    FillMemImgBox(&a.M, 0, 0, 5, 1, 0xFFFF);
    EXPECT_EQ(a.Get(1, 0), 0u);
    EXPECT_EQ(a.Get(2, 0), 0xFFFFu);
    EXPECT_EQ(a.Get(4, 0), 0xFFFFu);
    Img alpha(2, 2, 1, 0, 1);
    // The test expects this blended fill to leave the image untouched.
    FillMemImgRectBlend(&alpha.M, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(alpha.Get(0, 0), 0u);
}

}  // namespace
