// The fast rasteriser: exact integer spans per row from the edge equations, attributes stepped
// along the span (the same 16.16 planes the reference evaluates per pixel, so results agree bit
// for bit), and a span loop specialised by target and texture size, filter, shading and blend
// factors, chosen once per draw.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/d3d/raster.h"
#include "platform/simd/texel_windows.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace plat {
namespace raster {

// The 16.16 positions whose point-sampled texel of stage 0 can have an alpha other than 0, among
// those a triangle reads: lo <= u < hi and likewise v. Off when it was not worth finding.
// A bound of a reach past the texture's edge: every position beyond it reads the edge's texels.
constexpr int64_t kFarReach = int64_t(1) << 60;

struct Reach {
    bool on = false;
    int64_t uLo = 0, uHi = 0, vLo = 0, vHi = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // when on: the box of the texels of alpha other than 0
    // When on: the texels the triangle's positions fall on, before clamping, with one of margin.
    int64_t readX0 = 0, readY0 = 0, readX1 = -1, readY1 = -1;
};

// Added sprites on a 32-bit target: what each texel the triangle reads adds to a pixel, worked once
// per triangle ((c a + d 255 + 127) / 255 is d + (c a + 127) / 255, saturated). A texel the key or
// the alpha test refuses adds 0. Texel (x0 + i, y0 + j) is at i, j of amounts.
struct Amounts {
    Texture amounts;  // 8:8:8 words, bits null when not worked out
    int x0 = 0, y0 = 0;
    // Every position a span reads lies among the amounts: the reach has four finite bounds, or the
    // amounts also hold the few texels the triangle reads past an open one. (Each row has
    // kAmountsSpare words more than its width, and kAmountsSpare rows follow the last.)
    bool closed = false;
};
constexpr int kAmountsSpare = 16;

namespace {
// What a sprite span needs besides its texels, fixed per triangle.
struct SpriteConsts {
    uint32_t diffuse[4];  // a, r, g, b
    uint32_t key;
    bool keyOn;
    // The alpha test as a range: a pixel passes when lo <= a <= hi, or outside it when inverted.
    int lo, hi;
    bool invert;
};

}  // namespace

struct FastRasterizer::Setup {
    TriangleSetup t;
    Reach reach;
    Amounts added;
    SpriteConsts sprite;
    const Target* target;
    const State* state;
    int stages;
};

namespace {

// Floor division for a positive divisor.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Narrows [lo, hi] to the steps i at which p + d i lies in [from, to).
inline void NarrowSteps(int64_t p, int64_t d, int64_t from, int64_t to, int64_t* lo, int64_t* hi)
{
    if (d == 0) {
        if (p < from || p >= to) *hi = *lo - 1;
    } else if (d > 0) {
        *lo = std::max(*lo, -FloorDiv(p - from, d));
        *hi = std::min(*hi, FloorDiv(to - 1 - p, d));
    } else {
        *lo = std::max(*lo, -FloorDiv(to - 1 - p, -d));
        *hi = std::min(*hi, FloorDiv(p - from, -d));
    }
}

struct ExpandTables {
    uint8_t t[9][256];
    ExpandTables()
    {
        for (int w = 0; w <= 8; ++w)
            for (int v = 0; v < 256; ++v) {
                if (w == 0) {
                    t[w][v] = 255;
                    continue;
                }
                int vv = v & ((1 << w) - 1);
                int out = 0, have = 0;
                while (have < 8) {
                    out = (out << w) | vv;
                    have += w;
                }
                t[w][v] = uint8_t(out >> (have - 8));
            }
    }
};
const ExpandTables kExpand;

inline void DecodeFast(const Format& f, uint32_t raw, uint32_t c[4])
{
    for (int i = 0; i < 4; ++i) c[i] = kExpand.t[f.width[i]][(raw >> f.shift[i]) & ((1u << f.width[i]) - 1) & 255];
}

template <int B>
inline uint32_t Read(const uint8_t* row, int64_t x)
{
    if constexpr (B == 2)
        return reinterpret_cast<const uint16_t*>(row)[x];
    else
        return reinterpret_cast<const uint32_t*>(row)[x];
}

inline uint32_t ReadAny(const uint8_t* row, int64_t x, int bytes)
{
    return bytes == 2 ? Read<2>(row, x) : Read<4>(row, x);
}

inline uint32_t Op(uint32_t op, uint32_t a, uint32_t b)
{
    switch (op) {
        case 2:
            return a;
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

inline bool AlphaPasses(uint32_t func, uint32_t a, uint32_t ref)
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

inline uint32_t Factor(uint32_t f, int ch, const uint32_t* s, const uint32_t* d)
{
    switch (f) {
        case 1:
            return 0;
        case 2:
            return 255;
        case 3:
            return s[ch];
        case 4:
            return 255 - s[ch];
        case 5:
            return s[0];
        case 6:
            return 255 - s[0];
        case 7:
            return d[0];
        case 8:
            return 255 - d[0];
        case 9:
            return d[ch];
        case 10:
            return 255 - d[ch];
        default:
            return 0;
    }
}

enum BlendKind { kNoBlend, kAlphaBlend, kAddBlend, kAnyBlend };

// Samples one stage's texture; false when the colour key discards the pixel.
template <int TexB, bool Linear>
inline bool Sample(const Texture& tex, bool key, int64_t u, int64_t v, uint32_t out[4])
{
    const int bytes = TexB ? TexB : tex.format.bytes;
    int64_t px = std::clamp<int64_t>(u >> 16, 0, tex.width - 1);
    int64_t py = std::clamp<int64_t>(v >> 16, 0, tex.height - 1);
    uint32_t raw =
        TexB ? Read < TexB ? TexB : 2 > (tex.bits + py * tex.pitch, px) : ReadAny(tex.bits + py * tex.pitch, px, bytes);
    if (key && raw == tex.key) return false;
    if constexpr (!Linear) {
        DecodeFast(tex.format, raw, out);
    } else {
        int64_t su = u - 32768, sv = v - 32768;
        int64_t x0 = su >> 16, y0 = sv >> 16;
        uint32_t fx = uint32_t((su >> 8) & 255), fy = uint32_t((sv >> 8) & 255);
        int64_t xa = std::clamp<int64_t>(x0, 0, tex.width - 1), xb = std::clamp<int64_t>(x0 + 1, 0, tex.width - 1);
        const uint8_t* ra = tex.bits + std::clamp<int64_t>(y0, 0, tex.height - 1) * tex.pitch;
        const uint8_t* rb = tex.bits + std::clamp<int64_t>(y0 + 1, 0, tex.height - 1) * tex.pitch;
        uint32_t q00[4], q01[4], q10[4], q11[4];
        DecodeFast(tex.format, ReadAny(ra, xa, bytes), q00);
        DecodeFast(tex.format, ReadAny(ra, xb, bytes), q01);
        DecodeFast(tex.format, ReadAny(rb, xa, bytes), q10);
        DecodeFast(tex.format, ReadAny(rb, xb, bytes), q11);
        for (int ch = 0; ch < 4; ++ch) {
            uint32_t top = q00[ch] * (256 - fx) + q01[ch] * fx;
            uint32_t bottom = q10[ch] * (256 - fx) + q11[ch] * fx;
            out[ch] = (top * (256 - fy) + bottom * fy + 32768) >> 16;
        }
    }
    return true;
}

// TexB 0: stage textures of any size (and any number of stages); else exactly one textured stage.
template <int TB, int TexB, bool Linear, bool Gouraud, int Blend>
void Span(const FastRasterizer& /*r*/, const FastRasterizer::Setup& s, int y, int x0, int x1)
{
    const Target& t = *s.target;
    const State& st = *s.state;
    const TriangleSetup& ts = s.t;
    int64_t col[4], dcol[4];
    uint32_t flat[4] = {(ts.flatColor >> 24) & 255, (ts.flatColor >> 16) & 255, (ts.flatColor >> 8) & 255,
                        ts.flatColor & 255};
    if constexpr (Gouraud)
        for (int ch = 0; ch < 4; ++ch) {
            col[ch] = ts.color[ch].At(x0, y);
            dcol[ch] = ts.color[ch].gx;
        }
    int64_t u[4], v[4], du[4], dv[4];
    for (int i = 0; i < s.stages; ++i) {
        u[i] = ts.u[i].At(x0, y);
        v[i] = ts.v[i].At(x0, y);
        du[i] = ts.u[i].gx;
        dv[i] = ts.v[i].gx;
    }
    uint32_t tf[4] = {(st.textureFactor >> 24) & 255, (st.textureFactor >> 16) & 255, (st.textureFactor >> 8) & 255,
                      st.textureFactor & 255};
    static const uint32_t specular[4] = {255, 255, 255, 255};
    uint8_t* row = t.bits + int64_t(y) * t.pitch;
    const Format& tf8 = t.format;
    const uint32_t ref = st.alphaRef & 0xFF;
    for (int x = x0; x <= x1; ++x) {
        uint32_t diffuse[4];
        if constexpr (Gouraud) {
            for (int ch = 0; ch < 4; ++ch) {
                diffuse[ch] = uint32_t(std::clamp<int64_t>(col[ch] >> 16, 0, 255));
                col[ch] += dcol[ch];
            }
        } else {
            for (int ch = 0; ch < 4; ++ch) diffuse[ch] = flat[ch];
        }
        uint32_t cur[4] = {diffuse[0], diffuse[1], diffuse[2], diffuse[3]};
        bool discard = false;
        for (int i = 0; i < (TexB ? 1 : s.stages); ++i) {
            const Stage& sg = st.stages[i];
            int64_t ui = u[i], vi = v[i];
            u[i] += du[i];
            v[i] += dv[i];
            if (!sg.texture) continue;
            uint32_t texel[4];
            bool ok =
                TexB ? Sample<TexB, Linear>(*sg.texture, st.colorKey && sg.texture->keyed, ui, vi, texel)
                     : (sg.linear ? Sample<0, true>(*sg.texture, st.colorKey && sg.texture->keyed, ui, vi, texel)
                                  : Sample<0, false>(*sg.texture, st.colorKey && sg.texture->keyed, ui, vi, texel));
            if (!ok) {
                discard = true;
                for (int k = i + 1; k < s.stages; ++k) {
                    u[k] += du[k];
                    v[k] += dv[k];
                }
                break;
            }
            auto arg = [&](uint32_t a) -> const uint32_t* {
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
            const uint32_t *c1 = arg(sg.colorArg1), *c2 = arg(sg.colorArg2);
            uint32_t out[4];
            for (int ch = 1; ch < 4; ++ch) out[ch] = Op(sg.colorOp, c1[ch], c2[ch]);
            out[0] = sg.alphaOp == 1 ? cur[0] : Op(sg.alphaOp, arg(sg.alphaArg1)[0], arg(sg.alphaArg2)[0]);
            std::memcpy(cur, out, sizeof cur);
        }
        if (discard) continue;
        if (st.alphaTest && !AlphaPasses(st.alphaFunc, cur[0], ref)) continue;
        uint32_t raw = Read<TB>(row, x);
        uint32_t res[4];
        if constexpr (Blend == kNoBlend) {
            std::memcpy(res, cur, sizeof res);
        } else {
            uint32_t d[4];
            DecodeFast(tf8, raw, d);
            for (int ch = 0; ch < 4; ++ch) {
                uint32_t sum;
                if constexpr (Blend == kAlphaBlend)
                    sum = cur[ch] * cur[0] + d[ch] * (255 - cur[0]);
                else if constexpr (Blend == kAddBlend)
                    sum = cur[ch] * cur[0] + d[ch] * 255;
                else
                    sum = cur[ch] * Factor(st.srcBlend, ch, cur, d) + d[ch] * Factor(st.destBlend, ch, cur, d);
                res[ch] = std::min(255u, (sum + 127) / 255);
            }
        }
        uint32_t value = raw & ~tf8.channelBits;
        for (int ch = 0; ch < 4; ++ch)
            if (tf8.width[ch]) value |= (res[ch] >> (8 - tf8.width[ch])) << tf8.shift[ch];
        if constexpr (TB == 2)
            reinterpret_cast<uint16_t*>(row)[x] = uint16_t(value);
        else
            reinterpret_cast<uint32_t*>(row)[x] = value;
    }
}

// ---- the sprite loops: one point-sampled stage, flat colour, formats known at compile time ----

enum TexFmt { kT565, kT888, kT8888, kT1555, kT4444, kTOther };
enum DstFmt { kD565, kD888, kDOther };
enum ColorMode { kColorTex, kColorTexDiffuse };
enum AlphaMode { kAlphaTex, kAlphaDiffuse, kAlphaTexDiffuse };

template <int T>
inline void DecodeTexel(uint32_t raw, uint32_t c[4])
{
    if constexpr (T == kT565) {
        uint32_t r = raw >> 11 & 31, g = raw >> 5 & 63, b = raw & 31;
        c[0] = 255, c[1] = r << 3 | r >> 2, c[2] = g << 2 | g >> 4, c[3] = b << 3 | b >> 2;
    } else if constexpr (T == kT888 || T == kT8888) {
        c[0] = T == kT8888 ? raw >> 24 : 255, c[1] = raw >> 16 & 255, c[2] = raw >> 8 & 255, c[3] = raw & 255;
    } else if constexpr (T == kT1555) {
        uint32_t r = raw >> 10 & 31, g = raw >> 5 & 31, b = raw & 31;
        c[0] = raw & 0x8000 ? 255 : 0, c[1] = r << 3 | r >> 2, c[2] = g << 3 | g >> 2, c[3] = b << 3 | b >> 2;
    } else {
        c[0] = (raw >> 12 & 15) * 17, c[1] = (raw >> 8 & 15) * 17, c[2] = (raw >> 4 & 15) * 17, c[3] = (raw & 15) * 17;
    }
}

inline uint32_t Mod(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

void AlphaRange(bool test, uint32_t func, uint32_t ref, SpriteConsts* k)
{
    int r = int(ref), lo = 0, hi = 255;
    k->invert = false;
    if (test) switch (func) {
            case 1:
                lo = 1, hi = 0;
                break;
            case 2:
                hi = r - 1;
                break;
            case 3:
                lo = hi = r;
                break;
            case 4:
                hi = r;
                break;
            case 5:
                lo = r + 1;
                break;
            case 6:
                lo = hi = r;
                k->invert = true;
                break;
            case 7:
                lo = r;
                break;
            default:
                break;
        }
    k->lo = lo;
    k->hi = hi;
}

// A triangle's sprite constants: its flat colour, stage 0's key and the alpha test.
SpriteConsts MakeSpriteConsts(const State& st, uint32_t fc)
{
    const Texture* tex = st.stages[0].texture;
    SpriteConsts k{{fc >> 24, fc >> 16 & 255, fc >> 8 & 255, fc & 255},
                   tex ? tex->key : 0,
                   tex && st.colorKey && tex->keyed,
                   0,
                   0,
                   false};
    AlphaRange(st.alphaTest, st.alphaFunc, st.alphaRef & 0xFF, &k);
    return k;
}

template <int T>
using TexRaw = std::conditional_t<T == kT888 || T == kT8888, uint32_t, uint16_t>;
template <int D>
constexpr int kDestBytes = D == kD565 ? 2 : 4;

// One pixel from its raw texel; dst points at the target pixel.
template <int D, int T, int CM, int AM, int Blend>
inline void ShadeOne(uint32_t raw, uint8_t* dst, const SpriteConsts& k)
{
    if (k.keyOn && raw == k.key) return;
    uint32_t c[4];
    DecodeTexel<T>(raw, c);
    uint32_t a;
    if constexpr (AM == kAlphaTex)
        a = c[0];
    else if constexpr (AM == kAlphaDiffuse)
        a = k.diffuse[0];
    else
        a = Mod(c[0], k.diffuse[0]);
    if (((int(a) >= k.lo && int(a) <= k.hi)) == k.invert) return;
    uint32_t r = c[1], g = c[2], b = c[3];
    if constexpr (CM == kColorTexDiffuse) {
        r = Mod(r, k.diffuse[1]);
        g = Mod(g, k.diffuse[2]);
        b = Mod(b, k.diffuse[3]);
    }
    uint32_t d;
    std::memcpy(&d, dst, kDestBytes<D>);
    if constexpr (Blend != kNoBlend) {
        uint32_t dr, dg, db;
        if constexpr (D == kD565) {
            dr = d >> 11 & 31, dg = d >> 5 & 63, db = d & 31;
            dr = dr << 3 | dr >> 2, dg = dg << 2 | dg >> 4, db = db << 3 | db >> 2;
        } else {
            dr = d >> 16 & 255, dg = d >> 8 & 255, db = d & 255;
        }
        // Factors read on a target without alpha see 255 for the destination's alpha.
        uint32_t fd = Blend == kAlphaBlend ? 255 - a : 255;
        r = std::min(255u, (r * a + dr * fd + 127) / 255);
        g = std::min(255u, (g * a + dg * fd + 127) / 255);
        b = std::min(255u, (b * a + db * fd + 127) / 255);
    }
    if constexpr (D == kD565) {
        uint16_t out = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
        std::memcpy(dst, &out, 2);
    } else {
        uint32_t out = (d & 0xFF000000u) | r << 16 | g << 8 | b;
        std::memcpy(dst, &out, 4);
    }
}

#if defined(__GNUC__)
#define TARVO_SPRITE_VECTORS 1
// The helpers below are always inlined: no 32-byte vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"
// Sixteen pixels at a time in 16-bit lanes: every intermediate of the rules stays below 65536.
constexpr int kLanes = 16;
using VU16 = uint16_t __attribute__((vector_size(32)));
using VS16 = int16_t __attribute__((vector_size(32)));
using VU32 = uint32_t __attribute__((vector_size(64)));
using VS32 = int32_t __attribute__((vector_size(64)));

// (t / 255) for t <= 65152, without a division.
__attribute__((always_inline)) inline VU16 Div255(VU16 t) { return (t + 1 + (t >> 8)) >> 8; }
__attribute__((always_inline)) inline VU16 Mod16(VU16 a, VU16 b) { return Div255(a * b + 127); }
// min(255, t) for t <= 510.
__attribute__((always_inline)) inline VU16 Saturate(VU16 t) { return (t | (0 - (t >> 8))) & 255; }

// Source over destination by the blend's rule, eight or sixteen lanes at once.
template <int Blend>
__attribute__((always_inline)) inline void BlendLanes(VU16& r, VU16& g, VU16& b, VU16 a, VU16 dr, VU16 dg, VU16 db)
{
    if constexpr (Blend == kAlphaBlend) {
        VU16 fd = 255 - a;
        r = Div255(r * a + dr * fd + 127);
        g = Div255(g * a + dg * fd + 127);
        b = Div255(b * a + db * fd + 127);
    } else {
        // (s a + d 255 + 127) / 255 is d + (s a + 127) / 255.
        r = Saturate(dr + Mod16(r, a));
        g = Saturate(dg + Mod16(g, a));
        b = Saturate(db + Mod16(b, a));
    }
}
__attribute__((always_inline)) inline VU16 Expand5(VU16 v) { return v << 3 | v >> 2; }

// Sixteen texels and target pixels as lanes: 32-bit texels or pixels take VU32, 16-bit ones VU16.
template <int T>
using TexLanes = std::conditional_t<T == kT888 || T == kT8888, VU32, VU16>;
template <int D>
using DstLanes = std::conditional_t<D == kD565, VU16, VU32>;

// Sixteen pixels shaded from their texels (raw) over the target's (old): what the target then holds.
template <int D, int T, int CM, int AM, int Blend>
__attribute__((always_inline)) inline DstLanes<D> ShadeLanes(TexLanes<T> raw, DstLanes<D> old, const SpriteConsts& k)
{
    VU16 a, r, g, b, hit;
    if constexpr (T == kT888 || T == kT8888) {
        hit = __builtin_convertvector(raw == k.key, VU16);
        if constexpr (T == kT8888)
            a = __builtin_convertvector(raw >> 24, VU16);
        else
            a = VU16{} + 255;
        r = __builtin_convertvector(raw >> 16 & 255, VU16);
        g = __builtin_convertvector(raw >> 8 & 255, VU16);
        b = __builtin_convertvector(raw & 255, VU16);
    } else {
        hit = VU16(raw == uint16_t(k.key));
        if constexpr (T == kT565) {
            a = VU16{} + 255;
            r = Expand5(raw >> 11);
            VU16 g6 = raw >> 5 & 63;
            g = g6 << 2 | g6 >> 4;
            b = Expand5(raw & 31);
        } else if constexpr (T == kT1555) {
            a = VU16(VS16(raw) >> 15) & 255;
            r = Expand5(raw >> 10 & 31);
            g = Expand5(raw >> 5 & 31);
            b = Expand5(raw & 31);
        } else {
            a = (raw >> 12) * 17;
            r = (raw >> 8 & 15) * 17;
            g = (raw >> 4 & 15) * 17;
            b = (raw & 15) * 17;
        }
    }
    if (!k.keyOn) hit = VU16{};
    if constexpr (AM == kAlphaDiffuse)
        a = VU16{} + uint16_t(k.diffuse[0]);
    else if constexpr (AM == kAlphaTexDiffuse)
        a = Mod16(a, VU16{} + uint16_t(k.diffuse[0]));
    VU16 skip = hit | VU16((VS16(a) < int16_t(k.lo)) | (VS16(a) > int16_t(k.hi)));
    if (k.invert) skip = hit | ~skip;  // hit | ~(hit | outside) = hit | inside
    if constexpr (CM == kColorTexDiffuse) {
        r = Mod16(r, VU16{} + uint16_t(k.diffuse[1]));
        g = Mod16(g, VU16{} + uint16_t(k.diffuse[2]));
        b = Mod16(b, VU16{} + uint16_t(k.diffuse[3]));
    }
    if constexpr (D == kD565) {
        if constexpr (Blend != kNoBlend) {
            VU16 dr = Expand5(old >> 11), dg6 = old >> 5 & 63, db = Expand5(old & 31);
            VU16 dg = dg6 << 2 | dg6 >> 4;
            BlendLanes<Blend>(r, g, b, a, dr, dg, db);
        }
        VU16 v = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3;
        return (v & ~skip) | (old & skip);
    } else {
        if constexpr (Blend != kNoBlend) {
            VU16 dr = __builtin_convertvector(old >> 16 & 255, VU16);
            VU16 dg = __builtin_convertvector(old >> 8 & 255, VU16);
            VU16 db = __builtin_convertvector(old & 255, VU16);
            BlendLanes<Blend>(r, g, b, a, dr, dg, db);
        }
        VU32 v = (old & 0xFF000000u) | __builtin_convertvector(r, VU32) << 16 | __builtin_convertvector(g, VU32) << 8 |
                 __builtin_convertvector(b, VU32);
        VU32 skip32 = VU32(__builtin_convertvector(VS16(skip), VS32));
        return (v & ~skip32) | (old & skip32);
    }
}

template <int D, int T, int CM, int AM, int Blend>
__attribute__((always_inline)) inline void Shade16(const TexRaw<T>* src, uint8_t* dst, const SpriteConsts& k)
{
    TexLanes<T> raw;
    DstLanes<D> old;
    std::memcpy(&raw, src, sizeof raw);
    std::memcpy(&old, dst, sizeof old);
    const DstLanes<D> out = ShadeLanes<D, T, CM, AM, Blend>(raw, old, k);
    std::memcpy(dst, &out, sizeof out);
}
#endif

// Sixteen 32-bit lanes make a vector GCC keeps on the stack: unblended 32-bit texels or targets
// (little work per pixel) go faster one pixel at a time.
template <int D, int T, int Blend>
constexpr bool kShadeInVectors = (D == kD565 && sizeof(TexRaw<T>) == 2) || Blend != kNoBlend;

// Copies 4 to 64 bytes with fixed-size moves (two that may overlap) rather than a call: a small
// sprite's rows take three such copies each.
__attribute__((always_inline)) inline void CopySmall(void* to, const void* from, size_t n)
{
    auto two = [&]<size_t kSize>() {
        uint8_t head[kSize], tail[kSize];
        std::memcpy(head, from, kSize);
        std::memcpy(tail, static_cast<const uint8_t*>(from) + n - kSize, kSize);
        std::memcpy(to, head, kSize);
        std::memcpy(static_cast<uint8_t*>(to) + n - kSize, tail, kSize);
    };
    if (n >= 32)
        two.template operator()<32>();
    else if (n >= 16)
        two.template operator()<16>();
    else if (n >= 8)
        two.template operator()<8>();
    else
        two.template operator()<4>();
}

// Clang will not pass 32-byte vectors between avx2 code and the shared inline helpers.
#if defined(TARVO_SPRITE_VECTORS) && (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#define TARVO_SPRITE_AVX2 1
#define TARVO_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx2,bmi2"
#define TARVO_AVX512_INLINE __attribute__((target(TARVO_AVX512_TARGET), always_inline)) inline
// The last 1 to 15 pixels of a run through the lanes, read and written under a mask.
template <int D, int T, int CM, int AM, int Blend>
__attribute__((target(TARVO_AVX512_TARGET))) void ShadeRestMasked(const TexRaw<T>* src, uint8_t* dst, int n,
                                                                  const SpriteConsts& k);
#endif

// n pixels from n raw texels. Masked: the rest of a run goes through the lanes under a mask.
template <int D, int T, int CM, int AM, int Blend, bool Masked = false>
__attribute__((always_inline)) inline void ShadeRunBody(const TexRaw<T>* src, uint8_t* dst, int n,
                                                        const SpriteConsts& k)
{
    int i = 0;
#if defined(TARVO_SPRITE_VECTORS)
    if constexpr (kShadeInVectors<D, T, Blend>) {
        for (; i + kLanes <= n; i += kLanes) Shade16<D, T, CM, AM, Blend>(src + i, dst + i * kDestBytes<D>, k);
#if defined(TARVO_SPRITE_AVX2)
        if constexpr (Masked) {
            if (i < n) ShadeRestMasked<D, T, CM, AM, Blend>(src + i, dst + i * kDestBytes<D>, n - i, k);
            return;
        }
#endif
        // A short rest (a small sprite's whole row) goes through the lanes by way of copies: only
        // its n pixels are copied back.
        if (n - i >= 4) {
            TexRaw<T> s[kLanes] = {};
            alignas(32) uint8_t d[kLanes * kDestBytes<D>] = {};
            const int rest = n - i;
            CopySmall(s, src + i, sizeof s[0] * size_t(rest));
            CopySmall(d, dst + i * kDestBytes<D>, size_t(rest) * kDestBytes<D>);
            Shade16<D, T, CM, AM, Blend>(s, d, k);
            CopySmall(dst + i * kDestBytes<D>, d, size_t(rest) * kDestBytes<D>);
            return;
        }
    }
#endif
    for (; i < n; ++i) ShadeOne<D, T, CM, AM, Blend>(src[i], dst + i * kDestBytes<D>, k);
}

template <int D, int T, int CM, int AM, int Blend>
void ShadeRun(const TexRaw<T>* src, uint8_t* dst, int n, const SpriteConsts& k)
{
    ShadeRunBody<D, T, CM, AM, Blend>(src, dst, n, k);
}

#if defined(TARVO_SPRITE_AVX2)
template <int D, int T, int CM, int AM, int Blend>
__attribute__((target("avx2"))) void ShadeRunAvx2(const TexRaw<T>* src, uint8_t* dst, int n, const SpriteConsts& k)
{
    ShadeRunBody<D, T, CM, AM, Blend>(src, dst, n, k);
}
const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// ---- 32-bit texels on a 32-bit target, eight pixels at a time: the channels of two pixels
// side by side in the 16-bit lanes of each 128-bit half, so no vector is wider than a register ----

#define TARVO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// What the eight-pixel loops need of SpriteConsts, in vectors.
struct Lanes8 {
    __m256i key, lo, hi, invert, diffuseA, diffuseRgb;
    bool keyOn;
};

TARVO_AVX2_INLINE Lanes8 MakeLanes8(const SpriteConsts& k)
{
    Lanes8 l;
    l.key = _mm256_set1_epi32(int32_t(k.key));
    l.lo = _mm256_set1_epi32(k.lo);
    l.hi = _mm256_set1_epi32(k.hi);
    l.invert = _mm256_set1_epi32(k.invert ? -1 : 0);
    l.diffuseA = _mm256_set1_epi32(int32_t(k.diffuse[0]));
    // b, g, r, a in a pixel's four 16-bit lanes, as its bytes lie.
    l.diffuseRgb = _mm256_set1_epi64x(int64_t(uint64_t(k.diffuse[3]) | uint64_t(k.diffuse[2]) << 16 |
                                              uint64_t(k.diffuse[1]) << 32 | uint64_t(k.diffuse[0]) << 48));
    l.keyOn = k.keyOn;
    return l;
}

// t / 255 in each 16-bit lane, for t <= 65152.
TARVO_AVX2_INLINE __m256i Div255x16(__m256i t)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), _mm256_srli_epi16(t, 8)), 8);
}
// (a b + 127) / 255 in each 16-bit lane, a and b at most 255.
TARVO_AVX2_INLINE __m256i Mod8x16(__m256i a, __m256i b)
{
    return Div255x16(_mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(127)));
}

// (s a + d (255 - a) + 127) / 255 in each 16-bit lane.
TARVO_AVX2_INLINE __m256i Mix8x16(__m256i s, __m256i d, __m256i a)
{
    const __m256i t =
        _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), a)));
    return Div255x16(_mm256_add_epi16(t, _mm256_set1_epi16(127)));
}

