// The rotated blit: the padded box of the turned image is mapped back into the source in 14.18 fixed point.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <emmintrin.h>

#include "core/helpers.h"
#include "softrender/blit.h"
#include "softrender/loop_tables.h"

using namespace softrender_detail;

namespace {

constexpr int32_t kOne = 262144;  // 1.0 in 14.18

int32_t Whole(int32_t v) { return v / kOne; }  // toward zero
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Bit i set when pixel i of the sixteen bytes from p is not the key (one bit per byte, as movemask gives).
template <typename Pixel>
uint32_t UnkeyedBytes(const Pixel* p, __m128i key)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i same = sizeof(Pixel) == 1   ? _mm_cmpeq_epi8(v, key)
                         : sizeof(Pixel) == 2 ? _mm_cmpeq_epi16(v, key)
                                              : _mm_cmpeq_epi32(v, key);
    return uint32_t(_mm_movemask_epi8(same)) ^ 0xFFFFu;
}

// The first column in [0, to) of row p that is not the key, or to; sixteen bytes at a time where
// the row has them, so a wide border costs no branch per pixel.
template <typename Pixel>
int FirstUnkeyed(const Pixel* p, int to, Pixel key, __m128i keyV)
{
    constexpr int lanes = 16 / sizeof(Pixel);
    int x = 0;
    for (; x + lanes <= to; x += lanes)
        if (const uint32_t m = UnkeyedBytes(p + x, keyV)) return x + __builtin_ctz(m) / int(sizeof(Pixel));
    for (; x < to; ++x)
        if (p[x] != key) return x;
    return to;
}

// The last column in [from, w) of row p that is not the key, plus one, or from.
template <typename Pixel>
int EndUnkeyed(const Pixel* p, int from, int w, Pixel key, __m128i keyV)
{
    constexpr int lanes = 16 / sizeof(Pixel);
    int x = w;
    for (; x - lanes >= from; x -= lanes)
        if (const uint32_t m = UnkeyedBytes(p + x - lanes, keyV))
            return x - lanes + (31 - __builtin_clz(m)) / int(sizeof(Pixel)) + 1;
    for (; x > from; --x)
        if (p[x - 1] != key) return x;
    return from;
}

// The smallest rectangle holding every pixel of the image that is not the colour key; false when
// every pixel is the key. Scans only the keyed border and one pixel past it.
template <typename Pixel>
bool UnkeyedBoundsOf(const MEMIMG* image, Pixel key, RectInt* r)
{
    const int w = image->Width, h = image->Height;
    const __m128i keyV = sizeof(Pixel) == 1   ? _mm_set1_epi8(char(key))
                         : sizeof(Pixel) == 2 ? _mm_set1_epi16(short(key))
                                              : _mm_set1_epi32(int(key));
    auto row = [&](int y) { return reinterpret_cast<const Pixel*>(image->Pixels + intptr_t(y) * image->Pitch); };
    int top = 0;
    while (top < h && FirstUnkeyed(row(top), w, key, keyV) == w) ++top;
    if (top == h) return false;
    int bottom = h;
    while (FirstUnkeyed(row(bottom - 1), w, key, keyV) == w) --bottom;
    int left = w, right = 0;
    for (int y = top; y < bottom; ++y) {
        const Pixel* p = row(y);
        left = FirstUnkeyed(p, left, key, keyV);
        right = EndUnkeyed(p, right, w, key, keyV);
    }
    *r = RectInt{left, top, right, bottom};
    return true;
}

