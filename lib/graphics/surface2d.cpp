// 2D surfaces of graphs: which rectangle of which surface data belongs to a graph.
#include <cstring>

#include "core/handle_table.h"
#include "core/log.h"
#include "core/memory.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "screen/gdi_output.h"
#include "screen/screen.h"
#include "softrender/blit.h"
#include "softrender/convert.h"
#include "softrender/draw_state.h"

namespace {
// Owns every Surface2D record. Place turns a slot into a handle and Find turns a handle back into
// its record; HighWater bounds the loops that visit every slot.
HandleTable<Surface2D, kSurface2DTableSize, &Surface2D::CheckValue, LibraryHandleKind(kSurface2DHandleKind)> g_parts;
}  // namespace

// Callers walk slots 0 to this value with GetSurface2DInSlot, as DeleteAllSurface2D and
// RestoreAllSurface2D do.
int GetSurface2DHighWater() { return g_parts.HighWater(); }

Surface2D* GetSurface2D(int handle) { return g_parts.Find(handle); }

Surface2D* GetSurface2DInSlot(int slot) { return g_parts.InSlot(slot); }

Surface2D* LookupSurface2D(int handle) { return GetSurface2D(handle); }
// Lookups hold nothing, so ending one does nothing and always returns 0.
int EndSurface2DAccess() { return 0; }

// Makes one part record. With sourcePart null it creates a new store of width x height; otherwise
// it shares sourcePart's store and adds a reference, so the store outlives any single part. x,y
// place the part within its graph, and offsetX,offsetY place it within the store. Returns the
// handle from Place, -1 on a size or store failure, or WriteLogString's result on the other logged
// failures.
int AddSurface2D(int width, int height, int x, int y, int owner, const Surface2D* sourcePart, int offsetX, int offsetY,
                 const GraphFormat* format)
{
    if (!IsScreenUp()) return WriteLogString("Ｔａｒｖｏが初期化されていません\n");
    if (g_parts.Full()) return WriteLogString("２Ｄグラフィックの量が許容量を越えました\n");
    // A new store takes its size in 16 bits: a larger size would make a smaller store.
    if (!sourcePart && !GraphSizeFits(width, height)) return -1;
    int slot = g_parts.NextSlot();
    // The zeroed block leaves DeletedFlag null and every field not set below at zero.
    auto* s = static_cast<Surface2D*>(AllocZeroedMemoryBlock(sizeof(Surface2D), "", 0));
    if (!s) return WriteLogString("メモリの確保に失敗しました in AddSurface2D \n");
    if (sourcePart) {
        s->SurfaceDataHandle = sourcePart->SurfaceDataHandle;
        AddSurfaceDataRef(s->SurfaceDataHandle);
    } else {
        // The new store starts with one reference, held by this part, and takes the current
        // draw-state transparent colour as its key. On failure s is freed here because the table
        // never received it.
        s->SurfaceDataHandle = AddSurfaceData(1, int16_t(width), int16_t(height), gDrawState.TransparentColor, format);
        if (s->SurfaceDataHandle < 0) {
            WriteLogString("メモリの確保に失敗しました in AddSurface2D \n");
            FreeMemoryBlock(s);
            return -1;
        }
    }
    // Positions, offsets and sizes are kept in 16 bits, so values outside -32768..32767 wrap.
    s->X = int16_t(x);
    s->Y = int16_t(y);
    s->OffsetX = int16_t(offsetX);
    s->OffsetY = int16_t(offsetY);
    s->Width = int16_t(width);
    s->Height = int16_t(height);
    s->Owner = owner;
    return g_parts.Place(slot, s);
}

// An unknown handle returns 0, so deleting twice does no harm. The store is deleted only when this
// release brings its count to 0. Example: a graph and one derived graph share a store with count
// 2; deleting either leaves 1 and keeps the pixels, and deleting the other frees the store.
int DeleteSurface2D(int handle)
{
    Surface2D* s = GetSurface2D(handle);
    if (!s) return 0;
    if (ReleaseSurfaceDataRef(s->SurfaceDataHandle) == 0) DeleteSurfaceData(s->SurfaceDataHandle);
    g_parts.Remove(LibraryHandleSlot(handle));
    // Lets whoever called SetSurface2DDeletedFlag see that the handle has died, before the
    // record's memory goes away.
    if (s->DeletedFlag) *s->DeletedFlag = 1;
    FreeMemoryBlock(s);
    return 0;
}

