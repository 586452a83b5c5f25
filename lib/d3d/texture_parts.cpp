// Texture parts of graphs: a graph's pixels live in up to 64 power-of-two textures, each a part
// record with its rectangle, its place in the texture and four prepared corner vertices.
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "screen/screen.h"
#include "softrender/convert.h"

namespace {
// Part records indexed by slot, the low 16 bits of a handle; a null entry is a free slot.
Surface3DData* g_parts[kSurface3DTableSize];
// g_count is the number of live parts. g_highWater is one past the highest slot handed out, so
// loops over slots stop there. g_checkCounter gives each new part its CheckValue, wrapping from
// 2047 back to 0.
int g_count = 0, g_highWater = 0, g_checkCounter = 0;

int SlotOf(int handle) { return handle & 0xffff; }

// Fills the four corners in the order top-left, top-right, bottom-left, bottom-right. Screen X/Y
// are the part's place in the graph, and U/V are its place in the texture divided by the texture
// size. For example, TexX 0, Width 100 and texW 128 give U = 0.78125 on the right corners.
void PrepareCorners(Surface3DData* p, int texW, int texH)
{
    const float fx[4] = {0, 1, 0, 1}, fy[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        TexVertex& v = p->Corners[i];
        v.X = float(p->X + fx[i] * p->Width);
        v.Y = float(p->Y + fy[i] * p->Height);
        v.Z = 0.0f;
        v.Rhw = 1.0f;
        v.Diffuse = 0xFFFFFFFFu;
        v.U = float(p->TexX + fx[i] * p->Width) / float(texW);
        v.V = float(p->TexY + fy[i] * p->Height) / float(texH);
    }
}

// A corner on or above the graph's diagonal from bottom-left to top-right.
void ComputeEdgeFlags(Surface3DData* p, int graphW, int graphH)
{
    for (int i = 0; i < 4; ++i) {
        const TexVertex& v = p->Corners[i];
        // The line through (0, graphH) and (graphW, 0). For example, in a 100x50 graph the corner
        // (40, 20) has limit 50 - 0.5*40 = 30, and 20 <= 30 gives flag 1.
        float limit = float(graphH) - float(graphH) / float(graphW) * v.X;
        p->EdgeFlags[i] = v.Y <= limit ? 1 : 0;
    }
}

// When the device reports square-only textures, parts are planned and counted as squares.
bool SquareOnly() { return (gD3D.DeviceDesc.dwTriTextureCaps & plat::D_D3DPTEXTURECAPS_SQUAREONLY) != 0; }

struct PlannedPart {
    int X, Y, W, H;
};
}  // namespace

int GetSurface3DDataCount() { return g_count; }
int GetSurface3DHighWater() { return g_highWater; }

Surface3DData* LookupSurface3DData(int handle)
{
    // Rejects values below the handle kind or above the upper bound before the slot is used as an
    // index.
    if (handle < kSurface3DHandleKind || handle > 0x37FFFFFF) return nullptr;
    Surface3DData* p = g_parts[SlotOf(handle)];
    // Bits 16 to 26 of the handle must match the record's CheckValue. A handle kept after its part
    // was deleted and the slot reused is refused this way.
    if (!p || (p->CheckValue << 16) != (handle & 0x07ff0000)) return nullptr;
    return p;
}

int EndSurface3DDataAccess() { return 0; }

