// Drawing graphs, boxes and strings through the device: quads into the vertex batch, free quads
// and caller triangle lists at once, and the render target following the draw screen.
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "screen/screen.h"
#include "softrender/pixel_format.h"

namespace {

// Draws graphs, boxes and strings on the current device. Graph drawing maps each part's corners to
// screen corners (offset, stretched or rotated), clips them against the draw area when needed, and
// queues them as two triangles in the device's vertex batch. Free-form quads that are far from a
// parallelogram, and quads using a blend graph, are drawn at once after the batch is flushed.
// Caller triangle lists are handled the same way. Each drawing call opens a scene if none is open,
// and closes it again when the target is the front buffer, so front-buffer drawing shows at once.
// G_D3D_SetDrawTarget moves the render target with the draw screen and records whether that screen
// can be rendered into.
D3DDeviceRecord& Cur() { return gD3DDevices[gD3D.CurrentDevice]; }
// Ox and Oy each query the target origin afresh, so a changed origin takes effect on the next
// call.
float Ox()
{
    int x, y;
    G_D3D_GetTargetOrigin(&x, &y);
    return float(x);
}
float Oy()
{
    int x, y;
    G_D3D_GetTargetOrigin(&x, &y);
    return float(y);
}

void EndIfFront()
{
    // Ending the scene also sends the batch, so what was drawn on the front buffer reaches the
    // device now.
    if (gD3D.TargetIsFront) G_D3D_EndScene();
}

void BeginIfNeeded()
{
    if (!Cur().InScene) G_D3D_BeginScene(gD3D.CurrentDevice);
}

const SurfaceData* PartData(const Surface3DData* p) { return p ? GetSurfaceData(p->SurfaceDataHandle) : nullptr; }

// Gives the device the part's texture when it has another one, and applies the blend state.
void UsePartTexture(const Surface3DData* p)
{
    const SurfaceData* d = PartData(p);
    plat::DirectDrawSurface* tex = d ? d->Surface : nullptr;
    D3DDeviceRecord& r = Cur();
    if (tex != r.Texture) G_D3D_SetDeviceTexture(tex, gD3D.CurrentDevice);
    // A record left in colour-vertex mode by box drawing also has its state applied again before
    // textured vertices go in.
    if (r.Dirty || r.TextureDirty || r.VertexType == kColorVertexType) G_D3D_ApplyBlendState(gD3D.CurrentDevice);
}

// One corner of a quad: position, the part's texture coordinate and, for the blend graph, the
// position relative to the graph's top-left pixel.
struct QuadCorner {
    float X, Y, U, V, Gx, Gy;
};

// Writes a quad (top-left, top-right, bottom-left, bottom-right) into the batch as two triangles.
void EmitQuad(const QuadCorner c[4])
{
    D3DDeviceRecord& r = Cur();
    // The two triangles are top-left, top-right, bottom-left, then bottom-right, bottom-left,
    // top-right.
    static const int order[6] = {0, 1, 2, 3, 2, 1};
    const float z = gDrawState.DrawZ;
    if (r.VertexType == kDualTexVertexType) {
        // With dual-texture vertices, the blend graph coordinate is written before the part's own
        // texture coordinate, and the specular colour is 0.
        auto* v = static_cast<DualTexVertex*>(G_D3D_MakeBatchRoom(6, plat::D_D3DPT_TRIANGLELIST));
        // When no room can be made, the quad is dropped without an error.
        if (!v) return;
        for (int i = 0; i < 6; ++i) {
            const QuadCorner& q = c[order[i]];
            v[i] = DualTexVertex{
                q.X, q.Y, z, 1.0f, gD3DVertexDiffuse, 0, q.Gx * gD3DBlendGraphInvWidth, q.Gy * gD3DBlendGraphInvHeight,
                q.U, q.V};
        }
    } else {
        auto* v = static_cast<TexVertex*>(G_D3D_MakeBatchRoom(6, plat::D_D3DPT_TRIANGLELIST));
        if (!v) return;
        for (int i = 0; i < 6; ++i) {
            const QuadCorner& q = c[order[i]];
            v[i] = TexVertex{q.X, q.Y, z, 1.0f, gD3DVertexDiffuse, q.U, q.V};
        }
    }
}

// The part's corners with the texture coordinates of the quad layout.
void PartCorners(const Surface3DData* p, QuadCorner c[4])
{
    const TexVertex* k = p->Corners;
    // The U values come from corners 0 and 1 and the V values from corners 0 and 2, so corner 3
    // takes corner 1's U and corner 2's V. Gx and Gy keep the part-local position for the blend
    // graph.
    const float us[4] = {k[0].U, k[1].U, k[0].U, k[1].U}, vs[4] = {k[0].V, k[0].V, k[2].V, k[2].V};
    for (int i = 0; i < 4; ++i) c[i] = QuadCorner{k[i].X, k[i].Y, us[i], vs[i], k[i].X, k[i].Y};
}

// Moves corners outside the float draw area (moved by the origin) onto its edges, shifting the
// texture coordinates by the distance times f (x) and g (y).
void ClipCorners(QuadCorner c[4], float f, float g)
{
    const float* a = gDrawState.DrawAreaF;
    // The draw area is moved by the target origin, so it is compared in the same space as corners
    // that already include the origin.
    const float l = a[0] + Ox(), t = a[1] + Oy(), rr = a[2] + Ox(), b = a[3] + Oy();
    for (int i = 0; i < 4; ++i) {
        QuadCorner& q = c[i];
        // Example: left edge 10, corner X 4 and f = 1/64 (a 64-pixel texture at scale 1); U grows
        // by 6/64 and X becomes 10. Gx and Gy are not changed.
        if (q.X < l) {
            q.U += (l - q.X) * f;
            q.X = l;
        } else if (q.X > rr) {
            q.U -= (q.X - rr) * f;
            q.X = rr;
        }
        if (q.Y < t) {
            q.V += (t - q.Y) * g;
            q.Y = t;
        } else if (q.Y > b) {
            q.V -= (q.Y - b) * g;
            q.Y = b;
        }
    }
}

// 0: wholly inside, 1: wholly outside, 2: straddles the draw area.
int Visibility(int left, int top, int right, int bottom)
{
    const RectInt& a = gDrawState.DrawArea;
    // The draw area is half-open: a rectangle that only touches the right or bottom edge counts as
    // wholly outside.
    if (left >= a.left && right <= a.right && top >= a.top && bottom <= a.bottom) return 0;
    if (right <= a.left || left >= a.right || bottom <= a.top || top >= a.bottom) return 1;
    return 2;
}

const Surface3DData* FirstPart(const GraphRecord* g)
{
    // A graph without parts gives null, and each drawing call turns that into -1.
    return g->PartCount ? LookupSurface3DData(g->PartHandles[0]) : nullptr;
}

// Runs the common frame: mapping turns a part's corners into screen corners; clip f, g scale
// the texture shift per pixel (0: no clipping).
template <class Map>
int DrawGraphParts(GraphRecord* g, int trans, int flags, bool clip, float sx, float sy, Map map)
{
    const Surface3DData* first = FirstPart(g);
    if (!first) return -1;
    // The draw state is set up once, from the first part's data, for all the parts.
    G_D3D_SetupDrawState(PartData(first), (trans ? kDrawTrans : 0) | flags);
    for (int k = 0; k < g->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(g->PartHandles[k]);
        // A missing part stops the loop with -1, but the quads of the earlier parts stay queued.
        if (!p) return -1;
        UsePartTexture(p);
        QuadCorner c[4];
        PartCorners(p, c);
        // Mapping comes before clipping, so clipping works on screen positions.
        for (QuadCorner& q : c) map(q);
        if (clip) {
            const SurfaceData* d = PartData(p);
            // f and g are texture units per screen pixel. Example: a 256-wide texture drawn at
            // twice the size gives f = 1/512.
            ClipCorners(c, 1.0f / (sx * float(d->Width)), 1.0f / (sy * float(d->Height)));
        }
        EmitQuad(c);
    }
    EndIfFront();
    return 0;
}

}  // namespace

