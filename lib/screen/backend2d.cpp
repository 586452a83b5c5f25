// The 2D back end: graphs, boxes, lines, clears, fills and captures drawn with the CPU renderer,
// straight into memory screens or through the software draw bridge on DirectDraw surfaces.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/library_state.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "screen/screen.h"
#include "softrender/blend_tables.h"
#include "softrender/blit.h"
#include "softrender/convert.h"
#include "softrender/draw_state.h"
#include "softrender/pixel_format.h"

namespace {
// Drawing calls test this first and return -1 when DirectDraw output is selected but no DirectDraw
// object exists.
bool DDOutputWithoutObject() { return IsDirectDrawOutput() && !GetDirectDrawObjectPtr(); }

// While the bridge draws into a header of the clipped rectangle, the renderer's clip moves with it.
struct BridgeScope {
    RectInt Saved;
    // Reads the bridge origin, so it must be built after LockSurfacesForSoftwareDraw has set it;
    // the clip then has the same coordinates as the bridge's destination header.
    BridgeScope() : Saved(DrawArea)
    {
        DrawArea.left -= gBridgeOriginX;
        DrawArea.right -= gBridgeOriginX;
        DrawArea.top -= gBridgeOriginY;
        DrawArea.bottom -= gBridgeOriginY;
    }
    // Restores the clip when the scope ends, so the clip is back before
    // UnlockSurfacesAfterSoftwareDraw resets the origin.
    ~BridgeScope() { DrawArea = Saved; }
};

// A null graph or zero parts give nullptr; only part 0 is looked up.
Surface2D* FirstPart(GraphRecord* g) { return g && g->PartCount > 0 ? GetSurface2D(g->PartHandles[0]) : nullptr; }

// Pending device work lands first, so 2D drawing stays in call order.
void EndSceneAndFlush()
{
    G_D3D_FlushVertexBatch();
    if (gScreenState.EndDirect3DScene) G_D3D_EndScene();
}
}  // namespace

// Null means no blend graph can be used: none is selected (-1), there is no record, it is a
// texture graph, or its first part's data is not a memory image with pixels.
MEMIMG* GetBlendGraphMemImg()
{
    if (gDrawState.BlendGraphHandle == -1) return nullptr;
    GraphRecord* g = GetGraphRecord(gDrawState.BlendGraphHandle);
    if (!g || g->Format.TextureFlag) return nullptr;
    Surface2D* s = FirstPart(g);
    SurfaceData* d = s ? GetSurfaceData(s->SurfaceDataHandle) : nullptr;
    if (!d || !d->MemImgFlag || !MemImgHasPixels(&d->MemImg)) return nullptr;
    return &d->MemImg;
}

// Coordinates truncate toward zero (-0.5 becomes 0). The last argument is ignored and only part 0
// is drawn.
int DrawGraphAtPoint2D(float x, float y, GraphRecord* graph, int trans, int)
{
    if (!graph || graph->PartCount < 1) return -1;
    return DrawSurface2D(int(x), int(y), graph->PartHandles[0], trans);
}