int AddSurface3DData(int texWidth, int texHeight, int x, int y, int width, int height, int sourceX, int sourceY,
                     int owner, const Surface3DData* share, int texX, int texY, const GraphFormat* format)
{
    // Both refusals return whatever WriteLogString returns, and no slot is taken.
    if (!gD3D.Started) return WriteLogString("３Ｄグラフィックエンジンが初期化されていません\n");
    if (g_count == kSurface3DTableSize) return WriteLogString("３Ｄグラフィックの数が許容量を越えました。\n");
    // New parts go at the high-water mark. Only when that has reached the table end is the table
    // scanned for a hole, which exists because g_count is below the table size.
    int slot = g_highWater;
    if (slot >= kSurface3DTableSize) {
        for (slot = 0; slot < kSurface3DTableSize && g_parts[slot]; ++slot) {}
    }
    auto* p = static_cast<Surface3DData*>(AllocZeroedMemoryBlock(sizeof(Surface3DData), "", 0));
    if (!p) return WriteLogString("メモリの確保に失敗しました in AddSurface3DData \n");
    g_parts[slot] = p;
    // A shared part takes another reference on the same texture instead of making one, so the
    // texture size arguments are not used.
    if (share) {
        AddSurfaceDataRef(share->SurfaceDataHandle);
        p->SurfaceDataHandle = share->SurfaceDataHandle;
    } else {
        p->SurfaceDataHandle =
            AddSurfaceData(1, int16_t(texWidth), int16_t(texHeight), gDrawState.TransparentColor, format);
        if (p->SurfaceDataHandle < 0) {
            FreeMemoryBlock(p);
            g_parts[slot] = nullptr;
            return -1;
        }
    }
    p->X = uint16_t(x);
    p->Y = uint16_t(y);
    // Positions given for a shared part are relative to the shared part, so its own texture and
    // source offsets are added.
    p->TexX = uint16_t(texX + (share ? share->TexX : 0));
    p->TexY = uint16_t(texY + (share ? share->TexY : 0));
    p->SourceX = uint16_t(sourceX + (share ? share->SourceX : 0));
    p->SourceY = uint16_t(sourceY + (share ? share->SourceY : 0));
    p->Width = uint16_t(width);
    p->Height = uint16_t(height);
    p->Owner = owner;
    p->CheckValue = g_checkCounter;
    g_checkCounter = g_checkCounter == 2047 ? 0 : g_checkCounter + 1;
    p->DeletedFlag = nullptr;
    const SurfaceData* d = GetSurfaceData(p->SurfaceDataHandle);
    // Corners are normalised by the real texture size when the surface data is found. This matters
    // for shared parts, which are passed a size of 0.
    PrepareCorners(p, d ? d->Width : texWidth, d ? d->Height : texHeight);
    ++g_count;
    if (slot == g_highWater) ++g_highWater;
    // Packs kind, CheckValue and slot; LookupSurface3DData unpacks the last two.
    return kSurface3DHandleKind + p->CheckValue * 65536 + slot;
}

int DeleteSurface3DData(int handle)
{
    Surface3DData* p = LookupSurface3DData(handle);
    if (!p) return -1;
    // The texture is only deleted when this was its last reference, so derived graphs keep their
    // parent's pixels alive.
    if (ReleaseSurfaceDataRef(p->SurfaceDataHandle) <= 0) DeleteSurfaceData(p->SurfaceDataHandle);
    --g_count;
    int slot = SlotOf(handle);
    g_parts[slot] = nullptr;
    // Only deleting the top slot lowers the mark, walking down past empty slots. For example, with
    // parts in slots 0 and 5 and a mark of 6, deleting slot 5 leaves the mark at 1.
    if (slot == g_highWater - 1) {
        int hw = slot;
        while (hw > 0 && !g_parts[hw - 1]) --hw;
        g_highWater = g_count == 0 ? 0 : hw;
    }
    // Tells whoever registered the flag that the part is gone, before the record is freed.
    if (p->DeletedFlag) *p->DeletedFlag = 1;
    FreeMemoryBlock(p);
    return 0;
}

int LockSurface3DData(int handle, int* pitch, uint8_t** pixels, int writeOnly, const RectInt* rect,
                      const PixelFormatInfo** format)
{
    Surface3DData* p = LookupSurface3DData(handle);
    if (!p) return -1;
    return LockSurfaceData(p->SurfaceDataHandle, pitch, pixels, writeOnly, rect, format);
}

int UnlockSurface3DData(int handle, const RectInt* rect)
{
    Surface3DData* p = LookupSurface3DData(handle);
    if (!p) return -1;
    return UnlockSurfaceData(p->SurfaceDataHandle, rect);
}