int G_D3D_DrawGraphAtPoint(float x, float y, GraphRecord* g, int trans, int integerPos)
{
    if (!gD3D.Started) return -1;
    // A draw screen the device cannot render into (a 2D graph in system memory) gets nothing drawn:
    // refused, rather than reported as drawn.
    if (gD3D.TargetNotRenderable) return -1;
    const int ix = integerPos ? int(x) : int(x), iy = integerPos ? int(y) : int(y);
    const int vis = Visibility(ix, iy, ix + g->Width, iy + g->Height);
    // The scene is opened even when the graph turns out to be wholly outside the draw area.
    BeginIfNeeded();
    if (vis == 1) {
        // Still checked, as the frame checks the first part before placing anything.
        return FirstPart(g) ? 0 : -1;
    }
    // The corners are shifted half a pixel up and to the left, on top of the target origin.
    const float bx = x - 0.5f + Ox(), by = y - 0.5f + Oy();
    return DrawGraphParts(g, trans, integerPos ? kDrawIntegerPos : 0, vis == 2, 1.0f, 1.0f, [&](QuadCorner& q) {
        q.X += bx;
        q.Y += by;
    });
}

int G_D3D_DrawGraphStretched(float x1, float y1, float x2, float y2, GraphRecord* g, int trans, int integerPos)
{
    if (!gD3D.Started) return -1;
    if (gD3D.TargetNotRenderable) return -1;
    if (x1 == x2 || y1 == y2) return -1;
    // Visibility uses the ordered integer rectangle, while the mapping below keeps the original
    // order, so x2 < x1 draws the graph mirrored.
    int l = int(x1), t = int(y1), r = int(x2), b = int(y2);
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const int vis = Visibility(l, t, r, b);
    BeginIfNeeded();
    if (vis == 1) return FirstPart(g) ? 0 : -1;
    // Example: x1 = 100, x2 = 36, width 64; sx = -1, so part corner X 64 lands at 100 - 0.5 - 64 =
    // 35.5.
    const float sx = (x2 - x1) / float(g->Width), sy = (y2 - y1) / float(g->Height);
    const float bx = x1 - 0.5f + Ox(), by = y1 - 0.5f + Oy();
    // Integer positioning is asked for only when the filter mode is not 1.
    const int flags = integerPos && gDrawState.DrawFilterMode != 1 ? kDrawIntegerPos : 0;
    return DrawGraphParts(g, trans, flags, vis == 2, sx, sy, [&](QuadCorner& q) {
        q.X = bx + q.X * sx;
        q.Y = by + q.Y * sy;
    });
}

