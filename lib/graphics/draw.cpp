// The drawing functions: argument checks against the draw state, the front-buffer brackets and
// the hand-over to the Direct3D back end (texture graphs, and shapes while 3D drawing is in use)
// or the 2D back end.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "d3d/d3d.h"
#include "file/file_access.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "image/image_loaders.h"
#include "screen/screen.h"
#include "softrender/blend_tables.h"
#include "softrender/draw_state.h"
#include "softrender/pixel_format.h"

namespace {

// Public drawing calls that check their arguments against the shared draw state and hand each draw
// to the Direct3D back end or the 2D back end. Most follow one order: return 0 when the draw area
// is empty, look up the graph and check the blend graph, wait while the window is inactive, work
// out a dirty rectangle, refresh a movie frame, then run the back end through RunBackEnd.
// RunBackEnd brackets the call with the mask hooks and the front memory-image capture and display
// for that rectangle, and under Direct3D emulates blend mode 3. Region draws narrow the draw area
// in its three copies and restore them afterwards.
bool WindowInactive() { return !LoadSharedFlag(gLibraryState.Active); }

// A handle of -1 means no blend graph; otherwise the blend graph must exist and be at least as
// wide and tall as the graph drawn.
bool BlendGraphOk(const GraphRecord* g)
{
    if (gDrawState.BlendGraphHandle == -1) return true;
    GraphRecord* b = GetGraphRecord(gDrawState.BlendGraphHandle);
    return b && b->Width >= g->Width && b->Height >= g->Height;
}

bool FrontIsMemImg() { return AreScreenBuffersMemImg() && gDrawState.DrawTarget == -4; }

// The mask starts over the dirty rectangle before drawing, and the window is captured into the
// front memory image first when BackPresented is set.
void BeforeBackEnd(const RectInt& dirty)
{
    if (gDrawState.MaskActiveFlag) BeginMaskedDraw2D(dirty.left, dirty.top, dirty.right, dirty.bottom);
    if (FrontIsMemImg() && gMainSurfaces.BackPresented) CaptureWindowToFrontMemImg();
}

// Runs after the draw: the mask ends over the same rectangle and only that rectangle of the front
// memory image is shown.
void AfterBackEnd(const RectInt& dirty)
{
    if (gDrawState.MaskActiveFlag) EndMaskedDraw2D(dirty.left, dirty.top, dirty.right, dirty.bottom);
    if (FrontIsMemImg()) ShowFrontMemImgRect(&dirty);
}

int T(double v) { return ClampDoubleToInt(v); }

// The back ends take coordinates as floats, which past 2^24 no longer hold every int, and add
// sizes to them; every target lies well inside that range, so a draw beyond it touches none.
bool BeyondEveryTarget(const RectInt& r)
{
    constexpr int kFar = 1 << 24;
    // A rectangle starting at x = 1 << 24, or ending at or left of -(1 << 24), is skipped.
    return r.left >= kFar || r.top >= kFar || r.right <= -kFar || r.bottom <= -kFar;
}

bool ShapesToD3D() { return gDrawState.NewGraphUse3D == 1 && Direct3DInUse == 1 && !IsSoftwareRenderMode(); }

// The device has no subtractive blend: the area is inverted, the source added (mode 5) and the
// area inverted back, which leaves the destination minus the source, clamped at 0.
void SubtractInvert(const RectInt& r, bool forceFull)
{
    const uint32_t white = MakeScreenColor(255, 255, 255);
    const uint32_t brightness = gDrawState.DrawBrightness;
    SetDrawBrightnessColor(0xffffff);
    SetBlendMode(3, forceFull ? 255 : gDrawState.DrawBlendParam);
    G_D3D_DrawFilledRectangle(r.left, r.top, r.right, r.bottom, white);
    SetDrawBrightnessColor(brightness);
}

void BeginSubtractEmulation(const RectInt& r, bool forceFull)
{
    // The parameter is read before SubtractInvert, which resets the blend mode, so the additive
    // draw runs at the caller's strength.
    const int param = gDrawState.DrawBlendParam;
    SubtractInvert(r, forceFull);
    SetBlendMode(5, param);
}

void EndSubtractEmulation(const RectInt& r, bool forceFull, int param)
{
    // Mode 3 with the saved parameter goes back last; RunBackEnd enters only in mode 3, so the
    // draw state ends as the caller left it.
    SubtractInvert(r, forceFull);
    SetBlendMode(3, param);
}

// The back-end call with the brackets around it; d3d says the call goes to the device.
template <class Call>
int RunBackEnd(const RectInt& dirty, bool d3d, Call call, bool forceFull = true)
{
    BeforeBackEnd(dirty);
    int result;
    // Only device draws are emulated; the 2D back end receives mode 3 as it is.
    if (d3d && gDrawState.DrawBlendMode == 3) {
        const int param = gDrawState.DrawBlendParam;
        BeginSubtractEmulation(dirty, forceFull);
        result = call();
        EndSubtractEmulation(dirty, forceFull, param);
    } else {
        result = call();
    }
    AfterBackEnd(dirty);
    return result;
}

// A movie playing through an overlay is placed on the display instead of drawn into the target.
bool ShownAsOverlay(const GraphRecord* g, int x, int y, int factor)
{
    // Only surface mode 1 is shown as an overlay; callers then return -1 without drawing.
    if (GetMovieSurfaceMode(g->MovieHandle) != 1) return false;
    ShowMovieOverlay(x, y, factor, g->MovieHandle, 1);
    return true;
}

}  // namespace