// The alpha of eight raw texels (a) and the lanes they leave as they are: keyed or failing the alpha
// test.
template <int T, int AM>
TARVO_AVX2_INLINE __m256i Skipped8(__m256i raw, const Lanes8& l, __m256i* a)
{
    const __m256i skip = l.keyOn ? _mm256_cmpeq_epi32(raw, l.key) : _mm256_setzero_si256();
    if constexpr (AM == kAlphaDiffuse) {
        *a = l.diffuseA;
    } else {
        *a = T == kT8888 ? _mm256_srli_epi32(raw, 24) : _mm256_set1_epi32(255);
        if constexpr (AM == kAlphaTexDiffuse) *a = Mod8x16(*a, l.diffuseA);  // the upper halves stay 0
    }
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(l.lo, *a), _mm256_cmpgt_epi32(*a, l.hi));
    return _mm256_or_si256(skip, _mm256_xor_si256(outside, l.invert));
}

// Eight raw texels of alpha a shaded over the eight target pixels old; the skipped lanes keep theirs.
template <int T, int CM, int Blend>
TARVO_AVX2_INLINE __m256i ShadeOver8(__m256i raw, __m256i old, __m256i a, __m256i skip, const Lanes8& l)
{
    const __m256i zero = _mm256_setzero_si256();
    // Channels: pixels 0, 1 (4, 5) in lo, 2, 3 (6, 7) in hi; alpha spread over each pixel's lanes.
    const __m256i a2 = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
    const __m256i aLo = _mm256_unpacklo_epi32(a2, a2), aHi = _mm256_unpackhi_epi32(a2, a2);
    __m256i sLo = _mm256_unpacklo_epi8(raw, zero), sHi = _mm256_unpackhi_epi8(raw, zero);
    if constexpr (CM == kColorTexDiffuse) {
        sLo = Mod8x16(sLo, l.diffuseRgb);
        sHi = Mod8x16(sHi, l.diffuseRgb);
    }
    if constexpr (Blend != kNoBlend) {
        const __m256i dLo = _mm256_unpacklo_epi8(old, zero), dHi = _mm256_unpackhi_epi8(old, zero);
        if constexpr (Blend == kAlphaBlend) {
            sLo = Mix8x16(sLo, dLo, aLo);
            sHi = Mix8x16(sHi, dHi, aHi);
        } else {
            // (s a + d 255 + 127) / 255 is d + (s a + 127) / 255; the pack saturates at 255.
            sLo = _mm256_add_epi16(dLo, Mod8x16(sLo, aLo));
            sHi = _mm256_add_epi16(dHi, Mod8x16(sHi, aHi));
        }
    }
    const __m256i alphaBits = _mm256_set1_epi32(int32_t(0xFF000000u));
    const __m256i out = _mm256_or_si256(_mm256_and_si256(old, alphaBits),
                                        _mm256_andnot_si256(alphaBits, _mm256_packus_epi16(sLo, sHi)));
    return _mm256_blendv_epi8(out, old, skip);
}

// Eight raw texels shaded over the eight target pixels at dst, by the rules ShadeOne keeps. At a
// span's end only the live lanes (all ones) are read or written.
template <int T, int CM, int AM, int Blend, bool Tail = false>
TARVO_AVX2_INLINE void Shade8(__m256i raw, uint8_t* dst, const Lanes8& l, __m256i live = __m256i{})
{
    __m256i a;
    __m256i skip = Skipped8<T, AM>(raw, l, &a);
    if constexpr (Tail) skip = _mm256_or_si256(skip, _mm256_andnot_si256(live, _mm256_set1_epi32(-1)));
    // Blended with alpha 0 a pixel keeps its value: (s 0 + d 255 + 127) / 255 is d.
    if constexpr (Blend != kNoBlend)
        if (_mm256_movemask_epi8(_mm256_or_si256(skip, _mm256_cmpeq_epi32(a, _mm256_setzero_si256()))) == -1) return;
    const __m256i old = Tail ? _mm256_maskload_epi32(reinterpret_cast<const int*>(dst), live)
                             : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    const __m256i out = ShadeOver8<T, CM, Blend>(raw, old, a, skip, l);
    if constexpr (Tail)
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), live, out);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
}

// A column of a box under four pixels wide (the life gauge draws one-pixel columns), eight rows at
// a time: its texels and target pixels read down the column and shaded as a span's are. Only the
// pixels a lane changes are written.
template <int T, int CM, int AM, int Blend>
__attribute__((target("avx2"))) void ShadeColumn8Avx2(const uint8_t* src, int64_t srcPitch, uint8_t* dst,
                                                      int64_t dstPitch, int rows, const SpriteConsts& k)
{
    const Lanes8 l = MakeLanes8(k);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int y = 0; y < rows; y += 8, src += 8 * srcPitch, dst += 8 * dstPitch) {
        const int m = std::min(8, rows - y);
        auto at = [&](const uint8_t* p, int64_t pitch, int j) {
            uint32_t w = 0;
            if (j < m) std::memcpy(&w, p + j * pitch, 4);
            return int32_t(w);
        };
        const __m256i raw =
            _mm256_setr_epi32(at(src, srcPitch, 0), at(src, srcPitch, 1), at(src, srcPitch, 2), at(src, srcPitch, 3),
                              at(src, srcPitch, 4), at(src, srcPitch, 5), at(src, srcPitch, 6), at(src, srcPitch, 7));
        __m256i a;
        const __m256i dead = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(m - 1));
        const __m256i skip = _mm256_or_si256(Skipped8<T, AM>(raw, l, &a), dead);
        __m256i keep = skip;
        if constexpr (Blend != kNoBlend) keep = _mm256_or_si256(skip, _mm256_cmpeq_epi32(a, _mm256_setzero_si256()));
        const uint32_t write = ~uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(keep))) & 0xFF;
        if (!write) continue;
        const __m256i old =
            _mm256_setr_epi32(at(dst, dstPitch, 0), at(dst, dstPitch, 1), at(dst, dstPitch, 2), at(dst, dstPitch, 3),
                              at(dst, dstPitch, 4), at(dst, dstPitch, 5), at(dst, dstPitch, 6), at(dst, dstPitch, 7));
        alignas(32) uint32_t out[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), ShadeOver8<T, CM, Blend>(raw, old, a, skip, l));
        for (uint32_t w = write; w; w &= w - 1) {
            const int j = __builtin_ctz(w);
            std::memcpy(dst + j * dstPitch, &out[j], 4);
        }
    }
}

template <int T, int CM, int AM, int Blend>
__attribute__((target("avx2"))) void ShadeRun8Avx2(const uint32_t* src, uint8_t* dst, int n, const SpriteConsts& k)
{
    const Lanes8 l = MakeLanes8(k);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        Shade8<T, CM, AM, Blend>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), dst + i * 4, l);
    if (i < n) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i raw = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + i), live);
        Shade8<T, CM, AM, Blend, true>(raw, dst + i * 4, l, live);
    }
}

