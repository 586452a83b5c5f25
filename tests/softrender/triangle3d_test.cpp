// The 3D triangle: coverage, perspective, depth and clipping figures, the pixel rules of both halves,
// the span loops against the reference model, and hostile vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "reference_model.h"
#include "softrender/triangle3d.h"
#include "softrender/triangle3d_clip.h"
#include "test_util.h"

namespace {

class Triangle3D : public SoftRenderTest {};

MemImgVertex3D V(float x, float y, float z = 0.5f, float rhw = 1.0f, uint32_t color = 0xFFFFFFFF, float u = 0,
                 float v = 0)
{
    return {x, y, z, rhw, color, u, v};
}

// zWriteClipped below 0 takes zWrite's value.
void Draw(Img& dst, const Img* tex, std::initializer_list<MemImgVertex3D> tri, int gouraud = 0, Img* z = nullptr,
          int zWrite = 1, int clip = 0, int trans = 0, const Img* graph = nullptr, int zWriteClipped = -1)
{
    std::vector<MemImgVertex3D> v(tri);
    DrawMemImgTriangle3D(&dst.M, z ? &z->M : nullptr, tex ? &tex->M : nullptr, v.data(), trans,
                         graph ? &graph->M : nullptr, zWrite, zWriteClipped < 0 ? zWrite : zWriteClipped, gouraud,
                         clip);
}

int Covered(Img& dst, uint32_t background, std::vector<std::pair<int, int>>* rows = nullptr)
{
    int n = 0;
    for (int y = 0; y < dst.M.Height; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < dst.M.Width; ++x)
            if (dst.Get(x, y) != background) {
                ++n;
                if (first < 0) first = x;
                last = x;
            }
        if (rows) rows->push_back({first, last});
    }
    return n;
}

TEST_F(Triangle3D, CoverageOfTheTwoHalvesOfASquare)
{
    Img a(12, 12, 0), b(12, 12, 0);
    Draw(a, nullptr, {V(0, 0), V(8, 0), V(0, 8)});
    std::vector<std::pair<int, int>> rows;
    EXPECT_EQ(Covered(a, 0, &rows), 36);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(rows[size_t(r)], std::make_pair(0, 7 - r)) << "row " << r;
    EXPECT_EQ(a.Get(0, 0), 0xFFFFu);  // the white stand-in texture, stored whole

    rows.clear();
    Draw(b, nullptr, {V(0, 0), V(8, 0), V(8, 8)});
    EXPECT_EQ(Covered(b, 0, &rows), 28);
    for (int r = 0; r < 7; ++r) EXPECT_EQ(rows[size_t(r)], std::make_pair(r + 1, 7)) << "row " << r;
}

TEST_F(Triangle3D, PerspectiveSamplesTheTexelUnderEachPixel)
{
    Img tex(8, 8, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tex.Set(x, y, uint32_t(x + 16 * y + 1));
    for (float rhw : {1.0f, 2.0f, 4.0f, 0.5f}) {
        SCOPED_TRACE(rhw);
        Img dst(8, 8, 1);
        Draw(dst, &tex, {V(0, 0, 0.5f, rhw, 0, 0, 0), V(8, 0, 0.5f, rhw, 0, 1, 0), V(0, 8, 0.5f, rhw, 0, 0, 1)});
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c <= 7 - r; ++c) EXPECT_EQ(dst.Get(c, r), uint32_t(c + 16 * r + 1)) << c << "," << r;
    }
    // Beyond rhw 8 the integer factor 8 / rhw is 0: every pixel samples texel (0, 0).
    Img dst(8, 8, 1);
    Draw(dst, &tex, {V(0, 0, 0.5f, 9, 0, 0, 0), V(8, 0, 0.5f, 9, 0, 1, 0), V(0, 8, 0.5f, 9, 0, 0, 1)});
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c <= 7 - r; ++c) EXPECT_EQ(dst.Get(c, r), 1u);
}