// Returns 0 when the draw area is empty or the rectangle lies beyond every target, and -1 for an
// unknown handle, a blend graph that is too small or a movie shown as an overlay.
int DrawGraphAtPoint(int x, int y, int graph, int trans)
{
    if (gDrawState.DrawAreaEmpty) return 0;
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    if (!BlendGraphOk(g)) return -1;
    if (WindowInactive()) WaitWhileInactive();
    // Sums in 64 bits so x near the top of int plus the width clamps rather than wraps.
    RectInt dirty{x, y, ClampToInt(int64_t(x) + g->Width), ClampToInt(int64_t(y) + g->Height)};
    if (g->MovieHandle != -1) {
        UpdateGraphMovieFrame(graph, 0);
        if (ShownAsOverlay(g, x, y, 1)) return -1;
    }
    // The movie frame is refreshed before this test, so it advances even when the draw lands
    // nowhere.
    if (BeyondEveryTarget(dirty)) return 0;
    return RunBackEnd(dirty, g->Format.TextureFlag, [&] {
        return g->Format.TextureFlag ? G_D3D_DrawGraphAtPoint(float(x), float(y), g, trans, 1)
                                     : DrawGraphAtPoint2D(float(x), float(y), g, trans, 1);
    });
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans)
{
    if (gDrawState.DrawAreaEmpty) return 0;
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    if (!BlendGraphOk(g)) return -1;
    if (WindowInactive()) WaitWhileInactive();
    RectInt dirty{x1, y1, x2, y2};
    // Only the dirty rectangle is put in order; the back end still gets the corners as given, so
    // x2 < x1 draws flipped.
    NormalizeRect(&dirty);
    if (g->MovieHandle != -1) {
        UpdateGraphMovieFrame(graph, 0);
        // The overlay factor is the whole-number width ratio: 640 wide for a 320 graph gives 2.
        if (ShownAsOverlay(g, x1, y1, ClampToInt((int64_t(x2) - x1) / g->Width))) return -1;
    }
    if (BeyondEveryTarget(dirty)) return 0;
    return RunBackEnd(dirty, g->Format.TextureFlag, [&] {
        return g->Format.TextureFlag
                   ? G_D3D_DrawGraphStretched(float(x1), float(y1), float(x2), float(y2), g, trans, 1)
                   : DrawGraphStretched2D(float(x1), float(y1), float(x2), float(y2), g, trans, 1, -1);
    });
}