// Returns how many power-of-two sizes cover length. sizes may be null to count only. append stores
// at most kMaxGraphParts entries but keeps counting, so a caller can see an overflow before
// trusting the array.
int G_D3D_PlanTextureSizes(int length, int* sizes, int noSplit)
{
    const int minT = int(gD3D.MinTextureSize), maxT = int(gD3D.MaxTextureSize);
    int screenW = 0;
    GetScreenSize(&screenW, nullptr);
    int count = 0;
    auto append = [&](int size) {
        if (sizes && count < kMaxGraphParts) sizes[count] = size;
        ++count;
    };
    // For a short length, it halves from m while half still fits. For example, length 10 with minT
    // 1 gives 32, then 16.
    const int m = minT > 32 ? minT : 32;
    if (length <= m) {
        int s = m;
        while (s > minT && length <= s / 2) s /= 2;
        append(s);
        return 1;
    }
    int big;
    // Unless noSplit is set or the screen is wider than the largest texture, pieces are limited to
    // the smallest power of two at least the screen width. For a 640-wide screen, that is 1024.
    if (noSplit || screenW > maxT) {
        big = maxT;
    } else {
        big = 8;
        while (big < screenW) big *= 2;
    }
    int e = big;
    while (m < e && length < e) e /= 2;
    // A length shorter than the screen fits one texture of e or 2e. For example, length 300 with
    // big 1024 gives e 256 and one size of 512.
    if ((noSplit || length < screenW) && big >= 2 * e) {
        append(length > e ? 2 * e : e);
        return 1;
    }
    // Split; every size is also remembered here so the merge below sees the real last two.
    int last = 0, beforeLast = 0;
    auto piece = [&](int size) {
        beforeLast = last;
        last = size;
        append(size);
    };
    int rem = length;
    for (;;) {
        piece(e);
        rem -= e;
        if (rem <= 0) break;
        // When what is left is more than three quarters of e, the last piece is doubled instead of
        // adding smaller ones. Trace: length 700 with big 1024 gives 512, then 128, then 32 with
        // 28 left. Since 28 > 24, the 32 becomes 64, giving 512, 128, 64.
        if (rem > (3 * e) / 4 && big > e) {
            last = 2 * e;
            if (sizes && count - 1 < kMaxGraphParts) sizes[count - 1] = last;
            break;
        }
        while (e > rem && m < e) e /= 2;
    }
    // Two equal trailing sizes merge into one of double size when big allows it, for example 256
    // and 256 into 512.
    if (count >= 2 && last == beforeLast && big >= 2 * last) {
        --count;
        if (sizes && count - 1 < kMaxGraphParts) sizes[count - 1] = 2 * last;
    }
    return count;
}

int CreateGraphSurface3D(GraphRecord* graph)
{
    if (!gD3D.Started) return -1;
    // A graph that can be drawn to is planned as one texture per direction where possible.
    const int noSplit = graph->Format.DrawValid;
    int widths[kMaxGraphParts], heights[kMaxGraphParts];
    // Counted before anything is stored, so neither the plans nor the part list can overrun.
    const int cols = G_D3D_PlanTextureSizes(graph->Width, widths, noSplit);
    const int rows = G_D3D_PlanTextureSizes(graph->Height, heights, noSplit);
    long total = long(cols) * rows;
    // With square-only textures, each non-square cell will become several squares, for example
    // 512x128 as four 128x128 squares. The total is counted that way so it can be checked before
    // plan is filled.
    if (cols <= kMaxGraphParts && rows <= kMaxGraphParts && SquareOnly()) {
        total = 0;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                int a = widths[j], b = heights[i];
                total += a == b ? 1 : (a > b ? a / b : b / a);
            }
    }
    if (cols > kMaxGraphParts || rows > kMaxGraphParts || total > kMaxGraphParts) {
        WriteLogFormat("エラー：画像の分割数が最大数の %d を超えました", kMaxGraphParts);
        return -1;
    }
    PlannedPart plan[kMaxGraphParts];
    int n = 0;
    for (int i = 0, y = 0; i < rows; y += heights[i], ++i)
        for (int j = 0, x = 0; j < cols; x += widths[j], ++j) plan[n++] = {x, y, widths[j], heights[i]};
    if (SquareOnly()) {
        const int base = n;
        for (int k = 0; k < base; ++k) {
            PlannedPart& p = plan[k];
            if (p.H < p.W) {
                // The cell is cut along its longer side. The extra squares are appended after the
                // original cells, and the original keeps the first square.
                for (int c = 1; c < p.W / p.H; ++c) plan[n++] = {p.X + c * p.H, p.Y, p.H, p.H};
                p.W = p.H;
            } else if (p.W < p.H) {
                for (int c = 1; c < p.H / p.W; ++c) plan[n++] = {p.X, p.Y + c * p.W, p.W, p.W};
                p.H = p.W;
            }
        }
    }
    graph->PartCount = 0;
    for (int k = 0; k < n; ++k) {
        const PlannedPart& p = plan[k];
        // The texture has the planned size, but the part covers only what is left of the graph
        // past its X/Y.
        int w = p.W < graph->Width - p.X ? p.W : graph->Width - p.X;
        int h = p.H < graph->Height - p.Y ? p.H : graph->Height - p.Y;
        int handle = AddSurface3DData(p.W, p.H, p.X, p.Y, w, h, p.X, p.Y, graph->Handle, nullptr, 0, 0, &graph->Format);
        if (handle < 0) return -1;
        graph->PartHandles[k] = handle;
        // Kept current so that, after a failure, PartCount names only the parts already made and
        // the caller can delete them.
        graph->PartCount = k + 1;
        ComputeEdgeFlags(LookupSurface3DData(handle), graph->Width, graph->Height);
    }
    graph->PartCount = n;
    return 0;
}