// The positions of eight lanes, lane i at (u + i su, v + i sv) (16.16, wrapping in 32 bits), and the
// step from one group of eight to the next.
struct Positions8 {
    __m256i u, v, su8, sv8;
};
TARVO_AVX2_INLINE Positions8 FirstPositions8(int32_t u, int32_t v, int32_t su, int32_t sv)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return {_mm256_add_epi32(_mm256_set1_epi32(u), _mm256_mullo_epi32(lane, _mm256_set1_epi32(su))),
            _mm256_add_epi32(_mm256_set1_epi32(v), _mm256_mullo_epi32(lane, _mm256_set1_epi32(sv))),
            _mm256_set1_epi32(int32_t(uint32_t(su) * 8u)), _mm256_set1_epi32(int32_t(uint32_t(sv) * 8u))};
}

// A rotated or scaled span of n pixels from (u, v) stepping (su, sv), all in 32 bits (16.16 texels):
// the texels fetched and shaded eight at a time. Each pixel reads the texel at its position clamped
// into the texture. A magnified texture's eight texels fall in four columns and rows (a row of eight
// when the span runs along a texture row) and are picked from that window; otherwise each is read alone.
// The eight texels at 16.16 positions (u, v), each clamped into the texture (so lanes past a span's
// end read safely).
// Texels of two bytes come in the low half of their lanes.
template <int Bytes = 4>
TARVO_AVX2_INLINE __m256i Fetch8(const uint8_t* base, __m256i uV, __m256i vV, __m256i muV, __m256i mvV, __m256i pitchV)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i px = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(uV, 16), zero), muV);
    const __m256i py = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(vV, 16), zero), mvV);
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(py, pitchV), _mm256_slli_epi32(px, Bytes == 2 ? 1 : 2));
    if constexpr (Bytes == 2) return simd::Gather8x16(base, off);
    // Plain loads: the gather instruction is slower where its microcode is guarded.
    alignas(32) int32_t o[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
    alignas(32) uint32_t t[8];
    for (int j = 0; j < 8; ++j) std::memcpy(&t[j], base + o[j], 4);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

// Eight worked amounts added to the eight target pixels at dst, saturated per byte: the target's
// unused top byte has 0 added. At a span's end only the live lanes are read or written.
template <bool Tail = false>
TARVO_AVX2_INLINE void AddAmounts8(__m256i add, uint8_t* dst, __m256i live = __m256i{})
{
    if constexpr (Tail) add = _mm256_and_si256(add, live);
    if (_mm256_testz_si256(add, add)) return;
    const __m256i old = Tail ? _mm256_maskload_epi32(reinterpret_cast<const int*>(dst), live)
                             : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    const __m256i out = _mm256_adds_epu8(old, add);
    if constexpr (Tail)
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), live, out);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
}

// The texels of a turned or scaled span for the spans' buffer, eight at a time: each position (16.16,
// in 32 bits) clamped into the texture and its texel read alone. Writes whole groups of eight, so out
// has room for seven past n.
template <int Bytes>
__attribute__((target("avx2"))) void SpanTexels8Avx2(const uint8_t* base, int32_t pitch, int32_t mu, int32_t mv,
                                                     int32_t u, int32_t v, int32_t su, int32_t sv, uint8_t* out, int n)
{
    Positions8 p = FirstPositions8(u, v, su, sv);
    const __m256i muV = _mm256_set1_epi32(mu), mvV = _mm256_set1_epi32(mv), pitchV = _mm256_set1_epi32(pitch);
    for (int i = 0; i < n; i += 8) {
        const __m256i raw = Fetch8<Bytes>(base, p.u, p.v, muV, mvV, pitchV);
        if constexpr (Bytes == 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2),
                             _mm_packus_epi32(_mm256_castsi256_si128(raw), _mm256_extracti128_si256(raw, 1)));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4), raw);
        p.u = _mm256_add_epi32(p.u, p.su8);
        p.v = _mm256_add_epi32(p.v, p.sv8);
    }
}

// A rotated span no window serves: each texel read alone, eight at a time. Added: tex holds worked
// amounts (Amounts), added to the target instead of shaded.
// What the one-by-one loop keeps for every row of a triangle.
struct OneByOneSteps8 {
    const Texture* tex;
    __m256i laneU, laneV, su8, sv8;  // lane i's offset from a group's first position; a group's step
    Lanes8 l;
};

TARVO_AVX2_INLINE OneByOneSteps8 MakeOneByOneSteps8(const Texture& tex, int32_t su, int32_t sv, const SpriteConsts& k)
{
    auto at = [](int32_t step, int i) { return int32_t(uint32_t(step) * uint32_t(i)); };
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return {&tex,
            _mm256_mullo_epi32(lane, _mm256_set1_epi32(su)),
            _mm256_mullo_epi32(lane, _mm256_set1_epi32(sv)),
            _mm256_set1_epi32(at(su, 8)),
            _mm256_set1_epi32(at(sv, 8)),
            MakeLanes8(k)};
}

template <int T, int CM, int AM, int Blend, bool Added>
TARVO_AVX2_INLINE void OneByOneSpan8(const OneByOneSteps8& q, int32_t u, int32_t v, uint8_t* dst, int n)
{
    const Texture& tex = *q.tex;
    const Lanes8& l = q.l;
    const uint8_t* base = tex.bits;
    const int32_t pitch = tex.pitch, mu = tex.width - 1, mv = tex.height - 1;
    // Within the span u and v lie between its ends; past them the lanes wrap and are clamped.
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i uV = _mm256_add_epi32(_mm256_set1_epi32(u), q.laneU);
    __m256i vV = _mm256_add_epi32(_mm256_set1_epi32(v), q.laneV);
    const __m256i su8 = q.su8, sv8 = q.sv8;
    const __m256i muV = _mm256_set1_epi32(mu), mvV = _mm256_set1_epi32(mv);
    const __m256i pitchV = _mm256_set1_epi32(pitch);
    auto fetch = [&]() __attribute__((target("avx2")))
    {
        const __m256i raw = Fetch8(base, uV, vV, muV, mvV, pitchV);
        uV = _mm256_add_epi32(uV, su8);
        vV = _mm256_add_epi32(vV, sv8);
        return raw;
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        if constexpr (Added)
            AddAmounts8(fetch(), dst + i * 4);
        else
            Shade8<T, CM, AM, Blend>(fetch(), dst + i * 4, l);
    }
    if (i < n) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
        if constexpr (Added)
            AddAmounts8<true>(fetch(), dst + i * 4, live);
        else
            Shade8<T, CM, AM, Blend, true>(fetch(), dst + i * 4, l, live);
    }
}

template <int T, int CM, int AM, int Blend, bool Added>
__attribute__((target("avx2"))) void RotatedRunOneByOne8Avx2(const Texture& tex, int32_t u, int32_t v, int32_t su,
                                                             int32_t sv, uint8_t* dst, int n, const SpriteConsts& k)
{
    OneByOneSpan8<T, CM, AM, Blend, Added>(MakeOneByOneSteps8(tex, su, sv, k), u, v, dst, n);
}

// Added: as in the one-by-one loop.
template <int T, int CM, int AM, int Blend, bool Added = false>
__attribute__((target("avx2"))) void RotatedRun8Avx2(const Texture& tex, int32_t u, int32_t v, int32_t su, int32_t sv,
                                                     uint8_t* dst, int n, const SpriteConsts& k)
{
    const Lanes8 l = MakeLanes8(k);
    const uint8_t* base = tex.bits;
    const int32_t pitch = tex.pitch, mu = tex.width - 1, mv = tex.height - 1;
    // Within the span u and v lie between its ends; past them the lanes wrap and are clamped.
    auto at = [](int32_t step, int i) { return int32_t(uint32_t(step) * uint32_t(i)); };
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const Positions8 first = FirstPositions8(u, v, su, sv);
    __m256i uV = first.u, vV = first.v;
    const __m256i su8 = first.su8, sv8 = first.sv8;
    const __m256i zero = _mm256_setzero_si256(), muV = _mm256_set1_epi32(mu), mvV = _mm256_set1_epi32(mv);
    const __m256i pitchV = _mm256_set1_epi32(pitch);
    const int64_t su7 = 7 * int64_t(su), sv7 = 7 * int64_t(sv);
    const int64_t reachU = su7 < 0 ? -su7 : su7, reachV = sv7 < 0 ? -sv7 : sv7;
    // Along a texture row: eight texels of one row hold the group's when no step passes a texel.
    const bool rowWindow = sv == 0 && mu >= 7 && reachU <= 7 * 65536;
    const bool fits = mu >= 3 && mv >= 3;
    // Eight steps that pass at most two texel edges each way always fall in four columns and rows;
    // below four they may.
    const bool window = fits && reachU <= 2 * 65536 && reachV <= 2 * 65536;
    const bool tryWindow = fits && reachU < 4 * 65536 && reachV < 4 * 65536;
    if (!rowWindow && !tryWindow) return RotatedRunOneByOne8Avx2<T, CM, AM, Blend, Added>(tex, u, v, su, sv, dst, n, k);
    auto clampTo = [](int32_t p, int32_t hi) { return p < 0 ? 0 : p > hi ? hi : p; };
    // The texels of the group whose first pixel is at (u, v) and whose last live one is m - 1 on.
    auto fetch = [&](int m) __attribute__((target("avx2"), always_inline))
    {
        const __m256i px = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(uV, 16), zero), muV);
        const __m256i py = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(vV, 16), zero), mvV);
        __m256i raw;
        // u and v are linear along the span, so the live lanes' lowest and highest texels are those
        // of its ends.
        auto ends = [&](int32_t p, int32_t step, int32_t hi, int32_t* lo, int32_t* top) {
            const int32_t e0 = clampTo(p >> 16, hi),
                          e1 = clampTo(int32_t(uint32_t(p) + uint32_t(at(step, m - 1))) >> 16, hi);
            *lo = std::min(e0, e1);
            *top = std::max(e0, e1);
        };
        int32_t cl, ch, rl, rh;
        if (rowWindow) {
            ends(u, su, mu, &cl, &ch);
            cl = std::min(cl, mu - 7);
            const uint8_t* p = base + clampTo(v >> 16, mv) * pitch + cl * 4;
            raw = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                              _mm256_sub_epi32(px, _mm256_set1_epi32(cl)));
        } else if (tryWindow &&
                   (ends(u, su, mu, &cl, &ch), ends(v, sv, mv, &rl, &rh), window || (ch - cl <= 3 && rh - rl <= 3))) {
            cl = std::min(cl, mu - 3);
            rl = std::min(rl, mv - 3);
            const __m256i idx = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(py, _mm256_set1_epi32(rl)), 2),
                                                 _mm256_sub_epi32(px, _mm256_set1_epi32(cl)));
            raw = simd::PickFromWindow4x4<4>(base + rl * pitch + cl * 4, pitch, idx);
        } else {
            raw = Fetch8(base, uV, vV, muV, mvV, pitchV);
        }
        uV = _mm256_add_epi32(uV, su8);
        vV = _mm256_add_epi32(vV, sv8);
        u = int32_t(uint32_t(u) + uint32_t(at(su, 8)));
        v = int32_t(uint32_t(v) + uint32_t(at(sv, 8)));
        return raw;
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        if constexpr (Added)
            AddAmounts8(fetch(8), dst + i * 4);
        else
            Shade8<T, CM, AM, Blend>(fetch(8), dst + i * 4, l);
    }
    if (i < n) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
        if constexpr (Added)
            AddAmounts8<true>(fetch(n - i), dst + i * 4, live);
        else
            Shade8<T, CM, AM, Blend, true>(fetch(n - i), dst + i * 4, l, live);
    }
}

// ---- 32-bit texels on a 32-bit target, sixteen pixels at a time in 512-bit registers: the same
// rules as the eight-pixel loops, the channels of two pixels side by side in each 128-bit quarter ----
// GCC 12's 512-bit intrinsics start from an undefined register it then reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The loops also take their masks by BMI2.
const bool kHaveAvx512 =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2"));

struct Lanes16 {
    __m512i key, lo, hi, diffuseA, diffuseRgb;
    bool keyOn, invert;
};

TARVO_AVX512_INLINE Lanes16 MakeLanes16(const SpriteConsts& k)
{
    Lanes16 l;
    l.key = _mm512_set1_epi32(int32_t(k.key));
    l.lo = _mm512_set1_epi32(k.lo);
    l.hi = _mm512_set1_epi32(k.hi);
    l.diffuseA = _mm512_set1_epi32(int32_t(k.diffuse[0]));
    l.diffuseRgb = _mm512_set1_epi64(int64_t(uint64_t(k.diffuse[3]) | uint64_t(k.diffuse[2]) << 16 |
                                             uint64_t(k.diffuse[1]) << 32 | uint64_t(k.diffuse[0]) << 48));
    l.keyOn = k.keyOn;
    l.invert = k.invert;
    return l;
}

TARVO_AVX512_INLINE __m512i Div255x32(__m512i t)
{
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(t, _mm512_set1_epi16(1)), _mm512_srli_epi16(t, 8)), 8);
}
TARVO_AVX512_INLINE __m512i Mod8x32(__m512i a, __m512i b)
{
    return Div255x32(_mm512_add_epi16(_mm512_mullo_epi16(a, b), _mm512_set1_epi16(127)));
}

// Sixteen raw texels shaded over the target pixels at dst, only the lanes in live read or written.
template <int T, int CM, int AM, int Blend>
TARVO_AVX512_INLINE void Shade16x32(__m512i raw, uint8_t* dst, const Lanes16& l, __mmask16 live)
{
    __mmask16 draw = l.keyOn ? _mm512_mask_cmpneq_epi32_mask(live, raw, l.key) : live;
    __m512i a;
    if constexpr (AM == kAlphaDiffuse) {
        a = l.diffuseA;
    } else {
        a = T == kT8888 ? _mm512_srli_epi32(raw, 24) : _mm512_set1_epi32(255);
        if constexpr (AM == kAlphaTexDiffuse) a = Mod8x32(a, l.diffuseA);  // the upper halves stay 0
    }
    const __mmask16 inside = _mm512_cmple_epi32_mask(l.lo, a) & _mm512_cmple_epi32_mask(a, l.hi);
    draw &= l.invert ? __mmask16(~inside) : inside;
    // Blended with alpha 0 a pixel keeps its value: (s 0 + d 255 + 127) / 255 is d.
    if constexpr (Blend != kNoBlend) draw &= _mm512_test_epi32_mask(a, a);
    if (!draw) return;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i old = _mm512_maskz_loadu_epi32(draw, dst);
    const __m512i a2 = _mm512_or_si512(a, _mm512_slli_epi32(a, 16));
    const __m512i aLo = _mm512_unpacklo_epi32(a2, a2), aHi = _mm512_unpackhi_epi32(a2, a2);
    __m512i sLo = _mm512_unpacklo_epi8(raw, zero), sHi = _mm512_unpackhi_epi8(raw, zero);
    if constexpr (CM == kColorTexDiffuse) {
        sLo = Mod8x32(sLo, l.diffuseRgb);
        sHi = Mod8x32(sHi, l.diffuseRgb);
    }
    if constexpr (Blend != kNoBlend) {
        const __m512i dLo = _mm512_unpacklo_epi8(old, zero), dHi = _mm512_unpackhi_epi8(old, zero);
        if constexpr (Blend == kAlphaBlend) {
            auto mix = [](__m512i s, __m512i d, __m512i al) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
            {
                const __m512i t = _mm512_add_epi16(_mm512_mullo_epi16(s, al),
                                                   _mm512_mullo_epi16(d, _mm512_sub_epi16(_mm512_set1_epi16(255), al)));
                return Div255x32(_mm512_add_epi16(t, _mm512_set1_epi16(127)));
            };
            sLo = mix(sLo, dLo, aLo);
            sHi = mix(sHi, dHi, aHi);
        } else {
            // (s a + d 255 + 127) / 255 is d + (s a + 127) / 255; the pack saturates at 255.
            sLo = _mm512_add_epi16(dLo, Mod8x32(sLo, aLo));
            sHi = _mm512_add_epi16(dHi, Mod8x32(sHi, aHi));
        }
    }
    const __m512i alphaBits = _mm512_set1_epi32(int32_t(0xFF000000u));
    const __m512i out = _mm512_ternarylogic_epi32(alphaBits, old, _mm512_packus_epi16(sLo, sHi), 0xCA);
    _mm512_mask_storeu_epi32(dst, draw, out);
}

// A small sprite's rows are mostly shorter than the lanes: their pixels are read and written under a
// mask, where a copy through a buffer would wait on its stores.
template <int D, int T, int CM, int AM, int Blend>
__attribute__((target(TARVO_AVX512_TARGET))) void ShadeRestMasked(const TexRaw<T>* src, uint8_t* dst, int n,
                                                                  const SpriteConsts& k)
{
    const __mmask16 live = __mmask16(_bzhi_u32(~0u, unsigned(n)));
    TexLanes<T> raw;
    if constexpr (sizeof(TexRaw<T>) == 4)
        raw = TexLanes<T>(_mm512_maskz_loadu_epi32(live, src));
    else
        raw = TexLanes<T>(_mm256_maskz_loadu_epi16(live, src));
    if constexpr (D == kD565) {
        const VU16 out = ShadeLanes<D, T, CM, AM, Blend>(raw, VU16(_mm256_maskz_loadu_epi16(live, dst)), k);
        _mm256_mask_storeu_epi16(dst, live, __m256i(out));
    } else {
        const VU32 out = ShadeLanes<D, T, CM, AM, Blend>(raw, VU32(_mm512_maskz_loadu_epi32(live, dst)), k);
        _mm512_mask_storeu_epi32(dst, live, __m512i(out));
    }
}

template <int D, int T, int CM, int AM, int Blend>
__attribute__((target(TARVO_AVX512_TARGET))) void ShadeRunAvx512(const TexRaw<T>* src, uint8_t* dst, int n,
                                                                 const SpriteConsts& k)
{
    ShadeRunBody<D, T, CM, AM, Blend, true>(src, dst, n, k);
}

