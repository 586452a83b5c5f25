// Masks: a byte per screen pixel that blocks drawing, and the off-screen image every draw goes to
// while masking is active; after the draw its rectangle is copied back except where blocked.
#include <cstdlib>
#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "platform/ddraw/ddraw.h"
#include "screen/screen.h"
#include "softrender/convert.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"

namespace {

// Tag placed in every mask handle; GetMaskRecord compares handle & 0x78000000 against it, so
// handles of other kinds are refused.
constexpr int kMaskHandleKind = 0x40000000;
constexpr int kMaskTableSize = 512;

// The single mask screen. Bytes holds Pitch-by-Height bytes, one per pixel, and Width and Height
// are the screen size it was made at. The off-screen copy that draws go to while masking is active
// is Surface on surface screens, or Image (with ImageInUse set) on memory-image screens. Exists
// records that CreateMaskScreen was called, so RecreateMaskScreen rebuilds both buffers after a
// release.
struct MaskScreenState {
    uint8_t* Bytes = nullptr;
    int Pitch = 0, Width = 0, Height = 0;
    int Reverse = 0;
    // Value written into blocked pixels of the off-screen copy and used as the source key when the
    // copy goes back.
    uint32_t ColorKey = 0;
    int Exists = 0;
    plat::DirectDrawSurface* Surface = nullptr;
    MEMIMG Image{};
    int ImageInUse = 0;
};
MaskScreenState g_mask;

// A stored mask pattern of Width*Height bytes in Data, owned by the record. Used marks a taken
// slot, and CheckValue is the generation put into its handle, so a handle to a freed and reused
// slot no longer matches.
struct MaskRecord {
    int CheckValue;
    uint8_t* Data;
    int Used;
    int Width, Height;
};
MaskRecord g_masks[kMaskTableSize];
// Next generation value; AddMaskHandle cycles it through 0..2047 with & 0x7ff.
int g_maskCheck = 0;

// Falls back to 640 by 480 when the screen size is zero or negative, so the buffers always get a
// positive size.
void ScreenSize(int* w, int* h)
{
    GetScreenSize(w, h);
    if (*w <= 0) *w = 640;
    if (*h <= 0) *h = 480;
}

// A mask byte blocks drawing when it is nonzero. With the reverse flag set, zero bytes block
// instead and nonzero ones let the draw through.
bool Blocks(uint8_t b) { return g_mask.Reverse ? b == 0 : b != 0; }

// A memory image seen as an image description, so the pixel conversions can write into it.
GraphImage ImageOf(const MEMIMG* m)
{
    // Pixels is the memory image's own pointer, so writes through the description land in the
    // memory image.
    GraphImage g{};
    g.Format = *m->FormatInfo;
    g.Width = m->Width;
    g.Height = m->Height;
    g.Pitch = m->Pitch;
    g.Pixels = m->Pixels;
    return g;
}

// The device's queued draws reach the surfaces before the brackets copy them.
void EndDeviceScene()
{
    // Without a Direct3D device nothing is queued, so this returns at once.
    if (!Direct3DInUse) return;
    G_D3D_FlushVertexBatch();
    G_D3D_EndScene();
}

bool MaskReady()
{
    // On memory-image screens the memory image must have pixels; otherwise the mask surface must
    // have been created.
    if (AreScreenBuffersMemImg()) return MemImgHasPixels(&g_mask.Image) != 0;
    return g_mask.Surface != nullptr;
}

// The clipped rectangle of a bracket call; false when nothing is left.
bool ClipForMask(const RectInt* rect, RectInt* out)
{
    // A null rectangle gives nothing to copy.
    if (!rect) return false;
    *out = *rect;
    // Only the part inside the current draw area can change, so only that part is copied.
    ClipRect(out, &gDrawState.DrawArea);
    if (out->left == out->right || out->top == out->bottom) return false;
    // The mask bytes and the off-screen image cover the screen only.
    RectInt screen{0, 0, g_mask.Width, g_mask.Height};
    ClipRect(out, &screen);
    // Example: {600,400,700,500} on a 640x480 mask becomes {600,400,640,480}; a rectangle wholly
    // outside ends with left >= right and gives false.
    return out->left < out->right && out->top < out->bottom;
}

// Where the rectangle lies on the target's surface: a graph's pixels begin at its offset inside the
// surface it shares, and the primary surface is the whole desktop. The off-screen image is
// addressed like the draw screen itself.
void TargetOffset(int* dx, int* dy)
{
    *dx = gMainSurfaces.TargetOffsetX;
    *dy = gMainSurfaces.TargetOffsetY;
    // Example: with a window client area at (200,100) and target offsets of 0, dx,dy become
    // 200,100.
    if (gDrawState.DrawTarget == -4 && !AreScreenBuffersMemImg()) {
        RectInt client;
        GetClientScreenRect(&client);
        *dx += client.left;
        *dy += client.top;
    }
}

// The target's pixels when the brackets convert them: a memory image, or a texture of another pixel
// size than the screen's, which has no surface the mask surface could be blitted with and is locked
// for the copy instead.
class TargetPixels {
public:
    // A non-null image is taken as a memory image and used directly, without a lock. A null image
    // falls back to the current draw target's graph, which is used only when it is a texture held
    // in exactly one part; that part stays locked for this object's lifetime. On any failure
    // Pixels stays null, which callers check.
    explicit TargetPixels(const void* image)
    {
        if (const MEMIMG* m = static_cast<const MEMIMG*>(image)) {
            if (!MemImgHasPixels(m)) return;
            Pixels = m->Pixels;
            Pitch = m->Pitch;
            Format = m->FormatInfo;
            return;
        }
        const GraphRecord* g = GetGraphRecord(gDrawState.DrawTarget);
        if (!g || !g->Format.TextureFlag || g->PartCount != 1) return;
        // A failed lock leaves locked_ at -1, so the destructor does not unlock.
        if (LockSurface3DData(g->PartHandles[0], &Pitch, &Pixels, 0, nullptr, &Format) == -1) {
            Pixels = nullptr;
            return;
        }
        locked_ = g->PartHandles[0];
    }
    // Unlocks only what the constructor locked; copying is deleted so this happens once.
    ~TargetPixels()
    {
        if (locked_ != -1) UnlockSurface3DData(locked_, nullptr);
    }
    TargetPixels(const TargetPixels&) = delete;
    TargetPixels& operator=(const TargetPixels&) = delete;
    uint8_t* Pixels = nullptr;
    int Pitch = 0;
    const PixelFormatInfo* Format = nullptr;

private:
    int locked_ = -1;
};

// Overwrites every pixel of r whose mask byte blocks with the color key, so the keyed copy back
// skips it. pixels points at r's top-left corner (row y - r.top), while mask bytes are read at
// absolute screen coordinates. A missing byte buffer, or a pixel size other than 1, 2 or 4 bytes,
// leaves the pixels unchanged.
void KeyBlockedPixels(uint8_t* pixels, int pitch, int bpp, const RectInt& r)
{
    if (!g_mask.Bytes || (bpp != 1 && bpp != 2 && bpp != 4)) return;
    const uint32_t key = g_mask.ColorKey;
    for (int y = r.top; y < r.bottom; ++y) {
        const uint8_t* m = g_mask.Bytes + size_t(y) * g_mask.Pitch + r.left;
        uint8_t* p = pixels + intptr_t(y - r.top) * pitch;
        for (int x = 0; x < r.right - r.left; ++x) {
            if (!Blocks(m[x])) continue;
            if (bpp == 1) {
                p[x] = uint8_t(key);
            } else if (bpp == 2) {
                // For 2-byte pixels only the key's low 16 bits are stored; memcpy writes them
                // without an alignment requirement.
                uint16_t v = uint16_t(key);
                std::memcpy(p + 2 * x, &v, 2);
            } else {
                std::memcpy(p + 4 * x, &key, 4);
            }
        }
    }
}

plat::RECT ToRect(const RectInt& r) { return plat::RECT{r.left, r.top, r.right, r.bottom}; }

}  // namespace