int DeriveGraphSurface3D(GraphRecord* graph, int x, int y, int width, int height, GraphRecord* parent)
{
    graph->PartCount = 0;
    // A parent with one texture gives one part at (0,0) that shares the parent's texture, offset
    // by (x, y) into it.
    if (parent->PartCount == 1) {
        const Surface3DData* pp = LookupSurface3DData(parent->PartHandles[0]);
        if (!pp) return -1;
        int h = AddSurface3DData(0, 0, 0, 0, width, height, x, y, graph->Handle, pp, x, y, &graph->Format);
        if (h < 0) return -1;
        graph->PartHandles[0] = h;
        graph->PartCount = 1;
        ComputeEdgeFlags(LookupSurface3DData(h), graph->Width, graph->Height);
        return 0;
    }
    for (int i = 0; i < parent->PartCount; ++i) {
        const Surface3DData* pp = LookupSurface3DData(parent->PartHandles[i]);
        int h = -1;
        if (pp) {
            // Intersection of the parent part with the requested rectangle. Parent parts outside
            // it are skipped.
            int l = pp->X > x ? pp->X : x, t = pp->Y > y ? pp->Y : y;
            int r = pp->X + pp->Width < x + width ? pp->X + pp->Width : x + width;
            int b = pp->Y + pp->Height < y + height ? pp->Y + pp->Height : y + height;
            if (l >= r || t >= b) continue;
            // The shared part adds its own texture and source positions.
            h = AddSurface3DData(0, 0, l - x, t - y, r - l, b - t, l - pp->X, t - pp->Y, graph->Handle, pp, l - pp->X,
                                 t - pp->Y, &graph->Format);
        }
        // A failed or missing parent part undoes every part already added, leaving the graph with
        // none.
        if (h < 0) {
            for (int k = 0; k < graph->PartCount; ++k) DeleteSurface3DData(graph->PartHandles[k]);
            graph->PartCount = 0;
            return -1;
        }
        graph->PartHandles[graph->PartCount++] = h;
        ComputeEdgeFlags(LookupSurface3DData(h), graph->Width, graph->Height);
    }
    return 0;
}

int DeleteGraphSurface3D(GraphRecord* graph)
{
    if (!gD3D.Started) return -1;
    // DeleteSurface3DData drops each texture reference, so shared textures survive while others
    // still use them.
    for (int k = 0; k < graph->PartCount; ++k) DeleteSurface3DData(graph->PartHandles[k]);
    graph->PartCount = 0;
    return 0;
}