// Rotates and scales the four corners about (x, y) and takes their bounds, padded by 5 on each
// side. A 10 by 10 graph at (100, 100), scale 1, angle 0 gives (90, 90)-(110, 110).
RectInt RotatedDirtyRect(float x, float y, double scale, double angle, int w, int h)
{
    const int cx = ClampDoubleToInt(x), cy = ClampDoubleToInt(y);
    // Halves round down, so width 5 puts the corners at -2 and 3.
    int w2 = w / 2, h2 = h / 2;
    float s = std::sin(float(angle)), c = std::cos(float(angle));
    double px[4] = {double(-w2), double(w - w2), double(-w2), double(w - w2)};
    double py[4] = {double(-h2), double(-h2), double(h - h2), double(h - h2)};
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        double X = scale * (px[i] * c - py[i] * s) + cx;
        double Y = scale * (px[i] * s + py[i] * c) + cy;
        if (i == 0 || X < minX) minX = X;
        if (i == 0 || X > maxX) maxX = X;
        if (i == 0 || Y < minY) minY = Y;
        if (i == 0 || Y > maxY) maxY = Y;
    }
    return RectInt{T(minX - 5), T(minY - 5), T(maxX + 5), T(maxY + 5)};
}

int DrawGraphRotatedF(float x, float y, double scale, double angle, int graph, int trans, int turn)
{
    if (gDrawState.DrawAreaEmpty) return 0;
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    if (!BlendGraphOk(g)) return -1;
    // The dirty rectangle is worked out before waiting, from the float position truncated to int.
    RectInt dirty = RotatedDirtyRect(x, y, scale, angle, g->Width, g->Height);
    if (WindowInactive()) WaitWhileInactive();
    if (g->MovieHandle >= 0) UpdateGraphMovieFrame(graph, 0);
    if (BeyondEveryTarget(dirty)) return 0;
    return RunBackEnd(dirty, g->Format.TextureFlag, [&] {
        return g->Format.TextureFlag ? G_D3D_DrawGraphRotated(x, y, scale, angle, g, trans, turn)
                                     : DrawGraphRotated2D(x, y, scale, angle, g, trans, turn);
    });
}

int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int turn)
{
    return DrawGraphRotatedF(float(x), float(y), scale, angle, graph, trans, turn);
}

int DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                         int trans)
{
    if (gDrawState.DrawAreaEmpty) return 0;
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    if (!BlendGraphOk(g)) return -1;
    float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    // The minima start high and the maxima at 0, so the loop's min and max take the corners'
    // bounds.
    RectInt dirty{16777215, 16777215, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // int() truncates toward zero: 3.7 becomes 3 and -3.7 becomes -3.
        int xi = int(xs[i]), yi = int(ys[i]);
        dirty.left = std::min(dirty.left, xi);
        dirty.top = std::min(dirty.top, yi);
        dirty.right = std::max(dirty.right, xi);
        dirty.bottom = std::max(dirty.bottom, yi);
    }
    if (WindowInactive()) WaitWhileInactive();
    if (g->MovieHandle >= 0) UpdateGraphMovieFrame(graph, 0);
    // The back ends take the corners as top-left, top-right, bottom-left, bottom-right.
    return RunBackEnd(dirty, g->Format.TextureFlag, [&] {
        return g->Format.TextureFlag ? G_D3D_DrawGraphFourCorners(x1, y1, x2, y2, x4, y4, x3, y3, g, trans)
                                     : DrawGraphQuadFloat2D(x1, y1, x2, y2, x4, y4, x3, y3, g, trans);
    });
}

// Passes x + width as the left edge and x as the right, so the stretch draws the graph flipped: x
// = 10 and width 64 give (74, y)-(10, y + 64).
int DrawGraphMirrored(int x, int y, int graph, int trans)
{
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    return DrawGraphStretched(ClampToInt(int64_t(x) + g->Width), y, x, ClampToInt(int64_t(y) + g->Height), graph,
                              trans);
}