int G_D3D_DrawGraphRotated(float x, float y, double scale, double angle, GraphRecord* g, int trans, int turn)
{
    if (!gD3D.Started) return -1;
    if (gD3D.TargetNotRenderable) return -1;
    if (scale == 0.0) return -1;
    BeginIfNeeded();
    const int w = g->Width, h = g->Height;
    double hx, hy, cx, cy;
    // The rotation centre hx, hy is in graph pixels and cx, cy is the screen point it lands on.
    // Example: a 4×4 graph at scale 1 gives hx = 2 and cx = x - 0.5; a 3×3 graph gives hx = 1.5
    // and cx = x; a 4×3 graph gives hx = hy = 1.5 and cx = x.
    if (scale == 1.0 && w % 2 == 0 && h % 2 == 0) {
        hx = w / 2, hy = h / 2, cx = x + Ox() - 0.5, cy = y + Oy() - 0.5;
    } else if (scale == 1.0 && w % 2 == 1 && h % 2 == 1) {
        hx = w * 0.5, hy = h * 0.5, cx = x + Ox(), cy = y + Oy();
    } else if (scale == 1.0) {
        hx = w * 0.5 - (w % 2 == 0 ? 0.5 : 0.0);
        hy = h * 0.5 - (h % 2 == 0 ? 0.5 : 0.0);
        cx = x + Ox(), cy = y + Oy();
    } else {
        hx = w * 0.5, hy = h * 0.5, cx = x + Ox() - 0.5, cy = y + Oy() - 0.5;
    }
    // turn negates the horizontal scale, which mirrors the graph before it is rotated.
    const double s = scale, sx = turn ? -scale : scale;
    const double sn = angle != 0.0 ? std::sin(angle) : 0.0, cs = angle != 0.0 ? std::cos(angle) : 1.0;
    // Rotated graphs are never clipped; the viewport alone limits them.
    return DrawGraphParts(g, trans, 0, false, 1.0f, 1.0f, [&](QuadCorner& q) {
        const double ex = (q.X - hx) * sx, ey = (q.Y - hy) * s;
        q.X = float(cx + ex * cs - ey * sn);
        q.Y = float(cy + ey * cs + ex * sn);
    });
}

