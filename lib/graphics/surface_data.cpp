// Surface data: the real pixel stores behind graphs (memory images or DirectDraw surfaces).
#include <cstddef>
#include <cstring>

#include "core/handle_table.h"
#include "core/log.h"
#include "core/memory.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "screen/screen.h"
#include "softrender/pixel_format.h"

namespace {
// Owns the pixel stores. Several Surface2D parts can point at one store through its handle, which
// RefCount tracks.
HandleTable<SurfaceData, kSurfaceDataTableSize, &SurfaceData::CheckValue, LibraryHandleKind(kSurfaceDataHandleKind)>
    g_data;
}  // namespace

// Empties the table without calling DeleteSurfaceData, so no surface or record is released here.
void ClearSurfaceDataTable() { g_data.Clear(); }

int GetSurfaceDataCount() { return g_data.Count(); }

SurfaceData* GetSurfaceData(int handle) { return g_data.Find(handle); }

// Copies the format and then fixes its flags. A texture never uses system memory and has alpha
// test turned off when it is drawable or has an alpha channel. A non-texture is always drawable,
// never alpha-tested, and goes to system memory when it has an alpha channel or a single channel.
// The store becomes a memory image when in system memory, or in software rendering on a display
// that is not 8-bit. Width and height pass through uint16_t, so negative int16_t sizes become
// large.
int AddSurfaceData(int refCount, int16_t width, int16_t height, uint32_t colorKey, const GraphFormat* format)
{
    if (g_data.Full()) return WriteLogString("サーフェスのデータ数が許容量を越えました。\n");
    int slot = g_data.NextSlot();
    auto* d = static_cast<SurfaceData*>(AllocZeroedMemoryBlock(sizeof(SurfaceData), "", 0));
    if (!d) return WriteLogString("サーフェス用データを保存するメモリ領域の確保に失敗しました\n");
    d->Format = *format;
    d->Width = uint16_t(width);
    d->Height = uint16_t(height);
    d->RefCount = refCount;
    d->ColorKey = colorKey;
    GraphFormat& f = d->Format;
    if (f.TextureFlag) {
        f.SystemMemFlag = 0;
        if (f.DrawValid || f.AlphaChFlag) f.AlphaTestFlag = 0;
    } else {
        if (f.AlphaChFlag || f.SingleChannelFlag) f.SystemMemFlag = 1;
        f.AlphaTestFlag = 0;
        f.DrawValid = 1;
    }
    d->MemImgFlag = (f.SystemMemFlag == 1 || (IsSoftwareRenderMode() && gScreenState.DisplayColorBits != 8)) ? 1 : 0;
    // The record is placed before its surface is made because both CreateSurfaceDataSurface and
    // DeleteSurfaceData find it by handle.
    int handle = g_data.Place(slot, d);
    if (CreateSurfaceDataSurface(handle) < 0) {
        DeleteSurfaceData(handle);
        return -1;
    }
    SetSurfaceDataColorKey(handle);
    return handle;
}

// Ignores RefCount; DeleteSurface2D calls it only once the count has reached 0. Surfaces go first
// while the handle still resolves, then the deleted flag is set and the record freed.
int DeleteSurfaceData(int handle)
{
    ReleaseSurfaceDataSurface(handle);
    SurfaceData* d = GetSurfaceData(handle);
    if (!d) return -1;
    if (d->DeletedFlag) *d->DeletedFlag = 1;
    g_data.Remove(LibraryHandleSlot(handle));
    FreeMemoryBlock(d);
    return 0;
}

int DeleteAllSurfaceData()
{
    int left = g_data.Count();
    // The loop stops once Count stores are deleted, so slots past the last occupied one are not
    // scanned.
    for (int slot = 0; slot < kSurfaceDataTableSize && left > 0; ++slot) {
        if (!g_data.InSlot(slot)) continue;
        DeleteSurfaceData(g_data.HandleOf(slot));
        --left;
    }
    return 0;
}

int AddSurfaceDataRef(int handle)
{
    SurfaceData* d = GetSurfaceData(handle);
    // Returns the new count, or -1 for an unknown handle.
    return d ? ++d->RefCount : -1;
}

int ReleaseSurfaceDataRef(int handle)
{
    SurfaceData* d = GetSurfaceData(handle);
    // Reaching 0 deletes nothing; the caller must call DeleteSurfaceData.
    return d ? --d->RefCount : -1;
}