int TransferImageToTexturePart(int part, const RectInt* srcRect, int destX, int destY, const GraphImage* image,
                               const GraphImage* alpha, int zOption)
{
    (void)zOption;
    if (!gD3D.Started) return -1;
    G_D3D_FlushVertexBatch();
    Surface3DData* p = LookupSurface3DData(part);
    if (!p) return -1;
    SurfaceData* d = GetSurfaceData(p->SurfaceDataHandle);
    if (!d) return -1;
    // The rectangle must lie inside the image and the texture: sizes come from files, and a file
    // may have changed since the graph was made.
    if (!image || !image->Pixels || !srcRect) return -1;
    // An alpha image without pixels, or too small for the rectangle, is dropped rather than
    // failing the transfer.
    if (alpha && !alpha->Pixels) alpha = nullptr;
    const RectInt& r = *srcRect;
    if (r.left < 0 || r.top < 0 || r.right > image->Width || r.bottom > image->Height || r.left > r.right ||
        r.top > r.bottom)
        return -1;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (destX < 0 || destY < 0 || destX + w > d->Width || destY + h > d->Height) return -1;
    if (alpha && (alpha->Width < r.right || alpha->Height < r.bottom)) alpha = nullptr;
    const PixelFormatInfo* texFormat = G_D3D_GetTexturePixelFormatInfo(d->FormatIndex);
    RectInt dest{destX, destY, destX + w, destY + h};
    // The transparent colour key is turned into alpha only when the texture has alpha bits, no
    // alpha image is given and the source image has none.
    const int keyToAlpha = texFormat->AM != 0 && !alpha && image->Format.AM == 0 ? 1 : 0;
    int pitch = 0;
    uint8_t* pixels = nullptr;
    plat::DirectDrawSurface* temp = nullptr;
    // When the texture cannot be locked directly, a system-memory texture of the same size and
    // format is filled instead. The pointer is advanced to (destX, destY) so the conversion writes
    // at the same place.
    if (LockSurface3DData(part, &pitch, &pixels, 1, &dest, nullptr) < 0) {
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_HEIGHT | plat::D_DDSD_WIDTH | plat::D_DDSD_PIXELFORMAT;
        desc.dwWidth = d->Width;
        desc.dwHeight = d->Height;
        desc.ddpfPixelFormat = *G_D3D_GetTexturePixelFormat(d->FormatIndex);
        desc.ddsCaps.dwCaps = plat::D_DDSCAPS_TEXTURE | plat::D_DDSCAPS_SYSTEMMEMORY;
        if (GetDirectDrawObjectPtr()->CreateSurface(&desc, &temp, nullptr) != plat::D_DD_OK)
            ExitWithFatalError("テンポラリテクスチャサーフェスの作成に失敗しました");
        plat::DDSURFACEDESC2 ld{};
        ld.dwSize = sizeof(ld);
        temp->Lock(nullptr, &ld, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_WRITEONLY, nullptr);
        pitch = ld.lPitch;
        pixels = static_cast<uint8_t*>(ld.lpSurface) + std::ptrdiff_t(destY) * pitch + destX * texFormat->PixelByte;
    }
    ConvertPixelRect(pixels, pitch, texFormat, image->Pixels, image->Pitch, &image->Format,
                     alpha ? alpha->Pixels : nullptr, alpha ? alpha->Pitch : 0, alpha ? &alpha->Format : nullptr, 0, 0,
                     srcRect, 0, keyToAlpha, d->ColorKey, 0, 0, 0, 0);
    if (temp) {
        temp->Unlock(nullptr);
        // The device texture is restored before Load copies the rectangle from the temporary
        // texture into it at the same point.
        d->Surface->Restore();
        plat::POINT pt{destX, destY};
        plat::RECT r{dest.left, dest.top, dest.right, dest.bottom};
        plat::Direct3DDevice* dev = G_D3D_GetCurrentDevice();
        if (!dev || dev->Load(d->Surface, &pt, temp, &r, 0) != plat::D_DD_OK)
            ExitWithFatalError("作業用テクスチャサーフェスから描画用テクスチャサーフェスへの画像転送に失敗しました");
        temp->Release();
    } else {
        UnlockSurface3DData(part, &dest);
    }
    // Set again after every transfer, whichever path wrote the pixels.
    SetSurfaceDataColorKey(p->SurfaceDataHandle);
    return 0;
}

int TransferImageToSurface3D(GraphRecord* graph, int srcX, int srcY, const GraphImage* image, const GraphImage* alpha)
{
    if (!gD3D.Started) return -1;
    for (int k = 0; k < graph->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(graph->PartHandles[k]);
        if (!p) return -1;
        // The image is addressed from (srcX, srcY) plus the part's place in the graph. The pixels
        // go to the part's own place in its texture.
        RectInt src{p->X + srcX, p->Y + srcY, p->X + srcX + p->Width, p->Y + srcY + p->Height};
        if (TransferImageToTexturePart(graph->PartHandles[k], &src, p->TexX, p->TexY, image, alpha, 0) < 0) return -1;
    }
    return 0;
}