int G_D3D_DrawVertexGrid(const TexVertex* vertices, int w, int h, int index)
{
    // The index is checked against the device pointer only, not through Record.
    if (w < 2 || h < 2) return -1;
    if (index < 0 || index >= kMaxDeviceRecords || !gD3DDevices[index].Device) return -1;
    // The grid is drawn at once, so the queued batch must go out first to keep the drawing order.
    G_D3D_FlushDeviceBatch(index);
    uint16_t list[1000];
    int n = 0;
    auto draw = [&]() {
        if (n)
            gD3DDevices[index].Device->DrawIndexedPrimitive(plat::D_D3DPT_TRIANGLESTRIP, 0x144, vertices,
                                                            uint32_t(w * h), list, uint32_t(n), 0);
        n = 0;
    };
    // Each pair of rows becomes one strip that alternates lower and upper vertices. Rows are
    // joined by repeating the last index of one row and the first index of the next, which makes
    // degenerate triangles. Example, 3×3: 3,0,4,1,5,2, then 2, 6, then 6,3,7,4,8,5.
    for (int r = 0; r <= h - 2; ++r) {
        // A row pair needs at most 2w + 2 indices, so the list is drawn and restarted before it
        // would pass 1000.
        if (n + 2 * w + 2 > 1000) draw();
        if (n) list[n++] = uint16_t((r + 1) * w);
        for (int c = 0; c < w; ++c) {
            list[n++] = uint16_t((r + 1) * w + c);
            list[n++] = uint16_t(r * w + c);
        }
        if (r != h - 2) list[n++] = uint16_t(r * w + w - 1);
    }
    draw();
    return 0;
}

void G_D3D_DrawQuadPart(const float* xs, const float* ys, int part)
{
    const Surface3DData* p = LookupSurface3DData(part);
    if (!p) return;
    const SurfaceData* d = PartData(p);
    // The blend state is applied at once only when the texture changes; otherwise the check after
    // the parallelogram test applies it.
    if ((d ? d->Surface : nullptr) != Cur().Texture) {
        G_D3D_SetDeviceTexture(d ? d->Surface : nullptr, gD3D.CurrentDevice);
        G_D3D_ApplyBlendState(gD3D.CurrentDevice);
    }
    // Edges: top, bottom, left, right.
    const float tx = xs[1] - xs[0], ty = ys[1] - ys[0], bx = xs[3] - xs[2], by = ys[3] - ys[2];
    const float lx = xs[2] - xs[0], ly = ys[2] - ys[0], rx = xs[3] - xs[1], ry = ys[3] - ys[1];
    QuadCorner c[4];
    PartCorners(p, c);
    // When the opposite edges differ by less than a pixel in each component, the quad is close to
    // a parallelogram and goes into the batch as two triangles; otherwise it is split into an 8×8
    // grid.
    if (std::fabs(tx - bx) < 1 && std::fabs(ty - by) < 1 && std::fabs(lx - rx) < 1 && std::fabs(ly - ry) < 1) {
        for (int i = 0; i < 4; ++i) {
            c[i].X = xs[i];
            c[i].Y = ys[i];
        }
        if (Cur().Dirty || Cur().TextureDirty) G_D3D_ApplyBlendState(gD3D.CurrentDevice);
        // c1 is the cross product of the top and left edges, and c2 is the matching product at
        // corner 3. When both are zero or negative, the corners are mirrored.
        const float c1 = tx * ly - ty * lx;
        const float c2 = (xs[2] - xs[3]) * (ys[1] - ys[3]) - (ys[2] - ys[3]) * (xs[1] - xs[3]);
        if (c1 <= 0 && c2 <= 0) {
            // Flipped winding: the second and third vertex of each triangle swap.
            std::swap(c[1], c[2]);
        }
        EmitQuad(c);
        return;
    }
    // The grid places each vertex by walking down the left and right edges by j/7 and across by
    // k/7. U runs from corner 0's U to corner 3's U, and V from corner 0's V to corner 3's V.
    TexVertex grid[64];
    const float u0 = p->Corners[0].U, v0 = p->Corners[0].V, u3 = p->Corners[3].U, v3 = p->Corners[3].V;
    for (int j = 0; j < 8; ++j) {
        const float fj = float(j) / 7.0f;
        const float Lx = xs[0] + fj * lx, Ly = ys[0] + fj * ly, Rx = xs[1] + fj * rx, Ry = ys[1] + fj * ry;
        for (int k = 0; k < 8; ++k) {
            const float fk = float(k) / 7.0f;
            grid[j * 8 + k] = TexVertex{Lx + fk * (Rx - Lx), Ly + fk * (Ry - Ly), gDrawState.DrawZ,   1.0f,
                                        gD3DVertexDiffuse,   u0 + fk * (u3 - u0), v0 + fj * (v3 - v0)};
        }
    }
    G_D3D_DrawVertexGrid(grid, 8, 8, gD3D.CurrentDevice);
}