int DrawGraphStretched2D(float fx1, float fy1, float fx2, float fy2, GraphRecord* graph, int trans, int, int surface2D)
{
    if (DDOutputWithoutObject()) return -1;
    // stretch keeps the corners as given so the renderer can mirror; x1..y2 are then ordered for
    // the box. For example, fx1 100 and fx2 40 make stretch x run from 100 to 40, the box 40..100,
    // and mx true.
    int x1 = int(fx1), y1 = int(fy1), x2 = int(fx2), y2 = int(fy2);
    int32_t stretch[4] = {x1, y1, x2, y2};
    bool mx = false, my = false;
    if (x2 < x1) std::swap(x1, x2), mx = true;
    if (y1 > y2) std::swap(y1, y2), my = true;
    // An explicit part handle overrides the graph's first part.
    Surface2D* part = surface2D != -1 ? GetSurface2D(surface2D) : FirstPart(graph);
    if (!part) return -1;
    int sw = part->Width, sh = part->Height;
    MEMIMG* blend = GetBlendGraphMemImg();
    // With memory screens the renderer draws straight into SoftDrawDest's image, with no locking
    // and no origin shift.
    if (gScreenState.SoftwareRendering) {
        MEMIMG view;
        MEMIMG* src = GetSurface2DSourceImage(part, &view);
        SoftDrawDest dest;
        MEMIMG* dst = dest.Image;
        if (!src || !dst) return -1;
        DrawMemImgStretch(dst, src, stretch, trans, blend);
        return 0;
    }
    EndSceneAndFlush();
    int w = x2 - x1, h = y2 - y1;
    // A zero-width or zero-height box draws nothing.
    if (w == 0 || h == 0) return -1;
    // The same size and no mirroring need no scaling, so the unscaled path is used.
    if (w == sw && h == sh && !mx && !my) {
        if (surface2D != -1) return DrawSurface2D(x1, y1, surface2D, trans);
        return DrawGraphAtPoint2D(float(x1), float(y1), graph, trans, 1);
    }
    RectInt c{x1, y1, x2, y2};
    ClipRect(&c, &gDrawState.DrawArea);
    // Clipping here first means a box wholly outside the draw area fails before any surface is
    // locked.
    if (c.left == c.right || c.top == c.bottom) return -1;
    RectInt srcRect{0, 0, sw, sh};
    RectInt dstRect = c;
    if (LockSurfacesForSoftwareDraw(part, 0, &srcRect, &dstRect, 0, nullptr, nullptr) < 0) return -1;
    {
        BridgeScope scope;
        // The corners move into header coordinates; for example, origin (40,30) and stretch
        // (100,30,40,90) give (60,0,0,60).
        int32_t moved[4] = {stretch[0] - gBridgeOriginX, stretch[1] - gBridgeOriginY, stretch[2] - gBridgeOriginX,
                            stretch[3] - gBridgeOriginY};
        DrawMemImgStretch(gBridge.DestImage, gBridge.SourceImage, moved, trans, blend);
    }
    // Runs after the scope has restored the clip; it writes back and unlocks whatever the lock set
    // up.
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}

int DrawGraphRotated2D(float x, float y, double scale, double angle, GraphRecord* graph, int trans, int turn)
{
    if (DDOutputWithoutObject()) return -1;
    int cx = int(x), cy = int(y);
    Surface2D* part = FirstPart(graph);
    if (!part) return -1;
    MEMIMG* blend = GetBlendGraphMemImg();
    if (gScreenState.SoftwareRendering) {
        MEMIMG view;
        MEMIMG* src = GetSurface2DSourceImage(part, &view);
        SoftDrawDest dest;
        MEMIMG* dst = dest.Image;
        if (!src || !dst) return -1;
        DrawMemImgRotate(dst, src, cx, cy, float(angle), float(scale), trans, turn, blend);
        return 0;
    }
    EndSceneAndFlush();
    // The box is that of the scaled graph's four corners rotated about the centre. For 100x50 at
    // scale 1 and angle 0: hw 50, hh 25, box (cx-50,cy-25)-(cx+50,cy+25), and with the margin
    // (cx-51,cy-26)-(cx+51,cy+26).
    float s = std::sin(float(angle)), c = std::cos(float(angle));
    float hw = float(graph->Width) * float(scale) * 0.5f, hh = float(graph->Height) * float(scale) * 0.5f;
    float px[4] = {-hw, hw, -hw, hw}, py[4] = {-hh, -hh, hh, hh};
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        // Corner 0 seeds all four extremes; later corners only widen them.
        int X = int(px[i] * c - py[i] * s) + cx, Y = int(px[i] * s + py[i] * c) + cy;
        if (i == 0 || X < minX) minX = X;
        if (i == 0 || X > maxX) maxX = X;
        if (i == 0 || Y < minY) minY = Y;
        if (i == 0 || Y > maxY) maxY = Y;
    }
    // One pixel of margin: the renderer's rounding at the box edge may touch it.
    RectInt dst{minX - 1, minY - 1, maxX + 1, maxY + 1};
    RectInt src{0, 0, part->Width, part->Height};
    if (LockSurfacesForSoftwareDraw(part, 0, &src, &dst, 0, nullptr, nullptr) < 0) return -1;
    {
        BridgeScope scope;
        // The centre moves into header coordinates; angle and scale are unchanged.
        DrawMemImgRotate(gBridge.DestImage, gBridge.SourceImage, cx - gBridgeOriginX, cy - gBridgeOriginY, float(angle),
                         float(scale), trans, turn, blend);
    }
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}

