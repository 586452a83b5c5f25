// The affine textured triangle: one set-up in 14.18 fixed point, then the rows of the two edge sides, each
// span drawn by the loop chosen once for the triangle. The quad is two triangles sharing a diagonal.
#include "softrender/triangle.h"

#include <algorithm>
#include <cmath>

#include "softrender/blit.h"
#include "softrender/triangle_loops.h"

namespace softrender_detail {

// Tables defined elsewhere, one per pixel kind; the textured ones are chosen further by whether
// the source is paletted.
const TriangleSpanFn* TriangleTableK0(bool pal);
const TriangleSpanFn* TriangleTableK1(bool pal);
const TriangleSpanFn* TriangleFlatTableK0();
const TriangleSpanFn* TriangleFlatTableK1();

// Any kind other than 0 takes the kind-1 table. DrawMemImgTriangle has already rejected kinds
// other than 0 and 1.
const TriangleSpanFn* TriangleTable(int kind, bool pal)
{
    return kind == 0 ? TriangleTableK0(pal) : TriangleTableK1(pal);
}
const TriangleSpanFn* TriangleFlatTable(int kind) { return kind == 0 ? TriangleFlatTableK0() : TriangleFlatTableK1(); }

}  // namespace softrender_detail

using namespace softrender_detail;

namespace {

constexpr int32_t kOne = 0x40000;  // one pixel in 14.18
// Sizes whose 14.18 value no longer fits the unsigned source test.
constexpr int32_t kMaxSourceSize = 8192;

// 32-bit wrap-around arithmetic without signed overflow.
int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// Truncates toward zero: -131072 (minus half a pixel) gives 0, not -1, and 655360 (2.5 pixels)
// gives 2.
int32_t Whole(int32_t v) { return v / kOne; }  // toward zero, as every conversion here

// A double truncated toward zero into 32 bits; values beyond 64 bits give 0.
int32_t TruncateWrap(double d)
{
    // The negated test also sends NaN to 0. Otherwise the value goes through 64 bits so that only
    // its low 32 bits remain; for example, 4294967301.0 gives 5.
    if (!(std::fabs(d) < 9.0e18)) return 0;
    return int32_t(uint32_t(uint64_t(int64_t(d))));
}

// StartX and StartY give the upper end in 14.18, Step is the change of x per row in 14.18, and
// Rows is the count of whole rows covered.
struct Segment {
    int32_t StartX, StartY, Step, Rows;
};

// Row count and step of the segment from (x, y) down to the lower end; false for no rows.
bool MakeSegment(Segment* s, int32_t x, int32_t y, int32_t lowerX, int32_t lowerY)
{
    // Differences in 64 bits: coordinates beyond the supported range wrap, but a row count never goes negative.
    const int64_t rows = (int64_t(lowerY) - int64_t(y)) / kOne;
    // Vertex rows are whole pixels plus a half, so the difference divides exactly. A level or
    // upward segment gives no rows, and the caller then drops the whole triangle.
    if (rows <= 0) return false;
    s->StartX = x;
    s->StartY = y;
    s->Rows = int32_t(rows);
    // Truncated toward zero: x from 10.5 to 20.5 pixels over 4 rows gives 2621440 / 4 = 655360,
    // which is 2.5 pixels per row.
    s->Step = int32_t(uint32_t(uint64_t((int64_t(lowerX) - int64_t(x)) / rows)));
    return true;
}

// Stable three-element sort of vertex indices by key: swaps only when the earlier key is greater.
void SortBy(const int32_t key[3], int order[3])
{
    order[0] = 0, order[1] = 1, order[2] = 2;
    auto pass = [&](int i) {
        if (key[order[i]] > key[order[i + 1]]) std::swap(order[i], order[i + 1]);
    };
    // Three passes of a bubble sort. Keys {5, 3, 1} take the order from {0,1,2} to {1,0,2}, then
    // {1,2,0}, then {2,1,0}.
    pass(0), pass(1), pass(0);
}

}  // namespace