// Returns 0 without changes when the surface or memory image already exists. Otherwise it builds a
// memory image, a texture or a plain offscreen surface. On failure it releases whatever was made
// and returns -1.
int CreateSurfaceDataSurface(int handle)
{
    SurfaceData* d = GetSurfaceData(handle);
    if (!d) return -1;
    plat::DirectDraw* dd = GetDirectDrawObjectPtr();
    if (!d->MemImgFlag && !dd) return -1;
    if (d->Surface) return 0;
    GraphFormat& f = d->Format;
    bool ok = false;
    if (d->MemImgFlag) {
        if (MemImgHasPixels(&d->MemImg)) return 0;
        // Example: a 32-bit format with an alpha channel gives 10+2+1=13; a 16-bit one without
        // alpha gives 10.
        d->FormatIndex = 10 + (f.ColorBitDepth != 16 ? 2 : 0) + (f.AlphaChFlag == 1 ? 1 : 0);
        int kind = f.ColorBitDepth == 16 ? 0 : 1;
        uint32_t key = 0xffff;
        if (f.PaletteFlag != 1) {
            const PixelFormatInfo* info = GetMemImgPixelFormatInfo(kind, f.AlphaChFlag, 0);
            // Palette stores keep the 0xffff key. Others pack the stored key's RGB into the memory
            // image's format with alpha 255.
            key = PackPixelRGBA(info, (d->ColorKey >> 16) & 0xff, (d->ColorKey >> 8) & 0xff, d->ColorKey & 0xff, 255);
        }
        std::memset(&d->MemImg, 0, sizeof(d->MemImg));
        ok = InitMemImg(&d->MemImg, d->Width, d->Height, -1, key, kind, f.PaletteFlag, f.AlphaChFlag, 1) >= 0;
        if (!ok) WriteLogString("メモリイメージの作成に失敗しました\n");
    } else if (f.TextureFlag) {
        d->FormatIndex = G_D3D_GetTextureFormatIndex(&f);
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT | plat::D_DDSD_PIXELFORMAT |
                       plat::D_DDSD_TEXTURESTAGE;
        desc.dwWidth = d->Width;
        desc.dwHeight = d->Height;
        desc.ddpfPixelFormat = *G_D3D_GetTexturePixelFormat(d->FormatIndex);
        // A drawable texture gets the 3D-device capability; any other texture is texture-managed
        // instead.
        desc.ddsCaps.dwCaps = plat::D_DDSCAPS_TEXTURE | (f.DrawValid ? plat::D_DDSCAPS_3DDEVICE : 0);
        desc.ddsCaps.dwCaps2 = f.DrawValid ? 0 : plat::D_DDSCAPS2_TEXTUREMANAGE;
        if (dd->CreateSurface(&desc, &d->Surface, nullptr) != plat::D_DD_OK) {
            d->Surface = nullptr;
            WriteLogString("テクスチャサーフェスの作成に失敗しました\n");
            WriteLogFormat("DrawValid:%d  AlphaChFlag%d  AlphaTestFlag:%d  ColorBitDepth:%d", f.DrawValid,
                           f.AlphaChFlag, f.AlphaTestFlag, f.ColorBitDepth);
        } else {
            plat::DDBLTFX fx{};
            fx.dwSize = sizeof(fx);
            fx.dwFillColor = 0;
            // A new texture is filled with colour 0.
            d->Surface->Blt(nullptr, nullptr, nullptr, plat::D_DDBLT_COLORFILL | plat::D_DDBLT_WAIT, &fx);
            ok = true;
        }
    } else {
        d->FormatIndex = 9;
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT;
        desc.dwWidth = d->Width;
        desc.dwHeight = d->Height;
        int screenW = 0;
        GetScreenSize(&screenW, nullptr);
        // System memory is used when flagged, when the store is wider than the screen, or in
        // software rendering. If the first try fails, a second try asks for system memory.
        bool system = f.SystemMemFlag == 1 || d->Width > screenW || IsSoftwareRenderMode();
        desc.ddsCaps.dwCaps =
            plat::D_DDSCAPS_OFFSCREENPLAIN |
            (system ? plat::D_DDSCAPS_SYSTEMMEMORY : plat::D_DDSCAPS_VIDEOMEMORY | plat::D_DDSCAPS_LOCALVIDMEM);
        if (dd->CreateSurface(&desc, &d->Surface, nullptr) != plat::D_DD_OK) {
            desc.ddsCaps.dwCaps = plat::D_DDSCAPS_OFFSCREENPLAIN | plat::D_DDSCAPS_SYSTEMMEMORY;
            if (dd->CreateSurface(&desc, &d->Surface, nullptr) != plat::D_DD_OK) {
                d->Surface = nullptr;
                WriteLogString("標準サーフェスの作成に失敗しました\n");
            }
        }
        if (d->Surface) {
            plat::DDSCAPS2 caps{};
            d->Surface->GetCaps(&caps);
            // The real placement is read back, since the fallback may have moved the surface out
            // of video memory.
            f.SystemMemFlag = (caps.dwCaps & plat::D_DDSCAPS_VIDEOMEMORY) ? 0 : 1;
            f.DrawValid = 1;
            ok = true;
        }
    }
    if (ok) return 0;
    if (d->Surface) d->Surface->Release();
    d->Surface = nullptr;
    if (d->MemImgFlag) ReleaseMemImg(&d->MemImg);
    std::memset(&d->MemImg, 0, sizeof(d->MemImg));
    return -1;
}