// Worked amounts added to the target pixels at dst, saturated per byte, only the lanes in live.
TARVO_AVX512_INLINE void AddAmounts16(__m512i add, uint8_t* dst, __mmask16 live)
{
    const __mmask16 some = _mm512_mask_test_epi32_mask(live, add, add);
    if (!some) return;
    _mm512_mask_storeu_epi32(dst, some, _mm512_adds_epu8(_mm512_maskz_loadu_epi32(some, dst), add));
}

template <int T, int CM, int AM, int Blend>
__attribute__((target(TARVO_AVX512_TARGET))) void ShadeRun16Avx512(const uint32_t* src, uint8_t* dst, int n,
                                                                   const SpriteConsts& k)
{
    const Lanes16 l = MakeLanes16(k);
    int i = 0;
    for (; i + 16 <= n; i += 16) Shade16x32<T, CM, AM, Blend>(_mm512_loadu_si512(src + i), dst + i * 4, l, 0xFFFF);
    if (i < n) {
        const __mmask16 live = __mmask16((1u << (n - i)) - 1);
        Shade16x32<T, CM, AM, Blend>(_mm512_maskz_loadu_epi32(live, src + i), dst + i * 4, l, live);
    }
}

// Sixteen steps that pass more texel edges than a window holds fit none (unless clamped): each
// texel is read alone.
inline bool RotatedWindows16(const Texture& tex, int32_t su, int32_t sv)
{
    const int64_t reachU = int64_t(15) * (su < 0 ? -int64_t(su) : su),
                  reachV = int64_t(15) * (sv < 0 ? -int64_t(sv) : sv);
    auto within = [&](int cols, int rows) { return reachU < int64_t(cols) << 16 && reachV < int64_t(rows) << 16; };
    return ((tex.width <= 16 || reachU < int64_t(16) << 16) && reachV < int64_t(4) << 16) || within(4, 8);
}

// What a rotated span's sixteen-lane loop keeps for every row of a triangle.
struct RotatedSteps16 {
    const Texture* tex;
    int32_t su, sv;
    __m512i laneU, laneV;  // lane i's offset from the span's first position
    Lanes16 l;
};

TARVO_AVX512_INLINE RotatedSteps16 MakeRotatedSteps16(const Texture& tex, int32_t su, int32_t sv, const SpriteConsts& k)
{
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return {&tex,
            su,
            sv,
            _mm512_mullo_epi32(lane, _mm512_set1_epi32(su)),
            _mm512_mullo_epi32(lane, _mm512_set1_epi32(sv)),
            MakeLanes16(k)};
}

// A rotated or scaled span as RotatedRun8Avx2 walks it, sixteen pixels at a time. A magnified
// source's sixteen texels mostly lie in one texture row, or in a window of four rows of sixteen or
// eight rows of four, picked with permutes; a group no window holds reads each texel alone. For
// steps RotatedWindows16 passes. Added: tex holds worked amounts, added to the target instead of
// shaded.
template <int T, int CM, int AM, int Blend, bool Added>
TARVO_AVX512_INLINE void RotatedSpan16(const RotatedSteps16& q, int32_t u, int32_t v, uint8_t* dst, int n)
{
    const Texture& tex = *q.tex;
    const int32_t su = q.su, sv = q.sv;
    const uint8_t* base = tex.bits;
    const int32_t pitch = tex.pitch, mu = tex.width - 1, mv = tex.height - 1;
    auto at = [](int32_t step, int i) { return int32_t(uint32_t(step) * uint32_t(i)); };
    __m512i uV = _mm512_add_epi32(_mm512_set1_epi32(u), q.laneU);
    __m512i vV = _mm512_add_epi32(_mm512_set1_epi32(v), q.laneV);
    const __m512i su16 = _mm512_set1_epi32(at(su, 16)), sv16 = _mm512_set1_epi32(at(sv, 16));
    const __m512i zero = _mm512_setzero_si512(), muV = _mm512_set1_epi32(mu), mvV = _mm512_set1_epi32(mv);
    const __m512i pitchV = _mm512_set1_epi32(pitch);
    auto clampTo = [](int32_t p, int32_t hi) { return p < 0 ? 0 : p > hi ? hi : p; };
    auto row128 = [&](int32_t r, int32_t c) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + r * pitch + c * 4));
    };
    // Sixteen texels of a row from column c, or a whole row of a narrower texture; a row past the
    // last (of a texture under four tall) repeats the last, which no lane then reads.
    const bool narrow = mu < 16;
    // A span along a texture row needs that row only (known for the whole span, so foreseen).
    const bool flat = sv == 0;
    const __mmask16 rowLanes = narrow ? __mmask16((1u << (mu + 1)) - 1) : __mmask16(0xFFFF);
    auto row16 = [&](int32_t r, int32_t c) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        return _mm512_maskz_loadu_epi32(rowLanes, base + std::min(r, mv) * pitch + c * 4);
    };
    // Four rows of four texels from (c, r), row j in the register's quarter j.
    auto window4x4 = [&](int32_t r, int32_t c) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(row128(r, c)), row128(r + 1, c), 1);
        const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(row128(r + 2, c)), row128(r + 3, c), 1);
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    };
    // The texels of the group whose first pixel is at (u, v) and whose last live one is m - 1 on.
    auto fetch = [&](int m) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        const __m512i px = _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(uV, 16), zero), muV);
        const __m512i py = _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(vV, 16), zero), mvV);
        auto one = [&]() __attribute__((target(TARVO_AVX512_TARGET), always_inline))
        {
            const __m512i off = _mm512_add_epi32(_mm512_mullo_epi32(py, pitchV), _mm512_slli_epi32(px, 2));
            return _mm512_inserti64x4(_mm512_castsi256_si512(simd::Gather8(base, _mm512_castsi512_si256(off))),
                                      simd::Gather8(base, _mm512_extracti64x4_epi64(off, 1)), 1);
        };
        // u and v are linear along the span, so the live lanes' lowest and highest texels are those
        // of its ends.
        const int32_t u0 = clampTo(u >> 16, mu), u1 = clampTo(int32_t(uint32_t(u) + uint32_t(at(su, m - 1))) >> 16, mu);
        const int32_t v0 = clampTo(v >> 16, mv), v1 = clampTo(int32_t(uint32_t(v) + uint32_t(at(sv, m - 1))) >> 16, mv);
        int32_t cl = std::min(u0, u1), rl = std::min(v0, v1);
        const int32_t cols = std::max(u0, u1) - cl, rows = std::max(v0, v1) - rl;
        __m512i raw;
        // Four rows of sixteen hold the texels of most groups of a magnified or slightly turned
        // span, and whole rows of a texture at most sixteen wide (one choice for all of them, so
        // the branch is foreseen).
        if (flat && (narrow || cols <= 15)) {
            cl = narrow ? 0 : std::min(cl, mu - 15);
            raw = _mm512_permutexvar_epi32(_mm512_sub_epi32(px, _mm512_set1_epi32(cl)), row16(rl, cl));
        } else if ((narrow || cols <= 15) && rows <= 3) {
            cl = narrow ? 0 : std::min(cl, mu - 15), rl = std::max(0, std::min(rl, mv - 3));
            const __m512i idx = _mm512_add_epi32(_mm512_slli_epi32(_mm512_sub_epi32(py, _mm512_set1_epi32(rl)), 4),
                                                 _mm512_sub_epi32(px, _mm512_set1_epi32(cl)));
            const __m512i top = _mm512_permutex2var_epi32(row16(rl, cl), idx, row16(rl + 1, cl));
            const __m512i bottom = _mm512_permutex2var_epi32(row16(rl + 2, cl), idx, row16(rl + 3, cl));
            raw = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(idx, _mm512_set1_epi32(32)), top, bottom);
        } else if (cols <= 3 && rows <= 7 && mu >= 3 && mv >= 7) {
            cl = std::min(cl, mu - 3), rl = std::min(rl, mv - 7);
            const __m512i idx = _mm512_add_epi32(_mm512_slli_epi32(_mm512_sub_epi32(py, _mm512_set1_epi32(rl)), 2),
                                                 _mm512_sub_epi32(px, _mm512_set1_epi32(cl)));
            raw = _mm512_permutex2var_epi32(window4x4(rl, cl), idx, window4x4(rl + 4, cl));
        } else {
            raw = one();
        }
        uV = _mm512_add_epi32(uV, su16);
        vV = _mm512_add_epi32(vV, sv16);
        u = int32_t(uint32_t(u) + uint32_t(at(su, 16)));
        v = int32_t(uint32_t(v) + uint32_t(at(sv, 16)));
        return raw;
    };
    auto draw = [&](__m512i raw, uint8_t * at, __mmask16 live)
        __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        if constexpr (Added)
            AddAmounts16(raw, at, live);
        else
            Shade16x32<T, CM, AM, Blend>(raw, at, q.l, live);
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) draw(fetch(16), dst + i * 4, 0xFFFF);
    if (i < n) draw(fetch(n - i), dst + i * 4, __mmask16((1u << (n - i)) - 1));
}

template <int T, int CM, int AM, int Blend, bool Added = false>
__attribute__((target(TARVO_AVX512_TARGET))) void RotatedRun16Avx512(const Texture& tex, int32_t u, int32_t v,
                                                                     int32_t su, int32_t sv, uint8_t* dst, int n,
                                                                     const SpriteConsts& k)
{
    // Read one by one, eight lanes (and plain loads) measure faster than sixteen for a span alone.
    if (!RotatedWindows16(tex, su, sv))
        return RotatedRunOneByOne8Avx2<T, CM, AM, Blend, Added>(tex, u, v, su, sv, dst, n, k);
    RotatedSpan16<T, CM, AM, Blend, Added>(MakeRotatedSteps16(tex, su, sv, k), u, v, dst, n);
}

// n texels of one texture row for a span that steps du (0 < du <= 1 texel) from u, all inside the
// row: each group of 64 bytes of them comes from the 64 bytes of texels at its first position.
template <int Bytes>
__attribute__((target(TARVO_AVX512_TARGET))) void MagnifiedRowAvx512(const uint8_t* row, int64_t u, int64_t du,
                                                                     int64_t maxU, uint8_t* out, int n)
{
    constexpr int kLanes = 64 / Bytes;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i steps = _mm512_mullo_epi32(lane, _mm512_set1_epi32(int32_t(du)));
    const __m512i half = _mm512_set1_epi32(int32_t(du * 16));
    for (int i = 0; i < n; i += kLanes, u += du * kLanes) {
        const int64_t base = u >> 16;
        const __m512i at = _mm512_add_epi32(_mm512_set1_epi32(int32_t(u & 0xFFFF)), steps);
        // Texels past the row's end are not read; no lane that is stored takes one.
        const int have = int(std::min<int64_t>(kLanes, maxU - base + 1)), m = std::min(kLanes, n - i);
        const uint8_t* from = row + base * Bytes;
        if constexpr (Bytes == 2) {
            const __m512i idx =
                _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_srli_epi32(at, 16))),
                                   _mm512_cvtepi32_epi16(_mm512_srli_epi32(_mm512_add_epi32(at, half), 16)), 1);
            const __m512i texels = _mm512_maskz_loadu_epi16(_bzhi_u32(~0u, unsigned(have)), from);
            _mm512_mask_storeu_epi16(out + i * 2, _bzhi_u32(~0u, unsigned(m)), _mm512_permutexvar_epi16(idx, texels));
        } else {
            const __m512i texels = _mm512_maskz_loadu_epi32(__mmask16(_bzhi_u32(~0u, unsigned(have))), from);
            _mm512_mask_storeu_epi32(out + i * 4, __mmask16(_bzhi_u32(~0u, unsigned(m))),
                                     _mm512_permutexvar_epi32(_mm512_srli_epi32(at, 16), texels));
        }
    }
}

// What an added span's loop keeps for every row of a triangle: the amounts and the steps along a row.
struct AddedSteps16 {
    const Texture* am;
    int32_t su, sv;
    __m512i laneU, laneV;  // lane i's offset from the span's first position
};

TARVO_AVX512_INLINE AddedSteps16 MakeAddedSteps16(const Texture& am, int32_t su, int32_t sv)
{
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return {&am, su, sv, _mm512_mullo_epi32(lane, _mm512_set1_epi32(su)),
            _mm512_mullo_epi32(lane, _mm512_set1_epi32(sv))};
}

// Added spans within a closed reach (Amounts): every live lane's texel lies among the amounts and
// their spare words and rows hold any window, so nothing is clamped and windows load whole: a row,
// four rows of sixteen, or eight rows of eight (a turned span's sixteen texels mostly fall in one).
// With keep, the span's amounts are also kept there, one word per pixel, for rows that read the same.
TARVO_AVX512_INLINE void AddedSpan16(const AddedSteps16& q, int32_t u, int32_t v, uint8_t* dst, int n,
                                     uint32_t* keep = nullptr)
{
    const Texture& am = *q.am;
    const uint8_t* base = am.bits;
    const int32_t pitch = am.pitch, su = q.su, sv = q.sv;
    auto at = [](int32_t step, int i) { return int32_t(uint32_t(step) * uint32_t(i)); };
    __m512i uV = _mm512_add_epi32(_mm512_set1_epi32(u), q.laneU);
    __m512i vV = _mm512_add_epi32(_mm512_set1_epi32(v), q.laneV);
    const __m512i su16 = _mm512_set1_epi32(at(su, 16)), sv16 = _mm512_set1_epi32(at(sv, 16));
    const __m512i bit5 = _mm512_set1_epi32(32);
    const bool flat = sv == 0;
    auto row16 = [&](int32_t r, int32_t c) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        return _mm512_loadu_si512(base + r * pitch + c * 4);
    };
    // Rows r and r + 1, eight words of each.
    auto rows8 = [&](int32_t r, int32_t c) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        const uint8_t* p = base + r * pitch + c * 4;
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pitch)), 1);
    };
    // The amounts of the group whose first pixel is at (u, v) and whose last live one is m - 1 on.
    auto fetch = [&](int m) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        const __m512i px = _mm512_srai_epi32(uV, 16), py = _mm512_srai_epi32(vV, 16);
        // u and v are linear along the span, so the live lanes' lowest and highest texels are those
        // of its ends.
        const int32_t u0 = u >> 16, u1 = int32_t(uint32_t(u) + uint32_t(at(su, m - 1))) >> 16;
        const int32_t v0 = v >> 16, v1 = int32_t(uint32_t(v) + uint32_t(at(sv, m - 1))) >> 16;
        const int32_t cl = std::min(u0, u1), rl = std::min(v0, v1);
        const int32_t cols = std::max(u0, u1) - cl, rows = std::max(v0, v1) - rl;
        const __m512i dx = _mm512_sub_epi32(px, _mm512_set1_epi32(cl)),
                      dy = _mm512_sub_epi32(py, _mm512_set1_epi32(rl));
        __m512i raw;
        if (flat && cols <= 15) {
            raw = _mm512_permutexvar_epi32(dx, row16(rl, cl));
        } else if (cols <= 15 && rows <= 3) {
            const __m512i idx = _mm512_add_epi32(_mm512_slli_epi32(dy, 4), dx);
            const __m512i top = _mm512_permutex2var_epi32(row16(rl, cl), idx, row16(rl + 1, cl));
            const __m512i bottom = _mm512_permutex2var_epi32(row16(rl + 2, cl), idx, row16(rl + 3, cl));
            raw = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(idx, bit5), top, bottom);
        } else if (cols <= 7 && rows <= 7) {
            const __m512i idx = _mm512_add_epi32(_mm512_slli_epi32(dy, 3), dx);
            const __m512i top = _mm512_permutex2var_epi32(rows8(rl, cl), idx, rows8(rl + 2, cl));
            const __m512i bottom = _mm512_permutex2var_epi32(rows8(rl + 4, cl), idx, rows8(rl + 6, cl));
            raw = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(idx, bit5), top, bottom);
        } else {
            // Lanes past a span's end are clamped into the amounts.
            const __m512i zero = _mm512_setzero_si512();
            const __m512i cx = _mm512_min_epi32(_mm512_max_epi32(px, zero), _mm512_set1_epi32(am.width - 1));
            const __m512i cy = _mm512_min_epi32(_mm512_max_epi32(py, zero), _mm512_set1_epi32(am.height - 1));
            const __m512i off =
                _mm512_add_epi32(_mm512_mullo_epi32(cy, _mm512_set1_epi32(pitch)), _mm512_slli_epi32(cx, 2));
            raw = _mm512_inserti64x4(_mm512_castsi256_si512(simd::Gather8(base, _mm512_castsi512_si256(off))),
                                     simd::Gather8(base, _mm512_extracti64x4_epi64(off, 1)), 1);
        }
        uV = _mm512_add_epi32(uV, su16);
        vV = _mm512_add_epi32(vV, sv16);
        u = int32_t(uint32_t(u) + uint32_t(at(su, 16)));
        v = int32_t(uint32_t(v) + uint32_t(at(sv, 16)));
        return raw;
    };
    auto add = [&](int i, int m, __mmask16 live) __attribute__((target(TARVO_AVX512_TARGET), always_inline))
    {
        const __m512i raw = fetch(m);
        if (keep) _mm512_storeu_si512(keep + i, raw);
        AddAmounts16(raw, dst + i * 4, live);
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) add(i, 16, 0xFFFF);
    if (i < n) add(i, n - i, __mmask16((1u << (n - i)) - 1));
}

__attribute__((target(TARVO_AVX512_TARGET))) void AddedRun16Avx512(const Texture& am, int32_t u, int32_t v, int32_t su,
                                                                   int32_t sv, uint8_t* dst, int n)
{
    AddedSpan16(MakeAddedSteps16(am, su, sv), u, v, dst, n);
}
#pragma GCC diagnostic pop
#endif

// 32-bit texels on a 32-bit target take the eight-pixel loops.
template <int D, int T>
constexpr bool kEightLanes = D == kD888 && (T == kT888 || T == kT8888);

template <int D, int T, int CM, int AM, int Blend>
inline void Shade(const FastRasterizer& r, const TexRaw<T>* src, uint8_t* dst, int n, const SpriteConsts& k)
{
#if defined(TARVO_SPRITE_AVX2)
    if (r.Avx2()) {
        if constexpr (kEightLanes<D, T>)
            return r.Avx512() ? ShadeRun16Avx512<T, CM, AM, Blend>(src, dst, n, k)
                              : ShadeRun8Avx2<T, CM, AM, Blend>(src, dst, n, k);
        else if constexpr (kShadeInVectors<D, T, Blend>)
            return r.Avx512() ? ShadeRunAvx512<D, T, CM, AM, Blend>(src, dst, n, k)
                              : ShadeRunAvx2<D, T, CM, AM, Blend>(src, dst, n, k);
        else
            return ShadeRunAvx2<D, T, CM, AM, Blend>(src, dst, n, k);
    }
#else
    (void)r;
#endif
    ShadeRun<D, T, CM, AM, Blend>(src, dst, n, k);
}

