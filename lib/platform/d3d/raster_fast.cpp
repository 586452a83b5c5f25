// The fast rasteriser: exact integer spans per row from the edge equations, attributes stepped
// along the span (the same 16.16 planes the reference evaluates per pixel, so results agree bit
// for bit), and a span loop specialised by target and texture size, filter, shading and blend
// factors, chosen once per draw.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/d3d/raster.h"

namespace plat {
namespace raster {

struct FastRasterizer::Setup {
    TriangleSetup t;
    const Target* target;
    const State* state;
    int stages;
};

namespace {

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

template <int D, int T, int CM, int AM, int Blend>
void SpriteSpan(const FastRasterizer&, const FastRasterizer::Setup& s, int y, int x0, int x1)
{
    constexpr int TB = (T == kT888 || T == kT8888) ? 4 : 2;
    const Target& t = *s.target;
    const State& st = *s.state;
    const Texture& tex = *st.stages[0].texture;
    const TriangleSetup& ts = s.t;
    const uint32_t diffuse[4] = {ts.flatColor >> 24, ts.flatColor >> 16 & 255, ts.flatColor >> 8 & 255,
                                 ts.flatColor & 255};
    int64_t u = ts.u[0].At(x0, y), v = ts.v[0].At(x0, y);
    const int64_t du = ts.u[0].gx, dv = ts.v[0].gx;
    const int64_t maxU = tex.width - 1, maxV = tex.height - 1;
    const bool key = st.colorKey && tex.keyed;
    const uint32_t keyValue = tex.key;
    const bool test = st.alphaTest;
    const uint32_t func = st.alphaFunc, ref = st.alphaRef & 0xFF;
    uint8_t* row = t.bits + int64_t(y) * t.pitch;
    // Unrotated spans read one texture row; spans whose u stays inside the texture need no clamp.
    const int64_t uEnd = u + du * (x1 - x0);
    const bool fixedRow = dv == 0;
    const bool inside = u >= 0 && uEnd >= 0 && (u >> 16) <= maxU && (uEnd >> 16) <= maxU;
    auto loop = [&](auto fixedTag, auto insideTag) {
        constexpr bool kFixed = decltype(fixedTag)::value, kInside = decltype(insideTag)::value;
        int64_t py0 = v >> 16;
        py0 = py0 < 0 ? 0 : py0 > maxV ? maxV : py0;
        const uint8_t* fixedTexRow = tex.bits + py0 * tex.pitch;
        for (int x = x0; x <= x1; ++x, u += du, v += dv) {
            int64_t px = u >> 16;
            if constexpr (!kInside) px = px < 0 ? 0 : px > maxU ? maxU : px;
            const uint8_t* texRow = fixedTexRow;
            if constexpr (!kFixed) {
                int64_t py = v >> 16;
                py = py < 0 ? 0 : py > maxV ? maxV : py;
                texRow = tex.bits + py * tex.pitch;
            }
            uint32_t raw = Read<TB>(texRow, px);
            if (key && raw == keyValue) continue;
            uint32_t c[4];
            DecodeTexel<T>(raw, c);
            uint32_t a;
            if constexpr (AM == kAlphaTex)
                a = c[0];
            else if constexpr (AM == kAlphaDiffuse)
                a = diffuse[0];
            else
                a = Mod(c[0], diffuse[0]);
            if constexpr (CM == kColorTexDiffuse)
                for (int ch = 1; ch < 4; ++ch) c[ch] = Mod(c[ch], diffuse[ch]);
            if (test && !AlphaPasses(func, a, ref)) continue;
            uint32_t r = c[1], g = c[2], b = c[3];
            if constexpr (Blend != kNoBlend) {
                uint32_t d = Read < D == kD565 ? 2 : 4 > (row, x);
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
                reinterpret_cast<uint16_t*>(row)[x] = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            } else {
                uint32_t& out = reinterpret_cast<uint32_t*>(row)[x];
                out = (out & 0xFF000000u) | r << 16 | g << 8 | b;
            }
        }
    };
    if (fixedRow) {
        if (inside)
            loop(std::true_type{}, std::true_type{});
        else
            loop(std::true_type{}, std::false_type{});
    } else {
        if (inside)
            loop(std::false_type{}, std::true_type{});
        else
            loop(std::false_type{}, std::false_type{});
    }
}

template <int D, int T, int CM, int AM>
FastRasterizer::SpanFn PickSpriteBlend(int blend)
{
    switch (blend) {
        case kNoBlend:
            return SpriteSpan<D, T, CM, AM, kNoBlend>;
        case kAlphaBlend:
            return SpriteSpan<D, T, CM, AM, kAlphaBlend>;
        case kAddBlend:
            return SpriteSpan<D, T, CM, AM, kAddBlend>;
        default:
            return nullptr;
    }
}

template <int D, int T>
FastRasterizer::SpanFn PickSpriteOps(int cm, int am, int blend)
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
FastRasterizer::SpanFn PickSpriteTexture(int tf, int cm, int am, int blend)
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
            return nullptr;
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
FastRasterizer::SpanFn PickSprite(const Target& target, const State& st, int stageCount, int blend)
{
    const Stage& s = st.stages[0];
    if (stageCount != 1 || !s.texture || s.linear || st.gouraud) return nullptr;
    int d = TargetKind(target.format), tf = TextureKind(s.texture->format);
    if (d == kDOther || tf == kTOther) return nullptr;
    int cm, am;
    if (s.colorOp == 2 && s.colorArg1 == 2)
        cm = kColorTex;
    else if (s.colorOp == 4 && ((s.colorArg1 == 2 && s.colorArg2 == 0) || (s.colorArg1 == 0 && s.colorArg2 == 2)))
        cm = kColorTexDiffuse;
    else
        return nullptr;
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
        return nullptr;
    if (blend == kAnyBlend) return nullptr;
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

// Floor division for a positive divisor.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

FastRasterizer::FastRasterizer(const Target& target, const State& state) : target_(target), state_(state)
{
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
    span_ = PickSprite(target_, state_, stageCount_, blend);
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
    // Rows whose centres can be inside: minY <= y * 256 <= maxY.
    int64_t yLo = std::max<int64_t>(target_.clipY0, -FloorDiv(-s.t.minY, 256));
    int64_t yHi = std::min<int64_t>(target_.clipY1 - 1, FloorDiv(s.t.maxY, 256));
    for (int64_t y = yLo; y <= yHi; ++y) {
        int64_t lo = target_.clipX0, hi = target_.clipX1 - 1;
        for (const Edge& e : s.t.edges) {
            // E(x) = K - dy * 256 * x with K = dx * (256 y - ay) + dy * ax - bias; inside when E >= 0.
            int64_t k = e.dx * (y * 256 - e.ay) + e.dy * e.ax - e.bias;
            int64_t m = e.dy * 256;
            if (m == 0) {
                if (k < 0) hi = lo - 1;
            } else if (m > 0) {
                hi = std::min(hi, FloorDiv(k, m));
            } else {
                lo = std::max(lo, -FloorDiv(k, -m));
            }
        }
        if (lo <= hi) span_(*this, s, int(y), int(lo), int(hi));
    }
}

}  // namespace raster
}  // namespace plat