// Shrinks the job's box to the rows and columns whose pixels can land inside the source, keeping
// each remaining pixel's source position: the loops step u and v linearly in 32 bits, so moving
// the start by whole rows and columns reaches the same values. The pixels inside form a
// parallelogram; its corners bound them. Left alone when the coordinates could wrap inside the
// box. False when no pixel lands inside.
bool TightenRotateBox(RotateJob* j, int pixelBytes)
{
    const int64_t a = int32_t(j->UTop), b = int32_t(j->VTop);
    const int64_t du = int32_t(j->Du), dv = int32_t(j->Dv), su = int32_t(j->Su), sv = int32_t(j->Sv);
    const int64_t lastR = j->Rows - 1, lastK = j->W - 1;
    const int64_t limit = int64_t(1) << 31;
    if (j->ULimit > uint32_t(limit) || j->VLimit > uint32_t(limit)) return true;
    for (int64_t r : {int64_t(0), lastR})
        for (int64_t k : {int64_t(0), lastK}) {
            const int64_t u = a + r * du + k * su, v = b + r * dv + k * sv;
            if (u <= -limit || u >= limit || v <= -limit || v >= limit) return true;
        }
    const double det = double(du) * double(sv) - double(su) * double(dv);
    if (det == 0) return true;
    const double inv = 1.0 / det;  // an ulp off the quotients at most: well inside the margin below
    double rMin = 1e300, rMax = -1e300, kMin = 1e300, kMax = -1e300;
    for (double U : {0.0, double(j->ULimit)})
        for (double V : {0.0, double(j->VLimit)}) {
            const double x = U - double(a), y = V - double(b);
            const double r = (x * double(sv) - double(su) * y) * inv, k = (double(du) * y - double(dv) * x) * inv;
            rMin = std::min(rMin, r);
            rMax = std::max(rMax, r);
            kMin = std::min(kMin, k);
            kMax = std::max(kMax, k);
        }
    // One row and column more each side covers the rounding of the doubles.
    const int64_t r0 = std::max<int64_t>(0, int64_t(std::floor(std::max(rMin, -1e9))) - 1);
    const int64_t r1 = std::min<int64_t>(lastR, int64_t(std::ceil(std::min(rMax, 1e9))) + 1);
    const int64_t k0 = std::max<int64_t>(0, int64_t(std::floor(std::max(kMin, -1e9))) - 1);
    const int64_t k1 = std::min<int64_t>(lastK, int64_t(std::ceil(std::min(kMax, 1e9))) + 1);
    if (r0 > r1 || k0 > k1) return false;
    j->D += intptr_t(r0) * j->DPitch + intptr_t(k0) * pixelBytes;
    j->UTop += uint32_t(r0) * j->Du + uint32_t(k0) * j->Su;
    j->VTop += uint32_t(r0) * j->Dv + uint32_t(k0) * j->Sv;
    j->Rows = int(r1 - r0 + 1);
    j->W = int(k1 - k0 + 1);
    return true;
}

// The same for any keyed source the blits read: paletted (one-byte index), 16 or 32 bits.
bool UnkeyedBounds(const MEMIMG* image, bool pal, RectInt* r)
{
    // A key wider than the pixel matches none of them.
    const uint32_t widest = pal ? 0xFF : image->Kind == MEMIMG_KIND_RGB565 ? 0xFFFF : 0xFFFFFFFF;
    if (image->ColorKey > widest) {
        *r = RectInt{0, 0, image->Width, image->Height};
        return true;
    }
    if (pal) return UnkeyedBoundsOf<uint8_t>(image, uint8_t(image->ColorKey), r);
    if (image->Kind == MEMIMG_KIND_RGB565) return UnkeyedBoundsOf<uint16_t>(image, uint16_t(image->ColorKey), r);
    return UnkeyedBoundsOf<uint32_t>(image, image->ColorKey, r);
}

}  // namespace

int softrender_detail::BestRotateForm()
{
    // The SSE2 form measures slower than the one-pixel form (no 32-bit multiply, narrow groups), so
    // without AVX2 the one-pixel loops run.
#if SOFTRENDER_HAVE_AVX2_LOOPS
    static const int form = __builtin_cpu_supports("avx2") ? kRotateAvx2 : kRotateScalar;
    return form;
#else
    return kRotateScalar;
#endif
}

