// The reference rasteriser and the per-triangle set-up both rasterisers share.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

#include "platform/d3d/raster.h"

namespace plat {
namespace raster {

namespace {

// The lowest run of set bits: where it starts and how long it is (each draw works out its layouts).
void MaskShiftWidth(uint32_t mask, int* shift, int* width)
{
    *shift = *width = 0;
    // An empty mask leaves shift and width at zero, which Decode and the write-back in
    // ShadeAndWrite treat as an absent channel.
    if (!mask) return;
    *shift = __builtin_ctz(mask);
    // Worked: 0xf800 gives shift 11 and run 0x1f, and the first zero bit of run is bit 5, so width
    // is 5. An all-ones run is handled apart because ~run would be zero, and ctz of zero is
    // undefined.
    const uint32_t run = mask >> *shift;
    *width = run == 0xFFFFFFFFu ? 32 : __builtin_ctz(~run);
}

// Turns a scaled double into an integer. NaN, the only value unequal to itself, becomes 0.
// Anything else is clamped to ±limit and truncated toward zero, so the conversion to int64 cannot
// overflow.
int64_t ClampFixed(double v, double limit)
{
    if (!(v == v)) return 0;
    v = std::clamp(v, -limit, limit);
    return int64_t(v);
}

// Inlined into the set-up, which runs for every triangle; -ffp-contract=off keeps the arithmetic as
// written wherever it lands.
__attribute__((always_inline)) inline Plane MakePlane(double x0, double y0, double dx1, double dy1, double dx2,
                                                      double dy2, double det, double a0, double a1, double a2)
{
    // Solves for the gradient of the attribute by Cramer's rule on the two edge vectors from
    // corner 0, with det as their cross product; c then puts the plane through a0 at (x0, y0).
    // Example: with dx1 = 1, dy1 = 0, dx2 = 0, dy2 = 1 (det 1) and a = 0, 10, 20, gx = 10, gy = 20
    // and c = 0.
    double da1 = a1 - a0, da2 = a2 - a0;
    double gx = (da1 * dy2 - da2 * dy1) / det;
    double gy = (dx1 * da2 - dx2 * da1) / det;
    double c = a0 - gx * x0 - gy * y0;
    Plane p;
    // The result is stored as 16.16 fixed point, so gx = 10 becomes 655360. Gradients are limited
    // to ±2^38 there, which is ±2^22 per pixel; the constant is limited to ±2^46.
    p.gx = ClampFixed(gx * 65536.0, 0x1p38);
    p.gy = ClampFixed(gy * 65536.0, 0x1p38);
    p.c = ClampFixed(c * 65536.0, 0x1p46);
    return p;
}

#if defined(__SSE2__)
// The u and v planes of a texture together, each lane's arithmetic that of MakePlane (the same
// operations in the same order, so the same bits): a0..a2 hold the corners' u and v.
__attribute__((always_inline)) inline void MakeTexturePlanes(double x0, double y0, double dx1, double dy1, double dx2,
                                                             double dy2, double det, __m128d a0, __m128d a1, __m128d a2,
                                                             Plane* u, Plane* v)
{
    // Lane 0 carries u and lane 1 carries v. set1 broadcasts the shared geometry, so both lanes
    // see the scalar path's operands in the same order.
    const __m128d da1 = _mm_sub_pd(a1, a0), da2 = _mm_sub_pd(a2, a0);
    const __m128d d = _mm_set1_pd(det);
    const __m128d gx = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(da1, _mm_set1_pd(dy2)), _mm_mul_pd(da2, _mm_set1_pd(dy1))), d);
    const __m128d gy = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(dx1), da2), _mm_mul_pd(_mm_set1_pd(dx2), da1)), d);
    const __m128d c = _mm_sub_pd(_mm_sub_pd(a0, _mm_mul_pd(gx, _mm_set1_pd(x0))), _mm_mul_pd(gy, _mm_set1_pd(y0)));
    // ClampFixed lane by lane: NaN becomes 0, the rest is clamped and truncated.
    auto fixed = [](__m128d x, double limit, int64_t* lo, int64_t* hi) {
        x = _mm_mul_pd(x, _mm_set1_pd(65536.0));
        // cmpord is all ones in each lane that is not NaN. And-ing the clamped value with it
        // zeroes any NaN lane, matching ClampFixed's 0 for NaN.
        const __m128d ordered = _mm_cmpord_pd(x, x);
        x = _mm_and_pd(_mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-limit)), _mm_set1_pd(limit)), ordered);
        *lo = _mm_cvttsd_si64(x);
        *hi = _mm_cvttsd_si64(_mm_unpackhi_pd(x, x));
    };
    // The low lane is stored to u and the high lane to v.
    fixed(gx, 0x1p38, &u->gx, &v->gx);
    fixed(gy, 0x1p38, &u->gy, &v->gy);
    fixed(c, 0x1p46, &u->c, &v->c);
}
#endif

