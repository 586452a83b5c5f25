// The software draw bridge: DirectDraw surfaces seen as memory images for one drawing call, and
// the copies of the front memory screen to and from the window.
//
// The destination header views exactly the clipped rectangle; the caller draws with coordinates
// moved by the bridge's origin (never with a pixel pointer before the locked memory).
#include <cstring>

#include "core/library_state.h"
#include "core/shell_calls.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "platform/gdi/surface_blt.h"
#include "screen/gdi_output.h"
#include "screen/screen.h"
#include "softrender/convert.h"
#include "softrender/draw_state.h"
#include "softrender/pixel_format.h"

// Filled by each lock and read by the caller's drawing and by the unlock; each lock zeroes it
// first.
SoftwareDrawBridge gBridge;
// The clipped destination's top-left in draw-screen coordinates; callers subtract it to address
// the header. It is zero when the destination is the full memory target.
int gBridgeOriginX = 0, gBridgeOriginY = 0;
// The source rectangle's top-left within the part when a surface source is locked; header pixel
// (0,0) is that point.
int gBridgeSourceX = 0, gBridgeSourceY = 0;

namespace {
// A 16-bit display selects renderer kind 0, and any other depth selects kind 1.
int RendererKind() { return gScreenState.DisplayColorBits == 16 ? 0 : 1; }
const PixelFormatInfo* RendererFormat() { return GetMemImgPixelFormatInfo(RendererKind(), 0, 0); }

bool InVideoMemory(plat::DirectDrawSurface* s)
{
    plat::DDSCAPS2 caps{};
    // A null surface or a failed GetCaps counts as not in video memory.
    return s && s->GetCaps(&caps) == plat::D_DD_OK && (caps.dwCaps & plat::D_DDSCAPS_VIDEOMEMORY);
}

// A header around locked pixels (w x h at pointer with pitch) in the renderer's format.
void BuildHeader(MEMIMG* header, uint8_t* pixels, int pitch, int w, int h, uint32_t key)
{
    // Zeroing first leaves every field that InitMemImg does not set at zero. The pixel pointer is
    // in place before InitMemImg describes it with the locked pitch.
    std::memset(header, 0, sizeof(*header));
    header->Pixels = pixels;
    InitMemImg(header, w, h, pitch, key, RendererKind(), 0, 0, 0);
}

// Locks just r, waiting while the surface is busy; on failure p and pitch are left untouched.
bool LockWhole(plat::DirectDrawSurface* s, const plat::RECT& r, uint8_t** p, int* pitch)
{
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    if (s->Lock(&r, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return false;
    *p = static_cast<uint8_t*>(desc.lpSurface);
    *pitch = desc.lPitch;
    return true;
}
}  // namespace

int LockSurfacesForSoftwareDraw(const Surface2D* part, int fastAllowed, const RectInt* srcRect, const RectInt* dstRect,
                                int noRead, uint32_t* color1, uint32_t* color2)
{
    // Memory screens need no locks; callers draw into memory directly.
    if (gScreenState.SoftwareRendering) return 0;
    SoftwareDrawBridge& b = gBridge;
    // Clearing drops the flags and pointers of the previous call, so the unlock acts only on what
    // this call locks.
    std::memset(&b, 0, sizeof(b));
    gBridgeOriginX = gBridgeOriginY = 0;
    gBridgeSourceX = gBridgeSourceY = 0;
    bool masked = gDrawState.MaskActiveFlag != 0;
    plat::DirectDrawSurface* dest = masked ? GetMaskSurface() : gMainSurfaces.TargetSurface;
    SurfaceData* sd = part ? GetSurfaceData(part->SurfaceDataHandle) : nullptr;
    bool brightness = (gDrawState.DrawBrightness & 0xffffff) != 0xffffff;
    int mode = gDrawState.DrawBlendMode;
    // Per-pixel work is needed for modes 2 to 4, for mode 1 with a parameter other than 255, for
    // an alpha-channel source under mode 0 or 1, or for an active blend graph. Brightness counts
    // when any of the low 24 bits is clear; 0xffffff means none.
    bool blending = (mode == 1 && gDrawState.DrawBlendParam != 255) || mode == 2 || mode == 3 || mode == 4 ||
                    ((mode == 0 || mode == 1) && sd && sd->Format.AlphaChFlag) || gDrawState.BlendGraphHandle != -1;
    bool video = masked ? InVideoMemory(dest) : gDrawState.DrawTargetInVideoMem != 0;
    // Where the draw screen begins on the destination surface. The mask surface is addressed like the
    // draw screen: the target graph's offset in its surface is applied by the mask brackets.
    const int ox = gDrawState.FrontWindowRect.left + (masked ? 0 : gMainSurfaces.TargetOffsetX);
    const int oy = gDrawState.FrontWindowRect.top + (masked ? 0 : gMainSurfaces.TargetOffsetY);

    // The fast path records rectangles for a plain surface copy and locks nothing. It needs a
    // surface source in the same kind of memory as the destination, and no blending or brightness.
    // The origin stays 0.
    if (fastAllowed && sd && !blending && !brightness && !sd->MemImgFlag && sd->Surface && dest &&
        ((video && !sd->Format.SystemMemFlag) || (!video && sd->Format.SystemMemFlag))) {
        b.Fast = 1;
        b.SourceSurface = sd->Surface;
        // Both rectangles are in surface coordinates: the source adds the part's offset, and the
        // destination adds the draw screen's place.
        b.SourceRect = plat::RECT{srcRect->left + part->OffsetX, srcRect->top + part->OffsetY,
                                  srcRect->right + part->OffsetX, srcRect->bottom + part->OffsetY};
        b.DestSurface = dest;
        b.DestSurfaceRect =
            plat::RECT{dstRect->left + ox, dstRect->top + oy, dstRect->right + ox, dstRect->bottom + oy};
        return 0;
    }
    // Screen format codes 1 and 3 need conversion between the screen and renderer pixel formats.
    b.Convert = gScreenState.ScreenPixelFormatCode == 1 || gScreenState.ScreenPixelFormatCode == 3;
    RectInt c = *dstRect;
    ClipRect(&c, &gDrawState.DrawArea);
    // A destination wholly outside the draw area fails here with nothing locked.
    if (c.left == c.right || c.top == c.bottom) return -1;
    b.ClippedDestRect = c;
    int w = c.right - c.left, h = c.bottom - c.top;
    const PixelFormatInfo* screenFormat = GetScreenColorData();

    // An unmasked memory target is drawn into directly, with no lock, and the origin stays 0.
    if (!masked && gMainSurfaces.TargetMemImg && MemImgHasPixels(gMainSurfaces.TargetMemImg)) {
        b.DestImage = gMainSurfaces.TargetMemImg;
    } else {
        if (!dest) return -1;
        b.DestImage = &b.DestHeader;
        b.DestLocked = 1;
        // The destination is copied to Work1 when blending must read video memory, or when
        // conversion is on and the old pixels matter (blending, or noRead 0). For example, a plain
        // fill with conversion and noRead 1 locks the destination in place.
        b.DestCopied = (video && blending) || (b.Convert && (blending || !noRead));
        b.DestSurfaceRect = plat::RECT{c.left + ox, c.top + oy, c.right + ox, c.bottom + oy};
        b.DestSurface = dest;
        uint8_t* p = nullptr;
        int pitch = 0;
        if (b.DestCopied) {
            // Work1 holds the rectangle at (0,0), so it is locked at (0,0,w,h).
            TransferSurfaceRect(gMainSurfaces.Work1, dest, 0, 0, &b.DestSurfaceRect, -1);
            b.LockedDestSurface = gMainSurfaces.Work1;
            b.LockedDestRect = plat::RECT{0, 0, w, h};
            if (!LockWhole(b.LockedDestSurface, b.LockedDestRect, &p, &pitch)) {
                b.DestLocked = 0;
                return -1;
            }
            if (b.Convert) {
                RectInt all{0, 0, w, h};
                ConvertPixelRect(p, pitch, RendererFormat(), p, pitch, screenFormat, nullptr, 0, nullptr, 0, 0, &all, 0,
                                 0, 0, 0, 0, 0, 0);
                // The colours go through the same format pair as the pixels, so they match the
                // converted pixels.
                if (color1) *color1 = ConvertPixelBetweenFormats(RendererFormat(), screenFormat, *color1);
                if (color2) *color2 = ConvertPixelBetweenFormats(RendererFormat(), screenFormat, *color2);
            }
        } else {
            b.LockedDestSurface = dest;
            b.LockedDestRect = b.DestSurfaceRect;
            if (!LockWhole(dest, b.LockedDestRect, &p, &pitch)) {
                b.DestLocked = 0;
                return -1;
            }
        }
        b.DestBase = p;
        BuildHeader(&b.DestHeader, p, pitch, w, h, 0);
        // The origin makes the draw-screen point (c.left, c.top) the header's (0,0).
        gBridgeOriginX = c.left;
        gBridgeOriginY = c.top;
    }

    if (part && sd) {
        if (sd->MemImgFlag) {
            // A part that covers its whole store uses the store's image; other parts get a view at
            // their offset.
            if (part->OffsetX == 0 && part->OffsetY == 0 && part->Width == sd->Width && part->Height == sd->Height) {
                b.SourceImage = &sd->MemImg;
            } else {
                std::memset(&b.SourceHeader, 0, sizeof(b.SourceHeader));
                InitMemImgView(&b.SourceHeader, &sd->MemImg, part->OffsetX, part->OffsetY, part->Width, part->Height);
                b.SourceImage = &b.SourceHeader;
            }
        } else if (sd->Surface) {
            b.SourceImage = &b.SourceHeader;
            b.SourceLocked = 1;
            // Only a system-memory source with no conversion is locked in place; any other source
            // is copied to Work2.
            b.SourceCopied = !(sd->Format.SystemMemFlag && !b.Convert);
            // Only the source rectangle is locked or copied (the work surface is the screen's
            // size); the header views it and the caller draws from gBridgeSource.
            RectInt s{0, 0, part->Width, part->Height};
            if (srcRect) ClipRect(&s, srcRect);
            // For an empty source the destination lock is undone first, so a failed call leaves
            // nothing locked.
            if (s.left >= s.right || s.top >= s.bottom) {
                if (b.DestLocked) b.LockedDestSurface->Unlock(&b.LockedDestRect);
                b.DestLocked = 0;
                return -1;
            }
            const int sw = s.right - s.left, sh = s.bottom - s.top;
            gBridgeSourceX = s.left;
            gBridgeSourceY = s.top;
            plat::RECT sr{part->OffsetX + s.left, part->OffsetY + s.top, part->OffsetX + s.right,
                          part->OffsetY + s.bottom};
            uint8_t* p = nullptr;
            int pitch = 0;
            bool ok;
            if (b.SourceCopied) {
                TransferSurfaceRect(gMainSurfaces.Work2, sd->Surface, 0, 0, &sr, -1);
                b.SourceSurface = gMainSurfaces.Work2;
                b.SourceRect = plat::RECT{0, 0, sw, sh};
                ok = LockWhole(b.SourceSurface, b.SourceRect, &p, &pitch);
                if (ok && b.Convert) {
                    RectInt all{0, 0, sw, sh};
                    ConvertPixelRect(p, pitch, RendererFormat(), p, pitch, screenFormat, nullptr, 0, nullptr, 0, 0,
                                     &all, 0, 0, 0, 0, 0, 0, 0);
                }
            } else {
                b.SourceSurface = sd->Surface;
                b.SourceRect = sr;
                ok = LockWhole(b.SourceSurface, b.SourceRect, &p, &pitch);
            }
            if (!ok) {
                b.SourceLocked = 0;
                if (b.DestLocked) b.LockedDestSurface->Unlock(&b.LockedDestRect);
                b.DestLocked = 0;
                return -1;
            }
            b.SourceBase = p;
            // ColorKey is read as 0xRRGGBB and repacked in the renderer's format as the header's
            // key.
            uint32_t key = PackPixelRGBA(RendererFormat(), (sd->ColorKey >> 16) & 0xff, (sd->ColorKey >> 8) & 0xff,
                                         sd->ColorKey & 0xff, 255);
            BuildHeader(&b.SourceHeader, p, pitch, sw, sh, key);
        }
    }
    return 0;
}

int UnlockSurfacesAfterSoftwareDraw()
{
    if (gScreenState.SoftwareRendering) return 0;
    SoftwareDrawBridge& b = gBridge;
    // Converted back to the screen format while Work1 is still locked. The source needs no reverse
    // pass because it is only read.
    if (b.DestCopied && b.Convert && b.DestLocked) {
        int w = b.ClippedDestRect.right - b.ClippedDestRect.left, h = b.ClippedDestRect.bottom - b.ClippedDestRect.top;
        RectInt all{0, 0, w, h};
        ConvertPixelRect(b.DestBase, b.DestHeader.Pitch, GetScreenColorData(), b.DestBase, b.DestHeader.Pitch,
                         GetMemImgPixelFormatInfo(RendererKind(), 0, 0), nullptr, 0, nullptr, 0, 0, &all, 0, 0, 0, 0, 0,
                         0, 0);
    }
    if (b.DestLocked) {
        ReleaseMemImg(&b.DestHeader);
        b.LockedDestSurface->Unlock(&b.LockedDestRect);
    }
    if (b.SourceLocked) {
        ReleaseMemImg(&b.SourceHeader);
        b.SourceSurface->Unlock(&b.SourceRect);
    }
    // The copy back runs after Work1 is unlocked; it places the (0,0)-based rectangle at the
    // destination's original spot.
    if (b.DestCopied) {
        plat::RECT r{0, 0, b.DestSurfaceRect.right - b.DestSurfaceRect.left,
                     b.DestSurfaceRect.bottom - b.DestSurfaceRect.top};
        TransferSurfaceRect(b.DestSurface, gMainSurfaces.Work1, b.DestSurfaceRect.left, b.DestSurfaceRect.top, &r, -1);
    }
    b.DestLocked = b.SourceLocked = 0;
    gBridgeOriginX = gBridgeOriginY = 0;
    return 0;
}

int TransferSurfaceRect(plat::DirectDrawSurface* dest, plat::DirectDrawSurface* src, int x, int y,
                        const plat::RECT* rect, int method)
{
    if (!dest || !src) return -1;
    // -1 picks BitBlt (1) or BltFast (0) according to gScreenState.UseBitBlt.
    if (method == -1) method = gScreenState.UseBitBlt ? 1 : 0;
    // BltFast copies rect to (x,y), ignoring colour keys.
    if (method == 0) return dest->BltFast(x, y, src, rect, plat::D_DDBLTFAST_NOCOLORKEY) == plat::D_DD_OK ? 0 : -1;
    // The GDI copy between the two surfaces' device contexts.
    plat::HDC sdc = nullptr, ddc = nullptr;
    if (src->GetDC(&sdc) != plat::D_DD_OK) return -1;
    // If the destination DC cannot be had, the source DC is released before returning.
    if (dest->GetDC(&ddc) != plat::D_DD_OK) {
        src->ReleaseDC(sdc);
        return -1;
    }
    int ok = plat::BitBlt(ddc, x, y, rect->right - rect->left, rect->bottom - rect->top, sdc, rect->left, rect->top,
                          plat::D_BITBLT_SRCCOPY);
    // The DCs are released in the reverse order of getting them.
    dest->ReleaseDC(ddc);
    src->ReleaseDC(sdc);
    return ok ? 0 : -1;
}

int ShowFrontMemImgRect(const RectInt* rect)
{
    int w, h;
    GetScreenSize(&w, &h);
    RectInt r = *rect;
    RectInt screen{0, 0, w, h};
    // Clipped to the screen; an empty rectangle or a front image without pixels returns 0 with
    // nothing shown.
    ClipRect(&r, &screen);
    if (r.left == r.right || r.top == r.bottom) return 0;
    MEMIMG& front = gMainSurfaces.FrontMemImg;
    if (!MemImgHasPixels(&front)) return 0;
    // Without DirectDraw, the rectangle goes to the window through the window path, with the
    // picture's client offset.
    if (!IsDirectDrawOutput()) return ShowMemImgRectOnWindow(GetGraphicsWindow(), &front, &r, PictureOffsetInClient());
    plat::DirectDrawSurface* target = GetPrimarySurface();
    if (!target) return -1;
    int ox = 0, oy = 0;
    // In window mode, unless a temporary primary is in use, the client area's screen corner is
    // added to place the rectangle on the primary surface.
    if (gLibraryState.WindowMode && !gScreenState.TempPrimaryFlag) {
        RectInt c;
        GetClientScreenRect(&c);
        ox = c.left;
        oy = c.top;
    }
    plat::RECT lr{r.left + ox, r.top + oy, r.right + ox, r.bottom + oy};
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    if (target->Lock(&lr, &desc, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_WRITEONLY, nullptr) != plat::D_DD_OK) return -1;
    // The view describes the locked rectangle in the screen format; the copy reads front at
    // (r.left, r.top) and writes from the view's (0,0).
    GraphImage view{};
    view.Format = *GetScreenColorData();
    view.Width = r.right - r.left;
    view.Height = r.bottom - r.top;
    view.Pitch = desc.lPitch;
    view.Pixels = static_cast<uint8_t*>(desc.lpSurface);
    CopyMemImgToPixels(&view, &front, r.left, r.top, view.Width, view.Height, 0, 0, 0, 0);
    target->Unlock(&lr);
    return 0;
}

int CaptureWindowToFrontMemImg()
{
    // Nothing happens unless GDI output or memory screens are in use and BackPresented is set; it
    // is cleared again at the end.
    if (!(gScreenState.GdiOutput || gMainSurfaces.MemoryScreens) || !gMainSurfaces.BackPresented) return 0;
    MEMIMG& front = gMainSurfaces.FrontMemImg;
    if (!IsDirectDrawOutput()) {
        CaptureWindowToMemImg(GetGraphicsWindow(), &front, PictureOffsetInClient());
    } else {
        plat::DirectDrawSurface* p = GetPrimarySurface();
        if (!p) return 0;
        plat::RECT r;
        GetFrontScreenRect(&r);
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        // A failed read-only lock returns 0 and leaves BackPresented set, so a later call tries
        // again.
        if (p->Lock(&r, &desc, plat::D_DDLOCK_WAIT | plat::D_DDLOCK_READONLY, nullptr) != plat::D_DD_OK) return 0;
        RectInt all{0, 0, r.right - r.left, r.bottom - r.top};
        // Converts the whole front rectangle from the screen format into the front image's own
        // format.
        ConvertPixelRect(front.Pixels, front.Pitch, front.FormatInfo, desc.lpSurface, desc.lPitch, GetScreenColorData(),
                         nullptr, 0, nullptr, 0, 0, &all, 0, 0, 0, 0, 0, 0, 0);
        p->Unlock(&r);
    }
    // Cleared so that repeated captures before the flag is set again copy nothing.
    gMainSurfaces.BackPresented = 0;
    return 0;
}