// An attached Z surface is detached and released before the main surface. The lock count is reset
// to 0 whatever it was.
int ReleaseSurfaceDataSurface(int handle)
{
    SurfaceData* d = GetSurfaceData(handle);
    if (!d) return -1;
    if (d->MemImgFlag) {
        if (d->ZMemImg.Magic) ReleaseMemImg(&d->ZMemImg);
        if (d->MemImg.Magic) ReleaseMemImg(&d->MemImg);
        std::memset(&d->MemImg, 0, sizeof(d->MemImg));
        std::memset(&d->ZMemImg, 0, sizeof(d->ZMemImg));
    } else {
        if (d->ZSurface) {
            if (d->Surface) d->Surface->DeleteAttachedSurface(0, d->ZSurface);
            d->ZSurface->Release();
            d->ZSurface = nullptr;
        }
        if (d->Surface) d->Surface->Release();
        d->Surface = nullptr;
    }
    d->LockCount = 0;
    return 0;
}

// Memory images have no Surface, so this does nothing for them. A texture key is the stored RGB
// packed with alpha 0, an 8-bit surface uses 0, and any other surface uses the screen colour. The
// same value is used for both ends of the range, so only one colour is transparent.
int SetSurfaceDataColorKey(int handle)
{
    SurfaceData* d = GetSurfaceData(handle);
    if (!d) return -1;
    if (!d->Surface) return 0;
    const unsigned kr = (d->ColorKey >> 16) & 0xff, kg = (d->ColorKey >> 8) & 0xff, kb = d->ColorKey & 0xff;
    uint32_t key = d->Format.TextureFlag ? PackPixelRGBA(G_D3D_GetTexturePixelFormatInfo(d->FormatIndex), kr, kg, kb, 0)
                   : d->Format.ColorBitDepth == 8 ? 0
                                                  : MakeScreenColor(kr, kg, kb);
    plat::DDCOLORKEY ck{key, key};
    if (d->Surface->SetColorKey(plat::D_DDCKEY_SRCBLT, &ck) != plat::D_DD_OK)
        return WriteLogString("標準サーフェスのカラーキーの設定に失敗しました\n");
    return 0;
}

int RestoreSurfaceDataIfLost(int handle)
{
    SurfaceData* d = GetSurfaceData(handle);
    if (!d || !d->Surface) return 0;
    // Returns -1 only when the surface was lost and Restore was called, so the caller knows the
    // pixels must be reloaded.
    if (d->Surface->IsLost() == plat::D_DDERR_SURFACELOST) {
        d->Surface->Restore();
        return -1;
    }
    return 0;
}

