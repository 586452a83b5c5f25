// Every specialised loop against the reference model, bit for bit, over a seeded sweep of kinds,
// palettes, modes, parameters, blend graphs, brightness, alpha, transparency, the packed-byte flag,
// odd and even widths, clipping and mirroring.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <random>

#include "reference_model.h"
#include "softrender/memimg_tables.h"
#include "softrender/scaled_loops.h"
#include "test_util.h"

namespace {

enum SrcType { kPlain = 0, kPalette = 1, kAlpha = 2 };
const int kParams[] = {0, 1, 3, 4, 127, 128, 254, 255};

struct Sweep {
    int Kind, Type, Mode, P, Graph, Bright, Trans, Mmx;
};

std::vector<Sweep> AllCombinations()
{
    std::vector<Sweep> v;
    for (int kind = 0; kind < 2; ++kind)
        for (int type = 0; type < 3; ++type)
            for (int mode = 0; mode < 6; ++mode)  // 5: outside the modes, draws nothing
                for (int p : kParams)
                    for (int graph = 0; graph < 2; ++graph)
                        for (int bright = 0; bright < 2; ++bright)
                            for (int trans = 0; trans < 3; ++trans)
                                for (int mmx = 0; mmx < 2; ++mmx)
                                    v.push_back({kind, type, mode, p, graph, bright, trans, mmx});
    return v;
}

std::unique_ptr<Img> RandomSource(std::mt19937& rng, int kind, int type, int w, int h, bool runTable)
{
    const uint32_t key = type == kPalette ? 3 : kind == 0 ? 0xF81F : 0xFFFF00FF;
    auto img = std::make_unique<Img>(w, h, kind, type == kPalette, type == kAlpha, key, runTable ? 1 : 0);
    for (int i = 0; i < 256; ++i) img->SetPalette(i, kind == 0 ? rng() & 0xFFFF : rng());
    img->M.PaletteColors = 256;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t r = rng();
            if (type == kPalette) {
                img->At(x, y)[0] = uint8_t(r % 8);
            } else if (type == kAlpha) {
                uint32_t a = (r >> 8) % 4 == 0 ? 0 : (r >> 8) % 4 == 1 ? 255 : rng() & 0xFF;
                uint32_t v = rng();
                img->Set(x, y, kind == 0 ? (v & 0xFF00FFFF) | a << 16 : (v & 0x00FFFFFF) | a << 24);
            } else {
                img->Set(x, y, r % 5 == 0 ? key : (kind == 0 ? rng() & 0xFFFF : rng()));
            }
        }
    if (runTable) {
        BuildMemImgRunTable(&img->M);
        img->M.RunTableValid = 1;
    }
    return img;
}

std::unique_ptr<Img> RandomImage(std::mt19937& rng, int kind, int w, int h)
{
    auto img = std::make_unique<Img>(w, h, kind);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->Set(x, y, rng());
    return img;
}

class DifferentialTest : public SoftRenderTest {
protected:
    ref::State Apply(const Sweep& c)
    {
        const uint32_t bright = c.Bright ? 0x80C0FE : 0xFFFFFF;
        SetState(c.Mode, c.P, bright);
        UseMmxFlag = c.Mmx;
        BuildBlendGraphBorderTable(nullptr, 100, 200);
        return ref::State{c.Mode, c.P, bright, c.Mmx};
    }
    static std::string Describe(const Sweep& c, int geometry)
    {
        char buf[160];
        std::snprintf(buf, sizeof buf, "kind %d type %d mode %d p %d graph %d bright %d trans %d mmx %d geometry %d",
                      c.Kind, c.Type, c.Mode, c.P, c.Graph, c.Bright, c.Trans, c.Mmx, geometry);
        return buf;
    }
    static void ExpectSame(Img& a, Img& b, const std::string& what)
    {
        for (int y = 0; y < a.M.Height; ++y)
            for (int x = 0; x < a.M.Width; ++x)
                if (a.Get(x, y) != b.Get(x, y)) {
                    ADD_FAILURE() << what << " at " << x << "," << y << std::hex << " loop " << a.Get(x, y) << " model "
                                  << b.Get(x, y);
                    return;
                }
    }
};