// Creates only the buffers asked for that do not exist yet, so it can be called again after a
// release without duplicating anything. Failing to create the off-screen copy ends the program
// through ExitWithFatalError. A failed byte allocation just leaves Bytes null. Returns 0.
int CreateMaskScreenBuffers(int makeBytes, int makeImage)
{
    int w, h;
    ScreenSize(&w, &h);
    if (makeBytes && !g_mask.Bytes) {
        // Rows are rounded up to a multiple of 4 bytes: a width of 641 gives a pitch of 644.
        const int pitch = (w + 3) & ~3;
        // calloc starts every byte at zero, which blocks nothing unless the reverse flag is set.
        g_mask.Bytes = static_cast<uint8_t*>(std::calloc(size_t(pitch) * h, 1));
        // The size fields are set only on success, so they always describe a real buffer.
        if (g_mask.Bytes) g_mask.Pitch = pitch, g_mask.Width = w, g_mask.Height = h;
    }
    if (makeImage && !g_mask.Surface && !g_mask.ImageInUse) {
        if (AreScreenBuffersMemImg()) {
            std::memset(&g_mask.Image, 0, sizeof(g_mask.Image));
            if (InitScreenMemImg(&g_mask.Image, w, h, -1) < 0)
                ExitWithFatalError("マスク用 MEMIMG の作成に失敗しました");
            g_mask.ImageInUse = 1;
            gDrawState.MaskSurfaceInVideoMem = 0;
        } else {
            plat::DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof(desc);
            desc.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT;
            desc.ddsCaps.dwCaps = plat::D_DDSCAPS_OFFSCREENPLAIN |
                                  (IsSoftwareRenderMode() ? plat::D_DDSCAPS_SYSTEMMEMORY : plat::D_DDSCAPS_3DDEVICE);
            desc.dwWidth = uint32_t(w);
            desc.dwHeight = uint32_t(h);
            plat::DirectDraw* dd = GetDirectDrawObjectPtr();
            if (!dd || dd->CreateSurface(&desc, &g_mask.Surface, nullptr) != plat::D_DD_OK || !g_mask.Surface)
                ExitWithFatalError("マスク用サーフェスの作成に失敗しました");
            // The source color key lets EndMaskedDraw blit back everything except the pixels keyed
            // as blocked.
            plat::DDCOLORKEY key{g_mask.ColorKey, g_mask.ColorKey};
            g_mask.Surface->SetColorKey(plat::D_DDCKEY_SRCBLT, &key);
            plat::DDSCAPS2 caps{};
            g_mask.Surface->GetCaps(&caps);
            // EndMaskedDraw reads this flag and, for a video-memory surface, reads back through
            // the work surface.
            gDrawState.MaskSurfaceInVideoMem = (caps.dwCaps & plat::D_DDSCAPS_VIDEOMEMORY) ? 1 : 0;
        }
    }
    return 0;
}

