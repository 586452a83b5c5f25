// Every specialised loop against the reference model, bit for bit, over a seeded sweep of kinds,
// palettes, modes, parameters, blend graphs, brightness, alpha, transparency, the packed-byte flag,
// odd and even widths, clipping and mirroring.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "reference_model.h"
#include "softrender/memimg_tables.h"
#include "test_util.h"

namespace {

enum SrcType { kPlain = 0, kPalette = 1, kAlpha = 2 };
const int kParams[] = {0, 1, 3, 4, 127, 128, 254, 255};

struct Sweep {
    int kind, type, mode, p, graph, bright, trans, mmx;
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
    img->m.PaletteColors = 256;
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
        BuildMemImgRunTable(&img->m);
        img->m.RunTableValid = 1;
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
        const uint32_t bright = c.bright ? 0x80C0FE : 0xFFFFFF;
        SetState(c.mode, c.p, bright);
        UseMmxFlag = c.mmx;
        BuildBlendGraphBorderTable(nullptr, 100, 200);
        return ref::State{c.mode, c.p, bright, c.mmx};
    }
    static std::string Describe(const Sweep& c, int geometry)
    {
        char buf[160];
        std::snprintf(buf, sizeof buf, "kind %d type %d mode %d p %d graph %d bright %d trans %d mmx %d geometry %d",
                      c.kind, c.type, c.mode, c.p, c.graph, c.bright, c.trans, c.mmx, geometry);
        return buf;
    }
    static void ExpectSame(Img& a, Img& b, const std::string& what)
    {
        for (int y = 0; y < a.m.Height; ++y)
            for (int x = 0; x < a.m.Width; ++x)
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
        int w, h, x, y;
        bool runTable;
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
            auto src = RandomSource(rng, c.kind, c.type, geo.w, geo.h, geo.runTable);
            auto graph = c.graph ? RandomImage(rng, 2, geo.w, geo.h) : nullptr;
            auto dst = RandomImage(rng, c.kind, 48, 10);
            Img model(48, 10, c.kind);
            std::memcpy(model.m.Pixels, dst->m.Pixels, size_t(dst->m.Pitch) * 10);
            DrawArea = area;
            MEMIMG* gm = graph ? &graph->m : nullptr;
            DrawMemImg(&dst->m, &src->m, geo.x, geo.y, c.trans, gm);
            ref::DrawMemImg(st, area, &model.m, &src->m, geo.x, geo.y, c.trans, gm, BlendGraphBorderTable);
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
        int w, h;
        int rect[4];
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
            auto src = RandomSource(rng, c.kind, c.type, geo.w, geo.h, false);
            auto graph = c.graph ? RandomImage(rng, 2, geo.w, geo.h) : nullptr;
            auto dst = RandomImage(rng, c.kind, 21, 15);
            Img model(21, 15, c.kind);
            std::memcpy(model.m.Pixels, dst->m.Pixels, size_t(dst->m.Pitch) * 15);
            DrawArea = area;
            MEMIMG* gm = graph ? &graph->m : nullptr;
            DrawMemImgStretch(&dst->m, &src->m, geo.rect, c.trans, gm);
            ref::DrawMemImgStretch(st, area, &model.m, &src->m, geo.rect, c.trans, gm, BlendGraphBorderTable);
            ExpectSame(*dst, model, Describe(c, g));
            if (HasFailure()) return;
        }
    }
}

// The destination-to-source map of a rotated draw, read back from a copy of unique pixel values.
ref::RotateMap ProbeRotation(int w, int h, int dw, int dh, int cx, int cy, float angle, float scale, RectInt area)
{
    Img probe(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) probe.Set(x, y, uint32_t(y * w + x + 1));
    Img out(dw, dh, 1);
    const int mode = DrawBlendMode, p = DrawBlendParam;
    uint8_t bright[4];
    std::memcpy(bright, DrawBrightness, 4);
    DrawBlendMode = 0;
    DrawBlendParam = 255;
    DrawBrightness[0] = DrawBrightness[1] = DrawBrightness[2] = 255;
    DrawArea = area;
    DrawMemImgRotate(&out.m, &probe.m, cx, cy, angle, scale, 0, 0, nullptr);
    DrawBlendMode = mode;
    DrawBlendParam = p;
    std::memcpy(DrawBrightness, bright, 4);
    ref::RotateMap map{0, 0, dw, dh, std::vector<int>(size_t(dw * dh), -1), std::vector<int>(size_t(dw * dh), -1)};
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            uint32_t v = out.Get(x, y);
            if (v == 0) continue;
            map.col[size_t(y * dw + x)] = int(v - 1) % w;
            map.row[size_t(y * dw + x)] = int(v - 1) / w;
        }
    return map;
}

TEST_F(DifferentialTest, RotatedBlit)
{
    std::mt19937 rng(999);
    const RectInt area = {1, 1, 23, 21};
    struct Geometry {
        int w, h, cx, cy;
        float angle, scale;
    };
    const Geometry geometries[] = {
        {7, 5, 11, 10, 0.6f, 1.0f},
        {6, 6, 3, 4, -2.1f, 1.7f},    // clipped at the top left
        {9, 4, 12, 11, 3.3f, -0.8f},  // negative scale: a further half turn
    };
    ref::RotateMap maps[3];
    for (int g = 0; g < 3; ++g) {
        const Geometry& geo = geometries[g];
        maps[g] = ProbeRotation(geo.w, geo.h, 24, 22, geo.cx, geo.cy, geo.angle, geo.scale, area);
        int covered = 0;
        for (int v : maps[g].col) covered += v >= 0;
        ASSERT_GT(covered, geo.w * geo.h / 4);
    }
    for (const Sweep& c : AllCombinations()) {
        const ref::State st = Apply(c);
        for (int g = 0; g < 3; ++g) {
            const Geometry& geo = geometries[g];
            auto src = RandomSource(rng, c.kind, c.type, geo.w, geo.h, false);
            auto graph = c.graph ? RandomImage(rng, 2, geo.w, geo.h) : nullptr;
            auto dst = RandomImage(rng, c.kind, 24, 22);
            Img model(24, 22, c.kind);
            std::memcpy(model.m.Pixels, dst->m.Pixels, size_t(dst->m.Pitch) * 22);
            DrawArea = area;
            MEMIMG* gm = graph ? &graph->m : nullptr;
            DrawMemImgRotate(&dst->m, &src->m, geo.cx, geo.cy, geo.angle, geo.scale, c.trans, 0, gm);
            ref::DrawMemImgRotate(st, &model.m, &src->m, maps[g], c.trans, gm, BlendGraphBorderTable);
            ExpectSame(*dst, model, Describe(c, g));
            if (HasFailure()) return;
        }
    }
}

}  // namespace