#if defined(TARVO_SPRITE_AVX2)
// n target words take the low 24 bits of value; their top bytes (no channel's) keep theirs.
__attribute__((target(TARVO_AVX512_TARGET))) void FillKeepingTopAvx512(uint8_t* dst, int n, uint32_t value)
{
    const __m512i v = _mm512_set1_epi32(int32_t(value));
    constexpr __mmask64 kLow3 = 0x7777777777777777ull;
    int i = 0;
    for (; i + 16 <= n; i += 16) _mm512_mask_storeu_epi8(dst + i * 4, kLow3, v);
    if (i < n) _mm512_mask_storeu_epi8(dst + i * 4, kLow3 & ((uint64_t(1) << (4 * (n - i))) - 1), v);
}
#endif

// Untextured and flat: every pixel of the span has the diffuse colour, shaded as a texel of
// 8:8:8:8 (whose bits are the colour's) would be.
template <int D, int Blend>
void FillSpan(const FastRasterizer& r, const FastRasterizer::Setup& s, int y, int x0, int x1)
{
    const uint32_t fc = s.t.flatColor;
    const SpriteConsts& k = s.sprite;
    if constexpr (Blend == kNoBlend) {
        // Unblended, the span is one value (no key: no texture), or nothing where the alpha test
        // refuses the colour's alpha.
        const int a = int(fc >> 24);
        if ((a >= k.lo && a <= k.hi) == k.invert) return;
        uint8_t* dst = s.target->bits + int64_t(y) * s.target->pitch + int64_t(x0) * kDestBytes<D>;
        const int n = x1 - x0 + 1;
        if constexpr (D == kD565) {
            const uint16_t v = uint16_t((fc >> 19 & 31) << 11 | (fc >> 10 & 63) << 5 | (fc >> 3 & 31));
            std::fill_n(reinterpret_cast<uint16_t*>(dst), n, v);
        } else {
#if defined(TARVO_SPRITE_AVX2)
            if (r.Avx512()) return FillKeepingTopAvx512(dst, n, fc & 0xFFFFFF);
#endif
            auto* p = reinterpret_cast<uint32_t*>(dst);
            for (int i = 0; i < n; ++i) p[i] = (p[i] & 0xFF000000u) | (fc & 0xFFFFFF);
        }
        return;
    }
    constexpr int kChunk = 256;
    // Kept from span to span: the rows of a fill, and most fills, have one colour.
    static thread_local uint32_t colour[kChunk];
    static thread_local int filled = 0;
    const int n = x1 - x0 + 1;
    if (colour[0] != fc) filled = 0;
    if (filled < std::min(n, kChunk)) {
        std::fill_n(colour, std::min(n, kChunk), fc);
        filled = std::min(n, kChunk);
    }
    uint8_t* dst = s.target->bits + int64_t(y) * s.target->pitch + int64_t(x0) * kDestBytes<D>;
    for (int i = 0; i < n; i += kChunk)
        Shade<D, kT8888, kColorTex, kAlphaTex, Blend>(r, colour, dst + i * kDestBytes<D>, std::min(kChunk, n - i), k);
}

#if defined(TARVO_SPRITE_AVX2)
// A span of added texels whose amounts were worked, already kept to the reach (so every texel it
// reads lies among the amounts); false when its positions do not fit the 32-bit loops.
bool AddedSpan(const FastRasterizer& r, const FastRasterizer::Setup& s, int y, int x0, int x1)
{
    const TriangleSetup& ts = s.t;
    // The positions taken from the amounts' corner.
    const int64_t au = ts.u[0].At(x0, y) - (int64_t(s.added.x0) << 16);
    const int64_t av = ts.v[0].At(x0, y) - (int64_t(s.added.y0) << 16);
    const int64_t n = x1 - x0, kFit = int64_t(1) << 30;
    auto fits = [&](int64_t a) { return a > -kFit && a < kFit; };
    if (!fits(au) || !fits(av) || !fits(au + ts.u[0].gx * n) || !fits(av + ts.v[0].gx * n) || !fits(ts.u[0].gx) ||
        !fits(ts.v[0].gx))
        return false;
    uint8_t* dst = s.target->bits + int64_t(y) * s.target->pitch + int64_t(x0) * 4;
    if (r.Avx512() && s.added.closed)
        AddedRun16Avx512(s.added.amounts, int32_t(au), int32_t(av), int32_t(ts.u[0].gx), int32_t(ts.v[0].gx), dst,
                         int(n) + 1);
    else if (r.Avx512() && n >= 8)
        RotatedRun16Avx512<kT888, kColorTex, kAlphaTex, kAddBlend, true>(s.added.amounts, int32_t(au), int32_t(av),
                                                                         int32_t(ts.u[0].gx), int32_t(ts.v[0].gx), dst,
                                                                         int(n) + 1, s.sprite);
    else
        RotatedRun8Avx2<kT888, kColorTex, kAlphaTex, kAddBlend, true>(s.added.amounts, int32_t(au), int32_t(av),
                                                                      int32_t(ts.u[0].gx), int32_t(ts.v[0].gx), dst,
                                                                      int(n) + 1, s.sprite);
    return true;
}
#endif

template <int D, int T, int CM, int AM, int Blend>
void SpriteSpan(const FastRasterizer& r, const FastRasterizer::Setup& s, int y, int x0, int x1)
{
    const TriangleSetup& ts = s.t;
    const uint32_t fc = ts.flatColor;
    // A white diffuse colour leaves the texel as it is: (c 255 + 127) / 255 is c.
    if constexpr (CM == kColorTexDiffuse)
        if ((fc & 0xFFFFFF) == 0xFFFFFF) return SpriteSpan<D, T, kColorTex, AM, Blend>(r, s, y, x0, x1);
    if constexpr (AM == kAlphaTexDiffuse)
        if ((fc >> 24) == 255) return SpriteSpan<D, T, CM, kAlphaTex, Blend>(r, s, y, x0, x1);
    using Raw = TexRaw<T>;
    const Target& t = *s.target;
    const State& st = *s.state;
    const Texture& tex = *st.stages[0].texture;
    const SpriteConsts& k = s.sprite;
    // Where a texel of alpha 0 leaves the pixel as it is (blended it adds nothing, or the alpha test
    // refuses 0), only the pixels whose texel can have another alpha are shaded.
    if constexpr ((T == kT8888 || T == kT1555 || T == kT4444) && AM != kAlphaDiffuse) {
        if (s.reach.on && (Blend != kNoBlend || (0 >= k.lo && 0 <= k.hi) == k.invert)) {
            int64_t lo = 0, hi = x1 - x0;
            NarrowSteps(ts.u[0].At(x0, y), ts.u[0].gx, s.reach.uLo, s.reach.uHi, &lo, &hi);
            NarrowSteps(ts.v[0].At(x0, y), ts.v[0].gx, s.reach.vLo, s.reach.vHi, &lo, &hi);
            if (lo > hi) return;
            x1 = x0 + int(hi);
            x0 += int(lo);
        }
    }
    auto run = [&](const Raw* src, int x, int n) {
        Shade<D, T, CM, AM, Blend>(r, src, t.bits + int64_t(y) * t.pitch + int64_t(x) * kDestBytes<D>, n, k);
    };
#if defined(TARVO_SPRITE_AVX2)
    if constexpr (D == kD888 && Blend == kAddBlend)
        if (s.added.amounts.bits && AddedSpan(r, s, y, x0, x1)) return;
#endif

    int64_t u = ts.u[0].At(x0, y), v = ts.v[0].At(x0, y);
    const int64_t du = ts.u[0].gx, dv = ts.v[0].gx;
    const int64_t maxU = tex.width - 1, maxV = tex.height - 1;
    // Unrotated spans read one texture row; spans whose u stays inside the texture need no clamp.
    const int64_t uEnd = u + du * (x1 - x0);
    const bool fixedRow = dv == 0;
    const bool inside = u >= 0 && uEnd >= 0 && (u >> 16) <= maxU && (uEnd >> 16) <= maxU;
    if (fixedRow) {
        int64_t py = std::clamp<int64_t>(v >> 16, 0, maxV);
        const Raw* texRow = reinterpret_cast<const Raw*>(tex.bits + py * tex.pitch);
        // One texel per pixel, in order: the texture row is the source as it is.
        if (inside && du == 65536) return run(texRow + (u >> 16), x0, x1 - x0 + 1);
    }
    // Rotated and scaled spans whose coordinates fit in 32 bits (u and v are linear along the span,
    // so its ends bound them) step in 32 bits.
    const int64_t vEnd = v + dv * (x1 - x0), kFit = int64_t(1) << 30;
    auto fits = [&](int64_t a) { return a > -kFit && a < kFit; };
    // Along a texture row only magnified spans: a minified row is read faster into the buffer below.
    const bool narrow = (!fixedRow || (du >= -65536 && du <= 65536)) && fits(u) && fits(uEnd) && fits(v) &&
                        fits(vEnd) && fits(du) && fits(dv);
#if defined(TARVO_SPRITE_AVX2)
    if constexpr (kEightLanes<D, T>)
        if (narrow && r.Avx2()) {
            uint8_t* dst = t.bits + int64_t(y) * t.pitch + int64_t(x0) * 4;
            // A span of one group goes faster through the eight-pixel loop, which sets up less.
            if (r.Avx512() && x1 - x0 >= 8)
                return RotatedRun16Avx512<T, CM, AM, Blend>(tex, int32_t(u), int32_t(v), int32_t(du), int32_t(dv), dst,
                                                            x1 - x0 + 1, k);
            return RotatedRun8Avx2<T, CM, AM, Blend>(tex, int32_t(u), int32_t(v), int32_t(du), int32_t(dv), dst,
                                                     x1 - x0 + 1, k);
        }
#endif
    if constexpr (!kShadeInVectors<D, T, Blend>) {
        if (!fixedRow) {  // little work per pixel: fetch and shade in one pass
            uint8_t* dst = t.bits + int64_t(y) * t.pitch + int64_t(x0) * kDestBytes<D>;
            for (int x = x0; x <= x1; ++x, u += du, v += dv, dst += kDestBytes<D>) {
                int64_t px = std::clamp<int64_t>(u >> 16, 0, maxU), py = std::clamp<int64_t>(v >> 16, 0, maxV);
                ShadeOne<D, T, CM, AM, Blend>(reinterpret_cast<const Raw*>(tex.bits + py * tex.pitch)[px], dst, k);
            }
            return;
        }
    }
    constexpr int kChunk = 256;
    Raw buf[kChunk + 8];  // the eight-texel fetch writes whole groups
    for (int x = x0; x <= x1;) {
        int n = std::min(kChunk, x1 - x + 1);
        if (fixedRow) {
            int64_t py = std::clamp<int64_t>(v >> 16, 0, maxV);
            const Raw* texRow = reinterpret_cast<const Raw*>(tex.bits + py * tex.pitch);
            if (inside) {
#if defined(TARVO_SPRITE_AVX2)
                if (du > 0 && du <= 65536 && r.Avx512()) {
                    MagnifiedRowAvx512<sizeof(Raw)>(reinterpret_cast<const uint8_t*>(texRow), u, du, maxU,
                                                    reinterpret_cast<uint8_t*>(buf), n);
                    u += du * n;
                } else
#endif
                    for (int i = 0; i < n; ++i, u += du) buf[i] = texRow[u >> 16];
            } else
                for (int i = 0; i < n; ++i, u += du) buf[i] = texRow[std::clamp<int64_t>(u >> 16, 0, maxU)];
        } else if (narrow) {
            // 32-bit steps; a texel outside the texture (only ever at a span's ends) is clamped.
            const uint8_t* base = tex.bits;
            const int32_t pitch = tex.pitch, mu = int32_t(maxU), mv = int32_t(maxV);
            int32_t uu = int32_t(u), vv = int32_t(v);
            const int32_t su = int32_t(du), sv = int32_t(dv);
#if defined(TARVO_SPRITE_AVX2)
            // (A short span's texels are read faster than the vectors are set up.)
            if (r.Avx2() && n >= 16)
                SpanTexels8Avx2<sizeof(Raw)>(base, pitch, mu, mv, uu, vv, su, sv, reinterpret_cast<uint8_t*>(buf), n);
            else
#endif
                for (int i = 0; i < n; ++i, uu += su, vv += sv) {
                    int32_t px = uu >> 16, py = vv >> 16;
                    if (uint32_t(px) > uint32_t(mu)) px = px < 0 ? 0 : mu;
                    if (uint32_t(py) > uint32_t(mv)) py = py < 0 ? 0 : mv;
                    buf[i] = reinterpret_cast<const Raw*>(base + py * pitch)[px];
                }
            u += du * n;
            v += dv * n;
        } else {
            for (int i = 0; i < n; ++i, u += du, v += dv) {
                int64_t px = std::clamp<int64_t>(u >> 16, 0, maxU), py = std::clamp<int64_t>(v >> 16, 0, maxV);
                buf[i] = reinterpret_cast<const Raw*>(tex.bits + py * tex.pitch)[px];
            }
        }
        run(buf, x, n);
        x += n;
    }
}
// An unrotated sprite drawn texel for pixel over the rectangle of centres x0..x1, y0..y1, all of
// whose texels lie inside the texture (TrianglePair checks): each row is a texture row as it is, with
// no set-up of its own, and a column of a few pixels (a gauge's cells) goes pixel by pixel, its rows
// overlapping in the processor rather than waiting on one another's lanes.
template <int D, int T, int CM, int AM, int Blend>
void SpriteBox(const FastRasterizer& r, const FastRasterizer::Setup& s, int x0, int y0, int x1, int y1)
{
    const TriangleSetup& ts = s.t;
    const uint32_t fc = ts.flatColor;
    if constexpr (CM == kColorTexDiffuse)
        if ((fc & 0xFFFFFF) == 0xFFFFFF) return SpriteBox<D, T, kColorTex, AM, Blend>(r, s, x0, y0, x1, y1);
    if constexpr (AM == kAlphaTexDiffuse)
        if ((fc >> 24) == 255) return SpriteBox<D, T, CM, kAlphaTex, Blend>(r, s, x0, y0, x1, y1);
    using Raw = TexRaw<T>;
    const Target& t = *s.target;
    const Texture& tex = *s.state->stages[0].texture;
    const SpriteConsts& k = s.sprite;
    // (No reach: one found at 1:1 would not pay for itself.)
    const int64_t u = ts.u[0].At(x0, y0) >> 16, v = ts.v[0].At(x0, y0) >> 16;
    const int n = x1 - x0 + 1;
    const uint8_t* src = tex.bits + v * tex.pitch + u * int64_t(sizeof(Raw));
    uint8_t* dst = t.bits + int64_t(y0) * t.pitch + int64_t(x0) * kDestBytes<D>;
#if defined(TARVO_SPRITE_AVX2)
    if constexpr (kEightLanes<D, T>)
        if (n < 4 && r.Avx2()) {
            for (int i = 0; i < n; ++i)
                ShadeColumn8Avx2<T, CM, AM, Blend>(src + i * 4, tex.pitch, dst + i * 4, t.pitch, y1 - y0 + 1, k);
            return;
        }
#endif
    for (int y = y0; y <= y1; ++y, src += tex.pitch, dst += t.pitch) {
        const Raw* row = reinterpret_cast<const Raw*>(src);
        if (n < 4)
            for (int i = 0; i < n; ++i) ShadeOne<D, T, CM, AM, Blend>(row[i], dst + i * kDestBytes<D>, k);
        else
            Shade<D, T, CM, AM, Blend>(r, row, dst, n, k);
    }
}

#if defined(TARVO_SPRITE_AVX2)
// A row of a small turned sprite on a 32-bit target, read texel by texel, eight pixels at a time.
// Its quad showed (SmallFits) that every position fits 32 bits and that no row needs the reach or
// the amounts, so the row goes straight to the loop; the pixels are those SpriteSpan makes.
template <int T, int CM, int AM, int Blend>
void SmallRotatedSpan(const FastRasterizer& /*r*/, const FastRasterizer::Setup& s, int y, int x0, int x1)
{
    const TriangleSetup& ts = s.t;
    uint8_t* dst = s.target->bits + int64_t(y) * s.target->pitch + int64_t(x0) * 4;
    RotatedRunOneByOne8Avx2<T, CM, AM, Blend, false>(*s.state->stages[0].texture, int32_t(ts.u[0].At(x0, y)),
                                                     int32_t(ts.v[0].At(x0, y)), int32_t(ts.u[0].gx),
                                                     int32_t(ts.v[0].gx), dst, x1 - x0 + 1, s.sprite);
}
#endif

