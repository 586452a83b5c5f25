// The rotated blit walks only the part of its box that can reach the source's coloured pixels:
// sources with keyed borders, enlarged enough for the border scan, against the reference model in
// every loop form, bit for bit.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "reference_model.h"
#include "softrender/scaled_loops.h"
#include "test_util.h"

namespace {

struct Border {
    int Left, Top, Right, Bottom;  // keyed rows and columns on each side
};

struct Geometry {
    int W, H, Cx, Cy;
    float Angle, Scale;
    Border Keyed;
    RectInt Area;
};

constexpr int kDw = 96, kDh = 80;

// A source of random colours (or palette indexes) framed by the colour key; all keyed when the
// border covers it. Alpha sources get a frame of alpha 0.
std::unique_ptr<Img> FramedSource(std::mt19937& rng, int kind, int type, const Geometry& g)
{
    const uint32_t key = type == 1 ? 3 : kind == 0 ? 0xF81F : 0xFFFF00FF;
    auto img = std::make_unique<Img>(g.W, g.H, kind, type == 1, type == 2, key, 0);
    for (int i = 0; i < 256; ++i) img->SetPalette(i, kind == 0 ? rng() & 0xFFFF : rng());
    img->M.PaletteColors = 256;
    for (int y = 0; y < g.H; ++y)
        for (int x = 0; x < g.W; ++x) {
            const bool framed =
                x < g.Keyed.Left || y < g.Keyed.Top || x >= g.W - g.Keyed.Right || y >= g.H - g.Keyed.Bottom;
            uint32_t v = rng();
            if (type == 1)
                img->At(x, y)[0] = framed ? uint8_t(key) : uint8_t(v % 8 == 3 ? 4 : v % 8);
            else if (type == 2)
                img->Set(x, y, framed ? 0 : kind == 0 ? (v & 0xFF00FFFF) | 0xFF0000 : v | 0xFF000000);
            else
                img->Set(x, y, framed ? key : kind == 0 ? (v & 0xFFFF) == key ? 0 : v & 0xFFFF : v == key ? 0 : v);
        }
    return img;
}

// Draws src in every loop form over the same random picture and compares each with the model;
// true when the model changed the picture.
bool ExpectLikeModel(std::mt19937& rng, const Geometry& g, const ref::RotateMap& map, MEMIMG* src, int mode, int trans,
                     MEMIMG* gm, const std::string& what)
{
    const int p = mode == 0 ? 255 : 200;
    const ref::State st{mode, p, 0xFFFFFF, 1};
    DrawBlendMode = mode;
    DrawBlendParam = p;
    std::memset(DrawBrightness, 0xFF, 3);
    Img before(kDw, kDh, src->Kind);
    for (int y = 0; y < kDh; ++y)
        for (int x = 0; x < kDw; ++x) before.Set(x, y, rng());
    const size_t bytes = size_t(before.M.Pitch) * kDh;
    Img model(kDw, kDh, src->Kind);
    std::memcpy(model.M.Pixels, before.M.Pixels, bytes);
    ref::DrawMemImgRotate(st, &model.M, src, map, trans, gm, BlendGraphBorderTable);
    for (int form : RotateFormsHere()) {
        Img dst(kDw, kDh, src->Kind);
        std::memcpy(dst.M.Pixels, before.M.Pixels, bytes);
        DrawArea = g.Area;
        softrender_detail::DrawMemImgRotateForm(form, &dst.M, src, g.Cx, g.Cy, g.Angle, g.Scale, trans, 0, gm);
        for (int y = 0; y < kDh; ++y)
            for (int x = 0; x < kDw; ++x)
                if (dst.Get(x, y) != model.Get(x, y)) {
                    ADD_FAILURE() << what << " mode " << mode << " trans " << trans << " form " << form << " at " << x
                                  << "," << y << std::hex << " loop " << dst.Get(x, y) << " model " << model.Get(x, y);
                    return false;
                }
    }
    return std::memcmp(model.M.Pixels, before.M.Pixels, bytes) != 0;
}

class RotatedBlitKeyedBorder : public SoftRenderTest {};

TEST_F(RotatedBlitKeyedBorder, MatchesTheModelInEveryForm)
{
    BuildBlendGraphBorderTable(nullptr, 100, 200);
    const RectInt full = {0, 0, kDw, kDh};
    const float oneDegree = 0.017453292f;
    const Geometry geometries[] = {
        {24, 24, 40, 36, oneDegree, 2.76f, {6, 6, 5, 5}, full},      // the game's effects: nearly upright
        {24, 24, 20, 30, 0.7f, 3.1f, {3, 4, 1, 2}, {5, 7, 90, 60}},  // turned, clipped on the left
        {13, 9, 60, 50, -2.5f, 4.0f, {0, 3, 5, 0}, {2, 3, 94, 77}},  // keyed on two sides only
        {16, 16, 48, 40, 3.1f, -2.5f, {5, 2, 7, 9}, full},           // negative scale: a half turn more
        {12, 10, 48, 40, 1.5707964f, 5.0f, {4, 1, 4, 1}, full},      // a right angle
        {20, 20, 48, 40, 0.3f, 9.5f, {7, 7, 7, 7}, full},            // larger than the destination
        {10, 10, 48, 40, 0.4f, 3.0f, {10, 0, 0, 0}, full},           // every pixel keyed
        {24, 24, 48, 40, oneDegree, 3.0f, {0, 0, 0, 0}, full},       // no border
        {9, 9, 48, 40, 0.2f, 0.0005f, {2, 2, 2, 2}, full},           // steps that wrap in the box
        {40, 30, 48, 40, 0.5f, 2.0f, {17, 3, 19, 2}, full},          // borders wider than one read of the scan
        {48, 16, 48, 40, -0.9f, 2.0f, {16, 0, 8, 0}, full},          // borders ending on the reads' edges
    };
    std::mt19937 rng(4357);
    int drawn = 0;
    for (size_t gi = 0; gi < std::size(geometries); ++gi) {
        const Geometry& g = geometries[gi];
        const ref::RotateMap map = ref::RotationMap(g.W, g.H, kDw, kDh, g.Cx, g.Cy, g.Angle, g.Scale, g.Area);
        for (int kind = 0; kind < 2; ++kind)
            for (int type = 0; type < 3; ++type)
                for (int mode : {0, 1, 2, 3, 4})
                    for (int trans : {0, 1})
                        for (int graph : {0, 1}) {
                            auto src = FramedSource(rng, kind, type, g);
                            Img blend(g.W, g.H, 2);
                            for (int y = 0; y < g.H; ++y)
                                for (int x = 0; x < g.W; ++x) blend.Set(x, y, rng() & 0xFF);
                            const std::string what = "geometry " + std::to_string(gi) + " kind " +
                                                     std::to_string(kind) + " type " + std::to_string(type) +
                                                     " graph " + std::to_string(graph);
                            drawn +=
                                ExpectLikeModel(rng, g, map, &src->M, mode, trans, graph ? &blend.M : nullptr, what);
                            if (HasFailure()) return;
                        }
    }
    // The sweep must draw: a model that left every picture alone would prove nothing.
    EXPECT_GT(drawn, 500);
}

// A key wider than the pixel matches no pixel, so the border is drawn like the rest.
TEST_F(RotatedBlitKeyedBorder, KeyWiderThanThePixelKeysNothing)
{
    const Geometry g = {24, 24, 40, 36, 0.017453292f, 2.76f, {6, 6, 5, 5}, {0, 0, kDw, kDh}};
    const ref::RotateMap map = ref::RotationMap(g.W, g.H, kDw, kDh, g.Cx, g.Cy, g.Angle, g.Scale, g.Area);
    std::mt19937 rng(77);
    for (int type : {0, 1}) {
        auto src = FramedSource(rng, 0, type, g);
        src->M.ColorKey |= type == 1 ? 0x100 : 0x10000;
        EXPECT_TRUE(ExpectLikeModel(rng, g, map, &src->M, 0, 1, nullptr, "type " + std::to_string(type)));
    }
}

}  // namespace