int G_D3D_DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               GraphRecord* g, int trans)
{
    if (!gD3D.Started) return -1;
    if (gD3D.TargetNotRenderable) return -1;
    // With a blend graph set, the integer path is used, since only it builds dual-texture
    // vertices.
    if (gDrawState.BlendGraphHandle != -1)
        return G_D3D_DrawGraphFourCornersInt(int(x1), int(y1), int(x2), int(y2), int(x3), int(y3), int(x4), int(y4), g,
                                             trans);
    BeginIfNeeded();
    const Surface3DData* first = FirstPart(g);
    if (!first) return -1;
    G_D3D_SetupDrawState(PartData(first), trans ? kDrawTrans : 0);
    const float ox = Ox(), oy = Oy();
    const float X[4] = {x1 + ox, x2 + ox, x3 + ox, x4 + ox}, Y[4] = {y1 + oy, y2 + oy, y3 + oy, y4 + oy};
    if (g->PartCount == 1) {
        G_D3D_DrawQuadPart(X, Y, g->PartHandles[0]);
    } else {
        const float W = float(g->Width), H = float(g->Height);
        for (int k = 0; k < g->PartCount; ++k) {
            const Surface3DData* p = LookupSurface3DData(g->PartHandles[k]);
            if (!p) return -1;
            float px[4], py[4];
            for (int i = 0; i < 4; ++i) {
                // Each part corner is placed by bilinear interpolation of the four target corners.
                // Example: corner (64, 0) of a 128×128 graph gives fx = 0.5 and fy = 0, which is
                // the midpoint of the top edge.
                const float fx = p->Corners[i].X / W, fy = p->Corners[i].Y / H;
                const float Lx = X[0] + fy * (X[2] - X[0]), Ly = Y[0] + fy * (Y[2] - Y[0]);
                const float Rx = X[1] + fy * (X[3] - X[1]), Ry = Y[1] + fy * (Y[3] - Y[1]);
                px[i] = Lx + fx * (Rx - Lx);
                py[i] = Ly + fx * (Ry - Ly);
            }
            G_D3D_DrawQuadPart(px, py, g->PartHandles[k]);
        }
    }
    EndIfFront();
    return 0;
}