TEST_F(Triangle3D, DepthValuesTestAndWrite)
{
    Img dst(8, 8, 0), z(8, 8, 3);
    z.Fill(0xFFFF);
    Draw(dst, nullptr, {V(0, 0, 0.5f), V(8, 0, 0.5f), V(0, 8, 0.5f)}, 0, &z);
    EXPECT_EQ(z.Get(0, 0), 32768u);
    EXPECT_EQ(z.Get(7, 7), 0xFFFFu);
    // A farther triangle fails the test; a nearer one without the write leaves the entries.
    SetState(0, 255, 0xFFFFFF);
    Img tex(1, 1, 0);
    tex.Fill(0x1234);
    Draw(dst, &tex, {V(0, 0, 0.75f), V(8, 0, 0.75f), V(0, 8, 0.75f)}, 0, &z);
    EXPECT_EQ(dst.Get(0, 0), 0xFFFFu);
    Draw(dst, &tex, {V(0, 0, 0.25f), V(8, 0, 0.25f), V(0, 8, 0.25f)}, 0, &z, 0);
    EXPECT_EQ(dst.Get(0, 0), 0x1234u);
    EXPECT_EQ(z.Get(0, 0), 32768u);
    // Depths all 1 or more, or a Z image of another size, draw nothing.
    Img fresh(8, 8, 0), narrow(7, 8, 3);
    Draw(fresh, nullptr, {V(0, 0, 1), V(8, 0, 1), V(0, 8, 1)});
    Draw(fresh, nullptr, {V(0, 0), V(8, 0), V(0, 8)}, 0, &narrow);
    EXPECT_EQ(Covered(fresh, 0), 0);
}

// Depth 1 exactly keeps only the low 16 bits of z x 65536: entry 0, the nearest; deeper wraps on.
TEST_F(Triangle3D, DepthOneWrapsToZero)
{
    // Unclipped, depth 0.625 + y / 4: at the row centres 0.75, 1, 1.25 and 1.5.
    Img dst(8, 8, 0), z(8, 8, 3);
    z.Fill(0xFFFF);
    Draw(dst, nullptr, {V(0, 0, 0.625f), V(8, 0, 0.625f), V(0, 8, 2.625f)}, 0, &z);
    const uint32_t want[4] = {49152, 0, 16384, 32768};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(z.Get(c, r), c <= 7 - r ? want[r] : 0xFFFFu) << c << "," << r;
}

TEST_F(Triangle3D, DepthRangeClipping)
{
    // One vertex beyond the far plane: the far part is cut away, the rest drawn (two pieces).
    Img full(16, 16, 0), cut(16, 16, 0);
    Draw(full, nullptr, {V(0, 0, 0.5f), V(16, 0, 0.5f), V(0, 16, 3.0f)}, 0, nullptr, 1, 0);
    Draw(cut, nullptr, {V(0, 0, 0.5f), V(16, 0, 0.5f), V(0, 16, 3.0f)}, 0, nullptr, 1, 1);
    const int all = Covered(full, 0), kept = Covered(cut, 0);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, all);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (cut.Get(x, y)) {
                EXPECT_NE(full.Get(x, y), 0u) << x << "," << y;
            }
    // One above and one below: three pieces, still inside the unclipped triangle.
    Img three(16, 16, 0);
    Draw(three, nullptr, {V(0, 0, -1.0f), V(16, 0, 0.5f), V(0, 16, 3.0f)}, 0, nullptr, 1, 1);
    EXPECT_GT(Covered(three, 0), 0);
    // All three outside draw nothing, even across the range.
    Img none(16, 16, 0);
    Draw(none, nullptr, {V(0, 0, -1.0f), V(16, 0, 2.0f), V(0, 16, 3.0f)}, 0, nullptr, 1, 1);
    EXPECT_EQ(Covered(none, 0), 0);
    // The re-clip overshoot (depth 0.5 at w 1 to 1.5 at w 2) ends, and rhw 0 or NaN draws nothing.
    Img over(16, 16, 0);
    Draw(over, nullptr, {V(0, 0, 0.5f, 1.0f), V(16, 0, 0.5f, 1.0f), V(0, 16, 1.5f, 0.5f)}, 0, nullptr, 1, 1);
    EXPECT_GT(Covered(over, 0), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Img bad(16, 16, 0);
    Draw(bad, nullptr, {V(0, 0, 0.5f, 0.0f), V(16, 0, 0.5f, nan), V(0, 16, 3.0f, -1.0f)}, 0, nullptr, 1, 1);
    EXPECT_EQ(Covered(bad, 0), 0);
}

// The pieces of a clipped triangle write depth by zWriteClipped alone, and still test it; a triangle that
// needs no clipping writes by zWrite alone.
TEST_F(Triangle3D, ClippedPiecesTakeTheirOwnDepthWrite)
{
    struct Case {
        const char* Name;
        float FarZ;  // depth of the third vertex: beyond 1 clips
        int ZWrite, ZWriteClipped;
        bool Writes;
    };
    const Case cases[] = {
        {"clipped, write 1, pieces 0", 3.0f, 1, 0, false},
        {"clipped, write 0, pieces 1", 3.0f, 0, 1, true},
        {"clipped, both 1", 3.0f, 1, 1, true},
        {"whole, write 1, pieces 0", 0.5f, 1, 0, true},
        {"whole, write 0, pieces 1", 0.5f, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Img dst(16, 16, 0), z(16, 16, 3);
        z.Fill(0xFFFF);
        Draw(dst, nullptr, {V(0, 0, 0.5f), V(16, 0, 0.5f), V(0, 16, c.FarZ)}, 0, &z, c.ZWrite, 1, 0, nullptr,
             c.ZWriteClipped);
        int written = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) written += z.Get(x, y) != 0xFFFF;
        EXPECT_GT(Covered(dst, 0), 0);
        EXPECT_EQ(written > 0, c.Writes) << written;
        // Nearest depth everywhere: the test still runs and nothing is drawn.
        Img blocked(16, 16, 0);
        z.Fill(0);
        Draw(blocked, nullptr, {V(0, 0, 0.5f), V(16, 0, 0.5f), V(0, 16, c.FarZ)}, 0, &z, c.ZWrite, 1, 0, nullptr,
             c.ZWriteClipped);
        EXPECT_EQ(Covered(blocked, 0), 0);
    }
}

