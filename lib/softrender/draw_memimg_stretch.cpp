// The stretched blit: 16.16 nearest-sample stepping over the clipped destination rectangle.
#include "softrender/blit.h"
#include "softrender/loop_tables.h"

using namespace softrender_detail;

// Draws src stretched into the rectangle rect[0..3] as x1, y1, x2, y2, clipped to DrawArea.
// Reversed corners mirror the image on that axis.
void DrawMemImgStretch(MEMIMG* dst, MEMIMG* src, const int32_t* rect, int32_t transFlag, MEMIMG* blendGraph)
{
    // A destination of another kind, or paletted or with alpha, would be written in the wrong pixel
    // size: refused as the unscaled blit refuses it.
    if (src->Kind != dst->Kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    const int x1 = rect[0], y1 = rect[1], x2 = rect[2], y2 = rect[3];
    // For example, rect {100, 0, 0, 50} mirrors horizontally, with left 0 and right 100.
    const bool mirrorX = x2 < x1, mirrorY = y2 < y1;
    const int left = mirrorX ? x2 : x1, right = mirrorX ? x1 : x2;
    const int top = mirrorY ? y2 : y1, bottom = mirrorY ? y1 : y2;
    // The 64-bit differences cannot overflow, even for corners at opposite ends of int.
    const int64_t dw64 = int64_t(right) - left, dh64 = int64_t(bottom) - top;
    if (dw64 == 0 || dh64 == 0) return;
    // An exact-size, unmirrored request goes to the unscaled blit, which can use run tables and
    // fast loops.
    if (src->Width == dw64 && src->Height == dh64 && !mirrorX && !mirrorY) {
        DrawMemImg(dst, src, left, top, transFlag, blendGraph);
        return;
    }
    // The 16.16 stepping holds for sizes below 32768 and sources of at least one pixel.
    if (src->Width <= 0 || src->Height <= 0 || src->Width >= 32768 || src->Height >= 32768 || dw64 >= 32768 ||
        dh64 >= 32768)
        return;
    const int dw = int(dw64), dh = int(dh64);
    // Destination pixels per source pixel in 16.16. For example, dw 200 over width 100 gives
    // 131072, which is 2.0. Since dw is at least 1 and the width is below 32768, the step is at
    // least 2, so the divisions below never divide by zero.
    const uint32_t stepX = uint32_t(dw * 65536) / uint32_t(src->Width);
    const uint32_t stepY = uint32_t(dh * 65536) / uint32_t(src->Height);
    RectInt r = {left, top, right, bottom};
    ClipToArea(&r, DrawArea);
    const int cw = r.right - r.left, ch = r.bottom - r.top;
    if (cw <= 0 || ch <= 0) return;
    const int ox = r.left - left, oy = r.top - top;
    // Source column of the first visible destination column. For example, ox 5 with step 131072
    // gives 327680 / 131072 = 2.
    const int32_t col0 = int32_t(ox * 65536) / int32_t(stepX);
    const int32_t row0 = int32_t(oy * 65536) / int32_t(stepY);
    // Destination distance left before the next source column. For ox 5: 131072 - (327680 -
    // 262144) = 65536, half a pixel.
    const int32_t ex0 = int32_t(stepX) - (ox * 65536 - col0 * int32_t(stepX));
    const int32_t ey0 = int32_t(stepY) - (oy * 65536 - row0 * int32_t(stepY));

    softrender_detail::BlitSetup setup;
    if (!softrender_detail::PrepareBlit(src, &setup)) return;
    const int kind = setup.Kind;
    const bool pal = setup.Pal;
    const bool alpha = setup.Alpha;
    const int p = setup.P;
    const int loopMode = setup.LoopMode;

    const int sb = pal ? 1 : (kind == MEMIMG_KIND_XRGB8888 || alpha) ? 4 : 2;
    // A mirrored axis starts at the far source column or row and steps backwards.
    const int srcCol0 = mirrorX ? src->Width - 1 - col0 : col0;
    const int srcRow0 = mirrorY ? src->Height - 1 - row0 : row0;
    StretchJob j;
    j.Srow = src->Pixels + intptr_t(sb) * srcCol0 + intptr_t(src->Pitch) * srcRow0;
    j.SColStep = mirrorX ? -sb : sb;
    j.SRowStep = mirrorY ? -intptr_t(src->Pitch) : intptr_t(src->Pitch);
    const bool graph = blendGraph != nullptr;
    if (graph) {
        // The blend graph steps one byte per pixel, following the source's column and row
        // direction.
        j.Grow = blendGraph->Pixels + srcCol0 + intptr_t(blendGraph->Pitch) * srcRow0;
        j.GColStep = mirrorX ? -1 : 1;
        j.GRowStep = mirrorY ? -intptr_t(blendGraph->Pitch) : intptr_t(blendGraph->Pitch);
    } else {
        j.Grow = nullptr;
        j.GColStep = j.GRowStep = 0;
    }
    j.D = dst->Pixels + intptr_t(dst->FormatInfo->PixelByte) * r.left + intptr_t(dst->Pitch) * r.top;
    j.DPitch = dst->Pitch;
    j.Cw = cw;
    j.Ch = ch;
    j.StepX = int32_t(stepX);
    j.StepY = int32_t(stepY);
    j.Ex0 = ex0;
    j.Ey0 = ey0;
    FillBlitCtx(&j.C, src);
    const bool bright = BrightnessOn();
    const bool trans = transFlag != 0;
    // The MMX subtract stretch exists only for XRGB8888 sources with no blend graph, brightness or
    // alpha.
    if (loopMode == 3 && p == 255 && !graph && !bright && !alpha && kind == MEMIMG_KIND_XRGB8888 && UseMmxFlag == 1) {
        StretchSubMmx(pal, trans)(j);
        return;
    }
    StretchTable(kind, pal)[LoopIndex(loopMode, graph, bright, alpha, trans)](j);
}