int DrawGraphTriangle2D(const MemImgVertex triangle[3], GraphRecord* graph, int trans, uint32_t flatColor)
{
    if (DDOutputWithoutObject()) return -1;
    // With a null graph the triangle is untextured: it is drawn with flatColor and no blend graph.
    Surface2D* part = nullptr;
    MEMIMG* blend = nullptr;
    if (graph) {
        part = FirstPart(graph);
        if (!part) return -1;
        blend = GetBlendGraphMemImg();
    }
    if (gScreenState.SoftwareRendering) {
        MEMIMG view;
        MEMIMG* src = part ? GetSurface2DSourceImage(part, &view) : nullptr;
        SoftDrawDest dest;
        MEMIMG* dst = dest.Image;
        if (!dst || (part && !src)) return -1;
        DrawMemImgTriangle(dst, src, triangle, trans, blend, flatColor);
        return 0;
    }
    EndSceneAndFlush();
    // Both boxes start at vertex 0 and grow over the other two vertices. XY gives the area to lock
    // and UV gives the source area.
    RectInt dst{triangle[0].X, triangle[0].Y, triangle[0].X, triangle[0].Y};
    RectInt src{triangle[0].U, triangle[0].V, triangle[0].U, triangle[0].V};
    for (int i = 1; i < 3; ++i) {
        dst.left = std::min(dst.left, triangle[i].X);
        dst.top = std::min(dst.top, triangle[i].Y);
        dst.right = std::max(dst.right, triangle[i].X);
        dst.bottom = std::max(dst.bottom, triangle[i].Y);
        src.left = std::min(src.left, triangle[i].U);
        src.top = std::min(src.top, triangle[i].V);
        src.right = std::max(src.right, triangle[i].U);
        src.bottom = std::max(src.bottom, triangle[i].V);
    }
    // Spans include their right end column, so the lock reaches one past the largest x (and y).
    if (dst.right < INT32_MAX) ++dst.right;
    if (dst.bottom < INT32_MAX) ++dst.bottom;
    if (LockSurfacesForSoftwareDraw(part, 0, &src, &dst, 0, nullptr, nullptr) < 0) return -1;
    {
        BridgeScope scope;
        MemImgVertex moved[3];
        for (int i = 0; i < 3; ++i) {
            moved[i] = triangle[i];
            // The subtraction runs in unsigned arithmetic, so it wraps rather than overflowing
            // int; for example, INT32_MIN minus origin 5 gives a defined, wrapped value.
            moved[i].X = int32_t(uint32_t(moved[i].X) - uint32_t(gBridgeOriginX));
            moved[i].Y = int32_t(uint32_t(moved[i].Y) - uint32_t(gBridgeOriginY));
        }
        DrawMemImgTriangle(gBridge.DestImage, part ? gBridge.SourceImage : nullptr, moved, trans, blend, flatColor);
    }
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}