// The amounts of the texels of a triangle's reach, worked by the sprite loop's own rules onto a target
// of 0: what an added texel makes of 0 is what it adds. The spans keep to the reach, so every texel
// they read is among these.
template <int T, int CM, int AM>
void WorkAmounts(const FastRasterizer& r, FastRasterizer::Setup& s, int slot)
{
    static thread_local std::vector<uint32_t> buffers[2];
    const Texture& tex = *s.state->stages[0].texture;
    const SpriteConsts& k = s.sprite;
    const Reach& reach = s.reach;
    // A reach open at a texture edge reads that edge's texels past it. Where the triangle reads only a
    // few texels past, the amounts take them too (the edge's, repeated), and the reach is closed.
    constexpr int64_t kPast = 8;
    int x0 = reach.x0, x1 = reach.x1, y0 = reach.y0, y1 = reach.y1;
    bool closed = true;
    auto extend = [&](bool open, int64_t want, int* bound, int64_t from, bool low) {
        if (!open) return;
        if (low ? want < from - kPast : want > from + kPast) {
            closed = false;
            return;
        }
        *bound = int(low ? std::min<int64_t>(*bound, want) : std::max<int64_t>(*bound, want));
    };
    extend(reach.uLo == -kFarReach, reach.readX0, &x0, 0, true);
    extend(reach.uHi == kFarReach, reach.readX1, &x1, tex.width - 1, false);
    extend(reach.vLo == -kFarReach, reach.readY0, &y0, 0, true);
    extend(reach.vHi == kFarReach, reach.readY1, &y1, tex.height - 1, false);
    if (!closed) x0 = reach.x0, x1 = reach.x1, y0 = reach.y0, y1 = reach.y1;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // Many glows of a frame share a texture, a region and a dimming, and an unchanged texture gives
    // the same amounts: they are kept in a small table. The entry a pair's first half uses is not
    // taken for its second.
    struct Kept {
        uint64_t generation = 0;
        const uint8_t* bits = nullptr;
        int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
        bool closed = false;
        SpriteConsts k{};
        std::vector<uint32_t> buf;
    };
    static thread_local Kept kept[64];
    static thread_local const Kept* last = nullptr;
    auto use = [&](const std::vector<uint32_t>& buf) {
        s.added.closed = closed;
        s.added.amounts.bits = reinterpret_cast<const uint8_t*>(buf.data());
        s.added.amounts.pitch = int(size_t(w) + kAmountsSpare) * 4;
        s.added.amounts.width = w;
        s.added.amounts.height = h;
        s.added.x0 = x0;
        s.added.y0 = y0;
    };
    Kept* entry = nullptr;
    if (tex.generation) {
        const uint64_t colour = uint64_t(k.diffuse[0]) << 24 | k.diffuse[1] << 16 | k.diffuse[2] << 8 | k.diffuse[3];
        const uint64_t hash = (tex.generation * 0x9E3779B97F4A7C15ull) ^
                              (uint64_t(uint32_t(x0) | uint32_t(y0) << 16) * 0xC2B2AE3D27D4EB4Full) ^
                              (uint64_t(uint32_t(x1) | uint32_t(y1) << 16) * 0x165667B19E3779F9ull) ^
                              ((colour ^ uint64_t(k.key) << 32) * 0x27D4EB2F165667C5ull);
        Kept& e = kept[hash >> 58];
        if (e.generation == tex.generation && e.bits == tex.bits && e.x0 == x0 && e.x1 == x1 && e.y0 == y0 &&
            e.y1 == y1 && e.closed == closed && std::equal(k.diffuse, k.diffuse + 4, e.k.diffuse) && k.key == e.k.key &&
            k.keyOn == e.k.keyOn && k.lo == e.k.lo && k.hi == e.k.hi && k.invert == e.k.invert) {
            last = &e;
            return use(e.buf);
        }
        if (&e != last) {
            entry = &e;
            e.generation = tex.generation, e.bits = tex.bits, e.closed = closed, e.k = k;
            e.x0 = x0, e.x1 = x1, e.y0 = y0, e.y1 = y1;
            last = &e;
        }
    }
    std::vector<uint32_t>& buf = entry ? entry->buf : buffers[slot];
    // The words to spare are only ever read into lanes or window places no pixel takes.
    const size_t pitch = size_t(w) + kAmountsSpare;
    if (buf.size() < pitch * size_t(h + kAmountsSpare)) buf.resize(pitch * size_t(h + kAmountsSpare));
    TexRaw<T> edged[kPast * 2 + 1];
    for (int j = 0; j < h; ++j) {
        const int ty = std::clamp(y0 + j, 0, tex.height - 1);
        const auto* src = reinterpret_cast<const TexRaw<T>*>(tex.bits + int64_t(ty) * tex.pitch);
        auto* row = reinterpret_cast<uint8_t*>(&buf[size_t(j) * pitch]);
        std::fill_n(&buf[size_t(j) * pitch], w, 0);
        // The columns past the texture's edges, then the texture's own.
        const int in0 = std::max(x0, 0), in1 = std::min(x1, tex.width - 1);
        for (int side = 0; side < 2; ++side) {
            const int from = side ? in1 + 1 : x0, to = side ? x1 : in0 - 1;
            if (from > to) continue;
            std::fill_n(edged, to - from + 1, src[side ? tex.width - 1 : 0]);
            Shade<kD888, T, CM, AM, kAddBlend>(r, edged, row + (from - x0) * 4, to - from + 1, k);
        }
        Shade<kD888, T, CM, AM, kAddBlend>(r, src + in0, row + (in0 - x0) * 4, in1 - in0 + 1, k);
    }
    use(buf);
}

// A sprite span loop, and for added sprites on a 32-bit target the work of their amounts.
struct SpriteLoop {
    FastRasterizer::SpanFn span = nullptr;
    FastRasterizer::AmountFn amounts = nullptr;
    FastRasterizer::SpanFn small = nullptr;  // SmallRotatedSpan, where it serves
    FastRasterizer::BoxFn box = nullptr;     // SpriteBox
    FastRasterizer::QuadFn quad = nullptr;   // SpriteQuad, where it serves
};

template <int T, int CM, int AM, int Blend>
bool SpriteQuad(const FastRasterizer& r, const FastRasterizer::Setup& s, const Edge* quad, int64_t minX, int64_t minY,
                int64_t maxX, int64_t maxY);

template <int D, int T, int CM, int AM, int Blend>
constexpr FastRasterizer::QuadFn QuadFor()
{
#if defined(TARVO_SPRITE_AVX2)
    if constexpr (kEightLanes<D, T>) return SpriteQuad<T, CM, AM, Blend>;
#endif
    return nullptr;
}

template <int D, int T, int CM, int AM, int Blend>
constexpr FastRasterizer::SpanFn SmallSpanFor()
{
#if defined(TARVO_SPRITE_AVX2)
    if constexpr (kEightLanes<D, T>) return SmallRotatedSpan<T, CM, AM, Blend>;
#endif
    return nullptr;
}

template <int D, int T, int CM, int AM>
SpriteLoop PickSpriteBlend(int blend)
{
    switch (blend) {
        case kNoBlend:
            return {SpriteSpan<D, T, CM, AM, kNoBlend>, nullptr, SmallSpanFor<D, T, CM, AM, kNoBlend>(),
                    SpriteBox<D, T, CM, AM, kNoBlend>, QuadFor<D, T, CM, AM, kNoBlend>()};
        case kAlphaBlend:
            return {SpriteSpan<D, T, CM, AM, kAlphaBlend>, nullptr, SmallSpanFor<D, T, CM, AM, kAlphaBlend>(),
                    SpriteBox<D, T, CM, AM, kAlphaBlend>, QuadFor<D, T, CM, AM, kAlphaBlend>()};
        case kAddBlend:
            // The amounts serve the spans kept to the reach: those of a texture alpha.
            return {SpriteSpan<D, T, CM, AM, kAddBlend>,
                    D == kD888 && (T == kT8888 || T == kT1555 || T == kT4444) && AM != kAlphaDiffuse
                        ? WorkAmounts<T, CM, AM>
                        : nullptr,
                    SmallSpanFor<D, T, CM, AM, kAddBlend>(), SpriteBox<D, T, CM, AM, kAddBlend>,
                    QuadFor<D, T, CM, AM, kAddBlend>()};
        default:
            return {};
    }
}

template <int D, int T>
SpriteLoop PickSpriteOps(int cm, int am, int blend)
{
    if (cm == kColorTex) {
        if (am == kAlphaTex) return PickSpriteBlend<D, T, kColorTex, kAlphaTex>(blend);
        if (am == kAlphaDiffuse) return PickSpriteBlend<D, T, kColorTex, kAlphaDiffuse>(blend);
        return PickSpriteBlend<D, T, kColorTex, kAlphaTexDiffuse>(blend);
    }
    if (am == kAlphaTex) return PickSpriteBlend<D, T, kColorTexDiffuse, kAlphaTex>(blend);
    if (am == kAlphaDiffuse) return PickSpriteBlend<D, T, kColorTexDiffuse, kAlphaDiffuse>(blend);
    return PickSpriteBlend<D, T, kColorTexDiffuse, kAlphaTexDiffuse>(blend);
}

template <int D>
SpriteLoop PickSpriteTexture(int tf, int cm, int am, int blend)
{
    switch (tf) {
        case kT565:
            return PickSpriteOps<D, kT565>(cm, am, blend);
        case kT888:
            return PickSpriteOps<D, kT888>(cm, am, blend);
        case kT8888:
            return PickSpriteOps<D, kT8888>(cm, am, blend);
        case kT1555:
            return PickSpriteOps<D, kT1555>(cm, am, blend);
        case kT4444:
            return PickSpriteOps<D, kT4444>(cm, am, blend);
        default:
            return {};
    }
}

bool FormatIs(const Format& f, int bytes, int ab, int as, int rb, int rs, int gb, int gs, int bb, int bs)
{
    return f.bytes == bytes && f.width[0] == ab && (ab == 0 || f.shift[0] == as) && f.width[1] == rb &&
           f.shift[1] == rs && f.width[2] == gb && f.shift[2] == gs && f.width[3] == bb && f.shift[3] == bs;
}

int TextureKind(const Format& f)
{
    if (FormatIs(f, 2, 0, 0, 5, 11, 6, 5, 5, 0)) return kT565;
    if (FormatIs(f, 4, 0, 0, 8, 16, 8, 8, 8, 0)) return kT888;
    if (FormatIs(f, 4, 8, 24, 8, 16, 8, 8, 8, 0)) return kT8888;
    if (FormatIs(f, 2, 1, 15, 5, 10, 5, 5, 5, 0)) return kT1555;
    if (FormatIs(f, 2, 4, 12, 4, 8, 4, 4, 4, 0)) return kT4444;
    return kTOther;
}

int TargetKind(const Format& f)
{
    if (FormatIs(f, 2, 0, 0, 5, 11, 6, 5, 5, 0)) return kD565;
    if (FormatIs(f, 4, 0, 0, 8, 16, 8, 8, 8, 0)) return kD888;
    return kDOther;
}

// The sprite loop for this state, or null when it needs the general one.
SpriteLoop PickSprite(const Target& target, const State& st, int stageCount, int blend)
{
    const Stage& s = st.stages[0];
    if (st.gouraud || blend == kAnyBlend) return {};
    int d = TargetKind(target.format);
    bool textured = false;
    for (int i = 0; i < stageCount; ++i) textured = textured || st.stages[i].texture;
    if (!textured && d != kDOther) {
        if (blend == kNoBlend) return {d == kD565 ? FillSpan<kD565, kNoBlend> : FillSpan<kD888, kNoBlend>};
        if (blend == kAlphaBlend) return {d == kD565 ? FillSpan<kD565, kAlphaBlend> : FillSpan<kD888, kAlphaBlend>};
        return {d == kD565 ? FillSpan<kD565, kAddBlend> : FillSpan<kD888, kAddBlend>};
    }
    if (stageCount != 1 || !s.texture || s.linear) return {};
    int tf = TextureKind(s.texture->format);
    if (d == kDOther || tf == kTOther) return {};
    int cm, am;
    if (s.colorOp == 2 && s.colorArg1 == 2)
        cm = kColorTex;
    else if (s.colorOp == 4 && ((s.colorArg1 == 2 && s.colorArg2 == 0) || (s.colorArg1 == 0 && s.colorArg2 == 2)))
        cm = kColorTexDiffuse;
    else
        return {};
    auto argIs = [](uint32_t a, uint32_t want) {
        return a == want || (want == 0 && a == 1);
    };  // CURRENT is diffuse here
    if (s.alphaOp == 2 && s.alphaArg1 == 2)
        am = kAlphaTex;
    else if ((s.alphaOp == 2 && argIs(s.alphaArg1, 0)) || (s.alphaOp == 3 && argIs(s.alphaArg2, 0)) || s.alphaOp == 1)
        am = kAlphaDiffuse;
    else if (s.alphaOp == 4 &&
             ((s.alphaArg1 == 2 && argIs(s.alphaArg2, 0)) || (argIs(s.alphaArg1, 0) && s.alphaArg2 == 2)))
        am = kAlphaTexDiffuse;
    else
        return {};
    if (blend == kAnyBlend) return {};
    return d == kD565 ? PickSpriteTexture<kD565>(tf, cm, am, blend) : PickSpriteTexture<kD888>(tf, cm, am, blend);
}

template <int TB, int TexB, bool Linear, bool Gouraud>
FastRasterizer::SpanFn PickBlend(int blend)
{
    switch (blend) {
        case kNoBlend:
            return Span<TB, TexB, Linear, Gouraud, kNoBlend>;
        case kAlphaBlend:
            return Span<TB, TexB, Linear, Gouraud, kAlphaBlend>;
        case kAddBlend:
            return Span<TB, TexB, Linear, Gouraud, kAddBlend>;
        default:
            return Span<TB, TexB, Linear, Gouraud, kAnyBlend>;
    }
}

template <int TB, int TexB>
FastRasterizer::SpanFn PickFilter(bool linear, bool gouraud, int blend)
{
    if (linear) return gouraud ? PickBlend<TB, TexB, true, true>(blend) : PickBlend<TB, TexB, true, false>(blend);
    return gouraud ? PickBlend<TB, TexB, false, true>(blend) : PickBlend<TB, TexB, false, false>(blend);
}

template <int TB>
FastRasterizer::SpanFn PickTexture(int texB, bool linear, bool gouraud, int blend)
{
    switch (texB) {
        case 2:
            return PickFilter<TB, 2>(linear, gouraud, blend);
        case 4:
            return PickFilter<TB, 4>(linear, gouraud, blend);
        default:
            return PickFilter<TB, 0>(false, gouraud, blend);
    }
}

// A convex shape's span on each of its rows, row after row. On row y an edge is inside where
// E(x) = K - dy * 256 * x >= 0 with K = dx * (256 y - ay) + dy * ax - bias; the bound floor(K / |m|)
// is stepped from row to row as a quotient and remainder, so no row divides.
// A limit on the pixel centres x of each row: k - m x >= 0, k stepping by dk from row to row. The
// bound is kept as a quotient and remainder, so no row divides.
class RowLimit {
public:
    void Init(int64_t k, int64_t dk, int64_t m)
    {
        sign_ = m > 0 ? 1 : m < 0 ? -1 : 0;
        if (m == 0) {
            q_ = k;
            qs_ = dk;
            return;
        }
        m_ = m > 0 ? m : -m;
        q_ = FloorDiv(k, m_);
        r_ = k - q_ * m_;
        qs_ = FloorDiv(dk, m_);
        rs_ = dk - qs_ * m_;
    }
    // Narrows this row's [lo, hi] and moves on to the next row.
    void Next(int64_t* lo, int64_t* hi)
    {
        if (sign_ == 0) {
            if (q_ < 0) *hi = *lo - 1;
            q_ += qs_;
            return;
        }
        if (sign_ > 0)
            *hi = std::min(*hi, q_);
        else
            *lo = std::max(*lo, -q_);
        q_ += qs_;
        r_ += rs_;
        // The carry without a branch: along a sloped edge it comes as often as not.
        const int64_t carry = -int64_t(r_ >= m_);
        q_ -= carry;
        r_ -= m_ & carry;
    }

private:
    int sign_ = 0;
    int64_t m_ = 0, q_ = 0, r_ = 0, qs_ = 0, rs_ = 0;  // a limit without x keeps k in q, its step in qs
};

template <int N>
class EdgeWalker {
public:
    EdgeWalker(const Edge* edges, int64_t minY, int64_t maxY, const Target& target)
        : clipLo_(target.clipX0), clipHi_(target.clipX1 - 1)
    {
        // Rows whose centres can be inside: minY <= y * 256 <= maxY.
        first = std::max<int64_t>(target.clipY0, -FloorDiv(-minY, 256));
        last = std::min<int64_t>(target.clipY1 - 1, FloorDiv(maxY, 256));
        if (first > last) return;
        for (int i = 0; i < N; ++i) {
            const Edge& e = edges[i];
            limits_[i].Init(e.dx * (first * 256 - e.ay) + e.dy * e.ax - e.bias, e.dx * 256, e.dy * 256);
        }
    }
    // The span of the next row (first, then each following one); empty when lo > hi.
    void Next(int64_t* lo, int64_t* hi)
    {
        *lo = clipLo_;
        *hi = clipHi_;
#pragma GCC unroll 4
        for (RowLimit& l : limits_) l.Next(lo, hi);
    }
    int64_t first = 0, last = -1;

private:
    RowLimit limits_[N];
    int64_t clipLo_, clipHi_;
};

// The centres where stage 0's texel lies in a reach (as NarrowSteps finds them along one span),
// row by row from the first.
class ReachLimits {
public:
    ReachLimits() = default;  // no limits
    ReachLimits(const TriangleSetup& t, const Reach& reach, int64_t first)
    {
        auto add = [&](const Plane& p, int64_t lo, int64_t hi) {
            // p >= lo: c + gy y - lo + gx x >= 0; p < hi: hi - 1 - c - gy y - gx x >= 0.
            if (lo != -kFarReach) limits_[n_++].Init(p.c + p.gy * first - lo, p.gy, -p.gx);
            if (hi != kFarReach) limits_[n_++].Init(hi - 1 - p.c - p.gy * first, -p.gy, p.gx);
        };
        add(t.u[0], reach.uLo, reach.uHi);
        add(t.v[0], reach.vLo, reach.vHi);
    }
    void Next(int64_t* lo, int64_t* hi)
    {
        for (int i = 0; i < n_; ++i) limits_[i].Next(lo, hi);
    }

private:
    RowLimit limits_[4];
    int n_ = 0;
};