// Narrows the draw area to the destination rectangle and draws the whole graph shifted, so only
// the source region shows. All three copies of the draw area are restored before returning.
int DrawGraphRegion(int x, int y, int srcX, int srcY, int w, int h, int graph, int trans, int turn)
{
    RectInt saved = gDrawState.DrawArea;
    float savedF[4];
    std::memcpy(savedF, gDrawState.DrawAreaF, sizeof(savedF));
    RectInt area{x, y, ClampToInt(int64_t(x) + w), ClampToInt(int64_t(y) + h)};
    // Clipping against the current area means the region never widens it.
    ClipRect(&area, &saved);
    gDrawState.DrawArea = area;
    gDrawState.DrawAreaF[0] = float(area.left);
    gDrawState.DrawAreaF[1] = float(area.top);
    gDrawState.DrawAreaF[2] = float(area.right);
    gDrawState.DrawAreaF[3] = float(area.bottom);
    ::DrawArea = area;
    int result;
    if (!turn) {
        // x = 100 with srcX = 32 puts the graph at 68, so column 32 lands on the area's left edge.
        result = DrawGraphAtPoint(ClampToInt(int64_t(x) - srcX), ClampToInt(int64_t(y) - srcY), graph, trans);
    } else {
        GraphRecord* g = GetGraphRecord(graph);
        // Placing the flipped graph at x + srcX + w - width puts source column srcX + w - 1 at x
        // and srcX at x + w - 1. Width 64, srcX 16, w 32, x 100 gives 84.
        result = g ? DrawGraphMirrored(ClampToInt(int64_t(x) + srcX + w - g->Width), ClampToInt(int64_t(y) - srcY),
                                       graph, trans)
                   : -1;
    }
    gDrawState.DrawArea = saved;
    std::memcpy(gDrawState.DrawAreaF, savedF, sizeof(savedF));
    ::DrawArea = saved;
    return result;
}

int DrawGraphRegionStretched(int x1, int y1, int x2, int y2, int srcX, int srcY, int w, int h, int graph, int trans)
{
    GraphRecord* g = GetGraphRecord(graph);
    if (!g || w <= 0 || h <= 0) return -1;
    // A second corner left of or above the first flips that axis.
    bool mx = x2 < x1, my = y2 < y1;
    int xmin = std::min(x1, x2), xmax = std::max(x1, x2), ymin = std::min(y1, y2), ymax = std::max(y1, y2);
    RectInt saved = gDrawState.DrawArea;
    float savedF[4];
    std::memcpy(savedF, gDrawState.DrawAreaF, sizeof(savedF));
    RectInt area{xmin, ymin, xmax, ymax};
    ClipRect(&area, &saved);
    gDrawState.DrawArea = area;
    // Copies left, top, right and bottom in that order into the float copy.
    for (int i = 0; i < 4; ++i) gDrawState.DrawAreaF[i] = float((&area.left)[i]);
    ::DrawArea = area;
    // In doubles, held to int's range: corners near the ends of int take sums beyond it.
    double sx = (double(xmax) - xmin) / w, sy = (double(ymax) - ymin) / h;
    auto at = [](int edge, double offset) { return ClampDoubleToInt(edge + std::trunc(offset)); };
    int l, r, t, b;
    if (!mx) {
        // The whole graph is stretched so the source region fills the destination. With xmin 0,
        // xmax 200, w 100 and srcX 25, sx is 2: the left edge is -50, and for width 256 the right
        // edge is 462.
        l = at(xmin, -srcX * sx);
        r = at(xmin, (double(g->Width) - srcX) * sx);
    } else {
        // When flipped the graph runs leftwards from xmax: srcX 25 gives a left edge of 250 and a
        // right edge of -262, so column 25 lands on xmax.
        l = at(xmax, srcX * sx);
        r = at(xmax, -(double(g->Width) - srcX) * sx);
    }
    if (!my) {
        t = at(ymin, -srcY * sy);
        b = at(ymin, (double(g->Height) - srcY) * sy);
    } else {
        t = at(ymax, srcY * sy);
        b = at(ymax, -(double(g->Height) - srcY) * sy);
    }
    int result = DrawGraphStretched(l, t, r, b, graph, trans);
    gDrawState.DrawArea = saved;
    std::memcpy(gDrawState.DrawAreaF, savedF, sizeof(savedF));
    ::DrawArea = saved;
    return result;
}