int DrawGraphQuad2D(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord* graph, int trans)
{
    const int w = graph ? graph->Width : 0, h = graph ? graph->Height : 0;
    // Corner 1 maps to texel (0,0), corner 2 to (w,0), corner 3 to (0,h) and corner 4 to (w,h); a
    // null graph gives all-zero UVs.
    const MemImgVertex v[4] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
    // The two triangles share the edge from corner 2 to corner 3. For an unrotated draw, the
    // corners are therefore given as top-left, top-right, bottom-left, bottom-right.
    const MemImgVertex first[3] = {v[0], v[1], v[2]}, second[3] = {v[1], v[2], v[3]};
    DrawGraphTriangle2D(first, graph, trans, 0);
    DrawGraphTriangle2D(second, graph, trans, 0);
    return 0;
}

int DrawGraphQuadFloat2D(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         GraphRecord* graph, int trans)
{
    // A corner that is not a finite int (NaN, infinity, beyond the int range) draws nothing.
    const float c[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    int t[8];
    for (int i = 0; i < 8; ++i) {
        // Written as a negation so that NaN, for which both comparisons are false, also fails.
        // 2147483648.0f is 2^31, so every value that passes truncates into int range.
        if (!(c[i] > -2147483648.0f && c[i] < 2147483648.0f)) return 0;
        t[i] = int(c[i]);
    }
    return DrawGraphQuad2D(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], graph, trans);
}

// vertices holds 3*count entries, and each group of three is one triangle.
int DrawTriangleList2D(const MemImgVertex3D* vertices, int count, GraphRecord* graph, int trans, int plain, int useZ)
{
    if (DDOutputWithoutObject()) return -1;
    Surface2D* part = nullptr;
    if (graph) {
        part = FirstPart(graph);
        if (!part) return -1;
    }
    MEMIMG* blend = GetBlendGraphMemImg();
    // Z testing happens only when useZ is 1 and the target Z image has pixels; otherwise zImage is
    // null.
    MEMIMG* zImage = useZ == 1 ? gMainSurfaces.TargetZMemImg : nullptr;
    if (zImage && !MemImgHasPixels(zImage)) zImage = nullptr;
    if (gScreenState.SoftwareRendering) {
        MEMIMG view;
        MEMIMG* src = part ? GetSurface2DSourceImage(part, &view) : nullptr;
        SoftDrawDest dest;
        MEMIMG* dst = dest.Image;
        if (!dst || (part && !src)) return -1;
        // plain 1 turns off Z writing and the next two renderer switches; otherwise Z writing
        // follows gDrawState.ZWriteEnable.
        const int zWrite = plain == 1 ? 0 : gDrawState.ZWriteEnable;
        const int pieces = plain == 1 ? 0 : 1;
        const int gouraud = plain == 1 ? 0 : 1;
        for (int i = 0; i < count; ++i)
            DrawMemImgTriangle3D(dst, zImage, src, vertices + 3 * i, trans, blend, zWrite, pieces, gouraud, 0);
        return 0;
    }
    EndSceneAndFlush();
    // Checked before vertices[0] is read.
    if (count <= 0) return 0;
    float minX = vertices[0].X, minY = vertices[0].Y, maxX = minX, maxY = minY;
    for (int i = 0; i < 3 * count; ++i) {
        minX = std::min(minX, vertices[i].X);
        minY = std::min(minY, vertices[i].Y);
        maxX = std::max(maxX, vertices[i].X);
        maxY = std::max(maxY, vertices[i].Y);
    }
    // Clamps to ±1e9 so the int conversion and the ±1 margin stay defined. NaN fails both tests
    // and becomes -1000000000; 3e9 becomes 1000000000.
    auto whole = [](float v) { return v > -1e9f && v < 1e9f ? int(v) : v > 0 ? 1000000000 : -1000000000; };
    RectInt dstRect{whole(minX) - 1, whole(minY) - 1, whole(maxX) + 1, whole(maxY) + 1};
    RectInt srcRect{0, 0, part ? part->Width : 0, part ? part->Height : 0};
    // An untextured list locks no source and passes no source rectangle.
    if (LockSurfacesForSoftwareDraw(part, 0, part ? &srcRect : nullptr, &dstRect, 0, nullptr, nullptr) < 0) return -1;
    {
        BridgeScope scope;
        MEMIMG* dst = gBridge.DestImage;
        // The Z image covers the whole target; the bridge's header may cover only the locked rectangle.
        MEMIMG zView;
        MEMIMG* z = zImage;
        // When the full memory target is the destination, the sizes match and the origin is 0, so
        // z is used as is. A smaller header gets a view of the Z image at the origin, so Z and
        // colour pixels line up.
        if (z && dst && (z->Width != dst->Width || z->Height != dst->Height)) {
            std::memset(&zView, 0, sizeof zView);
            z = InitMemImgView(&zView, zImage, gBridgeOriginX, gBridgeOriginY, dst->Width, dst->Height);
        }
        const int zWrite = plain == 1 ? 0 : 1;
        // A copy, so the caller's vertices stay in draw coordinates.
        std::vector<MemImgVertex3D> moved(vertices, vertices + 3 * size_t(count));
        for (MemImgVertex3D& v : moved) {
            v.X -= float(gBridgeOriginX);
            v.Y -= float(gBridgeOriginY);
        }
        for (int i = 0; i < count; ++i)
            DrawMemImgTriangle3D(dst, z, part ? gBridge.SourceImage : nullptr, moved.data() + 3 * i, trans, blend,
                                 zWrite, zWrite, 0, 1);
    }
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}