// The clipping passes themselves, in homogeneous form.
TEST_F(Triangle3D, ClippingPassFigures)
{
    using softrender_detail::ClipDepthPass;
    using softrender_detail::HomogeneousVertex;
    // The edge from depth 0.5 at w 1 to depth 1.5 at w 2 (x 16 on screen): t = 0.5 reaches projected
    // depth 1, but the homogeneous point (z 1.75, w 1.5) lies at depth 1.17, beyond the plane again.
    HomogeneousVertex in[8] = {
        {0, 0, 0.5f, 1, 0xFF000000, 0, 0}, {32, 0, 3.0f, 2, 0xFFFFFFFF, 1, 0}, {0, 16, 0.5f, 1, 0xFF000000, 0, 1}};
    HomogeneousVertex out[8];
    ASSERT_EQ(ClipDepthPass(in, 3, out, true), 4);
    const HomogeneousVertex& x = out[1];
    EXPECT_EQ(x.Z, 1.75f);
    EXPECT_EQ(x.W, 1.5f);
    EXPECT_EQ(x.X, 16.0f);
    EXPECT_EQ(x.U, 0.5f);             // t = 0.5
    EXPECT_EQ(x.Color, 0xFF7E7E7Eu);  // colour weight 127: (0 * 256 + 255 * 127) >> 8 = 126
    EXPECT_GT(x.Z / x.W, 1.0f);
    EXPECT_EQ(out[0].Z, 0.5f);
    EXPECT_EQ(out[3].V, 1.0f);
    // The near pass keeps the quadrilateral: two pieces.
    HomogeneousVertex back[8];
    EXPECT_EQ(ClipDepthPass(out, 4, back, false), 4);

    // One vertex below the range and one above: five vertices, three pieces; near crossings at depth 0.
    HomogeneousVertex mixed[8] = {
        {0, 0, -1.0f, 1, 0xFF000000, 0, 0}, {16, 0, 0.5f, 1, 0xFF000000, 1, 0}, {0, 16, 3.0f, 1, 0xFFFFFFFF, 0, 1}};
    HomogeneousVertex far[8], both[8];
    const int n = ClipDepthPass(mixed, 3, far, true);
    EXPECT_EQ(n, 4);
    const int m = ClipDepthPass(far, n, both, false);
    ASSERT_EQ(m, 5);
    int onNear = 0;
    for (int i = 0; i < m; ++i) {
        EXPECT_GE(both[i].Z, 0.0f);
        EXPECT_LE(both[i].Z, both[i].W);
        onNear += both[i].Z == 0.0f;
    }
    EXPECT_EQ(onNear, 2);
}

struct Figure {
    const char* Name;
    int Kind, Gouraud, Mode, P, Alpha, Trans, WithGraph;
    uint32_t Bright, Texel, Vertex, Dst, Want;
};