int G_D3D_DrawGraphFourCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord* g,
                                  int trans)
{
    if (!gD3D.Started) return -1;
    if (gD3D.TargetNotRenderable) return -1;
    // When the four corners form an axis-aligned rectangle, the graph is drawn as a stretched
    // graph with integer positioning.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return G_D3D_DrawGraphStretched(float(x1), float(y1), float(x4), float(y4), g, trans, 1);
    if (gDrawState.BlendGraphHandle == -1)
        return G_D3D_DrawGraphFourCorners(float(x1), float(y1), float(x2), float(y2), float(x3), float(y3), float(x4),
                                          float(y4), g, trans);
    // These quads are drawn directly and not batched, so queued vertices go out first to keep the
    // drawing order.
    G_D3D_FlushVertexBatch();
    BeginIfNeeded();
    const Surface3DData* first = FirstPart(g);
    if (!first) return -1;
    G_D3D_SetupDrawState(PartData(first), (trans ? kDrawTrans : 0) | kDrawIntegerPos);
    const float dx = Ox() - 0.5f, dy = Oy() - 0.5f;
    const float P[4][2] = {{x1 + dx, y1 + dy}, {x2 + dx, y2 + dy}, {x3 + dx, y3 + dy}, {x4 + dx, y4 + dy}};
    const float W = float(g->Width), H = float(g->Height);
    for (int k = 0; k < g->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(g->PartHandles[k]);
        if (!p) return -1;
        UsePartTexture(p);
        QuadCorner c[4];
        PartCorners(p, c);
        DualTexVertex v[4];
        for (int i = 0; i < 4; ++i) {
            const float px = c[i].X, py = c[i].Y;
            float X, Y;
            // EdgeFlags picks the anchor: from corner 0 along the edges to corners 1 and 2, or
            // from corner 3 along the edges to corners 2 and 1. Either way the corner is mapped by
            // one of the two triangles of the target quad.
            if (p->EdgeFlags[i]) {
                X = P[0][0] + px / W * (P[1][0] - P[0][0]) + py / H * (P[2][0] - P[0][0]);
                Y = P[0][1] + px / W * (P[1][1] - P[0][1]) + py / H * (P[2][1] - P[0][1]);
            } else {
                X = P[3][0] + (W - px) / W * (P[2][0] - P[3][0]) + (H - py) / H * (P[1][0] - P[3][0]);
                Y = P[3][1] + (W - px) / W * (P[2][1] - P[3][1]) + (H - py) / H * (P[1][1] - P[3][1]);
            }
            v[i] = DualTexVertex{X,
                                 Y,
                                 gDrawState.DrawZ,
                                 1.0f,
                                 gD3DVertexDiffuse,
                                 0,
                                 px * gD3DBlendGraphInvWidth,
                                 py * gD3DBlendGraphInvHeight,
                                 c[i].U,
                                 c[i].V};
        }
        const float c1 = (v[1].X - v[0].X) * (v[2].Y - v[0].Y) - (v[1].Y - v[0].Y) * (v[2].X - v[0].X);
        const float c2 = (v[2].X - v[3].X) * (v[1].Y - v[3].Y) - (v[2].Y - v[3].Y) * (v[1].X - v[3].X);
        // The corners are put in strip order, and corners 1 and 2 swap when the winding calls for
        // it.
        if ((c1 <= 0 && c2 <= 0) || (c1 < 0 && c2 > 0)) std::swap(v[1], v[2]);
        if (Cur().Device) Cur().Device->DrawPrimitive(plat::D_D3DPT_TRIANGLESTRIP, 0x2C4, v, 4, 0);
    }
    EndIfFront();
    return 0;
}

int G_D3D_DrawPrimitiveList(const TexVertex* vertices, int triangles, GraphRecord* g, int trans)
{
    if (!gD3D.Started) return -1;
    if (gD3D.TargetNotRenderable) return -1;
    BeginIfNeeded();
    D3DDeviceRecord& r = Cur();
    // A blend texture or a pending resend clears the second texture and marks the state dirty
    // before the list is drawn.
    if (r.BlendTexture || r.ResendAll) {
        G_D3D_FlushVertexBatch();
        r.BlendTexture = nullptr;
        r.Dirty = 1;
    }
    const SurfaceData* d = nullptr;
    // A null graph draws the list with no texture data; a graph without parts is refused.
    if (g) {
        const Surface3DData* first = FirstPart(g);
        if (!first) return -1;
        d = PartData(first);
    }
    G_D3D_SetupDrawState(
        d, (trans ? kDrawTrans : 0) | kDrawGouraud | kDrawPerspective | kDrawForceDiffuse | kDrawForceBlending);
    // Flushing after the setup keeps earlier queued vertices ahead of this list, because the list
    // itself is not batched.
    G_D3D_FlushVertexBatch();
    // The count of triangles becomes a count of vertices, three for each triangle.
    if (r.Device) r.Device->DrawPrimitive(plat::D_D3DPT_TRIANGLELIST, 0x144, vertices, uint32_t(3 * triangles), 0);
    EndIfFront();
    return 0;
}

int G_D3D_FillGraphColor(GraphRecord* g, int r, int gg, int b, int a)
{
    if (!gD3D.Started) return -1;
    // Nothing is filled while the target cannot be rendered into, and 0 is still returned.
    if (gD3D.TargetNotRenderable) return 0;
    for (int k = 0; k < g->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(g->PartHandles[k]);
        if (!p) return -1;
        // Only the part's own rectangle: derived graphs share their parent's textures.
        const RectInt rect{p->TexX, p->TexY, p->TexX + p->Width, p->TexY + p->Height};
        FillSurfaceData(p->SurfaceDataHandle, r, gg, b, a, &rect);
    }
    return 0;
}