// A null rect means the whole store. The first lock returns 0 and records the pointer, pitch and
// rectangle. A nested lock returns -2 and a pointer into the same memory: for a DirectDraw surface
// it is offset from the first lock's pointer and must lie inside the first rectangle, otherwise
// -1. Example: first lock at (10,10), pitch 2048, 4 bytes per pixel; a nested lock at (12,11) gets
// LockPointer + 2048 + 8. Pitch and pointer are written only when both are non-null.
int LockSurfaceData(int handle, int* pitch, uint8_t** pointer, int writeOnly, const RectInt* rect,
                    const PixelFormatInfo** format)
{
    SurfaceData* d = GetSurfaceData(handle);
    if (!d) return -1;
    const PixelFormatInfo* info = d->MemImgFlag           ? d->MemImg.FormatInfo
                                  : d->Format.TextureFlag ? G_D3D_GetTexturePixelFormatInfo(d->FormatIndex)
                                                          : GetScreenColorData();
    if (format) *format = info;
    RectInt whole{0, 0, d->Width, d->Height};
    RectInt r = rect ? *rect : whole;
    if (d->LockCount) {
        // A nested lock gets its own rectangle, addressed from the first lock's pointer.
        const RectInt& first = d->LockRect;
        if (r.left < first.left || r.top < first.top || r.right > first.right || r.bottom > first.bottom) {
            if (!d->MemImgFlag) return -1;
        }
        int bytes = info->PixelByte;
        uint8_t* p = d->MemImgFlag ? d->MemImg.Pixels + size_t(r.top) * d->MemImg.Pitch + size_t(r.left) * bytes
                                   : d->LockPointer + std::ptrdiff_t(r.top - first.top) * d->LockPitch +
                                         std::ptrdiff_t(r.left - first.left) * bytes;
        if (pitch && pointer) {
            *pitch = d->LockPitch;
            *pointer = p;
        }
        ++d->LockCount;
        return -2;
    }
    uint8_t* p;
    int lockPitch;
    if (d->MemImgFlag) {
        p = d->MemImg.Pixels + size_t(r.top) * d->MemImg.Pitch + size_t(r.left) * d->MemImg.FormatInfo->PixelByte;
        lockPitch = d->MemImg.Pitch;
    } else {
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        plat::RECT lr{r.left, r.top, r.right, r.bottom};
        if (!d->Surface || d->Surface->Lock(rect ? &lr : nullptr, &desc,
                                            plat::D_DDLOCK_WAIT | (writeOnly == 1 ? plat::D_DDLOCK_WRITEONLY : 0),
                                            nullptr) != plat::D_DD_OK)
            return WriteLogString("グラフィックのロックに失敗しました");
        p = static_cast<uint8_t*>(desc.lpSurface);
        lockPitch = desc.lPitch;
    }
    d->LockPointer = p;
    d->LockPitch = lockPitch;
    d->LockRect = r;
    if (pitch && pointer) {
        *pitch = lockPitch;
        *pointer = p;
    }
    d->LockCount = 1;
    return 0;
}

// Fails on a store that is not locked. A DirectDraw surface is unlocked only when the last nested
// lock is released.
int UnlockSurfaceData(int handle, const RectInt* rect)
{
    SurfaceData* d = GetSurfaceData(handle);
    if (!d || d->LockCount == 0) return -1;
    if (--d->LockCount == 0 && !d->MemImgFlag && d->Surface) {
        (void)rect;
        d->Surface->Unlock(nullptr);
    }
    return 0;
}

// A null rect fills the whole store. The colour is packed into the memory image's format, the
// texture format, or the screen format.
int FillSurfaceData(int handle, int r, int g, int b, int a, const RectInt* rect)
{
    SurfaceData* d = GetSurfaceData(handle);
    if (!GetDirectDrawObjectPtr() && !d) return -1;
    if (!d) return -1;
    if (d->MemImgFlag) {
        // A memory image has no DirectDraw surface to fill: it takes the colour in its own format.
        FillMemImgRect(&d->MemImg, rect, PackPixelRGBA(d->MemImg.FormatInfo, r, g, b, a));
        return 0;
    }
    if (!GetDirectDrawObjectPtr() || !d->Surface) return -1;
    plat::DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = PackPixelRGBA(
        d->Format.TextureFlag ? G_D3D_GetTexturePixelFormatInfo(d->FormatIndex) : GetScreenColorData(), r, g, b, a);
    plat::RECT area{};
    if (rect) area = plat::RECT{rect->left, rect->top, rect->right, rect->bottom};
    d->Surface->Blt(rect ? &area : nullptr, nullptr, nullptr, plat::D_DDBLT_COLORFILL | plat::D_DDBLT_WAIT, &fx);
    return 0;
}