TEST_F(Triangle3D, PixelRuleFigures)
{
    auto rgb16 = [](uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; };
    const Figure cases[] = {
        {"copy g 128", 0, 0, 0, 255, 0, 0, 1, 0xFFFFFF, rgb16(31, 63, 0), 0, rgb16(10, 20, 5), rgb16(20, 41, 2)},
        {"copy g 128 a 200", 0, 0, 0, 255, 1, 0, 1, 0xFFFFFF, rgb16(31, 63, 0) | 200u << 16, 0, rgb16(10, 20, 5),
         rgb16(18, 36, 3)},
        {"gouraud modulate", 0, 1, 0, 255, 0, 0, 0, 0xFFFFFF, 0xFFFF, 0xFF8040FF, 0, 0x79FE},
        {"gouraud g 128", 0, 1, 0, 255, 0, 0, 1, 0xFFFFFF, 0xFFFF, 0xFF8040FF, rgb16(10, 20, 5), rgb16(12, 17, 17)},
        {"gouraud white 16", 0, 1, 0, 255, 0, 0, 0, 0xFFFFFF, 0xFFFF, 0xFFFFFFFF, 0, 0xF7DE},
        {"gouraud white 32", 1, 1, 0, 255, 0, 0, 0, 0xFFFFFF, 0x00FFFFFF, 0xFFFFFFFF, 0x11000000, 0x11FEFEFE},
        {"alpha p 128 32", 1, 0, 1, 128, 0, 0, 0, 0xFFFFFF, 0, 0, 0x00FFFFFF, 0x007F7F7F},
        {"alpha p 128 16", 0, 0, 1, 128, 0, 0, 0, 0xFFFFFF, 0, 0, 31, 16},
        {"alpha gouraud 253", 1, 1, 1, 0, 0, 0, 0, 0xFFFFFF, 0xFF, 0xFFFFFFFF, 0, 253},
        {"alpha 255 trans", 0, 0, 1, 200, 1, 1, 0, 0xFFFFFF, 255u << 16, 0, 31, 7},
        {"alpha 255 no trans", 0, 0, 1, 200, 1, 0, 0, 0xFFFFFF, 255u << 16, 0, 31, 6},
        {"add 16 blue", 0, 0, 2, 255, 0, 0, 0, 0xFFFFFF, 0x0001, 0, 0x001F, 0x003F},
        {"add 16 green", 0, 0, 2, 255, 0, 0, 0, 0xFFFFFF, 0x0040, 0, 0x07C0, 0x0FC0},
        {"add 32", 1, 0, 2, 255, 0, 0, 0, 0xFFFFFF, 0x808080, 0, 0x808080, 0x01FFFFFF},
        {"subtract 16", 0, 0, 3, 255, 0, 0, 0, 0xFFFFFF, rgb16(3, 10, 20), 0, rgb16(15, 31, 15), rgb16(13, 20, 0)},
        {"subtract 32", 1, 0, 3, 255, 0, 0, 0, 0xFFFFFF, 0x00102030, 0, 0xFF806040, 0x00714110},
        {"white - white 16", 0, 0, 3, 255, 0, 0, 0, 0xFFFFFF, 0xFFFF, 0, 0xFFFF, rgb16(1, 0, 0)},
        {"multiply 16", 0, 0, 4, 0, 0, 0, 0, 0xFFFFFF, 0xFFFF, 0, 0xFFFF, 0xF7DE},
        {"multiply 16 gouraud", 0, 1, 4, 0, 0, 0, 0, 0xFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 0xEFBD},
        {"multiply 32", 1, 0, 4, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF, 0xFEFEFE},
        {"multiply 32 one", 1, 1, 4, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFF, 0xFDFDFD},
        {"multiply 32 two", 1, 1, 4, 0, 1, 0, 0, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFF, 0xFCFCFC},
        {"multiply 32 three", 1, 1, 4, 0, 1, 0, 1, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFF, 0xFBFBFB},
        {"multiply brightness", 0, 0, 4, 0, 0, 0, 0, 0xFFFFFE, 0xFFFF, 0, 0xFFFF, 0xF7DD},
    };
    Img graph(2, 2, 2);
    std::memset(graph.M.Pixels, 128, size_t(graph.M.Pitch) * 2);
    for (int i = 0; i < 256; ++i) BlendGraphBorderTable[i] = uint8_t(i);
    for (const Figure& c : cases) {
        SCOPED_TRACE(c.Name);
        SetState(c.Mode, c.P, c.Bright);
        // A graph of 255 leaves the weight out; the cases with a graph use 128 (the three-weight multiply 255).
        std::memset(graph.M.Pixels, c.Mode == 4 ? 255 : 128, size_t(graph.M.Pitch) * 2);
        Img tex(2, 2, c.Kind, 0, c.Alpha, 0xFFFFFFFF);
        tex.Fill(c.Texel);
        Img dst(4, 4, c.Kind);
        dst.Fill(c.Dst);
        Draw(dst, &tex,
             {V(0, 0, 0.5f, 1, c.Vertex, 0, 0), V(4, 0, 0.5f, 1, c.Vertex, 1, 0), V(0, 4, 0.5f, 1, c.Vertex, 0, 1)},
             c.Gouraud, nullptr, 0, 0, c.Trans, c.WithGraph ? &graph : nullptr);
        EXPECT_EQ(dst.Get(0, 0), c.Want);
    }
}