// Marks the mask screen as existing. If masking was already requested, it becomes active now that
// the bytes exist.
int CreateMaskScreen()
{
    CreateMaskScreenBuffers(1, 1);
    g_mask.Exists = 1;
    if (gDrawState.UseMaskFlag) SetMaskEnabled(1);
    return 0;
}

// Frees all buffers but leaves Exists set, so RecreateMaskScreen can rebuild them.
int ReleaseMaskScreen()
{
    std::free(g_mask.Bytes);
    g_mask.Bytes = nullptr;
    if (g_mask.Surface) g_mask.Surface->Release();
    g_mask.Surface = nullptr;
    if (g_mask.ImageInUse) ReleaseMemImg(&g_mask.Image);
    g_mask.ImageInUse = 0;
    return 0;
}

int RecreateMaskScreen()
{
    // With Exists 0 both flags are 0 and nothing is created.
    CreateMaskScreenBuffers(g_mask.Exists, g_mask.Exists);
    if (gDrawState.UseMaskFlag) SetMaskEnabled(1);
    return 0;
}

// Unlike ReleaseMaskScreen, this also clears Exists and the active flag, so the mask stays off
// until it is created again.
int DeleteMaskScreenBuffers()
{
    if (!IsLibraryWindowActive()) WaitWhileInactive();
    // The disable must come before the release: once Bytes is null, SetMaskEnabled returns -1
    // without touching any state.
    if (gDrawState.UseMaskFlag) SetMaskEnabled(0);
    ReleaseMaskScreen();
    g_mask.Exists = 0;
    gDrawState.MaskActiveFlag = 0;
    return 0;
}