// i = 0 takes bits 24..31 and i = 3 takes bits 0..7, which is the a, r, g, b order Pixel uses.
uint32_t Channel(uint32_t argb, int i) { return (argb >> (24 - 8 * i)) & 0xFF; }

// Widens a width-bit value to 8 bits by repeating its bit pattern, so full scale reaches 255. A
// 5-bit 0x1f repeats to 0x3ff, and dropping the 2 extra bits gives 0xff; 0x10 gives 0x210 >> 2 =
// 0x84. Width 0 reads as 255, and widths above 8 keep their top 8 bits.
uint32_t Expand(uint32_t v, int width)
{
    if (width == 0) return 255;
    if (width >= 8) return v >> (width - 8);
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << width) | v;
        have += width;
    }
    return out >> (have - 8);
}

// Only a byte count of 2 reads 16 bits; any other count reads 32 bits.
uint32_t ReadRaw(const uint8_t* row, int x, int bytes)
{
    return bytes == 2 ? reinterpret_cast<const uint16_t*>(row)[x] : reinterpret_cast<const uint32_t*>(row)[x];
}

// Raw pixel to a, r, g, b in 0..255.
void Decode(const Format& f, uint32_t raw, uint32_t out[4])
{
    for (int i = 0; i < 4; ++i) {
        // An absent channel (width 0) decodes as 0, and Expand then turns it into 255, so a format
        // without alpha reads as opaque.
        uint32_t v = f.width[i] ? (raw >> f.shift[i]) & ((1u << f.width[i]) - 1) : 0;
        out[i] = Expand(v, f.width[i]);
    }
}

// Channels are indexed 0..3 in a, r, g, b order throughout, each in 0..255.
struct Pixel {
    uint32_t c[4];  // a, r, g, b
};

// Combines two 0..255 channel values. Code 3 returns the second argument; 4 returns the rounded
// scaled product, so 255*255 gives (65025+127)/255 = 255. Codes 5 and 6 double or quadruple that
// product, then cap it; 7 is a saturating sum; 10 is a difference floored at 0. Any other code
// returns the first argument.
uint32_t Op(uint32_t op, uint32_t a, uint32_t b)
{
    switch (op) {
        case 3:
            return b;
        case 4:
            return (a * b + 127) / 255;
        case 5:
            return std::min(255u, (2 * a * b + 127) / 255);
        case 6:
            return std::min(255u, (4 * a * b + 127) / 255);
        case 7:
            return std::min(255u, a + b);
        case 10:
            return a > b ? a - b : 0;
        default:
            return a;
    }
}

// Code 1 rejects every pixel. Codes 2..7 compare the pixel's alpha a with ref, and any other code
// accepts the pixel.
bool AlphaPasses(uint32_t func, uint32_t a, uint32_t ref)
{
    switch (func) {
        case 1:
            return false;
        case 2:
            return a < ref;
        case 3:
            return a == ref;
        case 4:
            return a <= ref;
        case 5:
            return a > ref;
        case 6:
            return a != ref;
        case 7:
            return a >= ref;
        default:
            return true;
    }
}