// A uniform texture under a constant vertex colour: every covered pixel takes the one value of the
// rules, every other pixel and Z entry stays. A table over mode, half, depth, texture kind and flags.
TEST_F(Triangle3D, UniformTexturesGiveTheRuleValueOnCoveredPixelsOnly)
{
    enum TexKind { Plain, PlainKeyed, Paletted, PalettedKeyed, Alpha160, Alpha0, Alpha255, kTexKinds };
    enum ZUse { NoZ, ZWrite, ZBlocked };
    const char* texNames[kTexKinds] = {"plain",     "plain keyed", "paletted", "paletted keyed",
                                       "alpha 160", "alpha 0",     "alpha 255"};
    const uint32_t dstValue[2] = {0x8A52, 0x00345678}, texel[2] = {0x5ACB, 0x00A0B0C0};
    const uint32_t vertex = 0x80C06040;  // alpha 0x80, red 0xC0, green 0x60, blue 0x40
    const int vc[3] = {0xC0, 0x60, 0x40}, va = 0x80;
    for (int i = 0; i < 256; ++i) BlendGraphBorderTable[i] = uint8_t(i);
    Img graph(4, 4, 2);
    std::memset(graph.M.Pixels, 100, size_t(graph.M.Pitch) * 4);
    struct Flags {
        int Gouraud, Mode, P;
        uint32_t Bright;
        int Trans, Graph, Z;
    };
    std::vector<Flags> flags;
    for (int gouraud = 0; gouraud < 2; ++gouraud)
        for (int mode = 0; mode < 5; ++mode)
            for (int p : {0, 200, 255})
                for (uint32_t bright : {0xFFFFFFu, 0xC08040u})
                    for (int trans = 0; trans < 2; ++trans)
                        for (int withGraph = 0; withGraph < 2; ++withGraph)
                            for (int z : {NoZ, ZWrite, ZBlocked})
                                flags.push_back({gouraud, mode, p, bright, trans, withGraph, z});
    int changing = 0;
    for (int kind = 0; kind < 2; ++kind)
        for (int tk = 0; tk < kTexKinds; ++tk) {
            const bool pal = tk == Paletted || tk == PalettedKeyed, alpha = tk >= Alpha160;
            const bool keyed = tk == PlainKeyed || tk == PalettedKeyed;
            const uint32_t key = pal ? 3 : keyed ? texel[kind] : 1;
            Img tex(4, 4, kind, pal, alpha, key);
            if (pal) {
                tex.SetPalette(3, texel[kind]);
                tex.SetPalette(5, texel[kind]);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) tex.At(x, y)[0] = keyed ? 3 : 5;
            } else if (alpha) {
                const uint32_t a = tk == Alpha160 ? 160 : tk == Alpha0 ? 0 : 255;
                tex.Fill(texel[kind] | a << (kind == 0 ? 16 : 24));
            } else {
                tex.Fill(texel[kind]);
            }
            const ref::SrcPixel px = ref::ReadSrc(&tex.M, 0, 0);
            for (const Flags& f : flags) {
                auto where = [&] {
                    return ::testing::Message()
                           << "kind " << kind << ", " << texNames[tk] << ", gouraud " << f.Gouraud << ", mode "
                           << f.Mode << ", p " << f.P << ", bright " << std::hex << f.Bright << std::dec << ", trans "
                           << f.Trans << ", graph " << f.Graph << ", z " << f.Z;
                };
                SetState(f.Mode, f.P, f.Bright);
                DrawArea = {0, 0, 12, 12};
                Img dst(12, 12, kind), z(12, 12, 3);
                dst.Fill(dstValue[kind]);
                const uint16_t zBefore = f.Z == ZBlocked ? 0 : 0xFFFF;
                z.Fill(zBefore);
                const MemImgVertex3D v[3] = {V(0, 0, 0.5f, 1, vertex, 0, 0), V(8, 0, 0.5f, 1, vertex, 1, 0),
                                             V(0, 8, 0.5f, 1, vertex, 0, 1)};
                DrawMemImgTriangle3D(&dst.M, f.Z == NoZ ? nullptr : &z.M, &tex.M, v, f.Trans,
                                     f.Graph ? &graph.M : nullptr, 1, 1, f.Gouraud, 0);
                // The flat half's sections by p; then the one pixel value.
                bool section = true;
                ref::State st;
                st.Mode = f.Mode, st.P = f.P, st.Bright = f.Bright;
                if (!f.Gouraud) {
                    if ((f.Mode == 1 || f.Mode == 2) && f.P == 0) section = false;
                    if (f.Mode == 3 && f.P == 0 && !pal) section = false;
                    if (f.Mode == 1 && f.P == 255) st.Mode = 0;
                }
                uint32_t value = dstValue[kind];
                const bool writes =
                    ref::TrianglePixel3D(kind, st, &tex.M, px, f.Trans != 0, f.Graph != 0, f.Graph ? 100 : 0,
                                         f.Gouraud != 0, vc, va, dstValue[kind], &value);
                const bool passes = section && f.Z != ZBlocked;
                if (passes && writes && value != dstValue[kind]) ++changing;
                for (int y = 0; y < 12; ++y)
                    for (int x = 0; x < 12; ++x) {
                        const bool covered = y < 8 && x <= 7 - y;
                        const uint32_t want = covered && passes && writes ? value : dstValue[kind];
                        ASSERT_EQ(dst.Get(x, y), want) << where() << " at " << x << "," << y;
                        const uint32_t zWant = covered && passes && f.Z == ZWrite ? 32768u : zBefore;
                        if (f.Z != NoZ) {
                            ASSERT_EQ(z.Get(x, y), zWant) << where() << " depth at " << x << "," << y;
                        }
                    }
            }
        }
    EXPECT_GT(changing, 3000);
}

