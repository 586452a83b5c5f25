// The rotated blit: the padded box of the turned image is mapped back into the source in 14.18 fixed point.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/helpers.h"
#include "softrender/blit.h"
#include "softrender/loop_tables.h"

using namespace softrender_detail;

namespace {

constexpr int32_t kOne = 262144;  // 1.0 in 14.18

int32_t Whole(int32_t v) { return v / kOne; }  // toward zero
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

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

    float sinN, cosN, sinA, cosA;
    ComputeSinCos(-angle, &sinN, &cosN);
    ComputeSinCos(angle, &sinA, &cosA);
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

    auto mapBack = [&](int ox, int oy, int32_t* u, int32_t* v) {
        const int32_t iu = Wrap(int64_t(CN) * ox - int64_t(SN) * oy);
        const int32_t iv = Wrap(int64_t(SN) * ox + int64_t(CN) * oy);
        *u = Wrap(int64_t(TruncateFloatToInt(float(double(iu) / double(scale)))) + int64_t(src->Width / 2) * kOne);
        *v = Wrap(int64_t(TruncateFloatToInt(float(double(iv) / double(scale)))) + int64_t(src->Height / 2) * kOne);
    };
    int32_t uTop, vTop, uBottom, vBottom;
    mapBack(box.left - cx, box.top - cy, &uTop, &vTop);
    mapBack(box.left - cx, box.bottom - cy, &uBottom, &vBottom);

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
    // Near a right angle the box hardly exceeds the image and the span search would cost more than it saves.
    const int32_t minSC = std::min(std::abs(SA), std::abs(CA));
    j.Spans = j.W >= 24 && minSC > kOne / 8;
    FillBlitCtx(&j.C, src);
    RotateTable(kind, pal, form)[LoopIndex(loopMode, blendGraph != nullptr, BrightnessOn(), alpha, transFlag != 0)](j);
}
