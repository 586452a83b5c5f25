// The 3D triangle: the entry with its depth-range clipping, the set-up of eight interpolants in fixed point,
// the edge walk and one span loop chosen for the whole triangle.
#include "softrender/triangle3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/helpers.h"
#include "softrender/draw_state.h"
#include "softrender/triangle3d_clip.h"
#include "softrender/triangle3d_loops.h"

namespace softrender_detail {

const Triangle3DSpanFn* Triangle3DTableK0(bool pal, bool gouraud);
const Triangle3DSpanFn* Triangle3DTableK1(bool pal, bool gouraud);

const Triangle3DSpanFn* Triangle3DTable(int kind, bool pal, bool gouraud)
{
    return kind == 0 ? Triangle3DTableK0(pal, gouraud) : Triangle3DTableK1(pal, gouraud);
}

}  // namespace softrender_detail

using namespace softrender_detail;

namespace {

constexpr int32_t kOne = 262144;  // 14.18
// Positions are 14.18 values: a destination taller or wider than this cannot be addressed.
constexpr int kMaxSize = 8192;
// Pieces of a clipped triangle are clipped again at most this deep; deeper ones are drawn as they are.
constexpr int kMaxClipDepth = 3;

int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int32_t Half(int32_t v) { return v / 2; }

uint32_t MixColor(uint32_t base, uint32_t other, int k)
{
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        const int32_t cb = int32_t((base >> i) & 0xFF), co = int32_t((other >> i) & 0xFF);
        out |= (uint32_t((256 * cb + (co - cb) * k) >> 8) & 0xFF) << i;
    }
    return out;
}

int ColorWeight(float t)
{
    const float t255 = t * 255.0f;
    return TruncateFloatToInt(t255) & 0xFF;
}

HomogeneousVertex Lerp(const HomogeneousVertex& a, const HomogeneousVertex& b, float t)
{
    HomogeneousVertex r;
    r.X = a.X + (b.X - a.X) * t;
    r.Y = a.Y + (b.Y - a.Y) * t;
    r.Z = a.Z + (b.Z - a.Z) * t;
    r.W = a.W + (b.W - a.W) * t;
    r.U = a.U + (b.U - a.U) * t;
    r.V = a.V + (b.V - a.V) * t;
    r.Color = 0;
    return r;
}

}  // namespace

int softrender_detail::ClipDepthPass(HomogeneousVertex* in, int n, HomogeneousVertex* out, bool far)
{
    in[n] = in[0];
    auto outside = [far](const HomogeneousVertex& v) { return far ? v.Z > v.W : !(v.Z >= 0.0f); };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const HomogeneousVertex& a = in[i];
        const HomogeneousVertex& b = in[i + 1];
        const bool ao = outside(a), bo = outside(b);
        if (!ao) out[m++] = a;
        if (ao == bo) continue;
        const HomogeneousVertex& I = ao ? b : a;
        const HomogeneousVertex& O = ao ? a : b;
        HomogeneousVertex p;
        if (far) {
            const float zi = I.Z / I.W, zo = O.Z / O.W;
            const float t = (1.0f - zi) / (zo - zi);
            p = Lerp(I, O, t);
            p.Color = MixColor(I.Color, O.Color, ColorWeight(t));
        } else {
            const float t = -O.Z / (I.Z - O.Z);
            p = Lerp(O, I, t);
            p.Z = 0.0f;
            p.Color = MixColor(O.Color, I.Color, ColorWeight(t));
        }
        out[m++] = p;
    }
    return m;
}

