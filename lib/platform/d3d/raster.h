// How the software 3D device turns vertices into pixels. Drivers differ on these points, so we fix
// them ourselves; the reference and the fast rasteriser both keep to them, bit for bit.
//
//  Positions   x, y are screen pixels; a pixel's centre is at its integer coordinate. Vertices are
//              snapped to 1/256 px (round half away from zero). A triangle with a NaN or infinite
//              coordinate, or one farther than 2^20 px from the origin, is not drawn.
//  Coverage    a pixel is drawn when its centre lies inside the triangle; a centre exactly on an
//              edge is drawn only for a top edge (horizontal, interior below) or a left edge
//              (top-left rule), so triangles sharing an edge leave no gap and draw no pixel twice.
//              Either winding is drawn (cull none); a triangle of area 0 draws nothing.
//  Clipping    only pixels inside the render target and the viewport are read or written.
//  Attributes  colours (0..255 per channel) and texture coordinates scaled to texels are planes
//              set up once per triangle in double and truncated to 16.16 fixed point:
//              value(x, y) = C + Gx * x + Gy * y at the pixel centre (x, y), in 64-bit integers.
//              Flat shading takes colour and alpha from the triangle's first vertex. Colours are
//              clamped to 0..255 after >> 16. Texture coordinates are interpolated linearly.
//  Sampling    point: texel floor(u * W), clamped to 0..W-1 (likewise v). Linear: s = u * W - 0.5,
//              texels floor(s) and floor(s) + 1 clamped, weights the 8 bits below the point;
//              per channel ((c00 (256-fx) + c10 fx) (256-fy) + (c01 (256-fx) + c11 fx) fy + 32768) >> 16
//              on expanded channels. Addressing is clamp only.
//  Expansion   a w-bit channel becomes 8 bits by repeating its bits (5-bit v<<3|v>>2, 6-bit
//              v<<2|v>>4, 4-bit v*17, 1-bit 0 or 255); a format without alpha reads alpha 255.
//  Colour key  with COLORKEYENABLE, a texture with a source key whose raw texel at the point
//              position equals the key discards the pixel (whatever the filter).
//  Stages      0..3 in order, stopping at the first COLOROP DISABLE. The current value starts as
//              the diffuse colour. A stage without a texture passes the current value on. Arguments:
//              DIFFUSE, CURRENT, TEXTURE, TFACTOR, SPECULAR (always 0xFFFFFFFF); an ALPHAOP DISABLE
//              keeps the current alpha. Operations on 0..255: SELECTARG1 a, SELECTARG2 b, MODULATE
//              (a b + 127) / 255, MODULATE2X and 4X the same times 2 and 4 saturated at 255, ADD a + b
//              saturated, SUBTRACT a - b clamped at 0.
//  Alpha test  on the final alpha against ALPHAREF & 0xFF with ALPHAFUNC (an unknown function passes).
//  Blending    per channel min(255, (s Fs + d Fd + 127) / 255); the alpha channel blends with the
//              same factors read on alpha. A target without alpha reads alpha 255.
//  Writes      each channel truncated to its width, no dithering; bits of the target that belong
//              to no channel keep their value.
//  Lines       axis-aligned only (others are not drawn), attributes of the first vertex. A
//              horizontal segment at y from xa to xb draws row floor(y + 0.5) at the pixels p with
//              xa < p + 0.5 <= xb; vertical likewise.
#pragma once

#include <cstdint>