// Fills idx with three vertex indices per triangle and returns the triangle count. Kind 4 is a
// list whose count must be a multiple of 3; kinds 5 and 6 need at least three vertices. Other
// kinds give 0, and a count above maxTriangles gives -1.
int BuildPrimitiveTriangles(int count, int kind, int* idx, int maxTriangles)
{
    int n = 0;
    if (kind == 4) {
        if (count % 3 != 0) return -1;
        n = count / 3;
        if (n > maxTriangles) return -1;
        for (int i = 0; i < count; ++i) idx[i] = i;
        return n;
    }
    if (kind != 5 && kind != 6) return 0;
    if (count < 3) return -1;
    n = count - 2;
    if (n > maxTriangles) return -1;
    idx[0] = 0, idx[1] = 1, idx[2] = 2;
    for (int j = 3; j < count; ++j) {
        int* t = idx + (j - 2) * 3;
        if (kind == 5) {
            // Strip triangles alternate winding: vertex 3 gives (3, 2, 1) and vertex 4 gives (4,
            // 2, 3).
            bool first = ((j - 3) % 2) == 0;
            t[0] = j;
            t[1] = first ? j - 1 : j - 2;
            t[2] = first ? j - 2 : j - 1;
        } else {
            // Fan triangles share vertex 0: vertex 3 gives (3, 0, 2).
            t[0] = j;
            t[1] = 0;
            t[2] = j - 1;
        }
    }
    return n;
}

// Graph -5 draws untextured shapes. Returns -1 for an unknown handle, no vertices, more than 1 <<
// 20 of them, or a kind that forms no triangle.
int DrawPrimitiveList(const DrawVertex* vertices, int count, int kind, int graph, int trans)
{
    if (gDrawState.DrawAreaEmpty) return 0;
    GraphRecord* g = nullptr;
    if (graph != -5) {
        g = GetGraphRecord(graph);
        if (!g) return -1;
    }
    if (!vertices || count <= 0 || count > 1 << 20) return -1;
    WaitWhileInactive();
    if (g && g->MovieHandle != -1) UpdateGraphMovieFrame(graph, 0);
    std::vector<int> idx(size_t(count) * 3);
    int triangles = BuildPrimitiveTriangles(count, kind, idx.data(), count);
    if (triangles < 0) return -1;
    if (triangles == 0) return -1;
    RectInt dirty{0, 0, 0, 0};
    std::vector<MemImgVertex3D> batch(static_cast<size_t>(count));
    const bool blended = gDrawState.DrawBlendMode != 0;
    const uint32_t br = gDrawState.DrawBrightness;
    for (int i = 0; i < count; ++i) {
        const DrawVertex& s = vertices[i];
        // Each colour channel is scaled through BlendMulTable by the matching byte of the draw
        // brightness; alpha is scaled by the blend parameter only when a blend mode is set.
        const uint32_t b = uint32_t(BlendMulTable[br & 0xFF][s.B]), gg = uint32_t(BlendMulTable[(br >> 8) & 0xFF][s.G]);
        const uint32_t r = uint32_t(BlendMulTable[(br >> 16) & 0xFF][s.R]);
        const uint32_t a = blended ? uint32_t(BlendMulTable[gDrawState.DrawBlendParam & 0xFF][s.A]) : s.A;
        // Positions move by the front window's top-left corner.
        batch[size_t(i)] = {s.X + float(gDrawState.FrontWindowRect.left),
                            s.Y + float(gDrawState.FrontWindowRect.top),
                            0.0f,
                            1.0f,
                            a << 24 | r << 16 | gg << 8 | b,
                            s.U,
                            s.V};
        // The dirty rectangle is the union of a 2-pixel box around each vertex, truncated to int.
        const RectInt one{TruncateDoubleToInt(double(s.X) - 1.0), TruncateDoubleToInt(double(s.Y) - 1.0),
                          TruncateDoubleToInt(double(s.X) + 1.0), TruncateDoubleToInt(double(s.Y) + 1.0)};
        if (i == 0) dirty = one;
        dirty = {std::min(dirty.left, one.left), std::min(dirty.top, one.top), std::max(dirty.right, one.right),
                 std::max(dirty.bottom, one.bottom)};
    }
    // A textured draw follows the graph's texture flag; untextured shapes follow ShapesToD3D.
    const bool d3d = g ? g->Format.TextureFlag != 0 : ShapesToD3D();
    if (d3d) {
        // Each triangle's three indices are expanded into their own vertices, so shared vertices
        // are copied.
        std::vector<TexVertex> list(size_t(triangles) * 3);
        for (size_t i = 0; i < list.size(); ++i) {
            const MemImgVertex3D& v = batch[size_t(idx[i])];
            list[i] = TexVertex{v.X, v.Y, v.Z, v.Rhw, v.Color, v.U, v.V};
        }
        return RunBackEnd(dirty, true, [&] { return G_D3D_DrawPrimitiveList(list.data(), triangles, g, trans); });
    }
    std::vector<MemImgVertex3D> list(size_t(triangles) * 3);
    for (size_t i = 0; i < list.size(); ++i) list[i] = batch[size_t(idx[i])];
    return RunBackEnd(dirty, false, [&] { return DrawTriangleList2D(list.data(), triangles, g, trans, 0, 0); });
}

int DrawThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness)
{
    // Thickness below 1 is drawn as 1.
    if (thickness < 1) thickness = 1;
    float half = float(thickness) * 0.5f, ox = 0.0f, oy = 0.0f;
    // The 2D rasteriser draws nothing less than 1.1 pixels across and takes a row whose centre lies
    // strictly inside: there a one-pixel horizontal or vertical line is a strip of 1.1 centred on
    // the middle of the row or column the device covers.
    if (thickness == 1 && !ShapesToD3D() && (x1 == x2) != (y1 == y2)) {
        half = 0.55f;
        (x1 == x2 ? ox : oy) = 0.5f;
    }
    // A perpendicular to the line, scaled to half the thickness: a horizontal line of thickness 4
    // gets an offset of 2 above and below.
    float nx = float(y2) - float(y1), ny = float(x1) - float(x2);
    float len = std::sqrt(nx * nx + ny * ny);
    // A zero-length line keeps a zero offset, so its quad has no area.
    if (len > 0) {
        float k = 1.0f / len * half;
        nx *= k;
        ny *= k;
    }
    int r, gg, b;
    GetScreenColorRGB(color, &r, &gg, &b);
    DrawVertex v[4];
    const float ax = float(x1) + ox, ay = float(y1) + oy, bx = float(x2) + ox, by = float(y2) + oy;
    float px[4] = {ax + nx, bx + nx, ax - nx, bx - nx}, py[4] = {ay + ny, by + ny, ay - ny, by - ny};
    for (int i = 0; i < 4; ++i) v[i] = DrawVertex{px[i], py[i], 0, 0, uint8_t(b), uint8_t(gg), uint8_t(r), 255};
    // Four vertices as a strip (kind 5) form two triangles, untextured (-5) and fully opaque.
    return DrawPrimitiveList(v, 4, 5, -5, 0);
}

int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int filled)
{
    return filled ? DrawFilledRectangle(x1, y1, x2, y2, color) : DrawRectangleFrame(x1, y1, x2, y2, color);
}

int DrawFilledRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (gDrawState.DrawAreaEmpty) return 0;
    if (WindowInactive()) WaitWhileInactive();
    RectInt dirty{x1, y1, x2, y2};
    NormalizeRect(&dirty);
    const bool d3d = ShapesToD3D();
    // ShapesToD3D picks the back end and whether mode 3 is emulated.
    return RunBackEnd(dirty, d3d, [&] {
        return d3d ? G_D3D_DrawFilledRectangle(x1, y1, x2, y2, color) : FillBox2D(x1, y1, x2, y2, color);
    });
}

