// The affine textured triangle and the quad: the exact figures of the edge walk and the pixel rules, the
// specialised span loops against the reference model, and hostile vertices.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "reference_model.h"
#include "softrender/triangle.h"
#include "test_util.h"

namespace {

// Tests the software rasteriser's affine textured triangle, the quad and the turned draw. They
// draw into small images pre-filled with a sentinel and read back which pixels changed and which
// texel each pixel took. Fixed cases pin exact rows, texture gradients and pixel-rule results.
// Random cases run DrawMemImgTriangle and ref::DrawMemImgTriangle on identical inputs and require
// the same pixels. SetState, or SetTriangleState for the random runs, must set the mode,
// parameter, tint and draw area before each draw, because the draw functions read those globals.
class Triangle : public SoftRenderTest {};

constexpr uint32_t kSentinel = 0x5A5A5A5A;

// A source whose texel (x, y) holds x + 16 y (so a pixel names the texel it came from).
std::unique_ptr<Img> Indexed(int kind, int w, int h)
{
    auto img = std::make_unique<Img>(w, h, kind, 0, 0, 0xFFFFFFFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->Set(x, y, uint32_t(x + 16 * y + 1));
    return img;
}

// Copies the initializer list into a vector because DrawMemImgTriangle takes a pointer to three
// vertices. A null src selects the flat path, which draws the colour flat instead of texels.
void Draw(Img& dst, const Img* src, std::initializer_list<MemImgVertex> v, int trans = 0, uint32_t flat = 0)
{
    std::vector<MemImgVertex> tri(v);
    DrawMemImgTriangle(&dst.M, src ? &src->M : nullptr, tri.data(), trans, nullptr, flat);
}

// Columns of a row that differ from the sentinel, as (first, last); (-1, -1) for none.
std::pair<int, int> RowSpan(Img& dst, int y)
{
    int first = -1, last = -1;
    for (int x = 0; x < dst.M.Width; ++x)
        if (dst.Get(x, y) != (kSentinel & 0xFFFF)) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

TEST_F(Triangle, RightTriangleRowsAndUnitGradients)
{
    Img dst(24, 24, 0);
    dst.Fill(kSentinel);
    auto src = Indexed(0, 16, 16);
    // The legs run 10 pixels along each axis and the texture coordinates equal the positions. Row
    // 3 therefore spans columns 0..7, and pixel (5, 3) holds 5 + 48 + 1 = 54.
    Draw(dst, src.get(), {{0, 0, 0, 0}, {10, 0, 10, 0}, {0, 10, 0, 10}});
    for (int y = 0; y < 24; ++y) {
        const auto span = RowSpan(dst, y);
        if (y < 10) {
            EXPECT_EQ(span, std::make_pair(0, 10 - y)) << "row " << y;
            // gux = gvy = one pixel: the texel of each pixel is its own position.
            for (int x = 0; x <= 10 - y; ++x) EXPECT_EQ(dst.Get(x, y), uint32_t(x + 16 * y + 1));
        } else {
            EXPECT_EQ(span, std::make_pair(-1, -1)) << "row " << y;
        }
    }
}

TEST_F(Triangle, AxisAlignedQuadWritesEachTexelAndTheDiagonalTwice)
{
    auto src = Indexed(0, 4, 4);
    const int corners[8] = {0, 0, 4, 0, 0, 4, 4, 4};
    Img dst(8, 8, 0);
    dst.Fill(kSentinel);
    // The corner array is four (x, y) pairs in the order top-left, top-right, bottom-left,
    // bottom-right.
    DrawMemImgQuad(&dst.M, &src->M, corners, 0, nullptr);
    int written = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (dst.Get(x, y) != (kSentinel & 0xFFFF)) {
                ++written;
                ASSERT_LT(x, 4);  // column 4 is visited but its texel lies outside the source
                ASSERT_LT(y, 4);
                EXPECT_EQ(dst.Get(x, y), uint32_t(x + 16 * y + 1));
            }
    // 16 writes for the 4x4 source, even though the 4-wide quad also reaches column 4.
    EXPECT_EQ(written, 16);

    // Adding blue 1 onto black shows how often each pixel was written.
    SetState(2, 255, 0xFFFFFF);
    Img ones(4, 4, 0);
    ones.Fill(1);
    Img sum(8, 8, 0);
    DrawMemImgQuad(&sum.M, &ones.M, corners, 0, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(sum.Get(x, y), x + y == 4 ? 2u : 1u) << x << "," << y;
}

TEST_F(Triangle, SlantedTriangleRowsAndGradients)
{
    // Count the writes per pixel with additions of 1 onto black.
    SetState(2, 255, 0xFFFFFF);
    Img dst(8, 8, 0);
    // The flat colour 1 is drawn under mode 2, so each write adds 1 to black.
    Draw(dst, nullptr, {{2, -3, 0, 0}, {0, 1, 0, 4}, {6, 3, 4, 4}}, 0, 1);
    const int expected[4][8] = {
        {0, 1, 1, 1, 0, 0, 0, 0},
        {1, 2, 2, 2, 2, 1, 0, 0},  // row 1 is drawn twice: 1..4, then 0..5 after the row reset
        {0, 0, 0, 1, 1, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.Get(x, y), uint32_t(expected[y][x])) << x << "," << y;

    // The texels follow gux 0x24924, guy 0x12492, gvx -0x12492, gvy 0x36DB6 from vertex (0, 1) at (0, 4).
    SetState(0, 255, 0xFFFFFF);
    auto src = Indexed(0, 4, 4);
    Img tex(8, 8, 0);
    tex.Fill(kSentinel);
    Draw(tex, src.get(), {{2, -3, 0, 0}, {0, 1, 0, 4}, {6, 3, 4, 4}});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) {
            if (expected[y][x] == 0) continue;
            // Coordinates carry 18 fraction bits, so 0x100000 is four texels, the width of the
            // source. At (3, 1), u = 0x6DB6C and v = 0x100000 - 0x36DB6 = 0xC924A. Shifting right
            // by 18 gives texel (1, 3), which holds 1 + 48 + 1 = 50.
            const uint32_t u = uint32_t(x) * 0x24924u + uint32_t(y - 1) * 0x12492u;
            const uint32_t v = uint32_t(x) * uint32_t(-0x12492) + uint32_t(y - 1) * 0x36DB6u + 0x100000u;
            // A coordinate outside the 4x4 source leaves the sentinel in place, as at (2, 2),
            // where v = 0x112492.
            const uint32_t want = u < 0x100000u && v < 0x100000u ? (u >> 18) + 16 * (v >> 18) + 1 : kSentinel & 0xFFFF;
            EXPECT_EQ(tex.Get(x, y), want) << x << "," << y;
        }
}

TEST_F(Triangle, NegativeCornerTruncatesTowardZero)
{
    auto src = Indexed(0, 4, 4);
    Img dst(8, 8, 0);
    dst.Fill(kSentinel);
    // Vertices at -1 put texel (0, 0) on column 0 and row 0, not texel (1, 1). A truncation that
    // rounded down instead would shift every pixel by one texel.
    Draw(dst, src.get(), {{-1, -1, 0, 0}, {3, -1, 4, 0}, {-1, 3, 0, 4}});
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(RowSpan(dst, y), y < 4 ? std::make_pair(0, 3 - y) : std::make_pair(-1, -1)) << "row " << y;
        for (int x = 0; x <= 3 - y; ++x) EXPECT_EQ(dst.Get(x, y), uint32_t(x + 16 * y + 1));
    }
}

struct RuleCase {
    const char* Name;
    // Kind selects the pixel format, Mode the blend rule, P its parameter, Alpha whether the
    // source carries per-texel alpha, and Trans the transparency flag passed to the draw.
    int Kind, Mode, P, Alpha, Trans;
    uint32_t Texel, Dst, Want;
};

TEST_F(Triangle, PixelRuleFigures)
{
    const RuleCase cases[] = {
        {"add 32", 1, 2, 255, 0, 0, 0x00808080, 0x00C08040, 0x01FFFFC0},
        {"add blue 32", 1, 2, 255, 0, 0, 0x00000001, 0x000000FF, 0x000001FF},
        {"subtract 32", 1, 3, 255, 0, 0, 0x00C04020, 0x00808080, 0x00004160},
        {"black - black 32", 1, 3, 255, 0, 0, 0, 0, 0x00010100},
        {"black - black 16", 0, 3, 255, 0, 0, 0, 0, 0x0800},
        {"white x white 16", 0, 4, 0, 0, 0, 0xFFFF, 0xFFFF, 0xF7DE},
        {"white x white 32", 1, 4, 0, 0, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00FEFEFE},
        {"p 128, 255 over 0, 32", 1, 1, 128, 0, 0, 0x00FFFFFF, 0, 0x007F7F7F},
        {"p 128, 0 over 255, 32", 1, 1, 128, 0, 0, 0, 0x00FFFFFF, 0x007F7F7F},
        {"p 128, 31 over 0, 16", 0, 1, 128, 0, 0, 0x001F, 0, 0x000F},
        {"p 128, 0 over 31, 16", 0, 1, 128, 0, 0, 0, 0x001F, 0x0010},
        {"alpha 255 without transparency", 1, 0, 255, 1, 0, 0xFF0000FF, 0, 0x000000FE},
        {"alpha 255 with transparency", 1, 0, 255, 1, 1, 0xFF0000FF, 0, 0xFF0000FF},
        {"multiply alpha 0 draws black", 1, 4, 0, 1, 1, 0x00FFFFFF, 0x00FFFFFF, 0},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetState(c.Mode, c.P, 0xFFFFFF);
        // The source key 0xFFFFFFFF is chosen so that no texel in these cases is treated as
        // transparent.
        Img src(2, 2, c.Kind, 0, c.Alpha, 0xFFFFFFFF);
        src.Fill(c.Texel);
        Img dst(4, 4, c.Kind);
        dst.Fill(c.Dst);
        Draw(dst, &src, {{0, 0, 0, 0}, {2, 0, 2, 0}, {0, 2, 0, 2}}, c.Trans);
        // The triangle covers pixel (0, 0) in every case, so only that one pixel is checked.
        EXPECT_EQ(dst.Get(0, 0), c.Want);
        // The flat path draws the same rules with k = 0 (no alpha).
        if (!c.Alpha) {
            Img flat(4, 4, c.Kind);
            flat.Fill(c.Dst);
            // The texel value is passed as the flat colour, so both paths must give the same Want.
            Draw(flat, nullptr, {{0, 0, 0, 0}, {2, 0, 2, 0}, {0, 2, 0, 2}}, 0, c.Texel);
            EXPECT_EQ(flat.Get(0, 0), c.Want);
        }
    }
}

TEST_F(Triangle, FlatTintScalesEachChannel)
{
    SetState(0, 255, 0x804020);  // red 0x80, green 0x40, blue 0x20
    Img d32(4, 4, 1);
    // A tint of 0x804020 on a white flat colour keeps the top byte 0xAA and scales each channel.
    Draw(d32, nullptr, {{0, 0, 0, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}}, 0, 0xAAFFFFFF);
    EXPECT_EQ(d32.Get(0, 0), 0xAA804020u);
    Img d16(4, 4, 0);
    Draw(d16, nullptr, {{0, 0, 0, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}}, 0, 0xFFFF);
    // With 16-bit channels, red is 31 * 0x80 / 255 = 15, green 63 * 0x40 / 255 = 15 and blue 31 *
    // 0x20 / 255 = 3, which packs to 0x79E3.
    EXPECT_EQ(d16.Get(0, 0), uint32_t(31 * 0x80 / 255) << 11 | uint32_t(63 * 0x40 / 255) << 5 | (31 * 0x20 / 255));
}

TEST_F(Triangle, RefusedCasesDrawNothing)
{
    auto src = Indexed(0, 4, 4);
    // The arguments follow the pattern of RandomSource: kind 0, paletted, no alpha, key 3.
    Img pal(4, 4, 0, 1, 0, 3);
    struct Case {
        const char* Name;
        int Mode, P;
        const Img* S;
        std::vector<MemImgVertex> V;
    };
    const std::vector<MemImgVertex> good = {{0, 0, 0, 0}, {6, 0, 4, 0}, {0, 6, 0, 4}};
    const Case cases[] = {
        {"collinear", 0, 255, src.get(), {{0, 0, 0, 0}, {3, 3, 4, 0}, {6, 6, 0, 4}}},
        {"one row", 0, 255, src.get(), {{0, 2, 0, 0}, {3, 2, 4, 0}, {6, 2, 0, 4}}},
        {"alpha p 0", 1, 0, src.get(), good},
        {"add p 0", 2, 0, src.get(), good},
        {"subtract p 0", 3, 0, src.get(), good},
        {"subtract p 0 paletted", 3, 0, &pal, good},
        {"mode 5", 5, 255, src.get(), good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetState(c.Mode, c.P, 0xFFFFFF);
        Img dst(8, 8, 0);
        dst.Fill(kSentinel);
        // Each case must leave every row of the target untouched. The cases are degenerate shapes,
        // parameter 0 for modes 1 to 3, and mode 5.
        DrawMemImgTriangle(&dst.M, &c.S->M, c.V.data(), 0, nullptr, 0);
        for (int y = 0; y < 8; ++y) EXPECT_EQ(RowSpan(dst, y), std::make_pair(-1, -1));
    }
    // A source of another kind, and a blend graph smaller than the source.
    SetState(0, 255, 0xFFFFFF);
    Img dst(8, 8, 1);
    dst.Fill(kSentinel);
    // This 32-bit target gets a kind 0 source, so the draw must refuse.
    DrawMemImgTriangle(&dst.M, &src->M, good.data(), 0, nullptr, 0);
    Img small(2, 2, 2);
    Img dst16(8, 8, 0);
    dst16.Fill(kSentinel);
    // The 2x2 blend graph is smaller than the 4x4 source, so this draw must refuse as well.
    DrawMemImgTriangle(&dst16.M, &src->M, good.data(), 0, &small.M, 0);
    for (int y = 0; y < 8; ++y) {
        // dst is a 32-bit target, so the whole sentinel is compared here rather than through
        // RowSpan.
        EXPECT_EQ(dst.Get(0, y), kSentinel);
        EXPECT_EQ(RowSpan(dst16, y), std::make_pair(-1, -1));
    }
}

// ---- The span loops against the reference model ----

enum SrcType { kPlain = 0, kPalette = 1, kAlpha = 2, kFlat = 3 };

std::unique_ptr<Img> RandomSource(std::mt19937& rng, int kind, int type, int w, int h)
{
    // The key is palette index 3 for paletted sources, otherwise a colour of the target's width.
    // The key must appear among the texels so that transparency gets exercised.
    const uint32_t key = type == kPalette ? 3 : kind == 0 ? 0xF81F : 0xFFFF00FF;
    auto img = std::make_unique<Img>(w, h, kind, type == kPalette, type == kAlpha, key);
    // All 256 palette entries are filled, so any stored index looks up a defined colour.
    for (int i = 0; i < 256; ++i) img->SetPalette(i, kind == 0 ? rng() & 0xFFFF : rng());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = rng();
            if (type == kPalette) {
                // Indices 0..7 are stored, so about one in eight is the key index 3.
                img->At(x, y)[0] = uint8_t(r % 8);
            } else if (type == kAlpha) {
                // A quarter of the texels get alpha 0 and a quarter get 255; the rest take a
                // random byte. This covers both end cases and the blend in between.
                const uint32_t a = r % 4 == 0 ? 0 : r % 4 == 1 ? 255 : (r >> 8) & 0xFF;
                const uint32_t v = rng();
                // A kind 0 texel keeps its alpha in bits 16..23 above the 16-bit colour. A kind 1
                // texel keeps it in the top byte.
                img->Set(x, y, kind == 0 ? (v & 0xFF00FFFF) | a << 16 : (v & 0x00FFFFFF) | a << 24);
            } else {
                // About one texel in five is the key, matching the r % 5 == 0 test.
                img->Set(x, y, r % 5 == 0 ? key : (kind == 0 ? rng() & 0xFFFF : rng()));
            }
        }
    return img;
}

void SetTriangleState(int mode, int p, uint32_t bright, const RectInt& area)
{
    DrawBlendMode = mode;
    DrawBlendParam = p;
    DrawBrightness[0] = uint8_t(bright);
    DrawBrightness[1] = uint8_t(bright >> 8);
    DrawBrightness[2] = uint8_t(bright >> 16);
    DrawArea = area;
}

// alphaOnly: only mode 1 of plain texels onto a 32-bit target, unweighted and untinted.
void CompareWithModel(uint32_t seed, int spread, int dstSize, bool alphaOnly = false)
{
    std::mt19937 rng(seed);
    const int kParams[] = {0, 1, 127, 128, 200, 255};
    // Each iteration picks a random format, source type, mode, parameter, blend graph, tint,
    // triangle and draw area. The fast path and the model then run on copies of the same target,
    // and the two results must match pixel for pixel.
    for (int iter = 0; iter < 3000; ++iter) {
        int kind = int(rng() % 2), type = int(rng() % 4), mode = int(rng() % 6);
        if (alphaOnly) kind = 1, type = kPlain, mode = 1;
        const int p = kParams[rng() % 6];
        // Flat draws never get a graph. The graph below is 0..2 texels larger than the source, so
        // it is never refused for being too small.
        const bool graph = !alphaOnly && type != kFlat && rng() % 2;
        const uint32_t bright = alphaOnly || rng() % 2 ? 0xFFFFFF : rng() & 0xFFFFFF;
        const int trans = int(rng() % 2);
        const int sw = 1 + int(rng() % 12), sh = 1 + int(rng() % 12);
        auto src = type == kFlat ? nullptr : RandomSource(rng, kind, type, sw, sh);
        Img g(sw + int(rng() % 3), sh + int(rng() % 3), 2);
        for (int y = 0; y < g.M.Height; ++y)
            for (int x = 0; x < g.M.Width; ++x) g.At(x, y)[0] = uint8_t(rng());
        // The border table is rerandomised each iteration, so both draws must read the same global
        // table.
        for (int i = 0; i < 256; ++i) BlendGraphBorderTable[i] = uint8_t(rng());
        MemImgVertex v[3];
        // vi holds the same vertices as plain ints, the form the model takes.
        int vi[3][4];
        auto coord = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
        for (int i = 0; i < 3; ++i) {
            // Texture coordinates range 3 texels past each edge of the source, so some pixels map
            // off the source.
            v[i] = {coord(-spread, dstSize + spread), coord(-spread, dstSize + spread), coord(-3, sw + 3),
                    coord(-3, sh + 3)};
            vi[i][0] = v[i].X, vi[i][1] = v[i].Y, vi[i][2] = v[i].U, vi[i][3] = v[i].V;
        }
        // The area may start before the target or end past it. This covers clipping of the area
        // itself against the image.
        RectInt area{coord(-2, 4), coord(-2, 4), coord(dstSize - 4, dstSize + 4), coord(dstSize - 4, dstSize + 4)};
        const uint32_t flat = rng();

        Img fast(dstSize, dstSize, kind), model(dstSize, dstSize, kind), before(dstSize, dstSize, kind);
        for (int y = 0; y < dstSize; ++y)
            for (int x = 0; x < dstSize; ++x) {
                const uint32_t d = rng();
                fast.Set(x, y, d);
                model.Set(x, y, d);
                before.Set(x, y, d);
            }
        SetTriangleState(mode, p, bright, area);
        DrawMemImgTriangle(&fast.M, src ? &src->M : nullptr, v, trans, graph ? &g.M : nullptr, flat);
        ref::State st;
        st.Mode = mode, st.P = p, st.Bright = bright;
        ref::DrawMemImgTriangle(st, area, &model.M, src ? &src->M : nullptr, vi, trans, graph ? &g.M : nullptr,
                                BlendGraphBorderTable, flat);
        for (int y = 0; y < dstSize; ++y)
            for (int x = 0; x < dstSize; ++x)
                if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) {
                    // Checked separately from the model comparison, so a write outside the area is
                    // reported as such.
                    ASSERT_EQ(fast.Get(x, y), before.Get(x, y)) << "outside the draw area at " << x << "," << y;
                }
        for (int y = 0; y < dstSize; ++y)
            for (int x = 0; x < dstSize; ++x)
                ASSERT_EQ(fast.Get(x, y), model.Get(x, y))
                    << "iteration " << iter << " pixel " << x << "," << y << " kind " << kind << " type " << type
                    << " mode " << mode << " p " << p << " graph " << graph << " bright " << std::hex << bright
                    << std::dec << " trans " << trans << " v " << v[0].X << "," << v[0].Y << "," << v[0].U << ","
                    << v[0].V << " " << v[1].X << "," << v[1].Y << "," << v[1].U << "," << v[1].V << " " << v[2].X
                    << "," << v[2].Y << "," << v[2].U << "," << v[2].V << " src " << sw << "x" << sh << " area "
                    << area.left << "," << area.top << "," << area.right << "," << area.bottom;
    }
}

// Corners reach 12 pixels outside a 24-pixel target.
TEST_F(Triangle, SpanLoopsMatchTheModel) { CompareWithModel(20261214, 12, 24); }

// The eight-pixel mode 1 loop: spans of every length and position, keys, points off the source.
TEST_F(Triangle, AlphaSpansOnA32BitTargetMatchTheModel) { CompareWithModel(20261216, 12, 40, true); }

// Corners anywhere in the supported range: only the clipped draw area is ever written (the model and
// the images are small, so a write outside shows under the address sanitizer).
TEST_F(Triangle, WideCornersStayInsideTheDrawArea) { CompareWithModel(8191, 8191, 16); }

// The turned draw is the rotation of the left-right mirrored image: at scale 1 and angle 0 it covers
// exactly the pixels of the unturned draw, for even and odd widths, and at any angle and scale it
// equals the unturned draw of a mirrored copy of the source.
TEST_F(Triangle, MirroredRotationIsTheRotationOfTheMirroredImage)
{
    struct Case {
        int W, H;
        float Angle, Scale;
    };
    const Case cases[] = {{8, 6, 0.0f, 1.0f},  {5, 3, 0.0f, 1.0f}, {7, 6, 0.7f, 1.0f},
                          {8, 5, -1.2f, 2.0f}, {6, 6, 3.1f, 1.5f}, {9, 4, 1.5707964f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " angle " << c.Angle << " scale " << c.Scale);
        auto src = Indexed(1, c.W, c.H);
        Img flipped(c.W, c.H, 1, 0, 0, 0xFFFFFFFF);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) flipped.Set(x, y, src->Get(c.W - 1 - x, y));
        const int cx = 20, cy = 18;
        Img plain(40, 36, 1), mirrored(40, 36, 1), expect(40, 36, 1);
        plain.Fill(kSentinel);
        mirrored.Fill(kSentinel);
        expect.Fill(kSentinel);
        DrawMemImgRotate(&plain.M, &src->M, cx, cy, c.Angle, c.Scale, 0, 0, nullptr);
        DrawMemImgRotate(&mirrored.M, &src->M, cx, cy, c.Angle, c.Scale, 0, 1, nullptr);
        // The unturned draw of the flipped copy is the reference for the mirrored draw.
        DrawMemImgRotate(&expect.M, &flipped.M, cx, cy, c.Angle, c.Scale, 0, 0, nullptr);
        int drawn = 0, same = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 40; ++x) {
                ASSERT_EQ(mirrored.Get(x, y), expect.Get(x, y)) << x << "," << y;
                drawn += mirrored.Get(x, y) != kSentinel;
                // same counts pixels where the plain and mirrored draws agree on whether a pixel
                // was drawn.
                same += (mirrored.Get(x, y) != kSentinel) == (plain.Get(x, y) != kSentinel);
            }
        EXPECT_GT(drawn, 0);
        if (c.Angle == 0.0f && c.Scale == 1.0f) {
            EXPECT_EQ(drawn, c.W * c.H);
            EXPECT_EQ(same, 40 * 36) << "the same pixels as the unturned draw";
            // The source's right column lands where the unturned draw puts its left column.
            const int left = cx - c.W / 2, top = cy - c.H / 2;
            EXPECT_EQ(mirrored.Get(left, top), src->Get(c.W - 1, 0));
            EXPECT_EQ(mirrored.Get(left + c.W - 1, top + c.H - 1), src->Get(0, c.H - 1));
        }
    }
}

}  // namespace