namespace plat {
namespace raster {

// A pixel layout from its masks: per channel (a, r, g, b) shift and width (0 = absent).
struct Format {
    int bytes = 0;
    int shift[4] = {}, width[4] = {};
    uint32_t channelBits = 0;  // every bit that belongs to a channel
};
Format MakeFormat(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a);

struct Texture {
    const uint8_t* bits = nullptr;
    int pitch = 0, width = 0, height = 0;
    Format format;
    bool keyed = false;
    uint32_t key = 0;
    // Changes whenever the contents may have changed; what is learnt of them is kept across draws
    // under it. 0: nothing is kept.
    uint64_t generation = 0;
};

struct Target {
    uint8_t* bits = nullptr;
    int pitch = 0, width = 0, height = 0;
    Format format;
    int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;  // the scissor, end exclusive, inside the target
};

struct Stage {
    uint32_t colorOp = 1, colorArg1 = 2, colorArg2 = 1, alphaOp = 1, alphaArg1 = 2, alphaArg2 = 1;
    uint32_t texCoord = 0;  // which vertex coordinate set
    bool linear = false;
    const Texture* texture = nullptr;
};

struct State {
    Stage stages[4];
    bool gouraud = false;
    bool alphaTest = false;
    uint32_t alphaFunc = 8, alphaRef = 0;
    bool blend = false;
    uint32_t srcBlend = 2, destBlend = 1;
    uint32_t textureFactor = 0xFFFFFFFF;
    bool colorKey = false;
};

struct Vertex {
    float x, y;
    uint32_t diffuse;
    float uv[2][2];  // coordinate sets 0 and 1 (0 when the vertex format lacks them)
};

// The reference: each pixel computed on its own from the rules above.
void DrawTriangleReference(const Target& target, const State& state, const Vertex& a, const Vertex& b, const Vertex& c);
void DrawLineReference(const Target& target, const State& state, const Vertex& a, const Vertex& b);

struct Edge;

// The fast rasteriser: the loop is chosen once per draw, spans are set up once per triangle.
class FastRasterizer {
public:
    // avx2 false keeps to the loops every x86-64 runs, also where the processor has AVX2; avx512
    // false keeps to the AVX2 loops where the processor also has AVX-512.
    FastRasterizer(const Target& target, const State& state, bool avx2 = true, bool avx512 = true);
    void Triangle(const Vertex& a, const Vertex& b, const Vertex& c);
    // Two triangles drawn as Triangle(a, b, c) then Triangle(d, e, f) would draw them, row by row
    // together: the two halves of a quad become one span per row.
    void TrianglePair(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d, const Vertex& e,
                      const Vertex& f);
    void Line(const Vertex& a, const Vertex& b) { DrawLineReference(target_, state_, a, b); }

    struct Setup;
    using SpanFn = void (*)(const FastRasterizer& r, const Setup& s, int y, int x0, int x1);
    // Works out what a triangle's texels add (slot 0 or 1: the halves of a pair keep theirs apart).
    using AmountFn = void (*)(const FastRasterizer& r, Setup& s, int slot);
    // Draws the pixel centres x0..x1, y0..y1 of a rectangle whose texels map one to one.
    using BoxFn = void (*)(const FastRasterizer& r, const Setup& s, int x0, int y0, int x1, int y1);
    // Draws a convex quad (its outer edges, its box in 1/256 px) whole; false leaves it to the spans.
    using QuadFn = bool (*)(const FastRasterizer& r, const Setup& s, const Edge* quad, int64_t minX, int64_t minY,
                            int64_t maxX, int64_t maxY);
    bool Avx2() const { return avx2_; }
    bool Avx512() const { return avx512_; }

private:
    bool Box(const Setup& s, int64_t rx0, int64_t ry0, int64_t rx1, int64_t ry1) const;
    Target target_;
    State state_;
    int stageCount_ = 0;
    SpanFn span_ = nullptr;
    SpanFn small_ = nullptr;  // for the rows of small turned sprites, where the sprite loops allow
    BoxFn box_ = nullptr;     // for unrotated sprites drawn texel for pixel, where the sprite loops allow
    QuadFn quad_ = nullptr;   // for turned or scaled sprites, where the sprite loops allow (AVX-512 only)
    bool avx2_ = false, avx512_ = false;
    bool reachWanted_ = false;  // whether sprite spans may skip texels of alpha 0
    AmountFn amounts_ = nullptr;
};

// ---- shared by both rasterisers: the per-triangle set-up the rules define ----
constexpr int64_t kMaxCoordinate = int64_t(1) << 20;

struct Plane {
    // Left unset on construction: a set-up writes every plane its draw reads (a triangle's set-up is
    // on every draw's path).
    int64_t c, gx, gy;  // 16.16
    int64_t At(int64_t x, int64_t y) const { return c + gx * x + gy * y; }
};

struct Edge {
    int64_t ax, ay, dx, dy;  // 1/256 px
    int64_t bias;            // 0 for a top or left edge, else 1
    // Inside test at the pixel centre (x, y): E - bias >= 0.
    int64_t At(int64_t x, int64_t y) const { return dx * (y * 256 - ay) - dy * (x * 256 - ax) - bias; }
};

struct TriangleSetup {
    Edge edges[3];
    int64_t minX, minY, maxX, maxY;  // 1/256 px
    Plane color[4];                  // a, r, g, b
    uint32_t flatColor;
    Plane u[4], v[4];  // per stage, in texels
};
// False when the triangle draws nothing (bad coordinates, area 0).
bool SetUpTriangle(const State& state, int stageCount, const Vertex& a, const Vertex& b, const Vertex& c,
                   TriangleSetup* out);
// Number of stages that run (the chain stops at the first COLOROP DISABLE).
int ActiveStages(const State& state);

}  // namespace raster
}  // namespace plat