// Gives a blend weight in 0..255 for channel ch. Codes 1 and 2 are 0 and 255; 3 and 4 are the
// source channel and its complement; 5 and 6 use the source alpha; 7 and 8 the destination alpha;
// 9 and 10 the destination channel. Unknown codes weigh 0.
uint32_t Factor(uint32_t f, int ch, const Pixel& s, const Pixel& d)
{
    switch (f) {
        case 1:
            return 0;
        case 2:
            return 255;
        case 3:
            return s.c[ch];
        case 4:
            return 255 - s.c[ch];
        case 5:
            return s.c[0];
        case 6:
            return 255 - s.c[0];
        case 7:
            return d.c[0];
        case 8:
            return 255 - d.c[0];
        case 9:
            return d.c[ch];
        case 10:
            return 255 - d.c[ch];
        default:
            return 0;
    }
}

// Shades one pixel from its interpolated inputs and writes it; u and v are 16.16 texel positions.
void ShadeAndWrite(const Target& t, const State& st, int stages, int x, int y, const Pixel& diffuse, const int64_t* u,
                   const int64_t* v)
{
    // Each stage takes its arguments from diffuse, its texel, the texture factor, white, or (for
    // any other argument code) the result so far. Its output replaces cur for the next stage.
    Pixel cur = diffuse;
    for (int i = 0; i < stages; ++i) {
        const Stage& s = st.stages[i];
        const Texture* tex = s.texture;
        // A stage without a texture is skipped, so cur passes through it unchanged.
        if (!tex) continue;
        // Nearest sampling truncates the 16.16 position to a texel and clamps it to the texture's
        // edge.
        int64_t px = std::clamp<int64_t>(u[i] >> 16, 0, tex->width - 1);
        int64_t py = std::clamp<int64_t>(v[i] >> 16, 0, tex->height - 1);
        uint32_t raw = ReadRaw(tex->bits + py * tex->pitch, int(px), tex->format.bytes);
        // The colour key compares the raw nearest texel, even in linear mode, and discards the
        // whole pixel: nothing is written.
        if (st.colorKey && tex->keyed && raw == tex->key) return;
        Pixel texel;
        if (!s.linear) {
            Decode(tex->format, raw, texel.c);
        } else {
            // Shifting back half a texel makes texel centres the sample points; the top 8 fraction
            // bits become the weights. Example: u = 2.75 texels (180224) gives su = 147456, x0 = 2
            // and fx = 64, so three quarters of texel 2 and one quarter of texel 3.
            int64_t su = u[i] - 32768, sv = v[i] - 32768;
            int64_t x0 = su >> 16, y0 = sv >> 16;
            uint32_t fx = uint32_t((su >> 8) & 255), fy = uint32_t((sv >> 8) & 255);
            // Each neighbour is clamped separately, so samples at an edge repeat the border texel.
            int64_t xs[2] = {std::clamp<int64_t>(x0, 0, tex->width - 1),
                             std::clamp<int64_t>(x0 + 1, 0, tex->width - 1)};
            int64_t ys[2] = {std::clamp<int64_t>(y0, 0, tex->height - 1),
                             std::clamp<int64_t>(y0 + 1, 0, tex->height - 1)};
            uint32_t q[2][2][4];
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k)
                    Decode(tex->format, ReadRaw(tex->bits + ys[j] * tex->pitch, int(xs[k]), tex->format.bytes),
                           q[j][k]);
            for (int ch = 0; ch < 4; ++ch) {
                uint32_t top = q[0][0][ch] * (256 - fx) + q[0][1][ch] * fx;
                uint32_t bottom = q[1][0][ch] * (256 - fx) + q[1][1][ch] * fx;
                // The weights sum to 256 in each direction, so sums reach at most 255*65536, and
                // adding 32768 rounds the shift. Example: texels 0 and 255 with fx = 128 and fy =
                // 0 give top = 32640 and a result of (32640*256+32768) >> 16 = 128.
                texel.c[ch] = (top * (256 - fy) + bottom * fy + 32768) >> 16;
            }
        }
        Pixel tf, specular;
        for (int ch = 0; ch < 4; ++ch) {
            // The specular input is fixed white, 255 in every channel.
            tf.c[ch] = Channel(st.textureFactor, ch);
            specular.c[ch] = 255;
        }
        auto arg = [&](uint32_t a) -> const Pixel& {
            switch (a) {
                case 0:
                    return diffuse;
                case 2:
                    return texel;
                case 3:
                    return tf;
                case 4:
                    return specular;
                default:
                    return cur;
            }
        };
        Pixel out;
        // The colour channels 1..3 and alpha run as separate operations. Alpha op 1 keeps the
        // previous stage's alpha.
        for (int ch = 1; ch < 4; ++ch) out.c[ch] = Op(s.colorOp, arg(s.colorArg1).c[ch], arg(s.colorArg2).c[ch]);
        out.c[0] = s.alphaOp == 1 ? cur.c[0] : Op(s.alphaOp, arg(s.alphaArg1).c[0], arg(s.alphaArg2).c[0]);
        cur = out;
    }
    // The alpha test uses only the low byte of alphaRef and drops the pixel without touching the
    // target.
    if (st.alphaTest && !AlphaPasses(st.alphaFunc, cur.c[0], st.alphaRef & 0xFF)) return;
    uint8_t* row = t.bits + int64_t(y) * t.pitch;
    // The old target pixel is read both for blending and to keep the bits outside the channel
    // masks.
    uint32_t raw = ReadRaw(row, x, t.format.bytes);
    Pixel out = cur;
    if (st.blend) {
        Pixel d;
        Decode(t.format, raw, d.c);
        for (int ch = 0; ch < 4; ++ch) {
            // Each channel is src*F + dst*G, scaled back with rounding and capped at 255. Example:
            // src 200 with F = 128 (its alpha) and dst 100 with G = 127 give (25600+12700+127)/255
            // = 150.
            uint32_t sum = cur.c[ch] * Factor(st.srcBlend, ch, cur, d) + d.c[ch] * Factor(st.destBlend, ch, cur, d);
            out.c[ch] = std::min(255u, (sum + 127) / 255);
        }
    }
    // Bits outside every channel mask keep their old values. Each channel is truncated from 8 bits
    // to its width, not rounded: 255 becomes 31 for a 5-bit channel.
    uint32_t value = raw & ~t.format.channelBits;
    for (int ch = 0; ch < 4; ++ch)
        if (t.format.width[ch]) value |= (out.c[ch] >> (8 - t.format.width[ch])) << t.format.shift[ch];
    if (t.format.bytes == 2)
        reinterpret_cast<uint16_t*>(row)[x] = uint16_t(value);
    else
        reinterpret_cast<uint32_t*>(row)[x] = value;
}