int SetMaskEnabled(int flag)
{
    // Without the byte buffer it fails with -1 and leaves every flag unchanged.
    if (!g_mask.Bytes) return -1;
    gDrawState.UseMaskFlag = flag;
    // The requested flag is kept even while the mask screen does not exist; the mask is active
    // only when both hold.
    gDrawState.MaskActiveFlag = (flag && g_mask.Exists) ? 1 : 0;
    // With the mask inactive and drawing going straight to the windowed primary surface, the front
    // rectangle is the client area on the desktop. In every other case it is the draw target's own
    // size from 0,0.
    if (!gDrawState.MaskActiveFlag && gDrawState.DrawTarget == -4 && !gScreenState.TempPrimaryFlag &&
        gLibraryState.WindowMode && !AreScreenBuffersMemImg()) {
        GetClientScreenRect(&gDrawState.FrontWindowRect);
    } else {
        int w = 0, h = 0;
        GetGraphWidthHeight(gDrawState.DrawTarget, &w, &h);
        gDrawState.FrontWindowRect = RectInt{0, 0, w, h};
    }
    // Only an active mask has brackets that copy the mask surface back: without them the device
    // keeps drawing on the draw screen.
    G_D3D_SwitchMaskTarget(gDrawState.MaskActiveFlag);
    // Gets the requested flag, not the active one.
    ApplyMaskUse2D(flag);
    return 0;
}

int GetMaskEnabled() { return gDrawState.UseMaskFlag; }
int SetMaskReverseFlag(int flag)
{
    // Any nonzero flag is stored as 1; Blocks reads it on every key pass.
    g_mask.Reverse = flag ? 1 : 0;
    return 0;
}
uint8_t* GetMaskBytes(int* pitch, int* width, int* height)
{
    // Each output pointer may be null; the buffer is returned in place, Pitch bytes per row.
    if (pitch) *pitch = g_mask.Pitch;
    if (width) *width = g_mask.Width;
    if (height) *height = g_mask.Height;
    return g_mask.Bytes;
}
MEMIMG* GetMaskMemImg() { return &g_mask.Image; }

// While the mask is active, software drawing is redirected into the mask's memory image and the
// draw area is clipped to that image's bounds. The destructor restores the saved area, so the
// redirect lasts exactly as long as this object.
SoftDrawDest::SoftDrawDest() : Image(gMainSurfaces.TargetMemImg), SavedArea(DrawArea), Cut(false)
{
    if (!gDrawState.MaskActiveFlag) return;
    Image = &g_mask.Image;
    RectInt bounds{0, 0, g_mask.Image.Width, g_mask.Image.Height};
    ClipRect(&DrawArea, &bounds);
    Cut = true;
}
SoftDrawDest::~SoftDrawDest()
{
    if (Cut) DrawArea = SavedArea;
}
plat::DirectDrawSurface* GetMaskSurface() { return g_mask.Surface; }