// ---- The span loops against the reference model ----

std::unique_ptr<Img> RandomTexture(std::mt19937& rng, int kind, int type, int w, int h)
{
    const uint32_t key = type == 1 ? 3 : kind == 0 ? 0xF81F : 0xFFFF00FF;
    auto img = std::make_unique<Img>(w, h, kind, type == 1, type == 2, key);
    for (int i = 0; i < 256; ++i) img->SetPalette(i, kind == 0 ? rng() & 0xFFFF : rng());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = rng();
            if (type == 1) {
                img->At(x, y)[0] = uint8_t(r % 8);
            } else if (type == 2) {
                const uint32_t a = r % 4 == 0 ? 0 : r % 4 == 1 ? 255 : (r >> 8) & 0xFF, v = rng();
                img->Set(x, y, kind == 0 ? (v & 0xFF00FFFF) | a << 16 : (v & 0x00FFFFFF) | a << 24);
            } else {
                img->Set(x, y, r % 5 == 0 ? key : (kind == 0 ? rng() & 0xFFFF : rng()));
            }
        }
    return img;
}

TEST_F(Triangle3D, SpanLoopsMatchTheModel)
{
    std::mt19937 rng(13101);
    const int kParams[] = {0, 1, 128, 200, 255};
    std::uniform_real_distribution<float> pos(-6.0f, 30.0f), tc(-0.3f, 1.3f), depth(-0.1f, 1.05f), w(0.2f, 3.0f);
    int changed = 0;  // the sweep must draw, not only reject
    int openCount = 0;
    for (int iter = 0; iter < 4000; ++iter) {
        const int kind = int(rng() % 2), type = int(rng() % 3), mode = int(rng() % 6), gouraud = int(rng() % 2);
        const int p = kParams[rng() % 5], trans = int(rng() % 2), zWrite = int(rng() % 2);
        const bool graph = rng() % 2, useZ = rng() % 2;
        const uint32_t bright = rng() % 2 ? 0xFFFFFF : rng() & 0xFFFFFF;
        const int tw = 1 + int(rng() % 10), th = 1 + int(rng() % 10);
        auto tex = RandomTexture(rng, kind, type, tw, th);
        Img g(tw, th, 2);
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) g.At(x, y)[0] = uint8_t(rng());
        for (int i = 0; i < 256; ++i) BlendGraphBorderTable[i] = uint8_t(rng());
        MemImgVertex3D v[3];
        const float sameW = w(rng);
        for (auto& e : v)
            e = {pos(rng), pos(rng), depth(rng), rng() % 2 ? sameW : w(rng), uint32_t(rng()), tc(rng), tc(rng)};
        const RectInt area{int(rng() % 5) - 2, int(rng() % 5) - 2, 20 + int(rng() % 8), 20 + int(rng() % 8)};
        Img fast(24, 24, kind), model(24, 24, kind), zf(24, 24, 3), zm(24, 24, 3), before(24, 24, kind),
            zBefore(24, 24, 3);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint32_t d = rng(), zv = rng() & 0xFFFF;
                fast.Set(x, y, d), model.Set(x, y, d), before.Set(x, y, d);
                zf.Set(x, y, zv), zm.Set(x, y, zv), zBefore.Set(x, y, zv);
            }
        SetState(mode, p, bright);
        DrawArea = area;
        DrawMemImgTriangle3D(&fast.M, useZ ? &zf.M : nullptr, &tex->M, v, trans, graph ? &g.M : nullptr, zWrite, 0,
                             gouraud, 0);
        ref::State st;
        st.Mode = mode, st.P = p, st.Bright = bright;
        std::vector<std::pair<int, int>> open;
        ref::DrawMemImgTriangle3D(st, area, &model.M, useZ ? &zm.M : nullptr, &tex->M, v, trans, graph ? &g.M : nullptr,
                                  BlendGraphBorderTable, zWrite, gouraud, &open);
        std::vector<bool> isOpen(24 * 24);
        for (const auto& [x, y] : open) isOpen[size_t(y * 24 + x)] = true;
        openCount += int(open.size());
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                changed += fast.Get(x, y) != before.Get(x, y);
                if (isOpen[size_t(y * 24 + x)]) {
                    // Within the walk's error of an edge: drawn as the model draws it, or left.
                    ASSERT_TRUE(fast.Get(x, y) == model.Get(x, y) || fast.Get(x, y) == before.Get(x, y))
                        << "iteration " << iter << " open pixel " << x << "," << y;
                    ASSERT_TRUE(zf.Get(x, y) == zm.Get(x, y) || zf.Get(x, y) == zBefore.Get(x, y))
                        << "iteration " << iter << " open depth at " << x << "," << y;
                    continue;
                }
                ASSERT_EQ(fast.Get(x, y), model.Get(x, y))
                    << "iteration " << iter << " pixel " << x << "," << y << " kind " << kind << " type " << type
                    << " mode " << mode << " p " << p << " gouraud " << gouraud << " graph " << graph << " trans "
                    << trans << " z " << useZ;
                ASSERT_EQ(zf.Get(x, y), zm.Get(x, y)) << "iteration " << iter << " depth at " << x << "," << y;
            }
    }
    EXPECT_GT(changed, 50000);
    // The pixels left open are the few whose centre lies within a hair of an edge.
    EXPECT_LT(openCount, changed / 1000);
}