int TransferImageRectToSurface3D(GraphRecord* graph, const RectInt* srcRect, int destX, int destY,
                                 const GraphImage* image, const GraphImage* alpha)
{
    if (!gD3D.Started) return -1;
    const int rw = srcRect->right - srcRect->left, rh = srcRect->bottom - srcRect->top;
    for (int k = 0; k < graph->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(graph->PartHandles[k]);
        if (!p) return -1;
        // Parts the destination rectangle does not touch are skipped.
        if (destX + rw <= p->X || destX >= p->X + p->Width || destY + rh <= p->Y || destY >= p->Y + p->Height) continue;
        RectInt r = *srcRect;
        int ox, oy;
        // The part of the rectangle left of or above the part is cut from the source. Otherwise
        // the offset into the part is kept. For example, part X 256 and destX 200 give r.left + 56
        // and ox 0.
        if (destX < p->X) {
            r.left += p->X - destX;
            ox = 0;
        } else {
            ox = destX - p->X;
        }
        if (destY < p->Y) {
            r.top += p->Y - destY;
            oy = 0;
        } else {
            oy = destY - p->Y;
        }
        // Clipped on the right and bottom to what remains of the part after the offset.
        if (r.right - r.left > p->Width - ox) r.right = r.left + p->Width - ox;
        if (r.bottom - r.top > p->Height - oy) r.bottom = r.top + p->Height - oy;
        if (r.right <= r.left || r.bottom <= r.top) continue;
        if (TransferImageToTexturePart(graph->PartHandles[k], &r, p->TexX + ox, p->TexY + oy, image, alpha, 0) < 0)
            return -1;
    }
    return 0;
}

int CopyMovieFrameToSurface3D(const GraphImage* frame, GraphRecord* graph)
{
    for (int k = 0; k < graph->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(graph->PartHandles[k]);
        if (!p) continue;
        // SourceX/SourceY include a derived part's offset into its parent, so each part takes its
        // own piece of the frame. Failures of single parts are not reported.
        RectInt src{p->SourceX, p->SourceY, p->SourceX + p->Width, p->SourceY + p->Height};
        TransferImageToTexturePart(graph->PartHandles[k], &src, p->TexX, p->TexY, frame, nullptr, 0);
    }
    return 0;
}

int RestoreGraphSurface3D(GraphRecord* graph)
{
    int result = 0;
    for (int k = 0; k < graph->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(graph->PartHandles[k]);
        if (!p) return -1;
        // The results from all parts are ORed together, and a missing part stops the loop with -1.
        result |= RestoreSurfaceDataIfLost(p->SurfaceDataHandle);
    }
    return result;
}

int RestoreAllSurface3D()
{
    for (int slot = 0; slot < g_highWater; ++slot)
        if (g_parts[slot]) RestoreSurfaceDataIfLost(g_parts[slot]->SurfaceDataHandle);
    return 0;
}

int DeleteAllSurface3D()
{
    if (!gD3D.Started) return -1;
    for (int slot = 0; slot < kSurface3DTableSize && g_count > 0; ++slot)
        if (g_parts[slot]) DeleteSurface3DData(kSurface3DHandleKind + g_parts[slot]->CheckValue * 65536 + slot);
    g_highWater = 0;
    return 0;
}

int ClearSurface3DTable() { return gD3D.Started ? DeleteAllSurface3D() : -1; }

// Drops every part's surface, keeping records and handles. RecreateAllSurface3DSurfaces makes the
// surfaces again from the same records.
int ReleaseAllSurface3DSurfaces()
{
    for (int slot = 0; slot < g_highWater; ++slot)
        if (g_parts[slot]) ReleaseSurfaceDataSurface(g_parts[slot]->SurfaceDataHandle);
    return 0;
}

int RecreateAllSurface3DSurfaces()
{
    for (int slot = 0; slot < g_highWater; ++slot)
        if (g_parts[slot]) CreateSurfaceDataSurface(g_parts[slot]->SurfaceDataHandle);
    return 0;
}