// Converts a coordinate to 24.8 fixed point. Example: -2.001953125 gives x = -512.5 and i = 513,
// so the result is -513.
__attribute__((always_inline)) inline bool Snap(float f, int64_t* out)
{
    // Without branches on the fraction (every triangle snaps six of them): a float times 256 has at
    // most 24 significant bits, so within the range |x| + 0.5 is exact and its truncation rounds half
    // away from zero. NaN and infinities fail the range test.
    const double x = double(f) * 256.0, ax = std::fabs(x);
    if (!(ax <= double(kMaxCoordinate * 256))) return false;
    const int64_t i = int64_t(ax + 0.5);
    *out = x < 0 ? -i : i;
    return true;
}

}  // namespace

// The masks go in a, r, g, b order, so shift and width index like Pixel. bits/8 gives 2 or 4, the
// sizes ReadRaw handles. channelBits is what ShadeAndWrite clears before it writes.
Format MakeFormat(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    Format f;
    f.bytes = bits / 8;
    uint32_t masks[4] = {a, r, g, b};
    for (int i = 0; i < 4; ++i) MaskShiftWidth(masks[i], &f.shift[i], &f.width[i]);
    f.channelBits = a | r | g | b;
    return f;
}

// Counts the leading stages up to the first with colorOp 1, at most 4; stages after that one are
// ignored even if set.
int ActiveStages(const State& state)
{
    int n = 0;
    while (n < 4 && state.stages[n].colorOp != 1) ++n;
    return n;
}