namespace {
// Each RGB channel of the colour is scaled by the matching channel of the vertex diffuse, and the
// diffuse alpha is kept. Example: white with diffuse 0x80FF8000 gives 0x80FF8000.
uint32_t BoxColour(uint32_t color)
{
    int r = 0, g = 0, b = 0;
    GetScreenColorRGB(color, &r, &g, &b);
    const uint32_t v = gD3DVertexDiffuse;
    const uint32_t R = ((v >> 16) & 0xFF) * uint32_t(r) / 255, G = ((v >> 8) & 0xFF) * uint32_t(g) / 255,
                   B = (v & 0xFF) * uint32_t(b) / 255;
    return (v & 0xFF000000u) | R << 16 | G << 8 | B;
}

void ClearRecordTexture()
{
    // Boxes carry no texture, so any texture still bound is released through the setter, which
    // sends the batch first.
    if (Cur().Texture) G_D3D_SetDeviceTexture(nullptr, gD3D.CurrentDevice);
}
}  // namespace

int G_D3D_DrawFilledRectangle(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!gD3D.Started) return -1;
    // A target the device cannot render into is drawn by the 2D routine.
    if (gD3D.TargetNotRenderable) return FillBox2D(x1, y1, x2, y2, color);
    RectInt rc{x1, y1, x2, y2};
    NormalizeRect(&rc);
    ClipRect(&rc, &gDrawState.DrawArea);
    // A box clipped away completely returns before a scene is opened.
    if (rc.right <= rc.left || rc.bottom <= rc.top) return 0;
    BeginIfNeeded();
    ClearRecordTexture();
    G_D3D_SetupDrawState(nullptr, 0);
    const uint32_t col = BoxColour(color);
    const float l = float(rc.left) + Ox(), t = float(rc.top) + Oy(), r = float(rc.right) + Ox(),
                b = float(rc.bottom) + Oy();
    // The record starts with textured vertices and no texture: the state is applied until they agree.
    if (Cur().Dirty || Cur().TextureDirty || Cur().VertexType != kColorVertexType)
        G_D3D_ApplyBlendState(gD3D.CurrentDevice);
    auto* v = static_cast<ColorVertex*>(G_D3D_MakeBatchRoom(6, plat::D_D3DPT_TRIANGLELIST));
    if (v) {
        const float z = gDrawState.DrawZ;
        const float xs[4] = {l, r, l, r}, ys[4] = {t, t, b, b};
        static const int order[6] = {0, 1, 2, 3, 2, 1};
        for (int i = 0; i < 6; ++i) v[i] = ColorVertex{xs[order[i]], ys[order[i]], z, 1.0f, col};
    }
    EndIfFront();
    return 0;
}

int G_D3D_DrawRectangleFrame(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!gD3D.Started) return -1;
    if (gD3D.TargetNotRenderable) return DrawBoxOutline2D(x1, y1, x2, y2, color);
    BeginIfNeeded();
    ClearRecordTexture();
    G_D3D_SetupDrawState(nullptr, 0);
    // The record starts with textured vertices and no texture: the state is applied until they agree.
    if (Cur().Dirty || Cur().TextureDirty || Cur().VertexType != kColorVertexType)
        G_D3D_ApplyBlendState(gD3D.CurrentDevice);
    // Four line segments of two points each: top, right, bottom, left. Example: x1 = 10 and x2 =
    // 20 give L = 10 and R = 19.
    auto* v = static_cast<ColorVertex*>(G_D3D_MakeBatchRoom(8, plat::D_D3DPT_LINELIST));
    if (v) {
        const uint32_t col = BoxColour(color);
        // The two axes are swapped together, only when either one is reversed.
        if (x1 > x2 || y1 > y2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const float L = float(x1) + Ox(), T = float(y1) + Oy(), R = float(x2) + Ox() - 1, B = float(y2) + Oy() - 1;
        const float pts[8][2] = {{L, T}, {R - 0.1f, T}, {R, T},     {R, B - 0.1f},
                                 {L, B}, {R + 0.9f, B}, {L, T + 1}, {L, B - 0.1f}};
        for (int i = 0; i < 8; ++i) v[i] = ColorVertex{pts[i][0], pts[i][1], gDrawState.DrawZ, 1.0f, col};
    }
    EndIfFront();
    return 0;
}