// Before a masked draw, copies the target's current pixels in the clipped rectangle into the
// off-screen copy, so the draw there starts from what the target holds. Memory images are copied
// with TransferMemImgRect, a given surface with BltFast, and otherwise the target's locked pixels
// are converted into the screen format. Returns 0 in every case.
int BeginMaskedDraw(const RectInt* rect, plat::DirectDrawSurface* surface, const void* image)
{
    if (!MaskReady()) return 0;
    EndDeviceScene();
    RectInt r;
    if (!ClipForMask(rect, &r)) return 0;
    const MEMIMG* target = static_cast<const MEMIMG*>(image);
    if (AreScreenBuffersMemImg()) {
        if (!target || !MemImgHasPixels(target)) return 0;
        TransferMemImgRect(&g_mask.Image, target, &r, r.left, r.top);
        return 0;
    }
    int dx, dy;
    TargetOffset(&dx, &dy);
    // src is r in the target surface's coordinates, while the mask surface uses screen
    // coordinates. Example: an offset of (100,50) makes r {10,10,20,20} read from {110,60,120,70}.
    RectInt src{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    if (surface) {
        plat::RECT s = ToRect(src);
        // NOCOLORKEY copies every pixel, whatever its value.
        g_mask.Surface->BltFast(r.left, r.top, surface, &s, plat::D_DDBLTFAST_NOCOLORKEY | plat::D_DDBLTFAST_WAIT);
        return 0;
    }
    TargetPixels from(target);
    if (!from.Pixels) return 0;
    plat::RECT lr = ToRect(r);
    plat::DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    if (g_mask.Surface->Lock(&lr, &d, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_WRITEONLY, nullptr) != plat::D_DD_OK)
        return 0;
    // Converts from the target's format into the screen format; the locked pointer already
    // addresses r's top-left.
    ConvertPixelRect(d.lpSurface, int(d.lPitch), GetScreenColorData(), from.Pixels, from.Pitch, from.Format, nullptr, 0,
                     nullptr, 0, 0, &src, 0, 0, 0, 0, 0, 0, 0);
    g_mask.Surface->Unlock(&lr);
    return 0;
}

// After a masked draw, keys out the blocked pixels of the off-screen copy, then copies the
// rectangle back to the target while skipping the key, so blocked pixels keep the target's earlier
// contents. Does nothing while the mask is inactive. Returns 0 in every case.
int EndMaskedDraw(const RectInt* rect, plat::DirectDrawSurface* surface, const void* image)
{
    if (!gDrawState.MaskActiveFlag || !MaskReady()) return 0;
    EndDeviceScene();
    RectInt r;
    if (!ClipForMask(rect, &r)) return 0;
    MEMIMG* target = const_cast<MEMIMG*>(static_cast<const MEMIMG*>(image));
    if (AreScreenBuffersMemImg()) {
        MEMIMG& m = g_mask.Image;
        // The pointer at r's top-left in the image matches the row addressing KeyBlockedPixels
        // expects.
        KeyBlockedPixels(m.Pixels + intptr_t(r.top) * m.Pitch + intptr_t(r.left) * m.FormatInfo->PixelByte, m.Pitch,
                         m.FormatInfo->PixelByte, r);
        if (!target || !MemImgHasPixels(target)) return 0;
        GraphImage dest = ImageOf(target);
        CopyMemImgToPixels(&dest, &m, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, r.top, g_mask.ColorKey,
                           1);
        return 0;
    }
    int dx, dy;
    TargetOffset(&dx, &dy);
    plat::RECT lr = ToRect(r);
    plat::DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    if (g_mask.Surface->Lock(&lr, &d, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_WRITEONLY, nullptr) == plat::D_DD_OK) {
        // The locked pointer already sits at r's top-left, as KeyBlockedPixels expects.
        KeyBlockedPixels(static_cast<uint8_t*>(d.lpSurface), int(d.lPitch), g_mask.Surface->BytesPerPixel(), r);
        g_mask.Surface->Unlock(&lr);
    }
    if (surface) {
        // SRCCOLORKEY uses the key set at creation, so keyed pixels leave the target untouched;
        // the offset moves r back into the target's coordinates.
        surface->BltFast(r.left + dx, r.top + dy, g_mask.Surface, &lr,
                         plat::D_DDBLTFAST_SRCCOLORKEY | plat::D_DDBLTFAST_WAIT);
        return 0;
    }
    TargetPixels to(target);
    if (!to.Pixels) return 0;
    plat::DirectDrawSurface* from = g_mask.Surface;
    RectInt fr = r;
    plat::DirectDrawSurface* work = GetWorkSurface();
    // A video-memory mask surface is first moved into the work surface at 0,0 and read from there,
    // so the rectangle to lock becomes r's size at the origin.
    if (gDrawState.MaskSurfaceInVideoMem && work) {
        TransferSurfaceRect(work, g_mask.Surface, 0, 0, &lr, -1);
        from = work;
        fr = RectInt{0, 0, r.right - r.left, r.bottom - r.top};
    }
    plat::RECT flr = ToRect(fr);
    if (from->Lock(&flr, &d, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_READONLY, nullptr) != plat::D_DD_OK) return 0;
    RectInt whole{0, 0, r.right - r.left, r.bottom - r.top};
    // Converts the whole locked block into the target at r plus the offset, passing the mask's
    // color key.
    ConvertPixelRect(to.Pixels, to.Pitch, to.Format, d.lpSurface, int(d.lPitch), GetScreenColorData(), nullptr, 0,
                     nullptr, r.left + dx, r.top + dy, &whole, 0, 0, g_mask.ColorKey, 0, 0, 0, 1);
    from->Unlock(&flr);
    return 0;
}

// Copies a width-by-height byte pattern with its top-left at x,y into dest, clipped to the draw
// area, and also to the mask screen when dest is the mask's own bytes. Mode 2 copies every byte.
// Mode 0 copies only nonzero bytes, so zeros leave dest as it was. Other modes change nothing.
// Returns 0 in every case.
int CopyMaskDataToScreen(int x, int y, uint8_t* dest, int destPitch, int width, int height, const uint8_t* src,
                         int mode)
{
    if (!dest || !src || width <= 0 || height <= 0) return 0;
    // Adding in 64 bits and clamping keeps a large x + width from wrapping to a negative edge.
    RectInt r{x, y, ClampToInt(int64_t(x) + width), ClampToInt(int64_t(y) + height)};
    ClipRect(&r, &gDrawState.DrawArea);
    // The destination is the mask screen's size: never write past it.
    if (dest == g_mask.Bytes) {
        RectInt screen{0, 0, g_mask.Width, g_mask.Height};
        ClipRect(&r, &screen);
    }
    if (r.left >= r.right || r.top >= r.bottom) return 0;
    for (int yy = r.top; yy < r.bottom; ++yy) {
        // The source row skips what the clip cut off at the left and top: for x = -5 clipped to 0,
        // reading starts at byte 5 of row yy - y.
        const uint8_t* s = src + size_t(yy - y) * width + (r.left - x);
        uint8_t* d = dest + size_t(yy) * destPitch + r.left;
        if (mode == 2) {
            std::memcpy(d, s, size_t(r.right - r.left));
        } else if (mode == 0) {
            for (int i = 0; i < r.right - r.left; ++i)
                if (s[i]) d[i] = s[i];
        }
    }
    return 0;
}

// Takes the first free slot and stores a zeroed copy of width*height bytes; a null data pointer
// leaves the mask all zero. Returns -1 for a bad size, a full table or a failed allocation.
int AddMaskHandle(int width, int height, const uint8_t* data)
{
    if (width <= 0 || height <= 0 || width > 0x10000 || height > 0x10000) return -1;
    for (int i = 0; i < kMaskTableSize; ++i) {
        MaskRecord& m = g_masks[i];
        if (m.Used) continue;
        m.Data = static_cast<uint8_t*>(std::calloc(size_t(width) * height, 1));
        if (!m.Data) return -1;
        if (data) std::memcpy(m.Data, data, size_t(width) * height);
        m.Width = width;
        m.Height = height;
        m.Used = 1;
        m.CheckValue = g_maskCheck;
        g_maskCheck = (g_maskCheck + 1) & 0x7ff;
        // The slot is in bits 0-15 and the generation in bits 16-26, below the kind tag. Example:
        // slot 3 with generation 5 gives 3 | 5<<16 | 0x40000000 = 0x40050003.
        return i | m.CheckValue << 16 | kMaskHandleKind;
    }
    return -1;
}

namespace {
// Returns null for a negative handle, another kind's tag, a slot out of range, a free slot, or a
// generation that no longer matches, so a stale handle to a reused slot is refused.
MaskRecord* GetMaskRecord(int handle)
{
    if (handle < 0 || (handle & 0x78000000) != kMaskHandleKind) return nullptr;
    const int slot = handle & 0xffff;
    if (slot >= kMaskTableSize) return nullptr;
    MaskRecord& m = g_masks[slot];
    if (!m.Used || m.CheckValue != ((handle >> 16) & 0x7ff)) return nullptr;
    return &m;
}
}  // namespace

int DrawMaskToScreen(int x, int y, int handle, int mode)
{
    MaskRecord* m = GetMaskRecord(handle);
    // A bad handle or missing mask bytes give -1. Otherwise the pattern's own width serves as its
    // row stride.
    if (!m || !g_mask.Bytes) return -1;
    return CopyMaskDataToScreen(x, y, g_mask.Bytes, g_mask.Pitch, m->Width, m->Height, m->Data, mode);
}

int DeleteMaskHandle(int handle)
{
    MaskRecord* m = GetMaskRecord(handle);
    if (!m) return -1;
    std::free(m->Data);
    // Zeroing clears Used, so the slot can be taken again; the next owner gets a new generation.
    std::memset(m, 0, sizeof(*m));
    return 0;
}

int DeleteAllMasks()
{
    for (int i = 0; i < kMaskTableSize; ++i)
        if (g_masks[i].Used == 1) DeleteMaskHandle(i | g_masks[i].CheckValue << 16 | kMaskHandleKind);
    return 0;
}