TEST_F(DifferentialTest, UnscaledBlit)
{
    std::mt19937 rng(12345);
    const RectInt area = {1, 1, 47, 9};
    struct Geometry {
        int W, H, X, Y;
        bool RunTable;
    };
    const Geometry geometries[] = {
        {7, 3, 3, 2, true},    // odd width, fully visible (run-table half with transFlag 1)
        {8, 4, 4, 3, false},   // even width
        {9, 5, -2, -1, true},  // clipped left and top: pixel-by-pixel half
        {6, 3, 44, 7, false},  // clipped right and bottom, odd visible width
        {37, 2, 5, 4, false},  // wide rows: the packed loops and their tails
        {44, 3, -1, 6, true},  // wide, clipped: even visible width
    };
    for (const Sweep& c : AllCombinations()) {
        const ref::State st = Apply(c);
        for (int g = 0; g < 6; ++g) {
            const Geometry& geo = geometries[g];
            auto src = RandomSource(rng, c.Kind, c.Type, geo.W, geo.H, geo.RunTable);
            auto graph = c.Graph ? RandomImage(rng, 2, geo.W, geo.H) : nullptr;
            auto dst = RandomImage(rng, c.Kind, 48, 10);
            Img model(48, 10, c.Kind);
            std::memcpy(model.M.Pixels, dst->M.Pixels, size_t(dst->M.Pitch) * 10);
            DrawArea = area;
            MEMIMG* gm = graph ? &graph->M : nullptr;
            DrawMemImg(&dst->M, &src->M, geo.X, geo.Y, c.Trans, gm);
            ref::DrawMemImg(st, area, &model.M, &src->M, geo.X, geo.Y, c.Trans, gm, BlendGraphBorderTable);
            ExpectSame(*dst, model, Describe(c, g));
            if (HasFailure()) return;
        }
    }
}

TEST_F(DifferentialTest, StretchedBlit)
{
    std::mt19937 rng(54321);
    const RectInt area = {1, 1, 20, 14};
    struct Geometry {
        int W, H;
        int Rect[4];
    };
    const Geometry geometries[] = {
        {5, 3, {2, 2, 13, 9}},     // enlarged, odd
        {8, 6, {3, 1, 8, 5}},      // reduced
        {4, 3, {14, 2, 2, 12}},    // mirrored left-right
        {6, 4, {-3, 16, 11, -2}},  // mirrored upside down and clipped on every side
        {3, 3, {5, 5, 2, 8}},      // mirrored at the source's size: drawn here, not handed over
        {4, 2, {6, 6, 10, 8}},     // the source's size: handed to the unscaled blit
    };
    for (const Sweep& c : AllCombinations()) {
        const ref::State st = Apply(c);
        for (int g = 0; g < 6; ++g) {
            const Geometry& geo = geometries[g];
            auto src = RandomSource(rng, c.Kind, c.Type, geo.W, geo.H, false);
            auto graph = c.Graph ? RandomImage(rng, 2, geo.W, geo.H) : nullptr;
            auto dst = RandomImage(rng, c.Kind, 21, 15);
            Img model(21, 15, c.Kind);
            std::memcpy(model.M.Pixels, dst->M.Pixels, size_t(dst->M.Pitch) * 15);
            DrawArea = area;
            MEMIMG* gm = graph ? &graph->M : nullptr;
            DrawMemImgStretch(&dst->M, &src->M, geo.Rect, c.Trans, gm);
            ref::DrawMemImgStretch(st, area, &model.M, &src->M, geo.Rect, c.Trans, gm, BlendGraphBorderTable);
            ExpectSame(*dst, model, Describe(c, g));
            if (HasFailure()) return;
        }
    }
}