namespace {

void DrawTriangle3D(MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex, const MemImgVertex3D* vtx, int transFlag,
                    const MEMIMG* blendGraph, int zWrite, int zWriteClipped, int gouraud, int clip, int depth);

void DrawClipped(MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex, const MemImgVertex3D* vtx, int transFlag,
                 const MEMIMG* blendGraph, int zWriteClipped, int gouraud, int depth)
{
    // A convex polygon stays within five vertices, but vertices that are no numbers can classify in and
    // out alternately: the near pass can then make six, plus the copy of the first behind the last.
    HomogeneousVertex a[8], b[8];
    for (int i = 0; i < 3; ++i) {
        const float w = 1.0f / vtx[i].Rhw;
        a[i] = {vtx[i].X * w, vtx[i].Y * w, vtx[i].Z * w, w, vtx[i].Color, vtx[i].U, vtx[i].V};
    }
    int n = ClipDepthPass(a, 3, b, true);
    if (n < 3) return;
    n = ClipDepthPass(b, n, a, false);
    // Vertices without a finite w can leave fewer than three: nothing to draw then.
    if (n < 3) return;
    MemImgVertex3D p[8];
    for (int i = 0; i < n; ++i) {
        const float rhw = 1.0f / a[i].W;
        p[i] = {a[i].X * rhw, a[i].Y * rhw, a[i].Z * rhw, rhw, a[i].Color, a[i].U, a[i].V};
    }
    const int nextClip = depth + 1 < kMaxClipDepth ? 1 : 0;
    const MemImgVertex3D first[3] = {p[0], p[1], p[2]};
    DrawTriangle3D(dst, zbuf, tex, first, transFlag, blendGraph, zWriteClipped, 0, gouraud, nextClip, depth + 1);
    for (int i = 3; i < n; ++i) {
        const MemImgVertex3D piece[3] = {p[i], p[0], p[i - 1]};
        DrawTriangle3D(dst, zbuf, tex, piece, transFlag, blendGraph, zWriteClipped, 0, gouraud, nextClip, depth + 1);
    }
}

struct Piece {
    float X, Y, S;
};
Piece MakePiece(float px, float py, float qx, float qy) { return {px, py, (qx - px) / (qy - py)}; }

// Twice the signed area of p, q, r: positive when r lies clockwise of the line from p to q on the screen
// (rows counting down). In double, where the differences and products of single-precision corners within
// the range of positions are exact, so the sign is.
double Side(const MemImgVertex3D& p, const MemImgVertex3D& q, const MemImgVertex3D& r)
{
    return (double(q.X) - p.X) * (double(r.Y) - p.Y) - (double(q.Y) - p.Y) * (double(r.X) - p.X);
}

// A row's span of the triangle itself (T, M, B from the top): the centres strictly right of its left side
// and at or left of its right side, cut to lo..hi (start > end when none). The row's centre lies strictly
// below T and above B, so neither side it meets is level.
void ExactSpan(const MemImgVertex3D& T, const MemImgVertex3D& M, const MemImgVertex3D& B, int32_t row, int lo, int hi,
               int32_t* start, int32_t* end)
{
    const double c = double(row) + 0.5;
    auto at = [c](const MemImgVertex3D& p, const MemImgVertex3D& q) {
        return double(p.X) + (c - p.Y) * ((double(q.X) - p.X) / (double(q.Y) - p.Y));
    };
    const double a = at(T, B), b = c < M.Y ? at(T, M) : at(M, B);
    const double l = std::min(a, b), r = std::max(a, b);
    if (!(l <= r)) {
        *start = hi + 1, *end = hi;
        return;
    }
    *start = int32_t(std::clamp(std::floor(l - 0.5) + 1.0, double(lo), double(hi) + 1.0));
    *end = int32_t(std::clamp(std::floor(r - 0.5), double(lo) - 1.0, double(hi)));
}

// The first row after r that holds a corner, or -1 (a row never drawn).
int32_t NextCornerRow(const int32_t (&corners)[3], int32_t r)
{
    int32_t next = -1;
    for (int32_t c : corners)
        if (c > r && (next < 0 || c < next)) next = c;
    return next;
}

void Rasterise(MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex, const MemImgVertex3D* vtx, int transFlag,
               const MEMIMG* blendGraph, int zWrite, int gouraud)
{
    // The draw area, never beyond the destination.
    const RectInt area{std::max(DrawArea.left, 0), std::max(DrawArea.top, 0), std::min(DrawArea.right, dst->Width),
                       std::min(DrawArea.bottom, dst->Height)};
    if (area.left >= area.right || area.top >= area.bottom) return;

    // Sorted by x, by y and by z.
    int xo[3] = {0, 1, 2}, yo[3] = {0, 1, 2};
    auto sort3 = [](int o[3], auto key) {
        auto pass = [&](int i) {
            if (key(o[i]) > key(o[i + 1])) std::swap(o[i], o[i + 1]);
        };
        pass(0), pass(1), pass(0);
    };
    sort3(xo, [&](int i) { return vtx[i].X; });
    sort3(yo, [&](int i) { return vtx[i].Y; });
    const float minX = vtx[xo[0]].X, maxX = vtx[xo[2]].X, minY = vtx[yo[0]].Y, maxY = vtx[yo[2]].Y;
    float minZ = vtx[0].Z, maxZ = vtx[0].Z;
    for (int i = 1; i < 3; ++i) {
        if (vtx[i].Z < minZ) minZ = vtx[i].Z;
        if (vtx[i].Z > maxZ) maxZ = vtx[i].Z;
    }

    // Rejection; a comparison with a value that is not a number rejects where it is written negated.
    if (float(area.left) > maxX) return;
    if (!(float(area.right) > minX)) return;
    if (float(area.top) > maxY) return;
    if (!(float(area.bottom) > minY)) return;
    if (!(maxZ >= 0.0f)) return;
    if (minZ >= 1.0f) return;
    const float minSize = 1.1f;
    if (!(maxY - minY >= minSize)) return;
    if (!(maxX - minX >= minSize)) return;

    // Plane equations against the leftmost vertex.
    const MemImgVertex3D& a = vtx[xo[0]];
    const MemImgVertex3D& b = vtx[xo[1]];
    const MemImgVertex3D& c = vtx[xo[2]];
    const float p1 = b.X - a.X, q1 = b.Y - a.Y, p2 = c.X - a.X, q2 = c.Y - a.Y;
    const float det = p1 * q2 - p2 * q1;
    if (!(det != 0.0f)) return;
    const float inv = 1.0f / det;
    uint32_t stepX[kInterpCount], stepY[kInterpCount], base[kInterpCount];
    auto setup = [&](int k, float fa, float f1, float f2, double scale) {
        const float fx = (f1 * q2 - f2 * q1) * inv;
        const float fy = (f2 * p1 - f1 * p2) * inv;
        const float f0 = fa - fx * a.X - fy * a.Y;
        stepX[k] = uint32_t(TruncateDoubleToInt(double(fx) * scale));
        stepY[k] = uint32_t(TruncateDoubleToInt(double(fy) * scale));
        base[k] = uint32_t(TruncateDoubleToInt(double(f0) * scale));
    };
    auto quantity = [&](int k, float va, float vb, float vc, double scale) { setup(k, va, vb - va, vc - va, scale); };
    const double s26 = 67108864.0, s24 = 16777216.0, s14 = 16384.0;
    quantity(kRhw, a.Rhw, b.Rhw, c.Rhw, s26);
    {
        const float ua = a.U * a.Rhw, ub = b.U * b.Rhw, uc = c.U * c.Rhw;
        quantity(kURhw, ua, ub, uc, s26);
        const float va = a.V * a.Rhw, vb = b.V * b.Rhw, vc = c.V * c.Rhw;
        quantity(kVRhw, va, vb, vc, s26);
    }
    quantity(kDepth, a.Z, b.Z, c.Z, s24);
    const int shifts[4] = {16, 8, 0, 24};  // red, green, blue, alpha in the colour word
    for (int i = 0; i < 4; ++i) {
        const int ca = int((a.Color >> shifts[i]) & 0xFF), cb = int((b.Color >> shifts[i]) & 0xFF),
                  cc = int((c.Color >> shifts[i]) & 0xFF);
        setup(kRed + i, float(ca), float(cb - ca), float(cc - ca), s14);
    }

    // The edges: one or two pieces per side.
    const MemImgVertex3D& T = vtx[yo[0]];
    const MemImgVertex3D& M = vtx[yo[1]];
    const MemImgVertex3D& B = vtx[yo[2]];
    Piece left[2] = {}, right[2] = {};
    bool leftTwo = false, rightTwo = false;
    // Of the two corners sharing a row, the left one is the one whose edge to the third corner runs on the
    // left, which follows from the side of their own edge the third corner lies on. Their x alone picks
    // the wrong one where their edge is steeper than the other two, and the two sides cross. With no
    // side to go by (a straight line) x decides.
    if (TruncateFloatToInt(T.Y) == TruncateFloatToInt(M.Y)) {
        const double side = Side(T, M, B);
        const bool tLeft = side > 0 || (!(side < 0) && M.X > T.X);
        const MemImgVertex3D& l = tLeft ? T : M;
        const MemImgVertex3D& r = tLeft ? M : T;
        left[0] = MakePiece(l.X, l.Y, B.X, B.Y);
        right[0] = MakePiece(r.X, r.Y, B.X, B.Y);
    } else if (TruncateFloatToInt(M.Y) == TruncateFloatToInt(B.Y)) {
        const double side = Side(M, B, T);
        const bool mLeft = side < 0 || (!(side > 0) && B.X > M.X);
        const MemImgVertex3D& l = mLeft ? M : B;
        const MemImgVertex3D& r = mLeft ? B : M;
        left[0] = MakePiece(T.X, T.Y, l.X, l.Y);
        right[0] = MakePiece(T.X, T.Y, r.X, r.Y);
    } else {
        const float sM = (M.X - T.X) / (M.Y - T.Y);
        const float sB = (B.X - T.X) / (B.Y - T.Y);
        if (sB > sM) {
            left[0] = MakePiece(T.X, T.Y, M.X, M.Y);
            left[1] = MakePiece(M.X, M.Y, B.X, B.Y);
            leftTwo = true;
            right[0] = MakePiece(T.X, T.Y, B.X, B.Y);
        } else {
            left[0] = MakePiece(T.X, T.Y, B.X, B.Y);
            right[0] = MakePiece(T.X, T.Y, M.X, M.Y);
            const float mx1 = M.X + 1.0f;
            right[1] = {mx1, M.Y, (B.X - mx1) / (B.Y - M.Y)};
            rightTwo = true;
        }
    }

    int32_t first = WrapAdd(TruncateFloatToInt(T.Y * 262144.0f), 131072) / kOne;
    int32_t end = TruncateFloatToInt(B.Y * 262144.0f);
    if (area.top > first) first = area.top;
    if (area.bottom * kOne < end) end = area.bottom * kOne;
    int32_t yc = WrapAdd(WrapMul(first, kOne), 131072);
    auto edgeX = [](const Piece& p, float rowCentre) {
        const float x = ((rowCentre - p.Y) * p.S + p.X) * 262144.0f;
        return TruncateFloatToInt(x);
    };
    int32_t xl = edgeX(left[0], float(first) + 0.5f), xr = edgeX(right[0], float(first) + 0.5f);
    int32_t stepL = TruncateFloatToInt(left[0].S * 262144.0f), stepR = TruncateFloatToInt(right[0].S * 262144.0f);
    int32_t switchL = leftTwo ? TruncateFloatToInt(M.Y * 262144.0f) : 1 << 30;
    int32_t switchR = rightTwo ? TruncateFloatToInt(M.Y * 262144.0f) : 1 << 30;
    // The pieces run on past their corners: in a row that holds a corner they can reach far beyond the
    // triangle's other side, and so can the upper pieces on the first row when the draw area cuts the
    // triangle below its middle corner. Such rows take the triangle's own span; the walk goes on through
    // them unchanged, so the rows between keep its spans.
    auto rowOf = [](float y) { return y >= 0.0f && y < float(kMaxSize) ? int32_t(y) : -1; };
    const int32_t corners[3] = {rowOf(T.Y), rowOf(M.Y), rowOf(B.Y)};
    int32_t exactRow = std::min(switchL, switchR) <= yc ? first : NextCornerRow(corners, first - 1);

    // The loop, chosen once.
    const bool pal = tex->UsePalette == 1;
    const bool alpha = !pal && tex->UseAlpha == 1;
    const bool graph = blendGraph != nullptr;
    const unsigned mode = unsigned(DrawBlendMode);
    if (mode > 4) return;
    const int p = DrawBlendParam & 0xFF;
    int loopMode = int(mode);
    if (!gouraud) {
        if (mode == 1 && p == 255) loopMode = 0;
        if ((mode == 1 || mode == 2) && p == 0) return;
        if (mode == 3 && p == 0 && !pal) return;
    }
    Triangle3DJob job{};
    FillBlitCtx(&job.C, tex);
    job.SPixels = tex->Pixels;
    job.SPitch = tex->Pitch;
    job.GPixels = graph ? blendGraph->Pixels : nullptr;
    job.GPitch = graph ? blendGraph->Pitch : 0;
    job.TexW = uint32_t(tex->Width);
    job.TexH = uint32_t(tex->Height);
    job.ZWrite = zWrite != 0;
    std::memcpy(job.Step, stepX, sizeof stepX);
    const bool bright = !gouraud && BrightnessOn();
    const Triangle3DSpanFn span =
        Triangle3DTable(tex->Kind, pal, gouraud != 0)[LoopIndex(loopMode, graph, bright, alpha, transFlag != 0)];

    // The rows: each span is drawn as the walk reaches it.
    uint32_t rowStart[kInterpCount];
    for (int k = 0; k < kInterpCount; ++k)
        rowStart[k] = stepY[k] * uint32_t(first) + base[k] + uint32_t(Half(int32_t(stepY[k])));
    const int pixelBytes = tex->Kind == 0 ? 2 : 4;
    int32_t row = first;
    while (end > yc) {
        int32_t startCol = WrapAdd(xl, 131072) / kOne, endCol = WrapAdd(xr, -131072) / kOne;
        if (row == exactRow) {
            ExactSpan(T, M, B, row, area.left, area.right - 1, &startCol, &endCol);
            exactRow = NextCornerRow(corners, row);
        }
        int16_t start = int16_t(startCol);
        int16_t length = int16_t(endCol - start + 1);
        if (start < area.left) {
            length = int16_t(length - (area.left - start));
            start = int16_t(area.left);
        }
        if (int32_t(start) + int32_t(length) > area.right) length = int16_t(area.right - start);
        if (length > 0) {
            uint32_t run[kInterpCount];
            for (int k = 0; k < kInterpCount; ++k)
                run[k] = stepX[k] * uint32_t(int32_t(start)) + uint32_t(Half(int32_t(stepX[k]))) + rowStart[k];
            if (run[kRhw] != 0) {
                uint8_t* d = dst->Pixels + intptr_t(row) * dst->Pitch + intptr_t(start) * pixelBytes;
                uint16_t* z =
                    zbuf ? reinterpret_cast<uint16_t*>(zbuf->Pixels + intptr_t(row) * zbuf->Pitch) + start : nullptr;
                span(job, d, z, length, run);
            }
        }
        for (int k = 0; k < kInterpCount; ++k) rowStart[k] += stepY[k];
        ++row;
        xr = WrapAdd(xr, stepR);
        xl = WrapAdd(xl, stepL);
        yc = WrapAdd(yc, kOne);
        const float centre = float(yc) / 262144.0f;
        if (switchL <= yc) {
            xl = edgeX(left[1], centre);
            stepL = TruncateFloatToInt(left[1].S * 262144.0f);
            switchL = 1 << 30;
        }
        if (switchR <= yc) {
            xr = edgeX(right[1], centre);
            stepR = TruncateFloatToInt(right[1].S * 262144.0f);
            switchR = 1 << 30;
        }
    }
}

void DrawTriangle3D(MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex, const MemImgVertex3D* vtx, int transFlag,
                    const MEMIMG* blendGraph, int zWrite, int zWriteClipped, int gouraud, int clip, int depth)
{
    if (!dst || !vtx || !dst->Pixels) return;
    if (clip == 1) {
        int outside = 0;
        for (int i = 0; i < 3; ++i)
            if (!(vtx[i].Z >= 0.0f) || vtx[i].Z > 1.0f) ++outside;
        if (outside == 3) return;
        if (outside > 0) {
            DrawClipped(dst, zbuf, tex, vtx, transFlag, blendGraph, zWriteClipped, gouraud, depth);
            return;
        }
    }
    if (zbuf && (zbuf->Width != dst->Width || zbuf->Height != dst->Height || !zbuf->Pixels)) return;
    if (dst->UsePalette == 1 || dst->UseAlpha == 1) return;
    if (dst->Kind != 0 && dst->Kind != 1) return;
    if (dst->Width >= kMaxSize || dst->Height >= kMaxSize) return;
    MEMIMG scratch;
    bool scratchMade = false;
    if (!tex) {
        // A white 8 x 8 texture, filled directly: a fill through the draw state would tint or blend it.
        std::memset(&scratch, 0, sizeof scratch);
        if (InitMemImg(&scratch, 8, 8, -1, 0, dst->Kind, 0, 0, 0) != 0) return;
        scratchMade = true;
        for (int y = 0; y < 8; ++y)
            std::memset(scratch.Pixels + intptr_t(y) * scratch.Pitch, 0xFF, size_t(8 * scratch.FormatInfo->PixelByte));
        tex = &scratch;
    }
    const bool ok =
        tex->Kind == dst->Kind && tex->Pixels && tex->Width > 0 && tex->Height > 0 && tex->Width < kMaxSize &&
        tex->Height < kMaxSize &&
        // The blend graph is read at the texel: it must cover the texture.
        (!blendGraph || (blendGraph->Pixels && blendGraph->Width >= tex->Width && blendGraph->Height >= tex->Height));
    if (ok) Rasterise(dst, zbuf, tex, vtx, transFlag, blendGraph, zWrite, gouraud);
    if (scratchMade) ReleaseMemImg(&scratch);
}

}  // namespace

void DrawMemImgTriangle3D(MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex, const MemImgVertex3D vertices[3], int transFlag,
                          const MEMIMG* blendGraph, int zWrite, int zWriteClipped, int gouraud, int clip)
{
    DrawTriangle3D(dst, zbuf, tex, vertices, transFlag, blendGraph, zWrite, zWriteClipped, gouraud, clip, 0);
}