bool SetUpTriangle(const State& st, int stageCount, const Vertex& va, const Vertex& vb, const Vertex& vc,
                   TriangleSetup* out)
{
    // Both coordinates of every vertex must snap; a NaN, infinite or out-of-range coordinate drops
    // the triangle.
    const Vertex* v[3] = {&va, &vb, &vc};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i)
        if (!Snap(v[i]->x, &X[i]) || !Snap(v[i]->y, &Y[i])) return false;
    // This is twice the signed area, in units of 1/65536 of a square pixel. A zero-area triangle
    // produces no set-up.
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return false;
    // A negative area swaps vertices 1 and 2, together with their attributes, so both windings
    // rasterise with the same edge orientation.
    if (area < 0) {
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        std::swap(v[1], v[2]);
    }
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        Edge& e = out->edges[i];
        e.ax = X[i];
        e.ay = Y[i];
        e.dx = X[j] - X[i];
        e.dy = Y[j] - Y[i];
        // An edge that goes up (dy < 0), or is horizontal and goes right, gets bias 0; every other
        // edge gets 1.
        bool topLeft = (e.dy == 0 && e.dx > 0) || e.dy < 0;
        e.bias = topLeft ? 0 : 1;
    }
    // The bounds stay in 24.8 fixed point.
    out->minX = std::min({X[0], X[1], X[2]});
    out->maxX = std::max({X[0], X[1], X[2]});
    out->minY = std::min({Y[0], Y[1], Y[2]});
    out->maxY = std::max({Y[0], Y[1], Y[2]});

    double x0 = double(X[0]) / 256.0, y0 = double(Y[0]) / 256.0;
    double dx1 = double(X[1] - X[0]) / 256.0, dy1 = double(Y[1] - Y[0]) / 256.0;
    double dx2 = double(X[2] - X[0]) / 256.0, dy2 = double(Y[2] - Y[0]) / 256.0;
    double det = dx1 * dy2 - dx2 * dy1;
    // The flat colour comes from va, the first vertex as passed, even when the swap has reordered
    // v.
    out->flatColor = va.diffuse;
    // Colour planes are fitted only under Gouraud shading; otherwise DrawTriangleReference reads
    // flatColor instead.
    if (st.gouraud)
        for (int ch = 0; ch < 4; ++ch)
            out->color[ch] = MakePlane(x0, y0, dx1, dy1, dx2, dy2, det, Channel(v[0]->diffuse, ch),
                                       Channel(v[1]->diffuse, ch), Channel(v[2]->diffuse, ch));
    for (int i = 0; i < stageCount; ++i) {
        const Stage& s = st.stages[i];
        if (!s.texture) {
            // Untextured stages get zero planes, so every active stage's entry is defined.
            out->u[i] = out->v[i] = Plane{0, 0, 0};
            continue;
        }
        // Coordinate set values of 2 or more fall back to set 0.
        int set = s.texCoord < 2 ? int(s.texCoord) : 0;
#if defined(__SSE2__)
        const __m128d size = _mm_setr_pd(s.texture->width, s.texture->height);
        auto corner = [&](const Vertex* p) {
            // Corner u and v are scaled from 0..1 to texels before the fit, so the planes yield
            // 16.16 texel positions.
            return _mm_mul_pd(_mm_setr_pd(double(p->uv[set][0]), double(p->uv[set][1])), size);
        };
        MakeTexturePlanes(x0, y0, dx1, dy1, dx2, dy2, det, corner(v[0]), corner(v[1]), corner(v[2]), &out->u[i],
                          &out->v[i]);
#else
        double w = s.texture->width, h = s.texture->height;
        out->u[i] = MakePlane(x0, y0, dx1, dy1, dx2, dy2, det, v[0]->uv[set][0] * w, v[1]->uv[set][0] * w,
                              v[2]->uv[set][0] * w);
        out->v[i] = MakePlane(x0, y0, dx1, dy1, dx2, dy2, det, v[0]->uv[set][1] * h, v[1]->uv[set][1] * h,
                              v[2]->uv[set][1] * h);
#endif
    }
    return true;
}