int DrawLineList2D(const MemImgLine* lines, int count)
{
    if (DDOutputWithoutObject()) return -1;
    if (gScreenState.SoftwareRendering) {
        SoftDrawDest dest;
        MEMIMG* dst = dest.Image;
        if (!dst) return -1;
        DrawMemImgLineList(dst, lines, count);
        return 0;
    }
    EndSceneAndFlush();
    if (count <= 0) return 0;
    // The lock box spans every endpoint and reaches one past the largest x and y, so end pixels
    // are inside; for example, a single line (5,5)-(10,5) gives (5,5,11,6).
    RectInt r{lines[0].X1, lines[0].Y1, lines[0].X1, lines[0].Y1};
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 2; ++k) {
            int x = k ? lines[i].X2 : lines[i].X1, y = k ? lines[i].Y2 : lines[i].Y1;
            r.left = std::min(r.left, x);
            r.top = std::min(r.top, y);
            r.right = std::max(r.right, x + 1);
            r.bottom = std::max(r.bottom, y + 1);
        }
    }
    if (LockSurfacesForSoftwareDraw(nullptr, 0, nullptr, &r, 0, nullptr, nullptr) < 0) return -1;
    {
        BridgeScope scope;
        // Shifted copies leave the caller's lines unchanged.
        MemImgLine* moved = new MemImgLine[size_t(count)];
        for (int i = 0; i < count; ++i) {
            moved[i] = lines[i];
            moved[i].X1 -= gBridgeOriginX;
            moved[i].X2 -= gBridgeOriginX;
            moved[i].Y1 -= gBridgeOriginY;
            moved[i].Y2 -= gBridgeOriginY;
        }
        DrawMemImgLineList(gBridge.DestImage, moved, count);
        delete[] moved;
    }
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}

int FillBox2D(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (DDOutputWithoutObject()) return -1;
    RectInt r{x1, y1, x2, y2};
    if (gScreenState.SoftwareRendering) {
        SoftDrawDest dest;
        MEMIMG* dst = dest.Image;
        if (!dst) return -1;
        FillMemImgRectBlend(dst, &r, color);
        return 0;
    }
    EndSceneAndFlush();
    uint32_t c = color;
    // noRead 1 tells the lock that the fill does not need the old pixels. c may be rewritten into
    // another pixel format when the lock converts, so the fill uses c, not color.
    if (LockSurfacesForSoftwareDraw(nullptr, 0, nullptr, &r, 1, &c, nullptr) < 0) return -1;
    {
        BridgeScope scope;
        // r itself stays unclipped; only its coordinates move into the header.
        RectInt moved{r.left - gBridgeOriginX, r.top - gBridgeOriginY, r.right - gBridgeOriginX,
                      r.bottom - gBridgeOriginY};
        FillMemImgRectBlend(gBridge.DestImage, &moved, c);
    }
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}