// The spans of a walk's rows kept to a reach, each as its first pixel and stage 0's position there
// in 32 bits, taken from a corner of the texels (cu, cv in 16.16). Each row's position follows from
// the last row's; the caller makes sure the positions fit.
template <class Walker>
class SpanWalk {
public:
    SpanWalk(const FastRasterizer::Setup& s, Walker& rows, ReachLimits& reach, int64_t cu, int64_t cv)
        : rows_(rows),
          reach_(reach),
          gxU_(s.t.u[0].gx),
          gyU_(s.t.u[0].gy),
          gxV_(s.t.v[0].gx),
          gyV_(s.t.v[0].gy),
          rowU_(s.t.u[0].c - cu + gyU_ * rows.first),
          rowV_(s.t.v[0].c - cv + gyV_ * rows.first),
          line_(s.target->bits + rows.first * s.target->pitch),
          pitch_(s.target->pitch),
          y_(rows.first)
    {}
    // The next row's span; false after the last row. Inlined, so the walk stays in registers.
    __attribute__((always_inline)) bool Next(int32_t* u, int32_t* v, uint8_t** dst, int* n)
    {
        while (y_ <= rows_.last) {
            int64_t lo, hi;
            rows_.Next(&lo, &hi);
            reach_.Next(&lo, &hi);
            const int64_t rowU = rowU_, rowV = rowV_;
            uint8_t* const line = line_;
            ++y_, rowU_ += gyU_, rowV_ += gyV_, line_ += pitch_;
            if (lo > hi) continue;
            *u = int32_t(rowU + gxU_ * lo), *v = int32_t(rowV + gxV_ * lo);
            *dst = line + lo * 4, *n = int(hi - lo) + 1;
            // Rows of a target larger than the cache miss it: the span two rows on is fetched early.
            __builtin_prefetch(*dst + 2 * pitch_, 1);
            __builtin_prefetch(*dst + 2 * pitch_ + (*n - 1) * 4, 1);
            return true;
        }
        return false;
    }

private:
    Walker& rows_;
    ReachLimits& reach_;
    const int64_t gxU_, gyU_, gxV_, gyV_;
    int64_t rowU_, rowV_;
    uint8_t* line_;
    const int pitch_;
    int64_t y_;
};

struct RowWalker : EdgeWalker<3> {
    RowWalker(const TriangleSetup& t, const Target& target) : EdgeWalker<3>(t.edges, t.minY, t.maxY, target) {}
};

// Two triangles sharing an edge (in opposite directions) that make a strictly convex quad. The
// top-left rule draws a centre on an edge as if it lay a hair to the right and a far smaller hair
// below, so a centre is inside one of the halves exactly when it is inside the quad's four outer
// edges, each with its own triangle's bias, corners included. The outer edges go to quad, in order
// around it.
bool ConvexQuad(const TriangleSetup& a, const TriangleSetup& b, Edge quad[4])
{
    for (int i = 0; i < 3; ++i) {
        const Edge& ea = a.edges[i];
        for (int j = 0; j < 3; ++j) {
            const Edge& eb = b.edges[j];
            if (eb.ax != ea.ax + ea.dx || eb.ay != ea.ay + ea.dy || eb.dx != -ea.dx || eb.dy != -ea.dy) continue;
            quad[0] = a.edges[(i + 1) % 3];
            quad[1] = a.edges[(i + 2) % 3];
            quad[2] = b.edges[(j + 1) % 3];
            quad[3] = b.edges[(j + 2) % 3];
            auto turn = [](const Edge& p, const Edge& q) { return p.dx * q.dy - p.dy * q.dx; };
            const int64_t own = turn(quad[0], quad[1]);  // a's own corner: the triangles' turning sense
            const int64_t t1 = turn(quad[1], quad[2]), t3 = turn(quad[3], quad[0]);
            return own > 0 ? (t1 > 0 && t3 > 0) : (t1 < 0 && t3 < 0);
        }
    }
    return false;
}

// Whether two triangles interpolate every attribute the draw uses with the same planes.
bool SamePlanes(const TriangleSetup& a, const TriangleSetup& b, const State& st, int stages)
{
    auto same = [](const Plane& p, const Plane& q) { return p.c == q.c && p.gx == q.gx && p.gy == q.gy; };
    for (int i = 0; i < stages; ++i)
        if (!same(a.u[i], b.u[i]) || !same(a.v[i], b.v[i])) return false;
    if (!st.gouraud) return a.flatColor == b.flatColor;
    for (int ch = 0; ch < 4; ++ch)
        if (!same(a.color[ch], b.color[ch])) return false;
    return true;
}

// Whether two triangles are the halves of an axis-aligned rectangle split on a diagonal; its
// corners in 1/256 px.
bool AxisAlignedRectangle(const TriangleSetup& a, const TriangleSetup& b, int64_t* x0, int64_t* y0, int64_t* x1,
                          int64_t* y1)
{
    if (a.minX != b.minX || a.maxX != b.maxX || a.minY != b.minY || a.maxY != b.maxY) return false;
    int missing[2];
    const TriangleSetup* halves[2] = {&a, &b};
    for (int h = 0; h < 2; ++h) {
        const TriangleSetup& t = *halves[h];
        int corners = 0;  // bit per corner: right is 1, bottom is 2
        for (const Edge& e : t.edges) {
            bool right = e.ax == t.maxX, bottom = e.ay == t.maxY;
            if ((!right && e.ax != t.minX) || (!bottom && e.ay != t.minY)) return false;
            corners |= 1 << (int(right) + 2 * int(bottom));
        }
        // Three distinct corners (the area is not 0); the fourth is the one left out.
        missing[h] = __builtin_ctz(~corners & 15);
    }
    if ((missing[0] ^ missing[1]) != 3) return false;  // the corners left out are opposite
    *x0 = a.minX, *y0 = a.minY, *x1 = a.maxX, *y1 = a.maxY;
    return true;
}

// The first and the last texel in [from, to] of a texture row whose raw bits meet mask; false when
// none does.
bool AlphaInRowScalar(const uint8_t* row, int from, int to, int bytes, uint32_t mask, int* first, int* last)
{
    int x = from;
    while (x <= to && !(ReadAny(row, x, bytes) & mask)) ++x;
    if (x > to) return false;
    *first = x;
    x = to;
    while (!(ReadAny(row, x, bytes) & mask)) --x;
    *last = x;
    return true;
}

#if defined(TARVO_SPRITE_AVX2)
// The same a vector at a time: a bit per byte of each texel that meets the mask.
__attribute__((target("avx2"))) bool AlphaInRowAvx2(const uint8_t* row, int from, int to, int bytes, uint32_t mask,
                                                    int* first, int* last)
{
    const int per = 32 / bytes;
    if (to - from + 1 < per) return AlphaInRowScalar(row, from, to, bytes, mask, first, last);
    const __m256i m = bytes == 2 ? _mm256_set1_epi16(int16_t(mask)) : _mm256_set1_epi32(int32_t(mask));
    auto hits = [&](int x) __attribute__((target("avx2")))
    {
        const __m256i t = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * bytes)), m);
        const __m256i none =
            bytes == 2 ? _mm256_cmpeq_epi16(t, _mm256_setzero_si256()) : _mm256_cmpeq_epi32(t, _mm256_setzero_si256());
        return ~uint32_t(_mm256_movemask_epi8(none));
    };
    // Groups from the left, the last one ending at to; then from the right, the last starting at from.
    int x = from;
    uint32_t h = 0;
    for (;; x += per) {
        if (x > to - per + 1) x = to - per + 1;
        if ((h = hits(x))) break;
        if (x == to - per + 1) return false;
    }
    *first = x + __builtin_ctz(h) / bytes;
    for (x = to - per + 1;; x -= per) {
        if (x < from) x = from;
        if ((h = hits(x))) break;
    }
    *last = x + (31 - __builtin_clz(h)) / bytes;
    return true;
}
#endif

// avx2: the rasteriser's own switch, which is on only where the processor has AVX2.
bool AlphaInRow(const uint8_t* row, int from, int to, int bytes, uint32_t mask, int* first, int* last, bool avx2)
{
#if defined(TARVO_SPRITE_AVX2)
    if (avx2) return AlphaInRowAvx2(row, from, to, bytes, mask, first, last);
#else
    (void)avx2;
#endif
    return AlphaInRowScalar(row, from, to, bytes, mask, first, last);
}

// The texels of alpha other than 0 among those a triangle can read, looked for when the triangle
// covers at least twice as many pixels as it reads texels (a glow's coloured part is often a small
// middle of its cell, drawn magnified). Found for each triangle: the texture may have been written.
// With a second triangle of the same planes, for spans that run over both.
// The box of texels of alpha other than 0 within a region of a texture (x1 < 0 when there is none).
struct AlphaBox {
    int x0, x1, y0, y1;
};
AlphaBox FindAlphaBox(const Texture& tex, int rx0, int rx1, int ry0, int ry1, bool avx2)
{
    const Format& f = tex.format;
    const uint32_t mask = uint32_t((uint64_t(1) << f.width[0]) - 1) << f.shift[0];
    // Sprites draw the same regions of unchanged textures again and again: their boxes are kept.
    struct Kept {
        uint64_t generation;
        const uint8_t* bits;
        uint32_t mask;
        int rx0, rx1, ry0, ry1;
        AlphaBox box;
    };
    static thread_local Kept kept[256] = {};
    Kept* slot = nullptr;
    if (tex.generation) {
        const uint64_t h = (tex.generation * 0x9E3779B97F4A7C15ull) ^
                           (uint64_t(uint32_t(rx0) | uint32_t(ry0) << 16) * 0xC2B2AE3D27D4EB4Full) ^
                           (uint64_t(uint32_t(rx1) | uint32_t(ry1) << 16) * 0x165667B19E3779F9ull);
        slot = &kept[h >> 56];
        if (slot->generation == tex.generation && slot->bits == tex.bits && slot->mask == mask && slot->rx0 == rx0 &&
            slot->rx1 == rx1 && slot->ry0 == ry0 && slot->ry1 == ry1)
            return slot->box;
    }
    AlphaBox box{rx1 + 1, -1, ry1 + 1, -1};
    for (int y = ry0; y <= ry1; ++y) {
        const uint8_t* row = tex.bits + int64_t(y) * tex.pitch;
        int first, last;
        if (!AlphaInRow(row, rx0, rx1, f.bytes, mask, &first, &last, avx2)) continue;
        box.x0 = std::min(box.x0, first), box.x1 = std::max(box.x1, last);
        box.y0 = std::min(box.y0, y), box.y1 = y;
    }
    if (slot) *slot = {tex.generation, tex.bits, mask, rx0, rx1, ry0, ry1, box};
    return box;
}

void FindReach(const Texture& tex, bool avx2, const TriangleSetup& t, Reach* out, const TriangleSetup* also = nullptr)
{
    // The planes are linear, so over the triangle u and v lie between their values at the corners.
    double uMin = 1e300, uMax = -1e300, vMin = 1e300, vMax = -1e300;
    const double uc = double(t.u[0].c), ugx = double(t.u[0].gx), ugy = double(t.u[0].gy);
    const double vc = double(t.v[0].c), vgx = double(t.v[0].gx), vgy = double(t.v[0].gy);
    auto corners = [&](const TriangleSetup& from) {
        for (const Edge& e : from.edges) {
            const double x = double(e.ax) / 256.0, y = double(e.ay) / 256.0;
            const double u = uc + ugx * x + ugy * y, v = vc + vgx * x + vgy * y;
            uMin = std::min(uMin, u), uMax = std::max(uMax, u), vMin = std::min(vMin, v), vMax = std::max(vMax, v);
        }
    };
    corners(t);
    if (also) corners(*also);
    // A texel of margin around, for rounding.
    auto texel = [](double p, int size) { return int(std::clamp(std::floor(p / 65536.0), -1.0, double(size))); };
    const int rx0 = std::max(0, texel(uMin, tex.width) - 1), rx1 = std::min(tex.width - 1, texel(uMax, tex.width) + 1);
    const int ry0 = std::max(0, texel(vMin, tex.height) - 1);
    const int ry1 = std::min(tex.height - 1, texel(vMax, tex.height) + 1);
    if (rx0 > rx1 || ry0 > ry1) return;
    int64_t minX = t.minX, maxX = t.maxX, minY = t.minY, maxY = t.maxY;
    if (also) {
        minX = std::min(minX, also->minX), maxX = std::max(maxX, also->maxX);
        minY = std::min(minY, also->minY), maxY = std::max(maxY, also->maxY);
    }
    const int64_t pixels = (maxX - minX) / 256 * ((maxY - minY) / 256);
    if (pixels < 2 * int64_t(rx1 - rx0 + 1) * (ry1 - ry0 + 1)) return;
    const AlphaBox box = FindAlphaBox(tex, rx0, rx1, ry0, ry1, avx2);
    const int x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
    out->on = true;
    out->x0 = x0, out->x1 = x1, out->y0 = y0, out->y1 = y1;
    auto read = [](double p) { return int64_t(std::clamp(std::floor(p / 65536.0), -1e9, 1e9)); };
    out->readX0 = read(uMin) - 1, out->readX1 = read(uMax) + 1;
    out->readY0 = read(vMin) - 1, out->readY1 = read(vMax) + 1;
    if (x1 < 0) {
        out->uLo = out->vLo = 1;  // nothing to reach
        return;
    }
    // A texel on the texture's edge is also read by every position past that edge.
    out->uLo = x0 == 0 ? -kFarReach : int64_t(x0) << 16;
    out->uHi = x1 == tex.width - 1 ? kFarReach : int64_t(x1 + 1) << 16;
    out->vLo = y0 == 0 ? -kFarReach : int64_t(y0) << 16;
    out->vHi = y1 == tex.height - 1 ? kFarReach : int64_t(y1 + 1) << 16;
}

// Whether stage 0's positions lie inside +-2^30 over a box (1/256 px; the planes are linear, so their
// extremes lie at the box's corners), and so do its steps along a row.
bool PositionsFit(const FastRasterizer::Setup& s, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY)
{
    const int64_t x0 = FloorDiv(minX, 256), x1 = FloorDiv(maxX, 256) + 1;
    const int64_t y0 = FloorDiv(minY, 256), y1 = FloorDiv(maxY, 256) + 1;
    const int64_t kFit = int64_t(1) << 30;
    auto fits = [&](int64_t a) { return a > -kFit && a < kFit; };
    for (const Plane* p : {&s.t.u[0], &s.t.v[0]}) {
        if (!fits(p->gx)) return false;
        for (int64_t x : {x0, x1})
            for (int64_t y : {y0, y1})
                if (!fits(p->At(x, y))) return false;
    }
    return true;
}

// Whether a quad's rows may take SmallRotatedSpan: at most sixteen pixels wide, no reach or amounts,
// and its positions fit.
bool SmallFits(const FastRasterizer::Setup& s, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY)
{
    return maxX - minX <= 16 * 256 && !s.reach.on && !s.added.amounts.bits && PositionsFit(s, minX, minY, maxX, maxY);
}

#if defined(TARVO_SPRITE_AVX2)
// The rows of a turned or scaled sprite's quad on the sixteen-lane loop: the steps along a row and
// the shading constants are set up once, and each row's first position follows from the last row's.
template <int T, int CM, int AM, int Blend>
__attribute__((target(TARVO_AVX512_TARGET))) void QuadRows16Avx512(const FastRasterizer::Setup& s, EdgeWalker<4>& rows,
                                                                   ReachLimits& reach)
{
    const RotatedSteps16 q =
        MakeRotatedSteps16(*s.state->stages[0].texture, int32_t(s.t.u[0].gx), int32_t(s.t.v[0].gx), s.sprite);
    SpanWalk<EdgeWalker<4>> walk(s, rows, reach, 0, 0);
    int32_t u, v;
    uint8_t* dst;
    int n;
    while (walk.Next(&u, &v, &dst, &n)) RotatedSpan16<T, CM, AM, Blend, false>(q, u, v, dst, n);
}

// The rows of a small turned sprite's quad, each texel read alone eight at a time, set up once.
template <int T, int CM, int AM, int Blend>
__attribute__((target("avx2"))) void QuadRowsOneByOne8Avx2(const FastRasterizer::Setup& s, EdgeWalker<4>& rows,
                                                           ReachLimits& reach)
{
    const OneByOneSteps8 q =
        MakeOneByOneSteps8(*s.state->stages[0].texture, int32_t(s.t.u[0].gx), int32_t(s.t.v[0].gx), s.sprite);
    SpanWalk<EdgeWalker<4>> walk(s, rows, reach, 0, 0);
    int32_t u, v;
    uint8_t* dst;
    int n;
    while (walk.Next(&u, &v, &dst, &n)) OneByOneSpan8<T, CM, AM, Blend, false>(q, u, v, dst, n);
}

// A turned or scaled sprite's quad drawn whole, as SpriteSpan draws its rows (true); false where its
// positions do not fit the 32-bit loops, its texels are added from amounts, or it is minified along
// a texture row (which the spans' buffer reads faster).
template <int T, int CM, int AM, int Blend>
bool SpriteQuad(const FastRasterizer& r, const FastRasterizer::Setup& s, const Edge* quad, int64_t minX, int64_t minY,
                int64_t maxX, int64_t maxY)
{
    const uint32_t fc = s.t.flatColor;
    if constexpr (CM == kColorTexDiffuse)
        if ((fc & 0xFFFFFF) == 0xFFFFFF) return SpriteQuad<T, kColorTex, AM, Blend>(r, s, quad, minX, minY, maxX, maxY);
    if constexpr (AM == kAlphaTexDiffuse)
        if ((fc >> 24) == 255) return SpriteQuad<T, CM, kAlphaTex, Blend>(r, s, quad, minX, minY, maxX, maxY);
    const Plane &pu = s.t.u[0], &pv = s.t.v[0];
    if (s.added.amounts.bits || (pv.gx == 0 && (pu.gx < -65536 || pu.gx > 65536)) ||
        !PositionsFit(s, minX, minY, maxX, maxY))
        return false;
    EdgeWalker<4> rows(quad, minY, maxY, *s.target);
    if (rows.first > rows.last) return true;
    // Only the pixels whose texel can have an alpha other than 0, where that 0 leaves a pixel as it is.
    ReachLimits reach;
    const SpriteConsts& k = s.sprite;
    if constexpr (T == kT8888 && AM != kAlphaDiffuse)
        if (s.reach.on && (Blend != kNoBlend || (0 >= k.lo && 0 <= k.hi) == k.invert))
            reach = ReachLimits(s.t, s.reach, rows.first);
    // At most sixteen pixels wide, or where no window serves, eight lanes read one by one measure faster.
    if (maxX - minX <= 16 * 256 || !RotatedWindows16(*s.state->stages[0].texture, int32_t(pu.gx), int32_t(pv.gx)))
        QuadRowsOneByOne8Avx2<T, CM, AM, Blend>(s, rows, reach);
    else
        QuadRows16Avx512<T, CM, AM, Blend>(s, rows, reach);
    return true;
}
#endif