int DrawRectangleFrame(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (gDrawState.DrawAreaEmpty) return 0;
    if (WindowInactive()) WaitWhileInactive();
    RectInt dirty{x1, y1, x2, y2};
    NormalizeRect(&dirty);
    const bool d3d = ShapesToD3D();
    return RunBackEnd(dirty, d3d, [&] {
        return d3d ? G_D3D_DrawRectangleFrame(x1, y1, x2, y2, color) : DrawBoxOutline2D(x1, y1, x2, y2, color);
    });
}

// Returns 0 for null or empty text and -1 with a log line for an unknown font. Unlike RunBackEnd,
// the mask bracket depends on the font's cache, so the brackets are written out here.
int DrawStringWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor, int verticalFlag)
{
    if (!text || !text[0] || gDrawState.DrawAreaEmpty) return 0;
    FontRecord* f = LookupFontRecord(font);
    if (!f) {
        WriteLogString("フォントハンドル値が異常です\n");
        return -1;
    }
    WaitWhileInactive();
    // The dirty rectangle runs to the draw area's right edge and Size + 3 pixels down.
    RectInt dirty{x, y, gDrawState.DrawArea.right, y + f->Size + 3};
    bool needDirty = gDrawState.MaskActiveFlag || FrontIsMemImg() ||
                     (gDrawState.DrawBlendMode == 3 && gDrawState.NewGraphUse3D == 1 && Direct3DInUse == 1);
    // When a bracket would use the rectangle and x is at or past the right edge, the rectangle is
    // empty and nothing is drawn.
    if (needDirty && x >= gDrawState.DrawArea.right) return 0;
    // The mask hooks apply only to fonts drawn by the 2D back end (a memory glyph cache).
    bool masked = gDrawState.MaskActiveFlag && !f->TextureCache;
    if (masked) BeginMaskedDraw2D(dirty.left, dirty.top, dirty.right, dirty.bottom);
    if (FrontIsMemImg() && gMainSurfaces.BackPresented) CaptureWindowToFrontMemImg();
    const bool d3d = gDrawState.NewGraphUse3D == 1 && Direct3DInUse == 1;
    int result;
    if (d3d && gDrawState.DrawBlendMode == 3) {
        const int param = gDrawState.DrawBlendParam;
        // Strings emulate at the current blend parameter rather than 255.
        BeginSubtractEmulation(dirty, false);
        result = G_D3D_DrawStringWithFont(x, y, text, color, font, edgeColor, verticalFlag);
        EndSubtractEmulation(dirty, false, param);
    } else if (d3d) {
        result = G_D3D_DrawStringWithFont(x, y, text, color, font, edgeColor, verticalFlag);
    } else {
        result = DrawFontString2D(x, y, text, color, font, edgeColor, verticalFlag);
    }
    if (masked) EndMaskedDraw2D(dirty.left, dirty.top, dirty.right, dirty.bottom);
    if (FrontIsMemImg()) ShowFrontMemImgRect(&dirty);
    return result;
}

int FillGraphColor(int graph, int r, int g, int b, int a)
{
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    return rec->Format.TextureFlag ? G_D3D_FillGraphColor(rec, r, g, b, a) : FillGraphSurfaces2D(rec, r, g, b, a);
}

// The device target is cleared only while Direct3D is in use, the 2D target always, then the whole
// front memory image is shown. Always returns 0.
int ClearDrawTarget()
{
    WaitWhileInactive();
    if (Direct3DInUse) G_D3D_ClearDrawTarget();
    ClearDrawTarget2D();
    if (FrontIsMemImg()) {
        int w, h;
        GetScreenSize(&w, &h);
        RectInt r{0, 0, w, h};
        ShowFrontMemImgRect(&r);
    }
    return 0;
}

int CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph, int flag)
{
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    WaitWhileInactive();
    // The Direct3D scene ends before capturing, whichever back end does the capture.
    G_D3D_EndScene();
    if (g->Format.TextureFlag) return G_D3D_CaptureDrawScreenToGraph(x1, y1, x2, y2, g, flag);
    return CaptureScreenRectToGraph2D(x1, y1, x2, y2, g);
}