int DrawBoxOutline2D(int x1, int y1, int x2, int y2, uint32_t color)
{
    int p = gDrawState.DrawBlendParam;
    // The edges run along the inside of the half-open box: for (0,0,4,3) the right edge is x 3 and
    // the bottom edge is y 2. Each corner is an end of two lines.
    MemImgLine lines[4] = {
        {x1, y1, x2 - 1, y1, color, p},
        {x2 - 1, y1, x2 - 1, y2 - 1, color, p},
        {x2 - 1, y2 - 1, x1, y2 - 1, color, p},
        {x1, y2 - 1, x1, y1, color, p},
    };
    return DrawLineList2D(lines, 4);
}

int ClearDrawTarget2D()
{
    // Batched device drawing is finished first, so it cannot land on top of the cleared target.
    EndSceneAndFlush();
    int br, bg, bb;
    GetBackgroundColor(&br, &bg, &bb);
    int target = gDrawState.DrawTarget;
    if (gScreenState.SoftwareRendering) {
        MEMIMG* t = gMainSurfaces.TargetMemImg;
        if (!t) return -1;
        // Targets -4 and -2 are filled over the whole image with FillMemImgRect; other targets use
        // the blending fill over their full size.
        if (target == -4 || target == -2) {
            FillMemImgRect(t, nullptr, PackPixelRGBA(t->FormatInfo, br, bg, bb, 255));
        } else {
            RectInt all{0, 0, t->Width, t->Height};
            FillMemImgRectBlend(t, &all, PackPixelRGBA(t->FormatInfo, br, bg, bb, 255));
        }
        // The target Z image is reset to 0xffff whichever target is cleared.
        if (gMainSurfaces.TargetZMemImg) FillMemImgRect(gMainSurfaces.TargetZMemImg, nullptr, 0xffff);
        return 0;
    }
    if (DDOutputWithoutObject()) return -1;
    if (target == -4 || target == -2) {
        int w, h;
        GetScreenSize(&w, &h);
        plat::RECT r{0, 0, w, h};
        // In window mode, target -4 is cleared at the front screen rectangle's place on the
        // surface, still at screen size.
        if (target == -4 && gLibraryState.WindowMode) {
            plat::RECT f;
            GetFrontScreenRect(&f);
            r = plat::RECT{f.left, f.top, f.left + w, f.top + h};
        }
        plat::DDBLTFX fx{sizeof(plat::DDBLTFX), MakeScreenColor(br, bg, bb)};
        if (gMainSurfaces.TargetSurface)
            gMainSurfaces.TargetSurface->Blt(&r, nullptr, nullptr, plat::D_DDBLT_COLORFILL, &fx);
        if (gMainSurfaces.ZSurface) {
            plat::DDBLTFX z{sizeof(plat::DDBLTFX), 0xffff};
            plat::RECT all{0, 0, w, h};
            // The depth fill always covers (0,0,w,h), without the window offset.
            gMainSurfaces.ZSurface->Blt(&all, nullptr, nullptr, plat::D_DDBLT_DEPTHFILL | plat::D_DDBLT_WAIT, &z);
        }
        return 0;
    }
    GraphRecord* g = GetGraphRecord(target);
    // A missing graph or a texture graph target is left untouched and still reports 0.
    if (!g || g->Format.TextureFlag) return 0;
    Surface2D* part = FirstPart(g);
    SurfaceData* d = part ? GetSurfaceData(part->SurfaceDataHandle) : nullptr;
    if (!d) return -1;
    if (d->MemImgFlag) {
        if (MemImgHasPixels(&d->ZMemImg)) FillMemImgRect(&d->ZMemImg, nullptr, 0xffff);
        RectInt all{0, 0, d->Width, d->Height};
        FillMemImgRectBlend(&d->MemImg, &all, PackPixelRGBA(d->MemImg.FormatInfo, br, bg, bb, 255));
    } else if (d->Surface) {
        plat::DDBLTFX fx{sizeof(plat::DDBLTFX), MakeScreenColor(br, bg, bb)};
        // A null rectangle fills the whole surface, not just the graph's part.
        d->Surface->Blt(nullptr, nullptr, nullptr, plat::D_DDBLT_COLORFILL | plat::D_DDBLT_WAIT, &fx);
    }
    return 0;
}