int G_D3D_SetDrawTarget(int screen)
{
    if (!gD3D.Started) return 0;
    // The batch and the scene belong to the old target, so both are closed before the target
    // changes.
    G_D3D_FlushVertexBatch();
    G_D3D_EndScene();
    // The target first goes back to the creation surface, which remains the target if a later
    // check fails.
    G_D3D_SetRenderTarget(nullptr, gD3D.CurrentDevice);
    ClearRecordTexture();
    // Screen -4 selects the primary surface and marks the target as front, so every drawing call
    // ends its scene. Screen -2 selects the back surface.
    if (screen == -4) {
        G_D3D_SetRenderTarget(GetPrimarySurface(), gD3D.CurrentDevice);
        gD3D.TargetNotRenderable = 0;
        gD3D.TargetIsFront = 1;
        return 0;
    }
    if (screen == -2) {
        G_D3D_SetRenderTarget(GetBackSurface(), gD3D.CurrentDevice);
        gD3D.TargetNotRenderable = 0;
        gD3D.TargetIsFront = 0;
        return 0;
    }
    GraphRecord* g = GetGraphRecord(screen);
    if (!g) return -1;
    if (g->PartCount != 1) {
        // A render target of several textures cannot be drawn into as one: refused, rather than
        // drawing on the front buffer while reporting success.
        return -1;
    }
    // A texture graph must report a valid draw format. A 2D graph in image memory or in system
    // memory marks the target as not renderable, so the drawing calls go to their 2D paths or
    // refuse.
    if (g->Format.TextureFlag) {
        const SurfaceData* d = PartData(LookupSurface3DData(g->PartHandles[0]));
        if (!d || !d->Format.DrawValid || !d->Surface) return -1;
        G_D3D_SetRenderTarget(d->Surface, gD3D.CurrentDevice);
    } else {
        const Surface2D* s = LookupSurface2D(g->PartHandles[0]);
        const SurfaceData* d = s ? GetSurfaceData(s->SurfaceDataHandle) : nullptr;
        if (!d || d->MemImgFlag || d->Format.SystemMemFlag || !d->Surface) {
            gD3D.TargetNotRenderable = 1;
            return -1;
        }
        G_D3D_SetRenderTarget(d->Surface, gD3D.CurrentDevice);
    }
    gD3D.TargetNotRenderable = 0;
    gD3D.TargetIsFront = 0;
    return 0;
}

int G_D3D_ClearDrawTarget()
{
    if (!gD3D.Started) return -1;
    G_D3D_FlushVertexBatch();
    G_D3D_EndScene();
    GraphRecord* g = GetGraphRecord(gDrawState.DrawTarget);
    // Only texture draw targets are cleared here. The depth surface, if there is one, is filled
    // first.
    if (g && g->Format.TextureFlag && g->PartCount) {
        const SurfaceData* d = PartData(LookupSurface3DData(g->PartHandles[0]));
        if (d && d->Surface) {
            plat::DDBLTFX fx{};
            fx.dwSize = sizeof(fx);
            if (d->ZSurface) {
                fx.dwFillColor = 0xFFFF;
                d->ZSurface->Blt(nullptr, nullptr, nullptr, plat::D_DDBLT_DEPTHFILL | plat::D_DDBLT_WAIT, &fx);
            }
            int br = 0, bgc = 0, bb = 0;
            GetBackgroundColor(&br, &bgc, &bb);
            // The background colour is packed in the texture's own pixel format with alpha 0.
            fx.dwFillColor = PackPixelRGBA(G_D3D_GetTexturePixelFormatInfo(d->FormatIndex), unsigned(br), unsigned(bgc),
                                           unsigned(bb), 0);
            d->Surface->Blt(nullptr, nullptr, nullptr, plat::D_DDBLT_COLORFILL | plat::D_DDBLT_WAIT, &fx);
        }
    }
    return 0;
}

int G_D3D_DrawStringWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor, int vertical)
{
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    // A font without a texture cache is drawn by the 2D routine, even when the target cannot be
    // rendered into.
    if (!f->TextureCache) return DrawFontString2D(x, y, text, color, font, edgeColor, vertical);
    if (gD3D.TargetNotRenderable) return -1;
    PrepareFontCache(font);
    // The draw area is passed as the clip rectangle, and the text length is measured here.
    RenderFontText(1, x, y, 0, 1.0, 1.0, text, color, nullptr, &gDrawState.DrawArea, 1, font, edgeColor,
                   int(std::strlen(text)), vertical, nullptr);
    return 0;
}