// Corners sharing a pixel row, and rows a draw area's top cuts below the middle corner. Two upper or two
// lower corners in one row, the edge between them steeper than their edges to the third corner: their x
// alone does not tell which of those edges runs on the left, and the edges running on from the lower
// corner reach far past the triangle's side in that row. Each case mirrored across (and upside down where
// no top cuts it). Every pixel centre inside the triangle is drawn; on the rows the walk does not lead
// (those holding a corner, and the first below a cut), no centre outside it is; the rest as the model.
TEST_F(Triangle3D, RowsHoldingACornerKeepToTheirTriangle)
{
    struct Case {
        const char* Name;
        float X[3], Y[3];
        int Top;       // the draw area's first row
        bool AllRows;  // every row keeps to the triangle, not only those the walk does not lead
    };
    const Case cases[] = {
        {"upper pair in one column", {30, 30, 2}, {0.1f, 0.9f, 2}, 0, true},
        {"upper pair almost in one column", {30.001f, 30, 2}, {0.1f, 0.9f, 2}, 0, true},
        {"upper pair in one column, third corner right", {2, 2, 30}, {0.1f, 0.9f, 2}, 0, true},
        {"upper pair leaning against its x", {31, 29, 2}, {0.1f, 0.9f, 2}, 0, true},
        {"lower pair in one column", {30, 2, 2}, {0, 8.1f, 8.9f}, 0, true},
        {"lower pair leaning against its x", {30, 2.5f, 2}, {0, 8.1f, 8.9f}, 0, true},
        {"flat top", {2, 30, 16}, {0.1f, 0.9f, 10}, 0, true},
        {"flat bottom", {16, 2, 30}, {0.1f, 8.1f, 8.9f}, 0, true},
        // The lower right edge starts a pixel right of a middle corner that lies right of the long edge.
        {"middle corner on a row centre", {2, 30, 10}, {0.2f, 5.5f, 11.6f}, 0, false},
        {"cut below the middle corner", {4, 40, 10}, {0.2f, 5.3f, 11.6f}, 8, false},
        {"cut just below the middle corner", {4, 40, 10}, {0.2f, 5.3f, 11.6f}, 6, false},
    };
    const int w = 48, h = 12;
    Img tex(1, 1, 1);
    tex.Fill(0xFFFFFF);
    for (const Case& c : cases)
        for (int mirror = 0; mirror < (c.Top ? 2 : 4); ++mirror) {
            SCOPED_TRACE(::testing::Message() << c.Name << ", mirror " << mirror);
            MemImgVertex3D v[3];
            for (int i = 0; i < 3; ++i)
                v[i] = V(mirror & 1 ? float(w) - c.X[i] : c.X[i], mirror & 2 ? float(h) - c.Y[i] : c.Y[i]);
            DrawArea = {0, c.Top, w, h};
            Img dst(w, h, 1), model(w, h, 1);
            DrawMemImgTriangle3D(&dst.M, nullptr, &tex.M, v, 0, nullptr, 1, 1, 0, 0);
            std::vector<std::pair<int, int>> open;
            ref::DrawMemImgTriangle3D(ref::State{}, DrawArea, &model.M, nullptr, &tex.M, v, 0, nullptr,
                                      BlendGraphBorderTable, 1, 0, &open);
            // How far inside each of the three edges a point lies, whatever the winding.
            auto edge = [&](int i, double x, double y) {
                const MemImgVertex3D &p = v[i], &q = v[(i + 1) % 3];
                const double dx = double(q.X) - p.X, dy = double(q.Y) - p.Y;
                return (dx * (y - p.Y) - dy * (x - p.X)) / std::sqrt(dx * dx + dy * dy);
            };
            const double winding = edge(0, v[2].X, v[2].Y) > 0 ? 1 : -1;
            int inside = 0;
            for (int y = c.Top; y < h; ++y) {
                bool keeps = c.AllRows || y == c.Top;
                for (const MemImgVertex3D& e : v) keeps = keeps || int(std::floor(e.Y)) == y;
                for (int x = 0; x < w; ++x) {
                    double least = 1e9;
                    for (int i = 0; i < 3; ++i) least = std::min(least, winding * edge(i, x + 0.5, y + 0.5));
                    if (least > 1e-3) {
                        ++inside;
                        EXPECT_EQ(dst.Get(x, y), 0xFFFFFFu) << "lost at " << x << "," << y;
                    }
                    if (keeps && least < -1e-3) {
                        EXPECT_EQ(dst.Get(x, y), 0u) << "outside at " << x << "," << y;
                    }
                    const bool isOpen = std::find(open.begin(), open.end(), std::make_pair(x, y)) != open.end();
                    if (!isOpen || dst.Get(x, y) != 0) {
                        EXPECT_EQ(dst.Get(x, y), model.Get(x, y)) << x << "," << y;
                    }
                }
            }
            for (int y = 0; y < c.Top; ++y)
                for (int x = 0; x < w; ++x) EXPECT_EQ(dst.Get(x, y), 0u) << "above the area at " << x << "," << y;
            EXPECT_GE(inside, 6);
            EXPECT_LT(open.size(), 4u);
        }
}