// Registers an int that DeleteSurface2D sets to 1 and clears it to 0 now; a null flag unregisters.
// The int must stay valid until the part is deleted or the flag is replaced.
int SetSurface2DDeletedFlag(int handle, int* flag)
{
    Surface2D* s = GetSurface2D(handle);
    if (!s) return 0;
    s->DeletedFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

int DeleteAllSurface2D()
{
    if (!IsScreenUp()) return -1;
    int hw = g_parts.HighWater();
    // HandleOf rebuilds the handle for each occupied slot, because DeleteSurface2D takes handles,
    // not slots.
    for (int slot = 0; slot < hw; ++slot)
        if (g_parts.InSlot(slot)) DeleteSurface2D(g_parts.HandleOf(slot));
    return 0;
}

int ResetSurface2DTable()
{
    // Records are freed before Clear empties the table. With no screen up, DeleteAllSurface2D
    // returns at once and only Clear runs.
    DeleteAllSurface2D();
    g_parts.Clear();
    return 0;
}

// Gives the graph one part that covers it entirely from (0,0), with its own store of the graph's
// size and format, owned by the graph's handle. On failure PartCount goes back to 0, so the part
// loops elsewhere see no parts.
int CreateGraphSurface2D(GraphRecord* graph)
{
    if (!IsScreenUp()) return -1;
    graph->PartCount = 1;
    graph->PartHandles[0] =
        AddSurface2D(graph->Width, graph->Height, 0, 0, graph->Handle, nullptr, 0, 0, &graph->Format);
    if (graph->PartHandles[0] < 0) {
        graph->PartCount = 0;
        return -1;
    }
    return 0;
}

// Makes the graph a window of width x height at (x,y) inside the parent's first part, sharing the
// parent's store. The size check in AddSurface2D is skipped because a source part is given.
int DeriveGraphSurface2D(GraphRecord* graph, int x, int y, int width, int height, GraphRecord* parent)
{
    Surface2D* parentPart = parent->PartCount > 0 ? GetSurface2D(parent->PartHandles[0]) : nullptr;
    if (!parentPart) return -1;
    // The parent may itself be a view into a shared store: offsets compose.
    int h = AddSurface2D(width, height, 0, 0, graph->Handle, parentPart, parentPart->OffsetX + x,
                         parentPart->OffsetY + y, &graph->Format);
    if (h < 0) return -1;
    graph->PartHandles[0] = h;
    graph->PartCount = 1;
    return 0;
}

int DeleteGraphSurface2D(GraphRecord* graph)
{
    if (!IsScreenUp()) return -1;
    int result = 0;
    // DeleteSurface2D only returns 0, so the result is 0 whenever the screen is up. PartCount is
    // cleared so the old handles are not used again.
    for (int i = 0; i < graph->PartCount; ++i) result |= DeleteSurface2D(graph->PartHandles[i]);
    graph->PartCount = 0;
    return result;
}

int TransferImageToSurface2D(const GraphImage* image, const GraphImage* alpha, int srcX, int srcY, GraphRecord* graph)
{
    if (graph->PartCount == 0) return -1;
    for (int i = 0; i < graph->PartCount; ++i) {
        Surface2D* s = GetSurface2D(graph->PartHandles[i]);
        if (!s) return -1;
        // Each part reads the image from the origin shifted by the part's own place in the graph.
        // The first failure stops the loop, and parts already written keep the new pixels.
        if (TransferImageToSurface2DPart(image, alpha, srcX + s->X, srcY + s->Y, graph->PartHandles[i]) < 0) return -1;
    }
    return 0;
}

// Copies a part-sized rectangle starting at (srcX,srcY) of the image into the part's area of the
// store. Example: a 64x32 part at store offset (20,10) with srcX=5, srcY=0 reads image
// (5,0)-(69,32) and writes it at store (20,10).
int TransferImageToSurface2DPart(const GraphImage* image, const GraphImage* alpha, int srcX, int srcY, int part)
{
    Surface2D* s = GetSurface2D(part);
    if (!s) return -1;
    RectInt r{srcX, srcY, srcX + s->Width, srcY + s->Height};
    return TransferPixelsToSurface2D(image, alpha, &r, s->OffsetX, s->OffsetY, part);
}

// destX,destY are graph coordinates. Each part takes only the piece of the destination area that
// lands on it, parts it misses are skipped, and each piece is mapped back to both a source
// rectangle and a store position.
int TransferImageRectToSurface2D(const GraphImage* image, const GraphImage* alpha, const RectInt* srcRect, int destX,
                                 int destY, GraphRecord* graph)
{
    int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
    for (int i = 0; i < graph->PartCount; ++i) {
        Surface2D* s = GetSurface2D(graph->PartHandles[i]);
        if (!s) return -1;
        RectInt area{destX, destY, destX + w, destY + h};
        RectInt partRect{s->X, s->Y, s->X + s->Width, s->Y + s->Height};
        RectInt cut = area;
        ClipRect(&cut, &partRect);
        if (cut.left >= cut.right || cut.top >= cut.bottom) continue;
        // Example: srcRect (0,0,100,100) drawn at (50,50) onto a 64x64 part at graph (64,0) with
        // store offset (0,0). The area (50,50,150,150) cut to (64,0,128,64) gives (64,50,128,64),
        // so src is (14,0,78,14) and the store position is (0,50).
        RectInt src{srcRect->left + (cut.left - destX), srcRect->top + (cut.top - destY),
                    srcRect->left + (cut.right - destX), srcRect->top + (cut.bottom - destY)};
        if (TransferPixelsToSurface2D(image, alpha, &src, s->OffsetX + cut.left - s->X, s->OffsetY + cut.top - s->Y,
                                      graph->PartHandles[i]) < 0)
            return -1;
    }
    return 0;
}

// r is in image coordinates and storeX,storeY in store coordinates. The path depends on the store:
// with an 8-bit display and a DirectDraw surface the copy goes through GDI; a memory image is
// loaded directly; any other surface is locked and converted. The store's colour key is applied
// again after any successful copy.
int TransferPixelsToSurface2D(const GraphImage* image, const GraphImage* alpha, const RectInt* r, int storeX,
                              int storeY, int part)
{
    if (!IsScreenUp()) return -1;
    Surface2D* s = GetSurface2D(part);
    if (!s) return -1;
    SurfaceData* d = GetSurfaceData(s->SurfaceDataHandle);
    if (!d) return -1;
    // The rectangle must lie inside the image and the store: sizes come from files.
    if (!image || !image->Pixels) return -1;
    // An alpha image without pixels is ignored rather than failing the copy.
    if (alpha && !alpha->Pixels) alpha = nullptr;
    // An empty rectangle passes these checks; an inverted one or one reaching outside the image
    // fails.
    if (r->left < 0 || r->top < 0 || r->right > image->Width || r->bottom > image->Height || r->left > r->right ||
        r->top > r->bottom)
        return -1;
    int w = r->right - r->left, h = r->bottom - r->top;
    if (storeX < 0 || storeY < 0 || storeX + w > d->Width || storeY + h > d->Height) return -1;
    if (gScreenState.DisplayColorBits == 8 && !d->MemImgFlag && d->Surface) {
        // GDI maps the image onto the palette; the alpha image has no place on an 8-bit surface.
        if (TransferImageRectThroughGdi(d->Surface, image, r, storeX, storeY) < 0) return -1;
    } else if (d->MemImgFlag) {
        // An alpha image smaller than the rectangle is dropped, and the pixels load without alpha.
        if (alpha && (alpha->Width < r->right || alpha->Height < r->bottom)) alpha = nullptr;
        if (LoadPixelsToMemImg(image, alpha, &d->MemImg, r->left, r->top, w, h, storeX, storeY, 1) < 0) return -1;
        // For a palette store, the colour key becomes the index of the first palette entry equal
        // to the transparent colour packed in the store's format. Kind 0 entries are compared as
        // 16-bit values and the others by their low 24 bits. If no entry matches, index stays 0.
        if (d->Format.PaletteFlag == 1 && d->MemImg.PaletteLookup) {
            const DrawStateRecord& ds = gDrawState;
            uint32_t key = PackPixelRGBA(d->MemImg.FormatInfo, (ds.TransparentColor >> 16) & 0xff,
                                         (ds.TransparentColor >> 8) & 0xff, ds.TransparentColor & 0xff, 255);
            uint32_t index = 0;
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t entry = d->MemImg.Kind == 0
                                     ? static_cast<const uint16_t*>(d->MemImg.PaletteLookup)[i]
                                     : static_cast<const uint32_t*>(d->MemImg.PaletteLookup)[i] & 0xffffff;
                if (entry == (d->MemImg.Kind == 0 ? key : key & 0xffffff)) {
                    index = i;
                    break;
                }
            }
            d->MemImg.ColorKey = index;
        }
    } else if (d->Surface) {
        // Only the target rectangle is locked, write-only. A failed lock logs and returns
        // WriteLogString's result.
        plat::RECT lr{storeX, storeY, storeX + w, storeY + h};
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        if (d->Surface->Lock(&lr, &desc, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_WRITEONLY, nullptr) != plat::D_DD_OK)
            return WriteLogString("２Ｄサーフェスのロックに失敗しました");
        // The lock pointer is the top-left of lr, so the source rectangle r lands at the locked
        // origin, converted into the screen's pixel format.
        ConvertPixelRect(desc.lpSurface, desc.lPitch, GetScreenColorData(), image->Pixels, image->Pitch, &image->Format,
                         nullptr, 0, nullptr, 0, 0, r, 0, 0, 0, 0, 0, 0, 0);
        d->Surface->Unlock(&lr);
    } else {
        return -1;
    }
    SetSurfaceDataColorKey(s->SurfaceDataHandle);
    return 0;
}

