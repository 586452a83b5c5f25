// The unscaled blit: refusals, clipping, choice of the half and of the loop.
#include <algorithm>
#include <cstdint>

#include "softrender/blit.h"
#include "softrender/loop_tables.h"

using namespace softrender_detail;

// Draws src onto dst at (x, y) at its own size, clipped to DrawArea, and hands the clipped job to
// a run-table loop, a fast loop or a general per-pixel loop.
void DrawMemImg(MEMIMG* dst, MEMIMG* src, int32_t x, int32_t y, int32_t transFlag, MEMIMG* blendGraph)
{
    // Mismatched pixel kinds and paletted or alpha destinations are refused with nothing drawn.
    if (src->Kind != dst->Kind || dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    // Saturates the far edge so x + width cannot overflow; for example, x = INT32_MAX - 10 with
    // width 100 gives INT32_MAX.
    auto edge = [](int32_t a, int32_t n) { return int32_t(std::min<int64_t>(int64_t(a) + n, INT32_MAX)); };
    RectInt r = {x, y, edge(x, src->Width), edge(y, src->Height)};
    ClipToArea(&r, DrawArea);
    const int W = r.right - r.left, H = r.bottom - r.top;
    if (W <= 0 || H <= 0) return;
    // How far clipping cut into the source on the left and top; for example, x = -5 clipped to an
    // area starting at 0 gives ox = 5.
    const int ox = r.left - x, oy = r.top - y;
    softrender_detail::BlitSetup setup;
    if (!softrender_detail::PrepareBlit(src, &setup)) return;
    const int kind = setup.Kind;
    const bool pal = setup.Pal;
    const bool alpha = setup.Alpha;
    const int p = setup.P;
    const int loopMode = setup.LoopMode;

    // Source bytes per pixel: 1 for a palette index, 4 for XRGB8888 or alpha sources, otherwise 2.
    const int sb = pal ? 1 : (kind == MEMIMG_KIND_XRGB8888 || alpha) ? 4 : 2;
    const int db = dst->FormatInfo->PixelByte;
    DrawJob j;
    j.W = W;
    j.H = H;
    j.S = src->Pixels + intptr_t(sb) * ox + intptr_t(src->Pitch) * oy;
    j.SPitch = src->Pitch;
    j.D = dst->Pixels + intptr_t(db) * r.left + intptr_t(dst->Pitch) * r.top;
    j.DPitch = dst->Pitch;
    const bool graph = blendGraph != nullptr;
    // The blend graph is stepped at one byte per pixel, from the same offset as the source.
    j.G = graph ? blendGraph->Pixels + ox + intptr_t(blendGraph->Pitch) * oy : nullptr;
    j.GPitch = graph ? blendGraph->Pitch : 0;
    j.RunTable = src->RunTable;
    FillBlitCtx(&j.C, src);
    const bool bright = BrightnessOn();

    // The run table describes the whole image, so it is used only for keyed draws that clipping
    // left unclipped.
    if (transFlag == 1 && src->RunTableValid == 1 && src->RunTable != nullptr && W == src->Width && H == src->Height) {
        DrawRunTable(kind, pal)[LoopIndex(loopMode, graph, bright, alpha, false)](j);
        return;
    }
    const bool trans = transFlag != 0;
    // Fast loops apply only without a blend graph, brightness or alpha, and only for average at p
    // 128 or add and subtract at p 255. Anything else falls through to the general table.
    if (!graph && !bright && !alpha) {
        const FastLoops& f = DrawFastLoops(kind, pal);
        const bool mmx = UseMmxFlag == 1;
        if (loopMode == 1 && p == 128) return f.Average[trans](j);
        if (loopMode == 2 && p == 255) return (mmx ? f.AddMmx : f.Add)[trans](j);
        if (loopMode == 3 && p == 255) return (mmx ? f.SubMmx : f.Sub)[trans](j);
    }
    DrawPixelTable(kind, pal)[LoopIndex(loopMode, graph, bright, alpha, trans)](j);
}