// Checks both images, reads the blend state, turns the vertices into 14.18 pixel centres and
// derives texel gradients per pixel from the leftmost vertex. It then builds the left and right
// edges and walks them row by row, drawing each clipped span with the one chosen loop.
void DrawMemImgTriangle(MEMIMG* dst, const MEMIMG* src, const MemImgVertex vertices[3], int transFlag,
                        const MEMIMG* blendGraph, uint32_t flatColor)
{
    if (!dst || !dst->Pixels || !vertices) return;
    if (dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    const int kind = dst->Kind;
    if (kind != 0 && kind != 1) return;
    if (src) {
        if (src->Kind != kind || !src->Pixels) return;
        if (src->Width <= 0 || src->Height <= 0 || src->Width >= kMaxSourceSize || src->Height >= kMaxSourceSize)
            return;
        // The blend graph is read at the source's texel: it must cover the source.
        if (blendGraph && (!blendGraph->Pixels || blendGraph->Width < src->Width || blendGraph->Height < src->Height))
            return;
    }

    // Mode and parameter: which loop, or nothing at all.
    const unsigned mode = unsigned(DrawBlendMode);
    // The unsigned cast also rejects negative modes.
    if (mode > 4) return;
    const int p = DrawBlendParam & 0xFF;
    int loopMode = int(mode);
    // Mode 1 at full parameter is drawn with the mode-0 loop.
    if (mode == 1 && p == 255) loopMode = 0;
    // Modes 1 to 3 with parameter 0 draw nothing; modes 0 and 4 go on whatever the parameter.
    if ((mode >= 1 && mode <= 3) && p == 0) return;

    // The renderer's own clip: the draw area, never beyond the destination.
    RectInt area = DrawArea;
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, dst->Width);
    area.bottom = std::min(area.bottom, dst->Height);
    if (area.left >= area.right || area.top >= area.bottom) return;

    int32_t X[3], Y[3], U[3], V[3];
    for (int i = 0; i < 3; ++i) {
        // Positions become pixel centres: X = 3 gives 3.5 pixels, 917504. Texel coordinates get no
        // half.
        X[i] = WrapAdd(WrapMul(vertices[i].X, kOne), kOne / 2);
        Y[i] = WrapAdd(WrapMul(vertices[i].Y, kOne), kOne / 2);
        U[i] = WrapMul(vertices[i].U, kOne);
        V[i] = WrapMul(vertices[i].V, kOne);
    }
    int xo[3], yo[3];
    SortBy(X, xo);
    SortBy(Y, yo);

    // Gradients from the whole-pixel differences against the leftmost vertex.
    const MemImgVertex& a = vertices[xo[0]];
    const MemImgVertex& b = vertices[xo[1]];
    const MemImgVertex& c = vertices[xo[2]];
    const int32_t dxB = int32_t(uint32_t(b.X) - uint32_t(a.X)), dyB = int32_t(uint32_t(b.Y) - uint32_t(a.Y));
    const int32_t dxC = int32_t(uint32_t(c.X) - uint32_t(a.X)), dyC = int32_t(uint32_t(c.Y) - uint32_t(a.Y));
    const int32_t duB = int32_t(uint32_t(b.U) - uint32_t(a.U)), dvB = int32_t(uint32_t(b.V) - uint32_t(a.V));
    const int32_t duC = int32_t(uint32_t(c.U) - uint32_t(a.U)), dvC = int32_t(uint32_t(c.V) - uint32_t(a.V));
    // Twice the signed area in whole pixels. Zero means the corners are collinear or coincide.
    const int32_t det = int32_t(uint32_t(WrapMul(dxC, dyB)) - uint32_t(WrapMul(dxB, dyC)));
    if (det == 0) return;
    // Multiplied before the division, so that exact quotients stay exact.
    const double dd = double(det);
    // Cramer's rule on the u differences. With a = (0,0), b = (10,0) at u + 20 and c = (0,10) at
    // the same u, det = -100 and gux = -200 * 262144 / -100, which is 2 texels per pixel; guy = 0.
    const int32_t gux = TruncateWrap((double(duC) * dyB - double(duB) * dyC) * 262144.0 / dd);
    const int32_t guy = TruncateWrap((double(duB) * dxC - double(duC) * dxB) * 262144.0 / dd);
    const int32_t gvx = TruncateWrap((double(dvC) * dyB - double(dvB) * dyC) * 262144.0 / dd);
    const int32_t gvy = TruncateWrap((double(dvB) * dxC - double(dvC) * dxB) * 262144.0 / dd);
    const int32_t ox = Whole(X[xo[0]]), oy = Whole(Y[xo[0]]);
    const int32_t U0 = U[xo[0]], V0 = V[xo[0]];

    // Edge sides: [0] the upper segment, [1] the lower or only one.
    Segment left[2] = {}, right[2] = {};
    // A side with two pieces starts at [0] and moves to [1] at the middle corner; a one-piece side
    // uses [1] throughout.
    int leftSeg = 1, rightSeg = 1;
    const int top = yo[0], mid = yo[1], bot = yo[2];
    bool ok;
    if (Y[top] == Y[mid]) {
        // Level top edge: both sides run down to bot. On equal x, the top vertex is the left one.
        const int l = X[mid] < X[top] ? mid : top, r = l == top ? mid : top;
        ok = MakeSegment(&left[1], X[l], Y[l], X[bot], Y[bot]) && MakeSegment(&right[1], X[r], Y[r], X[bot], Y[bot]);
    } else if (Y[mid] == Y[bot]) {
        const int l = X[bot] < X[mid] ? bot : mid, r = l == mid ? bot : mid;
        ok = MakeSegment(&left[1], X[top], Y[top], X[l], Y[l]) && MakeSegment(&right[1], X[top], Y[top], X[r], Y[r]);
    } else {
        const double slopeMid = (double(X[mid]) - X[top]) / (double(Y[mid]) - Y[top]);
        const double slopeBot = (double(X[bot]) - X[top]) / (double(Y[bot]) - Y[top]);
        // Compares the x change per row of the two edges leaving top. For example, top (0,0), mid
        // (10,5) and bot (0,10) give 2 against 0, so mid lies right and the right side has two
        // pieces.
        if (slopeMid >= slopeBot) {
            ok = MakeSegment(&left[1], X[top], Y[top], X[bot], Y[bot]) &&
                 MakeSegment(&right[0], X[top], Y[top], X[mid], Y[mid]) &&
                 MakeSegment(&right[1], WrapAdd(X[mid], 1), Y[mid], X[bot], Y[bot]);
            rightSeg = 0;
        } else {
            ok = MakeSegment(&right[1], X[top], Y[top], X[bot], Y[bot]) &&
                 MakeSegment(&left[0], X[top], Y[top], X[mid], Y[mid]) &&
                 MakeSegment(&left[1], X[mid], Y[mid], X[bot], Y[bot]);
            leftSeg = 0;
        }
    }
    if (!ok) return;

    // The loop, chosen once.
    TriangleJob job{};
    TriangleSpanFn span;
    if (!src) {
        // Read in reverse, so that tint[0] scales red.
        const uint32_t tint[3] = {DrawBrightness[2], DrawBrightness[1], DrawBrightness[0]};
        if (kind == 0) {
            // Kind 0 is 5-6-5: red in the top five bits, green in the middle six and blue in the
            // low five, each scaled by its tint.
            const uint32_t v = flatColor & 0xFFFF;
            const uint32_t r = uint32_t(BlendMulTable[tint[0]][v >> 11]);
            const uint32_t g = uint32_t(BlendMulTable[tint[1]][(v & 0x7E0) >> 5]);
            const uint32_t bl = uint32_t(BlendMulTable[tint[2]][v & 0x1F]);
            job.Flat = r << 11 | g << 5 | bl;
        } else {
            const uint32_t r = uint32_t(BlendMulTable[tint[0]][(flatColor >> 16) & 0xFF]);
            const uint32_t g = uint32_t(BlendMulTable[tint[1]][(flatColor >> 8) & 0xFF]);
            const uint32_t bl = uint32_t(BlendMulTable[tint[2]][flatColor & 0xFF]);
            // The top byte of flatColor passes through unscaled.
            job.Flat = (flatColor & 0xFF000000u) | r << 16 | g << 8 | bl;
        }
        job.C.P = p;
        job.C.MulP = BlendMulTable[p];
        job.C.SmulP = BlendMulSignedRow(p);
        span = TriangleFlatTable(kind)[loopMode];
    } else {
        const bool pal = src->UsePalette == 1;
        const bool alpha = !pal && src->UseAlpha == 1;
        FillBlitCtx(&job.C, src);
        job.SPixels = src->Pixels;
        job.SPitch = src->Pitch;
        job.GPixels = blendGraph ? blendGraph->Pixels : nullptr;
        job.GPitch = blendGraph ? blendGraph->Pitch : 0;
        // Source extent in 14.18: a width of 100 gives 26214400.
        job.ULimit = uint32_t(src->Width) * uint32_t(kOne);
        job.VLimit = uint32_t(src->Height) * uint32_t(kOne);
        // Only the x gradients go to the loop; the y gradients are applied here, once per row.
        job.Gux = uint32_t(gux);
        job.Gvx = uint32_t(gvx);
        span =
            TriangleTable(kind, pal)[LoopIndex(loopMode, blendGraph != nullptr, BrightnessOn(), alpha, transFlag != 0)];
    }

    // The rows.
    const int pixelBytes = kind == 0 ? 2 : 4;
    int32_t leftX = left[leftSeg].StartX, rightX = right[rightSeg].StartX;
    int32_t leftRows = left[leftSeg].Rows, rightRows = right[rightSeg].Rows;
    // Starts at the row of the first active left segment, which is top's row.
    int32_t row = Whole(left[leftSeg].StartY);
    for (;;) {
        int32_t xl = Whole(leftX);
        const int32_t xr = Whole(rightX);
        // Only the left end is clipped here; n below limits the right end.
        if (xl < area.left) xl = area.left;
        // Inclusive count in 64 bits: xl = 5 and xr = 9 give 5 pixels, and crossed ends give none.
        const int64_t count = int64_t(xr) - xl + 1;
        // Rows outside the area are still stepped, so the edges stay in place.
        if (row >= area.top && row < area.bottom && xl < area.right && count > 0) {
            const int n = int(std::min<int64_t>(count, area.right - xl));
            const uint32_t dxo = uint32_t(xl) - uint32_t(ox), dyo = uint32_t(row) - uint32_t(oy);
            // Texel position at the span's first pixel, in wrap-around arithmetic. A left clip
            // therefore starts further along the texture: with gux of two texels and xl - ox = 3,
            // u is U0 plus 6 texels.
            const uint32_t u = dxo * uint32_t(gux) + dyo * uint32_t(guy) + uint32_t(U0);
            const uint32_t v = dxo * uint32_t(gvx) + dyo * uint32_t(gvy) + uint32_t(V0);
            span(job, dst->Pixels + intptr_t(row) * dst->Pitch + intptr_t(xl) * pixelBytes, n, u, v);
        }
        rightX = WrapAdd(rightX, right[rightSeg].Step);
        leftX = WrapAdd(leftX, left[leftSeg].Step);
        ++row;
        --leftRows;
        --rightRows;
        // Row counts run from one vertex row to the next, so a triangle from row 0 to row 10 draws
        // rows 0 to 9.
        if (leftRows == 0) {
            // Running out on a lower segment ends the triangle; both sides end at bot.
            if (leftSeg == 1) return;
            leftSeg = 1;
            leftX = left[1].StartX;
            leftRows = left[1].Rows;
            row = Whole(left[1].StartY);
        }
        if (rightRows == 0) {
            if (rightSeg == 1) return;
            rightSeg = 1;
            rightX = right[1].StartX;
            rightRows = right[1].Rows;
        }
    }
}