#if defined(TARVO_SPRITE_AVX2)
// The pixel centres whose stage-0 texel lies in a reach of four finite bounds make a parallelogram
// (u and v are linear). Rows holds every row that can meet it; inside says it lies within the edges
// (every such centre is then drawn, and the edges need no test). False where the reach is open on a
// side, the planes are degenerate, or doubles cannot place the corners to a quarter pixel.
struct ReachArea {
    int64_t first, last;
    bool inside;
};
bool FindReachArea(const FastRasterizer::Setup& s, const Edge* edges, int n, ReachArea* out)
{
    const Reach& reach = s.reach;
    if (reach.uLo == -kFarReach || reach.uHi == kFarReach || reach.vLo == -kFarReach || reach.vHi == kFarReach)
        return false;
    const Plane &pu = s.t.u[0], &pv = s.t.v[0];
    const __int128 det128 = __int128(pu.gx) * pv.gy - __int128(pu.gy) * pv.gx;
    if (det128 == 0) return false;
    const double det = double(det128), gxu = double(pu.gx), gyu = double(pu.gy), gxv = double(pv.gx),
                 gyv = double(pv.gy);
    // A corner solves u = U, v = V. Each double step is within 2^-53 of its exact value; 2^-48 of
    // the terms' magnitudes bounds the sum.
    double cx[4], cy[4], err = 0;
    for (int i = 0; i < 4; ++i) {
        const double a = double((i & 1 ? reach.uHi - 1 : reach.uLo) - pu.c);
        const double b = double((i & 2 ? reach.vHi - 1 : reach.vLo) - pv.c);
        cx[i] = (a * gyv - gyu * b) / det;
        cy[i] = (gxu * b - gxv * a) / det;
        const double terms =
            std::fabs(a) * (std::fabs(gyv) + std::fabs(gxv)) + std::fabs(b) * (std::fabs(gyu) + std::fabs(gxu));
        err = std::max(err, terms * 0x1p-48 / std::fabs(det));
    }
    if (!(err < 0.25)) return false;
    const double y0 = std::min({cy[0], cy[1], cy[2], cy[3]}) - err, y1 = std::max({cy[0], cy[1], cy[2], cy[3]}) + err;
    if (!(y0 > -double(kMaxCoordinate) && y1 < double(kMaxCoordinate))) return false;
    out->first = int64_t(std::floor(y0));
    out->last = int64_t(std::ceil(y1));
    // Inside each edge by more than the corners' error and the test's own rounding.
    out->inside = true;
    for (const Edge& e : std::span(edges, size_t(n)))
        for (int i = 0; i < 4 && out->inside; ++i) {
            const double ty = cy[i] * 256 - double(e.ay), tx = cx[i] * 256 - double(e.ax);
            const double dx = double(e.dx), dy = double(e.dy);
            const double slack = 256 * (std::fabs(dx) + std::fabs(dy)) * (err + 1.0 / 64) +
                                 (std::fabs(dx * ty) + std::fabs(dy * tx)) * 0x1p-48 + double(e.bias);
            out->inside = dx * ty - dy * tx > slack;
        }
    return true;
}

#endif

// The rows of a rectangle's centres, as a walk gives them.
struct BoxRows {
    int64_t first, last, lo, hi;
    void Next(int64_t* l, int64_t* h) const
    {
        *l = lo;
        *h = hi;
    }
};

#if defined(TARVO_SPRITE_AVX2)
// The rows of added texels, each kept to the reach by the walk itself and added straight from the
// amounts.
// Rows of added texels within closed amounts on the sixteen-lane loop: the steps along a row are
// set up once, and each row's first position follows from the last row's.
template <class Walker>
__attribute__((target(TARVO_AVX512_TARGET))) void AddedRows16Avx512(const FastRasterizer::Setup& s, Walker& rows,
                                                                    ReachLimits& reach)
{
    const AddedSteps16 q = MakeAddedSteps16(s.added.amounts, int32_t(s.t.u[0].gx), int32_t(s.t.v[0].gx));
    // The positions are taken from the amounts' corner.
    SpanWalk<Walker> walk(s, rows, reach, int64_t(s.added.x0) << 16, int64_t(s.added.y0) << 16);
    int32_t u, v;
    uint8_t* dst;
    int n;
    if constexpr (std::is_same_v<Walker, BoxRows>) {
        // A magnified box reads each row of amounts for several rows running: the amounts of a
        // row are kept and added again while its first position, length and texel row stay.
        if (s.t.v[0].gx == 0 && s.t.u[0].gy == 0) {
            static thread_local std::vector<uint32_t> kept;
            int32_t keptU = 0, keptRow = 0;
            int keptN = -1;
            while (walk.Next(&u, &v, &dst, &n)) {
                if (n != keptN || u != keptU || v >> 16 != keptRow) {
                    if (kept.size() < size_t(n) + 16) kept.resize(size_t(n) + 16);
                    AddedSpan16(q, u, v, dst, n, kept.data());
                    keptU = u, keptRow = v >> 16, keptN = n;
                    continue;
                }
                int i = 0;
                for (; i + 16 <= n; i += 16) AddAmounts16(_mm512_loadu_si512(kept.data() + i), dst + i * 4, 0xFFFF);
                if (i < n)
                    AddAmounts16(_mm512_loadu_si512(kept.data() + i), dst + i * 4, __mmask16((1u << (n - i)) - 1));
            }
            return;
        }
    }
    while (walk.Next(&u, &v, &dst, &n)) AddedSpan16(q, u, v, dst, n);
}

// Whether every position of rows first..last (the whole clip's width) fits the 32-bit loops, taken
// from the amounts' corner (the planes are linear, so their extremes lie at the corners).
bool AddedRowsFit(const FastRasterizer::Setup& s, int64_t first, int64_t last)
{
    const Target& t = *s.target;
    const int64_t kFit = int64_t(1) << 30;
    auto fits = [&](int64_t a) { return a > -kFit && a < kFit; };
    const Plane* planes[2] = {&s.t.u[0], &s.t.v[0]};
    const int64_t corner[2] = {int64_t(s.added.x0) << 16, int64_t(s.added.y0) << 16};
    for (int i = 0; i < 2; ++i) {
        if (!fits(planes[i]->gx * 16)) return false;
        for (int64_t x : {int64_t(t.clipX0), int64_t(t.clipX1 - 1)})
            for (int64_t y : {first, last})
                if (!fits(planes[i]->At(x, y) - corner[i])) return false;
    }
    return true;
}

template <class Walker>
void WalkAddedRows(const FastRasterizer& r, FastRasterizer::SpanFn span, const FastRasterizer::Setup& s, Walker& rows)
{
    ReachLimits reach(s.t, s.reach, rows.first);
    if (r.Avx512() && s.added.closed && rows.first <= rows.last && AddedRowsFit(s, rows.first, rows.last))
        return AddedRows16Avx512(s, rows, reach);
    for (int64_t y = rows.first; y <= rows.last; ++y) {
        int64_t lo, hi;
        rows.Next(&lo, &hi);
        reach.Next(&lo, &hi);
        if (lo <= hi && !AddedSpan(r, s, int(y), int(lo), int(hi))) span(r, s, int(y), int(lo), int(hi));
    }
}

// Added texels: the rows their reach can meet. Where it lies within the edges, those rows are
// walked with the reach's limits alone (true); else minY and maxY (1/256 px) narrow to them.
bool WalkReachArea(const FastRasterizer& r, FastRasterizer::SpanFn span, const FastRasterizer::Setup& s,
                   const Edge* edges, int n, int64_t* minY, int64_t* maxY)
{
    ReachArea area;
    if (!FindReachArea(s, edges, n, &area)) return false;
    if (area.inside) {
        const Target& t = *s.target;
        BoxRows rows{std::max<int64_t>(t.clipY0, area.first), std::min<int64_t>(t.clipY1 - 1, area.last), t.clipX0,
                     t.clipX1 - 1};
        WalkAddedRows(r, span, s, rows);
        return true;
    }
    *minY = std::max(*minY, area.first * 256);
    *maxY = std::min(*maxY, area.last * 256);
    return false;
}
#endif

// Rows whose spans all go to span, or, for added texels whose amounts were worked, to WalkAddedRows.
template <class Walker>
void WalkRows(const FastRasterizer& r, FastRasterizer::SpanFn span, const FastRasterizer::Setup& s, Walker& rows)
{
#if defined(TARVO_SPRITE_AVX2)
    if (s.added.amounts.bits) return WalkAddedRows(r, span, s, rows);
#endif
    for (int64_t y = rows.first; y <= rows.last; ++y) {
        int64_t lo, hi;
        rows.Next(&lo, &hi);
        if (lo <= hi) span(r, s, int(y), int(lo), int(hi));
    }
}

}  // namespace

FastRasterizer::FastRasterizer(const Target& target, const State& state, bool avx2, bool avx512)
    : target_(target), state_(state)
{
#if defined(TARVO_SPRITE_AVX2)
    avx2_ = avx2 && kHaveAvx2;
    avx512_ = avx2_ && avx512 && kHaveAvx512;
#else
    (void)avx2;
    (void)avx512;
#endif
    stageCount_ = ActiveStages(state_);
    // One textured stage 0 and nothing after it: the sprite loops.
    int texB = 0;
    bool linear = false;
    if (stageCount_ == 1 && state_.stages[0].texture) {
        texB = state_.stages[0].texture->format.bytes;
        linear = state_.stages[0].linear;
    }
    int blend = kNoBlend;
    if (state_.blend) {
        if (state_.srcBlend == 5 && state_.destBlend == 6)
            blend = kAlphaBlend;
        else if (state_.srcBlend == 5 && state_.destBlend == 2)
            blend = kAddBlend;
        else
            blend = kAnyBlend;
    }
    const SpriteLoop sprite = PickSprite(target_, state_, stageCount_, blend);
    span_ = sprite.span;
    box_ = sprite.box;
    if (avx2_) small_ = sprite.small;
    if (avx512_) quad_ = sprite.quad;
    const Texture* tex = state_.stages[0].texture;
    reachWanted_ =
        span_ && stageCount_ == 1 && tex && !linear && tex->format.width[0] && (state_.blend || state_.alphaTest);
    // The amounts are read with the AVX2 loops only.
    if (reachWanted_ && avx2_) amounts_ = sprite.amounts;
    if (!span_)
        span_ = target_.format.bytes == 2 ? PickTexture<2>(texB, linear, state_.gouraud, blend)
                                          : PickTexture<4>(texB, linear, state_.gouraud, blend);
}

void FastRasterizer::Triangle(const Vertex& a, const Vertex& b, const Vertex& c)
{
    Setup s;
    if (!SetUpTriangle(state_, stageCount_, a, b, c, &s.t)) return;
    s.target = &target_;
    s.state = &state_;
    s.stages = stageCount_;
    s.sprite = MakeSpriteConsts(state_, s.t.flatColor);
    if (reachWanted_) FindReach(*state_.stages[0].texture, avx2_, s.t, &s.reach);
    if (amounts_ && s.reach.on && s.reach.x0 <= s.reach.x1) amounts_(*this, s, 0);
    int64_t minY = s.t.minY, maxY = s.t.maxY;
#if defined(TARVO_SPRITE_AVX2)
    if (s.added.amounts.bits && WalkReachArea(*this, span_, s, s.t.edges, 3, &minY, &maxY)) return;
#endif
    EdgeWalker<3> rows(s.t.edges, minY, maxY, target_);
    WalkRows(*this, span_, s, rows);
}

namespace {

// The pixel centres x0 <= x < x1, y0 <= y < y1 of a rectangle (1/256 px) within the clip.
void CentresOf(const Target& t, int64_t rx0, int64_t ry0, int64_t rx1, int64_t ry1, int64_t* xLo, int64_t* xHi,
               int64_t* yLo, int64_t* yHi)
{
    *xLo = std::max<int64_t>(t.clipX0, -FloorDiv(-rx0, 256));
    *xHi = std::min<int64_t>(t.clipX1 - 1, FloorDiv(rx1 - 1, 256));
    *yLo = std::max<int64_t>(t.clipY0, -FloorDiv(-ry0, 256));
    *yHi = std::min<int64_t>(t.clipY1 - 1, FloorDiv(ry1 - 1, 256));
}

}  // namespace

// The halves of a rectangle drawn texel for pixel with every texel inside the texture (the planes are
// linear, so the box's corners bound them) go whole to the box loop (true); an empty one is done too.
bool FastRasterizer::Box(const Setup& s, int64_t rx0, int64_t ry0, int64_t rx1, int64_t ry1) const
{
    int64_t xLo, xHi, yLo, yHi;
    CentresOf(target_, rx0, ry0, rx1, ry1, &xLo, &xHi, &yLo, &yHi);
    if (xLo > xHi || yLo > yHi) return true;
    const Plane &pu = s.t.u[0], &pv = s.t.v[0];
    if (pu.gx != 65536 || pu.gy != 0 || pv.gx != 0 || pv.gy != 65536) return false;
    const Texture& tex = *state_.stages[0].texture;
    const int64_t u0 = pu.At(xLo, yLo), v0 = pv.At(xLo, yLo), u1 = pu.At(xHi, yLo), v1 = pv.At(xLo, yHi);
    if (u0 < 0 || v0 < 0 || (u1 >> 16) >= tex.width || (v1 >> 16) >= tex.height) return false;
    box_(*this, s, int(xLo), int(yLo), int(xHi), int(yHi));
    return true;
}

void FastRasterizer::TrianglePair(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d, const Vertex& e,
                                  const Vertex& f)
{
    Setup s[2];
    bool ok[2] = {SetUpTriangle(state_, stageCount_, a, b, c, &s[0].t),
                  SetUpTriangle(state_, stageCount_, d, e, f, &s[1].t)};
    if (!ok[0] || !ok[1]) {
        if (ok[0]) Triangle(a, b, c);
        if (ok[1]) Triangle(d, e, f);
        return;
    }
    for (Setup& one : s) {
        one.target = &target_;
        one.state = &state_;
        one.stages = stageCount_;
    }
    // The halves of a quad mostly share their first vertex's colour, and so their constants.
    s[0].sprite = MakeSpriteConsts(state_, s[0].t.flatColor);
    s[1].sprite = s[1].t.flatColor == s[0].t.flatColor ? s[0].sprite : MakeSpriteConsts(state_, s[1].t.flatColor);
    // Each pixel still sees the first triangle before the second, as when they are drawn one after
    // the other; spans that meet end to end with the same planes are one span.
    const bool same = SamePlanes(s[0].t, s[1].t, state_, stageCount_);
    int64_t rx0, ry0, rx1, ry1;
    const bool rectangle = same && AxisAlignedRectangle(s[0].t, s[1].t, &rx0, &ry0, &rx1, &ry1);
    // Texel for pixel: the box goes whole to its loop before any reach is looked for (at 1:1 one
    // would not pay for itself).
    if (rectangle && box_ && Box(s[0], rx0, ry0, rx1, ry1)) return;
    if (reachWanted_) {
        // Spans of the same planes run over both halves with the first one's set-up.
        FindReach(*state_.stages[0].texture, avx2_, s[0].t, &s[0].reach, same ? &s[1].t : nullptr);
        if (same)
            s[1].reach = s[0].reach;
        else
            FindReach(*state_.stages[0].texture, avx2_, s[1].t, &s[1].reach);
        for (int i = 0; i < (same ? 1 : 2); ++i)
            if (amounts_ && s[i].reach.on && s[i].reach.x0 <= s[i].reach.x1) amounts_(*this, s[i], i);
        if (same) s[1].added = s[0].added;
    }
    if (rectangle) {
        int64_t xLo, xHi, yLo, yHi;
        CentresOf(target_, rx0, ry0, rx1, ry1, &xLo, &xHi, &yLo, &yHi);
#if defined(TARVO_SPRITE_AVX2)
        ReachArea area;
        if (s[0].added.amounts.bits && FindReachArea(s[0], nullptr, 0, &area))
            yLo = std::max(yLo, area.first), yHi = std::min(yHi, area.last);
#endif
        if (xLo > xHi || yLo > yHi) return;
        BoxRows rows{yLo, yHi, xLo, xHi};
        WalkRows(*this, span_, s[0], rows);
        return;
    }
    Edge quad[4];
    if (same && ConvexQuad(s[0].t, s[1].t, quad)) {
        // One walk over the quad's outer edges, one span per row.
        int64_t minY = std::min(s[0].t.minY, s[1].t.minY), maxY = std::max(s[0].t.maxY, s[1].t.maxY);
#if defined(TARVO_SPRITE_AVX2)
        if (s[0].added.amounts.bits && WalkReachArea(*this, span_, s[0], quad, 4, &minY, &maxY)) return;
#endif
        const int64_t minX = std::min(s[0].t.minX, s[1].t.minX), maxX = std::max(s[0].t.maxX, s[1].t.maxX);
        if (quad_ && quad_(*this, s[0], quad, minX, minY, maxX, maxY)) return;
        EdgeWalker<4> rows(quad, minY, maxY, target_);
        const bool small = small_ && SmallFits(s[0], minX, minY, maxX, maxY);
        WalkRows(*this, small ? small_ : span_, s[0], rows);
        return;
    }
    RowWalker rows[2] = {RowWalker(s[0].t, target_), RowWalker(s[1].t, target_)};
    int64_t yLo = std::min(rows[0].first, rows[1].first), yHi = std::max(rows[0].last, rows[1].last);
    for (int64_t y = yLo; y <= yHi; ++y) {
        int64_t lo[2] = {1, 1}, hi[2] = {0, 0};
        for (int i = 0; i < 2; ++i)
            if (y >= rows[i].first && y <= rows[i].last) rows[i].Next(&lo[i], &hi[i]);
        bool has0 = lo[0] <= hi[0], has1 = lo[1] <= hi[1];
        if (same && has0 && has1 && (hi[0] + 1 == lo[1] || hi[1] + 1 == lo[0])) {
            span_(*this, s[0], int(y), int(std::min(lo[0], lo[1])), int(std::max(hi[0], hi[1])));
            continue;
        }
        if (has0) span_(*this, s[0], int(y), int(lo[0]), int(hi[0]));
        if (has1) span_(*this, s[1], int(y), int(lo[1]), int(hi[1]));
    }
}

}  // namespace raster
}  // namespace plat