void DrawMemImgRotate(MEMIMG* dst, MEMIMG* src, int cx, int cy, float angle, float scale, int transFlag, int turnFlag,
                      MEMIMG* blendGraph)
{
    DrawMemImgRotateForm(BestRotateForm(), dst, src, cx, cy, angle, scale, transFlag, turnFlag, blendGraph);
}

void softrender_detail::DrawMemImgRotateForm(int form, MEMIMG* dst, MEMIMG* src, int cx, int cy, float angle,
                                             float scale, int transFlag, int turnFlag, MEMIMG* blendGraph)
{
    if (src->Kind != dst->Kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    // A zero, infinite or NaN scale or angle would turn into undefined integer conversions.
    if (!std::isfinite(angle) || !std::isfinite(scale) || scale == 0.0f) return;
    // The range test multiplies the size by 262144 in 32 bits.
    if (src->Width <= 0 || src->Height <= 0 || src->Width >= 16384 || src->Height >= 16384) return;

    // Sine is odd and cosine even, exactly, in the functions behind ComputeSinCos: one call serves both angles.
    float sinN, cosN;
    ComputeSinCos(-angle, &sinN, &cosN);
    const float sinA = -sinN, cosA = cosN;
    const float one = 262144.0f;
    const int32_t SN = TruncateFloatToInt(sinN * one), CN = TruncateFloatToInt(cosN * one);
    const int32_t SA = TruncateFloatToInt(sinA * one), CA = TruncateFloatToInt(cosA * one);

    const float hw = float(unsigned(src->Width)) * scale * 0.5f;
    const float hh = float(unsigned(src->Height)) * scale * 0.5f;
    const float a = float(CA) * hw, b = float(SA) * hw, c = float(CA) * hh, d = float(SA) * hh;
    const int32_t X0 = Wrap(int64_t(cx) * kOne), Y0 = Wrap(int64_t(cy) * kOne);
    int32_t cxs[4], cys[4];
    cxs[0] = Wrap(int64_t(X0) + TruncateFloatToInt(d - a));
    cys[0] = Wrap(int64_t(Y0) + TruncateFloatToInt(-b - c));
    cxs[1] = Wrap(int64_t(X0) + TruncateFloatToInt(-a - d));
    cys[1] = Wrap(int64_t(Y0) + TruncateFloatToInt(c - b));
    cxs[2] = Wrap(int64_t(X0) + TruncateFloatToInt(a - d));
    cys[2] = Wrap(int64_t(Y0) + TruncateFloatToInt(b + c));
    cxs[3] = Wrap(int64_t(X0) + TruncateFloatToInt(a + d));
    cys[3] = Wrap(int64_t(Y0) + TruncateFloatToInt(b - c));

    const int32_t su = TruncateFloatToInt(float(CA) / scale);
    const int32_t sv = TruncateFloatToInt(float(SN) / scale);

    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 1; i < 4; ++i) {
        if (cxs[i] < cxs[minX]) minX = i;
        if (cxs[i] > cxs[maxX]) maxX = i;
        if (cys[i] < cys[minY]) minY = i;
        if (cys[i] > cys[maxY]) maxY = i;
    }
    RectInt box = {Whole(cxs[minX]) - 2, Whole(cys[minY]) - 2, Whole(cxs[maxX]) + 4, Whole(cys[maxY]) + 4};
    ClipToArea(&box, DrawArea);
    if (box.left == box.right || box.top == box.bottom) return;
    // All four corners at one height leave no rows.
    const int rows = minY == maxY ? 0 : box.bottom - box.top;
    if (rows <= 0) return;

    // The offsets in 64 bits: a centre near one end of int and a box edge near 0 are 2^31 apart.
    auto mapBack = [&](int64_t ox, int64_t oy, int32_t* u, int32_t* v) {
        const int32_t iu = Wrap(int64_t(CN) * ox - int64_t(SN) * oy);
        const int32_t iv = Wrap(int64_t(SN) * ox + int64_t(CN) * oy);
        *u = Wrap(int64_t(TruncateFloatToInt(float(double(iu) / double(scale)))) + int64_t(src->Width / 2) * kOne);
        *v = Wrap(int64_t(TruncateFloatToInt(float(double(iv) / double(scale)))) + int64_t(src->Height / 2) * kOne);
    };
    int32_t uTop, vTop, uBottom, vBottom;
    mapBack(int64_t(box.left) - cx, int64_t(box.top) - cy, &uTop, &vTop);
    mapBack(int64_t(box.left) - cx, int64_t(box.bottom) - cy, &uBottom, &vBottom);

    softrender_detail::BlitSetup setup;
    if (!softrender_detail::PrepareBlit(src, &setup)) return;
    const int kind = setup.Kind;
    const bool pal = setup.Pal;
    const bool alpha = setup.Alpha;
    const int loopMode = setup.LoopMode;

    RotateJob j;
    j.W = box.right - box.left;
    j.Rows = rows;
    j.D = dst->Pixels + intptr_t(dst->FormatInfo->PixelByte) * box.left + intptr_t(dst->Pitch) * box.top;
    j.DPitch = dst->Pitch;
    j.UTop = uint32_t(uTop);
    j.VTop = uint32_t(vTop);
    j.Du = uint32_t(Wrap(int64_t(uBottom) - uTop) / rows);  // 32-bit difference, as the stepping wraps
    j.Dv = uint32_t(Wrap(int64_t(vBottom) - vTop) / rows);
    j.Su = uint32_t(su);
    if (turnFlag != 0) {
        // Mirrored in place: the source column c reads as W - 1 - c, so the turned image covers
        // the pixels of the unturned one (the corner quad lands a pixel off and squeezes odd widths).
        j.UTop = uint32_t(src->Width) * uint32_t(kOne) - 1u - j.UTop;
        j.Du = 0u - j.Du;
        j.Su = 0u - j.Su;
    }
    j.Sv = uint32_t(sv);
    j.ULimit = uint32_t(src->Width) * uint32_t(kOne);
    j.VLimit = uint32_t(src->Height) * uint32_t(kOne);
    j.SPixels = src->Pixels;
    j.SPitch = src->Pitch;
    j.GPixels = blendGraph ? blendGraph->Pixels : nullptr;
    j.GPitch = blendGraph ? blendGraph->Pitch : 0;
    FillBlitCtx(&j.C, src);
    // A keyed border draws nothing: map onto the coloured part only, when the box is large enough
    // for the scan to pay. The coordinates move by whole pixels (multiples of 2^18), so every
    // pixel inside it reads what it read before.
    if (transFlag != 0 && !alpha && int64_t(j.W) * j.Rows >= 4 * int64_t(src->Width) * src->Height) {
        RectInt used;
        if (!UnkeyedBounds(src, pal, &used)) return;
        const int sb = pal ? 1 : kind == MEMIMG_KIND_RGB565 ? 2 : 4;
        j.UTop -= uint32_t(used.left) * uint32_t(kOne);
        j.VTop -= uint32_t(used.top) * uint32_t(kOne);
        j.ULimit = uint32_t(used.right - used.left) * uint32_t(kOne);
        j.VLimit = uint32_t(used.bottom - used.top) * uint32_t(kOne);
        j.SPixels += intptr_t(used.top) * j.SPitch + intptr_t(used.left) * sb;
        if (j.GPixels) j.GPixels += intptr_t(used.top) * j.GPitch + used.left;
    }
    if (!TightenRotateBox(&j, dst->FormatInfo->PixelByte)) return;
    SetRotateReciprocals(&j);
    RotateTable(kind, pal, form)[LoopIndex(loopMode, blendGraph != nullptr, BrightnessOn(), alpha, transFlag != 0)](j);
}