// Maps the whole source onto four x, y corner pairs. Corner 0 gets texel (0,0), corner 1 (W,0),
// corner 2 (0,H) and corner 3 (W,H); the triangles 0-1-2 and 1-2-3 share the diagonal from 1 to 2.
void DrawMemImgQuad(MEMIMG* dst, MEMIMG* src, const int corners[8], int transFlag, MEMIMG* blendGraph)
{
    if (!dst || !src || !corners) return;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    // Indices of the extreme corners; ties keep the earlier corner.
    for (int i = 1; i < 4; ++i) {
        if (corners[2 * i] < corners[2 * minX]) minX = i;
        if (corners[2 * i] > corners[2 * maxX]) maxX = i;
        if (corners[2 * i + 1] < corners[2 * minY + 1]) minY = i;
        if (corners[2 * i + 1] > corners[2 * maxY + 1]) maxY = i;
    }
    // 64-bit margins: corners near the int limits must not overflow.
    auto narrow = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // The bounding box, widened by 2 on the left and top and by 4 on the right and bottom, in 64
    // bits and then clamped to int.
    RectInt box{narrow(int64_t(corners[2 * minX]) - 2), narrow(int64_t(corners[2 * minY + 1]) - 2),
                narrow(int64_t(corners[2 * maxX]) + 4), narrow(int64_t(corners[2 * maxY + 1]) + 4)};
    ClipToArea(&box, DrawArea);
    // The box only serves as an early exit; each triangle clips itself to the draw area.
    if (box.left == box.right || box.top == box.bottom) return;
    const int32_t W = src->Width, H = src->Height;
    const MemImgVertex v0{corners[0], corners[1], 0, 0}, v1{corners[2], corners[3], W, 0};
    const MemImgVertex v2{corners[4], corners[5], 0, H}, v3{corners[6], corners[7], W, H};
    const MemImgVertex first[3] = {v0, v1, v2}, second[3] = {v1, v2, v3};
    // With a source, flatColor is never read, so 0 is passed.
    DrawMemImgTriangle(dst, src, first, transFlag, blendGraph, 0);
    DrawMemImgTriangle(dst, src, second, transFlag, blendGraph, 0);
}