TEST_F(DifferentialTest, RotatedBlit)
{
    std::mt19937 rng(999);
    struct Geometry {
        int W, H, Cx, Cy;
        float Angle, Scale;
        int Dw, Dh;
        RectInt Area;
    };
    const Geometry geometries[] = {
        {7, 5, 11, 10, 0.6f, 1.0f, 24, 22, {1, 1, 23, 21}},
        {6, 6, 3, 4, -2.1f, 1.7f, 24, 22, {1, 1, 23, 21}},    // clipped at the top left
        {9, 4, 12, 11, 3.3f, -0.8f, 24, 22, {1, 1, 23, 21}},  // negative scale: a further half turn
        // Boxes wide enough for the span search, turned well away from a right angle.
        {13, 9, 33, 25, 0.7f, 3.1f, 68, 52, {2, 3, 66, 50}},
        {21, 17, 40, 30, -2.5f, 1.6f, 68, 52, {2, 3, 66, 50}},  // clipped on the right and bottom
    };
    std::vector<ref::RotateMap> maps;
    for (const Geometry& geo : geometries) {
        maps.push_back(ref::RotationMap(geo.W, geo.H, geo.Dw, geo.Dh, geo.Cx, geo.Cy, geo.Angle, geo.Scale, geo.Area));
        int covered = 0;
        for (int v : maps.back().Col) covered += v >= 0;
        ASSERT_GT(covered, geo.W * geo.H / 4);
    }
    const std::vector<int> forms = RotateFormsHere();
    for (const Sweep& c : AllCombinations()) {
        const ref::State st = Apply(c);
        for (size_t g = 0; g < maps.size(); ++g) {
            const Geometry& geo = geometries[g];
            auto src = RandomSource(rng, c.Kind, c.Type, geo.W, geo.H, false);
            auto graph = c.Graph ? RandomImage(rng, 2, geo.W, geo.H) : nullptr;
            auto before = RandomImage(rng, c.Kind, geo.Dw, geo.Dh);
            const size_t bytes = size_t(before->M.Pitch) * size_t(geo.Dh);
            Img model(geo.Dw, geo.Dh, c.Kind);
            std::memcpy(model.M.Pixels, before->M.Pixels, bytes);
            MEMIMG* gm = graph ? &graph->M : nullptr;
            ref::DrawMemImgRotate(st, &model.M, &src->M, maps[g], c.Trans, gm, BlendGraphBorderTable);
            for (int form : forms) {
                Img dst(geo.Dw, geo.Dh, c.Kind);
                std::memcpy(dst.M.Pixels, before->M.Pixels, bytes);
                DrawArea = geo.Area;
                softrender_detail::DrawMemImgRotateForm(form, &dst.M, &src->M, geo.Cx, geo.Cy, geo.Angle, geo.Scale,
                                                        c.Trans, 0, gm);
                ExpectSame(dst, model, Describe(c, int(g)) + " form " + std::to_string(form));
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace

// The rotated loops at the game's sizes (32 to 256 px, scaled 1x to 10x), where the row spans are
// long enough for every grouped step: the window reads of a magnified source, the pixel-by-pixel
// reads, rows that start or end part way, sources too small for a window, near-axis turns and boxes
// clipped by the area.
TEST_F(DifferentialTest, RotatedBlitAtGameSizes)
{
    std::mt19937 rng(4242);
    struct Geometry {
        int W, H, Cx, Cy;
        float Angle, Scale;
    };
    const int dw = 100, dh = 84;
    const RectInt area = {2, 1, 97, 83};
    const Geometry geometries[] = {
        {32, 32, 50, 40, 0.7f, 1.0f},         // whole, pixel-by-pixel reads
        {32, 24, 8, 10, 1.5748f, 1.0f},       // near a right angle, clipped top left
        {128, 128, 60, 45, 2.2f, 1.0f},       // larger than the area on every side
        {64, 48, 55, 40, -0.4f, 2.5f},        // windows where the eight columns allow, reads elsewhere
        {32, 32, 48, 44, 0.9f, 4.0f},         // every group a window
        {256, 256, -1235, 40, 0.02f, 10.0f},  // the right edge of a huge image, near the axis
        {256, 200, 700, 620, 1.2f, 10.0f},    // a corner of a huge turned image
        {200, 256, 48, 42, -2.9f, 7.0f},      // the middle of a huge image: full rows
        {4, 5, 50, 40, 0.5f, 12.0f},          // the smallest source a window fits
        {3, 3, 50, 40, 0.5f, 16.0f},          // too small for a window
        {96, 64, 45, 40, 3.8f, -3.0f},        // negative scale
        {128, 100, 50, 42, 0.3f, 0.45f},      // reduced
        {40, 40, 50, 40, 0.3f, 0.9f},         // just under 1x: some columns skip a source pixel
        {40, 36, 50, 42, -1.2f, 1.1f},        // just over 1x: some columns read one twice
        {48, 32, 50, 40, 0.004f, 1.0f},       // near the axis at 1x: rows step one source row late
        {32, 40, 50, 40, 3.1406f, 1.0f},      // near a half turn at 1x: read backwards
    };
    std::vector<ref::RotateMap> maps;
    for (const Geometry& geo : geometries) {
        maps.push_back(ref::RotationMap(geo.W, geo.H, dw, dh, geo.Cx, geo.Cy, geo.Angle, geo.Scale, area));
        int covered = 0;
        for (int v : maps.back().Col) covered += v >= 0;
        ASSERT_GT(covered, 300) << geo.W << "x" << geo.H << " at " << geo.Scale;
    }
    const std::vector<int> forms = RotateFormsHere();
    for (int kind = 0; kind < 2; ++kind)
        for (int type = 0; type < 3; ++type)
            for (size_t g = 0; g < maps.size(); ++g) {
                const Geometry& geo = geometries[g];
                auto src = RandomSource(rng, kind, type, geo.W, geo.H, false);
                if (type == kPlain && g % 3 == 2) src->M.ColorKey = 0x12345;  // wider than a 16-bit pixel
                auto before = RandomImage(rng, kind, dw, dh);
                const size_t bytes = size_t(before->M.Pitch) * size_t(dh);
                for (int mode = 0; mode < 5; ++mode)
                    for (int p : {1, 128, 255})
                        for (int bright = 0; bright < 2; ++bright)
                            for (int trans = 0; trans < 2; ++trans) {
                                const Sweep c = {kind, type, mode, p, 0, bright, trans, 1};
                                const ref::State st = Apply(c);
                                Img model(dw, dh, kind);
                                std::memcpy(model.M.Pixels, before->M.Pixels, bytes);
                                ref::DrawMemImgRotate(st, &model.M, &src->M, maps[g], trans, nullptr,
                                                      BlendGraphBorderTable);
                                for (int form : forms) {
                                    Img dst(dw, dh, kind);
                                    std::memcpy(dst.M.Pixels, before->M.Pixels, bytes);
                                    DrawArea = area;
                                    softrender_detail::DrawMemImgRotateForm(form, &dst.M, &src->M, geo.Cx, geo.Cy,
                                                                            geo.Angle, geo.Scale, trans, 0, nullptr);
                                    ExpectSame(dst, model, Describe(c, int(g)) + " form " + std::to_string(form));
                                    if (HasFailure()) return;
                                }
                            }
            }
}

// Rows of every length from 1 to 40 inside the source, in boxes narrower than one group of the
// vector loops, up to several groups wide: each row's last group and the columns around it. The
// destination is the area, so a group reaching past a row's box would touch memory outside it.
TEST_F(DifferentialTest, RotatedRowsOfEveryLength)
{
    std::mt19937 rng(2718);
    const std::vector<int> forms = RotateFormsHere();
    const float scales[] = {0.7f, 1.0f, 1.0f, 1.6f, 3.0f, 10.0f};
    std::vector<bool> lengths(41);
    for (int dw = 1; dw <= 40; ++dw)
        for (int g = 0; g < 4; ++g) {
            // The first covers whole rows of the destination; the others cross it anywhere.
            const int dh = 20, w = 3 + int(rng() % 38), h = 3 + int(rng() % 30);
            const float scale = g == 0 ? 4.0f + float(rng() % 7) : scales[rng() % 6];
            const float angle = g == 3 ? 1.5708f * float(rng() % 4) + 0.004f : float(rng() % 628) / 100.0f;
            const int cx = g == 0 ? dw / 2 : int(rng() % uint32_t(dw + 8)) - 4;
            const int cy = g == 0 ? dh / 2 : int(rng() % (dh + 8)) - 4;
            const RectInt area = {0, 0, dw, dh};
            const ref::RotateMap map = ref::RotationMap(w, h, dw, dh, cx, cy, angle, scale, area);
            for (int y = 0; y < map.H; ++y) {
                int n = 0;
                for (int x = 0; x < map.W; ++x) n += map.Col[size_t(y * map.W + x)] >= 0;
                lengths[size_t(n)] = true;
            }
            for (int kind = 0; kind < 2; ++kind)
                for (int type : {kPlain, kAlpha}) {
                    auto src = RandomSource(rng, kind, type, w, h, false);
                    auto before = RandomImage(rng, kind, dw, dh);
                    const size_t bytes = size_t(before->M.Pitch) * size_t(dh);
                    for (int mode = 0; mode < 5; ++mode)
                        for (int trans = 0; trans < 2; ++trans) {
                            const Sweep c = {kind, type, mode,  mode == 1 ? 128 : int(rng() % 2) * 127 + 128,
                                             0,    0,    trans, 1};
                            const ref::State st = Apply(c);
                            Img model(dw, dh, kind);
                            std::memcpy(model.M.Pixels, before->M.Pixels, bytes);
                            ref::DrawMemImgRotate(st, &model.M, &src->M, map, trans, nullptr, BlendGraphBorderTable);
                            for (int form : forms) {
                                Img dst(dw, dh, kind);
                                std::memcpy(dst.M.Pixels, before->M.Pixels, bytes);
                                DrawArea = area;
                                softrender_detail::DrawMemImgRotateForm(form, &dst.M, &src->M, cx, cy, angle, scale,
                                                                        trans, 0, nullptr);
                                ExpectSame(
                                    dst, model,
                                    Describe(c, g) + " width " + std::to_string(dw) + " form " + std::to_string(form));
                                if (HasFailure()) return;
                            }
                        }
                }
        }
    for (int n = 1; n <= 40; ++n) EXPECT_TRUE(lengths[size_t(n)]) << "no row of " << n << " columns";
}

// Geometries at the edges of each row's span: near-axis turns (steps of a few units, or none),
// huge and tiny scales, boxes cut by every edge of the destination, and centres far enough out
// that the coordinates wrap through 2^32 inside the box. Rows of the big boxes run every loop.
TEST_F(DifferentialTest, RotatedBlitAtSpanEdges)
{
    std::mt19937 rng(777);
    struct Geometry {
        int W, H, Cx, Cy;
        float Angle, Scale;
        int MinCovered;
    };
    const int dw = 100, dh = 84;
    const RectInt area = {0, 0, dw, dh};  // boxes clipped right at the destination's edges
    const Geometry geometries[] = {
        {24, 24, 50, 40, 0.0f, 3.0f, 300},        // no turn: one step zero
        {24, 20, 50, 40, 1e-4f, 3.0f, 300},       // a step of a few units
        {24, 20, 50, 40, 1.5707964f, 3.0f, 300},  // a right angle
        {22, 21, 50, 40, 1.5708964f, 2.5f, 300},  // just past it
        {22, 21, 50, 40, 3.1415927f, 2.0f, 300},  // a half turn
        {22, 21, 50, 40, -1.5707e0f, 2.0f, 300},  // a quarter back
        {8, 8, 50, 40, 0.3f, 300.0f, 3000},       // huge: steps of under a thousand units
        {8, 6, 50, 40, 2.6f, 3000.0f, 3000},      // huger: a pixel the size of the screen
        {256, 256, 50, 40, 0.9f, 0.05f, 100},     // tiny: steps of 80 source pixels
        {24, 24, 0, 40, 0.7f, 4.0f, 300},         // cut by the left edge
        {24, 24, 99, 40, -0.7f, 4.0f, 300},       // the right
        {24, 24, 50, 0, 2.2f, 4.0f, 300},         // the top
        {24, 24, 50, 83, -2.2f, 4.0f, 300},       // the bottom
        {24, 24, -20, -20, 0.4f, 5.0f, 100},      // a corner beyond the top left
        {24, 24, 119, 103, 1.1f, 5.0f, 100},      // beyond the bottom right
        {16, 16, 8300, 40, 0.5f, 6.0f, 0},        // beyond 2^13 pixels: the centre wraps
        {16, 16, 16434, 40, 0.5f, 6.0f, 0},       // by 2^14 pixels: wraps back on screen
        {16, 16, 50, 16424, 1.5707964f, 6.0f, 1000},
        {16, 16, INT_MIN, INT_MIN, 0.5f, 1.0f, 0},  // the ends of int: 2^31 from every box edge
        {16, 16, INT_MAX, INT_MAX, 0.5f, 1.0f, 0},
        {12000, 3, 50, 40, -0.05f, 0.0075f, 1},  // wide sources at tiny scales: rows wrap through 2^32
        {16000, 150, 50, 40, 2.4f, 0.009f, 100},
        {14000, 200, 30, 60, -1.0f, 0.008f, 100},
        {40, 30, 50, 40, 0.6f, -2.0f, 300},  // negative scale
    };
    std::vector<ref::RotateMap> maps;
    for (const Geometry& geo : geometries) {
        maps.push_back(ref::RotationMap(geo.W, geo.H, dw, dh, geo.Cx, geo.Cy, geo.Angle, geo.Scale, area));
        int covered = 0;
        for (int v : maps.back().Col) covered += v >= 0;
        EXPECT_GE(covered, geo.MinCovered) << int(maps.size()) - 1;
    }
    const std::vector<int> forms = RotateFormsHere();
    for (int kind = 0; kind < 2; ++kind)
        for (int type = 0; type < 3; ++type)
            for (size_t g = 0; g < maps.size(); ++g) {
                const Geometry& geo = geometries[g];
                auto src = RandomSource(rng, kind, type, geo.W, geo.H, false);
                auto before = RandomImage(rng, kind, dw, dh);
                const size_t bytes = size_t(before->M.Pitch) * size_t(dh);
                for (int mode : {0, 2})
                    for (int trans = 0; trans < 2; ++trans) {
                        const Sweep c = {kind, type, mode, 255, 0, 0, trans, 1};
                        const ref::State st = Apply(c);
                        Img model(dw, dh, kind);
                        std::memcpy(model.M.Pixels, before->M.Pixels, bytes);
                        ref::DrawMemImgRotate(st, &model.M, &src->M, maps[g], trans, nullptr, BlendGraphBorderTable);
                        for (int form : forms) {
                            Img dst(dw, dh, kind);
                            std::memcpy(dst.M.Pixels, before->M.Pixels, bytes);
                            DrawArea = area;
                            softrender_detail::DrawMemImgRotateForm(form, &dst.M, &src->M, geo.Cx, geo.Cy, geo.Angle,
                                                                    geo.Scale, trans, 0, nullptr);
                            ExpectSame(dst, model, Describe(c, int(g)) + " form " + std::to_string(form));
                            if (HasFailure()) return;
                        }
                    }
            }
}