int FillGraphSurfaces2D(GraphRecord* graph, int r, int g, int b, int a)
{
    EndSceneAndFlush();
    // A missing part stops the loop with -1; parts before it are already filled.
    for (int i = 0; i < graph->PartCount; ++i) {
        Surface2D* s = GetSurface2D(graph->PartHandles[i]);
        if (!s) return -1;
        // A piece of a divided image shares its store with its siblings: fill its own rectangle.
        RectInt own{s->OffsetX, s->OffsetY, s->OffsetX + s->Width, s->OffsetY + s->Height};
        FillSurfaceData(s->SurfaceDataHandle, r, g, b, a, &own);
    }
    return 0;
}

int CaptureScreenRectToGraph2D(int x1, int y1, int x2, int y2, GraphRecord* graph)
{
    EndSceneAndFlush();
    // The size in 64 bits: corners at the two ends of int are far apart, not close.
    const int64_t w64 = int64_t(x2) - x1, h64 = int64_t(y2) - y1;
    // The rectangle must match the graph's size exactly (no scaling) and lie inside the draw
    // target. For example, x1 INT_MIN and x2 INT_MAX give w64 4294967295, which is rejected, where
    // 32-bit subtraction would wrap to -1.
    if (w64 <= 0 || h64 <= 0 || w64 != graph->Width || h64 != graph->Height || x1 < 0 || y1 < 0 ||
        x2 > gDrawState.DrawTargetWidth || y2 > gDrawState.DrawTargetHeight)
        return -1;
    const int w = int(w64), h = int(h64);
    Surface2D* part = FirstPart(graph);
    SurfaceData* d = part ? GetSurfaceData(part->SurfaceDataHandle) : nullptr;
    if (!d) return -1;
    RectInt src{x1, y1, x2, y2};
    if (gScreenState.SoftwareRendering) {
        // For target -4, the window's current picture is pulled into the front memory image before
        // copying.
        if (gDrawState.DrawTarget == -4) CaptureWindowToFrontMemImg();
        if (!gMainSurfaces.TargetMemImg || !d->MemImgFlag) return -1;
        // The copy lands at the part's offset inside the shared store.
        TransferMemImgRect(&d->MemImg, gMainSurfaces.TargetMemImg, &src, part->OffsetX, part->OffsetY);
        return 0;
    }
    if (DDOutputWithoutObject()) return -1;
    int ox = 0, oy = 0;
    // For target -4, the source rectangle is moved by the front screen rectangle's corner.
    if (gDrawState.DrawTarget == -4) {
        plat::RECT f;
        GetFrontScreenRect(&f);
        ox = f.left;
        oy = f.top;
    }
    plat::DirectDrawSurface* t = gMainSurfaces.TargetSurface;
    MEMIMG* tm = gMainSurfaces.TargetMemImg;
    const PixelFormatInfo* screen = GetScreenColorData();
    plat::RECT dr{part->OffsetX, part->OffsetY, part->OffsetX + w, part->OffsetY + h};
    RectInt graphRect{0, 0, w, h};
    // The cases are tried in order: surface to surface, memory to memory, surface to memory, then
    // memory to surface. The first that fits returns.
    if (t && d->Surface) {
        plat::RECT s{x1 + ox, y1 + oy, x2 + ox, y2 + oy};
        d->Surface->Blt(&dr, t, &s, plat::D_DDBLT_WAIT, nullptr);
        // Bits of the display format that no channel owns are read back as set.
        if (screen->NM) {
            plat::DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof(desc);
            // Only the part's rectangle dr is locked, and write-only.
            if (d->Surface->Lock(&dr, &desc, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_WRITEONLY, nullptr) != plat::D_DD_OK)
                return -1;
            FillNoneMaskBitsRect(&graphRect, desc.lpSurface, desc.lPitch, screen, 255);
            d->Surface->Unlock(&dr);
        }
        return 0;
    }
    if (tm && MemImgHasPixels(tm) && d->MemImgFlag) {
        TransferMemImgRect(&d->MemImg, tm, &src, part->OffsetX, part->OffsetY);
        return 0;
    }
    if (t && d->MemImgFlag) {
        plat::RECT s{x1 + ox, y1 + oy, x2 + ox, y2 + oy};
        // Work1 stages the screen rectangle at (0,0), so it can be locked and converted into the
        // memory image at the part's offset.
        TransferSurfaceRect(gMainSurfaces.Work1, t, 0, 0, &s, -1);
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        plat::RECT lr{0, 0, w, h};
        if (gMainSurfaces.Work1->Lock(&lr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return -1;
        RectInt all{0, 0, w, h};
        ConvertPixelRect(d->MemImg.Pixels, d->MemImg.Pitch, d->MemImg.FormatInfo, desc.lpSurface, desc.lPitch, screen,
                         nullptr, 0, nullptr, part->OffsetX, part->OffsetY, &all, 0, 0, 0, 0, 0, 0, 0);
        RectInt inGraph{part->OffsetX, part->OffsetY, part->OffsetX + w, part->OffsetY + h};
        // The fill covers the part's rectangle in the memory image that was just converted.
        FillNoneMaskBitsRect(&inGraph, d->MemImg.Pixels, d->MemImg.Pitch, d->MemImg.FormatInfo, 255);
        gMainSurfaces.Work1->Unlock(&lr);
        return 0;
    }
    if (tm && MemImgHasPixels(tm) && d->Surface) {
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        if (d->Surface->Lock(&dr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return -1;
        // Locking at dr makes (0,0) the part's corner; src picks the rectangle out of the target
        // memory image.
        ConvertPixelRect(desc.lpSurface, desc.lPitch, screen, tm->Pixels, tm->Pitch, tm->FormatInfo, nullptr, 0,
                         nullptr, 0, 0, &src, 0, 0, 0, 0, 0, 0, 0);
        FillNoneMaskBitsRect(&graphRect, desc.lpSurface, desc.lPitch, screen, 255);
        d->Surface->Unlock(&dr);
        return 0;
    }
    // No pairing of target storage and graph storage fits.
    return -1;
}

int BeginMaskedDraw2D(int x1, int y1, int x2, int y2)
{
    RectInt r{x1, y1, x2, y2};
    // Begin and End both hand over the same pair of target surface and target memory image.
    return BeginMaskedDraw(&r, gMainSurfaces.TargetSurface, gMainSurfaces.TargetMemImg);
}
int EndMaskedDraw2D(int x1, int y1, int x2, int y2)
{
    RectInt r{x1, y1, x2, y2};
    return EndMaskedDraw(&r, gMainSurfaces.TargetSurface, gMainSurfaces.TargetMemImg);
}

// Each of these hooks ignores its value and returns 0; the 2D back end keeps none of this state
// itself.
int ApplyDrawArea2D(const RectInt*) { return 0; }
int ApplyMaskUse2D(int) { return 0; }
int ApplyWorldMatrix2D(const float*) { return 0; }
int ApplyViewMatrix2D(const float*) { return 0; }
int ApplyProjectionMatrix2D(const float*) { return 0; }
int ApplyZBufferUse2D(int) { return 0; }
int ApplyZCompareFunc2D(int) { return 0; }