// Vertices anywhere, rhw and z anywhere: nothing is written outside the images. The images are views
// with a guard band of their own memory around them.
TEST_F(Triangle3D, HostileVerticesStayInside)
{
    std::mt19937 rng(16384);
    const float specials[] = {0.0f,
                              -0.0f,
                              -1.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f};
    auto any = [&](float lo, float hi) {
        if (rng() % 4 == 0) return specials[rng() % 7];
        return lo + (hi - lo) * float(rng() % 100000) / 100000.0f;
    };
    const int kGuard = 4, kSize = 20, kFull = kSize + 2 * kGuard;
    const uint32_t kMark = 0x00C0FFEE, kZMark = 0xBEEF;
    Img dstFull(kFull, kFull, 1), zFull(kFull, kFull, 3);
    dstFull.Fill(kMark);
    zFull.Fill(kZMark);
    MEMIMG dst, z;
    InitMemImgView(&dst, &dstFull.M, kGuard, kGuard, kSize, kSize);
    InitMemImgView(&z, &zFull.M, kGuard, kGuard, kSize, kSize);
    auto tex = RandomTexture(rng, 1, 2, 5, 5);
    for (int iter = 0; iter < 20000; ++iter) {
        SetState(int(rng() % 5), int(rng() % 256), 0xFFFFFF);
        // Now and then a draw area reaching past the image.
        DrawArea = rng() % 4 ? RectInt{0, 0, kSize, kSize} : RectInt{-kGuard, -kGuard, kFull, kFull};
        MemImgVertex3D v[3];
        for (auto& e : v)
            e = {any(-16384, 16384), any(-16384, 16384), any(-2, 3), any(-2, 40),
                 uint32_t(rng()),    any(-5, 5),         any(-5, 5)};
        // Half the triangles within reach of the image, so that the edge walk and the clipping run.
        if (iter % 2)
            for (auto& e : v) e.X = any(-30, 50), e.Y = any(-30, 50);
        DrawMemImgTriangle3D(&dst, rng() % 2 ? &z : nullptr, rng() % 2 ? &tex->M : nullptr, v, int(rng() % 2), nullptr,
                             1, 1, int(rng() % 2), int(rng() % 3));
    }
    int drawn = 0;
    for (int y = 0; y < kFull; ++y)
        for (int x = 0; x < kFull; ++x) {
            const bool guard = x < kGuard || y < kGuard || x >= kGuard + kSize || y >= kGuard + kSize;
            if (guard) {
                ASSERT_EQ(dstFull.Get(x, y), kMark) << "pixel written at " << x - kGuard << "," << y - kGuard;
                ASSERT_EQ(zFull.Get(x, y), kZMark) << "depth written at " << x - kGuard << "," << y - kGuard;
            } else {
                drawn += dstFull.Get(x, y) != kMark;
            }
        }
    EXPECT_GT(drawn, kSize * kSize / 2);
}

}  // namespace