// Returns the store's own memory image when the part covers it exactly; otherwise it fills view as
// a window into it, so view must outlive the draw. Returns null for non-memory-image stores or
// stores without pixels.
MEMIMG* GetSurface2DSourceImage(const Surface2D* part, MEMIMG* view)
{
    SurfaceData* d = GetSurfaceData(part->SurfaceDataHandle);
    if (!d || !d->MemImgFlag || !MemImgHasPixels(&d->MemImg)) return nullptr;
    if (part->Width == d->Width && part->Height == d->Height && part->OffsetX == 0 && part->OffsetY == 0)
        return &d->MemImg;
    // Every field but the 2 KB of palette storage, which a view never uses (its lookups point into the
    // sheet's), is set here: no clearing per draw.
    return InitMemImgView(view, &d->MemImg, part->OffsetX, part->OffsetY, part->Width, part->Height);
}

// Draws a part at (x,y); a nonzero trans draws with the colour key. With memory-image screen
// buffers it blits the source image in software. Otherwise it ends any open Direct3D scene and
// flushes batched vertices so earlier draws land first, clips to the draw area, locks through the
// bridge, and then either blits in hardware or draws in software. Returns 0 when clipping leaves
// nothing.
int DrawSurface2D(int x, int y, int part, int trans)
{
    if (!IsScreenUp()) return -1;
    Surface2D* s = GetSurface2D(part);
    if (!s) return -1;
    MEMIMG* blend = GetBlendGraphMemImg();
    if (AreScreenBuffersMemImg()) {
        MEMIMG view;
        MEMIMG* src = GetSurface2DSourceImage(s, &view);
        SoftDrawDest dst;
        if (!src || !dst.Image) return -1;
        DrawMemImg(dst.Image, src, x, y, trans, blend);
        return 0;
    }
    if (gScreenState.EndDirect3DScene) G_D3D_EndScene();
    G_D3D_FlushVertexBatch();
    RectInt dr{x, y, x + s->Width, y + s->Height};
    ClipRect(&dr, &gDrawState.DrawArea);
    if (dr.left >= dr.right || dr.top >= dr.bottom) return 0;
    // Example: x=-10 with a 64-wide part and a draw area starting at 0 gives dr.left 0 and sr.left
    // 10.
    RectInt sr{dr.left - x, dr.top - y, dr.right - x, dr.bottom - y};
    if (LockSurfacesForSoftwareDraw(s, 1, &sr, &dr, 0, nullptr, nullptr) < 0) return -1;
    if (gBridge.Fast) {
        gBridge.DestSurface->BltFast(
            gBridge.DestSurfaceRect.left, gBridge.DestSurfaceRect.top, gBridge.SourceSurface, &gBridge.SourceRect,
            (trans ? plat::D_DDBLTFAST_SRCCOLORKEY : plat::D_DDBLTFAST_NOCOLORKEY) | plat::D_DDBLTFAST_WAIT);
        return 0;
    }
    {
        // The bridge's destination views the clipped rectangle: draw relative to its origin.
        RectInt saved = DrawArea;
        DrawArea = RectInt{saved.left - gBridgeOriginX, saved.top - gBridgeOriginY, saved.right - gBridgeOriginX,
                           saved.bottom - gBridgeOriginY};
        DrawMemImg(gBridge.DestImage, gBridge.SourceImage, x + gBridgeSourceX - gBridgeOriginX,
                   y + gBridgeSourceY - gBridgeOriginY, trans, blend);
        // The draw area is put back so later draws see unshifted coordinates.
        DrawArea = saved;
    }
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}

// Returns nonzero when any part's store had been lost and was restored, so its contents must be
// reloaded.
int RestoreGraphSurface2D(GraphRecord* graph)
{
    if (!IsScreenUp()) return -1;
    int result = 0;
    for (int i = 0; i < graph->PartCount; ++i) {
        Surface2D* s = GetSurface2D(graph->PartHandles[i]);
        if (!s) return -1;
        result |= RestoreSurfaceDataIfLost(s->SurfaceDataHandle);
    }
    return result;
}

int RestoreAllSurface2D()
{
    if (!IsScreenUp()) return -1;
    // The main surfaces are restored first, then every part's store in turn.
    RestoreLostMainSurfaces();
    int result = 0;
    for (int slot = 0; slot < g_parts.HighWater(); ++slot)
        if (Surface2D* s = g_parts.InSlot(slot)) result |= RestoreSurfaceDataIfLost(s->SurfaceDataHandle);
    return result;
}