void DrawTriangleReference(const Target& t, const State& st, const Vertex& a, const Vertex& b, const Vertex& c)
{
    int stages = ActiveStages(st);
    TriangleSetup s;
    if (!SetUpTriangle(st, stages, a, b, c, &s)) return;
    // Scans the whole clip rectangle, not the triangle's bounds, and tests all three edges at
    // every pixel.
    for (int y = t.clipY0; y < t.clipY1; ++y) {
        for (int x = t.clipX0; x < t.clipX1; ++x) {
            bool inside = true;
            for (const Edge& e : s.edges) inside = inside && e.At(x, y) >= 0;
            if (!inside) continue;
            Pixel diffuse;
            for (int ch = 0; ch < 4; ++ch)
                diffuse.c[ch] = st.gouraud ? uint32_t(std::clamp<int64_t>(s.color[ch].At(x, y) >> 16, 0, 255))
                                           : Channel(s.flatColor, ch);
            int64_t u[4], v[4];
            for (int i = 0; i < stages; ++i) {
                u[i] = s.u[i].At(x, y);
                v[i] = s.v[i].At(x, y);
            }
            ShadeAndWrite(t, st, stages, x, y, diffuse, u, v);
        }
    }
}

void DrawLineReference(const Target& t, const State& st, const Vertex& a, const Vertex& b)
{
    int64_t X[2], Y[2];
    // Any endpoint coordinate that fails to snap drops the line.
    if (!Snap(a.x, &X[0]) || !Snap(a.y, &Y[0]) || !Snap(b.x, &X[1]) || !Snap(b.y, &Y[1])) return;
    int stages = ActiveStages(st);
    Pixel diffuse;
    // Colour and texture positions come from the first endpoint only and stay constant along the
    // line.
    for (int ch = 0; ch < 4; ++ch) diffuse.c[ch] = Channel(a.diffuse, ch);
    int64_t u[4], v[4];
    for (int i = 0; i < stages; ++i) {
        const Stage& s = st.stages[i];
        int set = s.texCoord < 2 ? int(s.texCoord) : 0;
        // uv is scaled to texels and clamped to ±1e6 before conversion to 16.16, which keeps the
        // product within int64.
        u[i] = s.texture ? int64_t(std::clamp(double(a.uv[set][0]) * s.texture->width, -1e6, 1e6) * 65536.0) : 0;
        v[i] = s.texture ? int64_t(std::clamp(double(a.uv[set][1]) * s.texture->height, -1e6, 1e6) * 65536.0) : 0;
    }
    // Equal endpoints count as horizontal; lo then equals hi, so no pixel centre qualifies and
    // nothing is drawn.
    bool horizontal = Y[0] == Y[1];
    // Only axis-aligned lines are drawn; a diagonal line returns without writing.
    if (!horizontal && X[0] != X[1]) return;
    int64_t fixedAcross = horizontal ? Y[0] : X[0];
    // Rounds the 24.8 position across the line to the nearest pixel: 5.5 pixels (1408) becomes
    // (1408+128) >> 8 = 6.
    int64_t across = (fixedAcross + 128) >> 8;
    int64_t lo = std::min(horizontal ? X[0] : Y[0], horizontal ? X[1] : Y[1]);
    int64_t hi = std::max(horizontal ? X[0] : Y[0], horizontal ? X[1] : Y[1]);
    int64_t acrossLo = horizontal ? t.clipY0 : t.clipX0, acrossHi = horizontal ? t.clipY1 : t.clipX1;
    if (across < acrossLo || across >= acrossHi) return;
    int64_t alongLo = horizontal ? t.clipX0 : t.clipY0, alongHi = horizontal ? t.clipX1 : t.clipY1;
    for (int64_t p = alongLo; p < alongHi; ++p) {
        // A pixel is covered when its centre lies in (lo, hi]. A line from x = 0 to x = 2 (0 to
        // 512) covers the centres 128 and 384, so pixels 0 and 1.
        int64_t centre = p * 256 + 128;
        if (!(lo < centre && centre <= hi)) continue;
        if (horizontal)
            ShadeAndWrite(t, st, stages, int(p), int(across), diffuse, u, v);
        else
            ShadeAndWrite(t, st, stages, int(across), int(p), diffuse, u, v);
    }
}

}  // namespace raster
}  // namespace plat
