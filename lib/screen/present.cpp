// Presentation: flipping or copying the back buffer to the window, paced to the vertical blank.
#include <cstring>
#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "core/timing.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "platform/kernel/sync.h"
#include "screen/gdi_output.h"
#include "screen/screen.h"

#include "image/graph_image.h"
#include "softrender/memimg.h"
#include "softrender/pixel_format.h"

FrameTimingRecord gFrameTiming;

namespace {
// Upper bound on status reads in each polling loop of WaitVerticalBlanks, so a display whose blank
// status never changes cannot hold a loop forever.
constexpr int kMaxWaitPolls = 1000000;

// Draws the screen log over the frame just before it is presented, when its show flag is set. The
// clip area, blend mode with its parameter and brightness are saved, replaced by the whole screen,
// blend mode 0 and full white, then put back, so program drawing after the present is unaffected.
// Brightness is packed as 0xRRGGBB: 0x80FF40 is restored as 128, 255, 64.
void ScreenLogOverlay()
{
    if (!GetScreenLogShowFlag()) return;
    RectInt area = gDrawState.DrawArea;
    int mode = gDrawState.DrawBlendMode, param = gDrawState.DrawBlendParam;
    uint32_t bright = gDrawState.DrawBrightness;
    int w, h;
    GetScreenSize(&w, &h);
    SetDrawClipRect(0, 0, w, h);
    SetBlendMode(0, 0);
    SetDrawBrightnessRGB(255, 255, 255);
    DrawScreenLog();
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    SetBlendMode(mode, param);
    SetDrawBrightnessRGB(int((bright >> 16) & 0xff), int((bright >> 8) & 0xff), int(bright & 0xff));
}

// Pacing needs the screen's VSync flag and CanWaitVSync reporting 1; as CanWaitVSync always
// returns 1, the flag alone decides.
bool Paced() { return gScreenState.VSync && CanWaitVSync() == 1; }

// The rectangle that receives the back buffer. Full screen uses the screen size at the origin; in
// a window it starts at the client rectangle's corner and is scaled by ZoomRate, a rate of zero or
// below counting as 1. A 640x480 screen at zoom 1.5 with the client at (10, 40) gives {10, 40,
// 970, 760}.
plat::RECT DestinationRect()
{
    int w, h;
    GetScreenSize(&w, &h);
    if (!gLibraryState.WindowMode) return plat::RECT{0, 0, w, h};
    double zoom = gLibraryState.ZoomRate > 0 ? gLibraryState.ZoomRate : 1.0;
    RectInt c;
    GetClientScreenRect(&c);  // below the toolbar
    return plat::RECT{c.left, c.top, c.left + int(w * zoom), c.top + int(h * zoom)};
}
}  // namespace

// Always 1, so every caller that checks it takes its waiting branch.
int CanWaitVSync() { return 1; }

// The present count is 64 bits held as two 32-bit halves: when the low half wraps from 0xFFFFFFFF
// to 0, the high half goes up by one.
int CountPresent()
{
    if (++gFrameTiming.PresentCount == 0) ++gFrameTiming.PresentWrap;
    return 0;
}

int ResetPresentCount()
{
    gFrameTiming.PresentCount = 0;
    gFrameTiming.PresentWrap = 0;
    return 0;
}

// PresentWrap 1 and PresentCount 5 give 0x100000005.
uint64_t GetPresentCount() { return uint64_t(gFrameTiming.PresentWrap) << 32 | gFrameTiming.PresentCount; }

// Waits for a vertical blank to begin and returns the millisecond time it stores in LastBlankTime.
// The threshold is PacingThreshold, or 5 ms while that is -1. If less than the threshold has
// passed since the last blank, it sleeps 1 ms at a time until it has, then blocks until a blank
// begins; otherwise it yields and blocks only when the display is not already in a blank. Without
// a DirectDraw object it only sleeps.
int PaceToVerticalBlank()
{
    int t = gFrameTiming.PacingThreshold == -1 ? 5 : gFrameTiming.PacingThreshold;
    plat::DirectDraw* dd = GetDirectDrawObjectPtr();
    if (GetMillisecondCount() - gFrameTiming.LastBlankTime < t) {
        // Each sleep moves the clock, so this ends; the bound guards a clock that stands still.
        for (int i = 0; i < 10000 && GetMillisecondCount() - gFrameTiming.LastBlankTime < t; ++i) plat::Sleep(1);
        if (dd) dd->WaitForVerticalBlank(plat::D_DDWAITVB_BLOCKBEGIN, nullptr);
    } else {
        plat::Sleep(0);
        int blank = 0;
        if (dd) {
            dd->GetVerticalBlankStatus(&blank);
            if (!blank) dd->WaitForVerticalBlank(plat::D_DDWAITVB_BLOCKBEGIN, nullptr);
        }
    }
    // The time is taken after the wait because the next call measures its gap from it.
    gFrameTiming.LastBlankTime = GetMillisecondCount();
    return gFrameTiming.LastBlankTime;
}

// Returns -1 without a DirectDraw object, or when message processing turns negative after a
// counted blank; otherwise 0. With n 0 it polls until a blank is seen or ProcessMessage returns
// non-zero. For each of n rounds it first polls, sleeping 1 ms between reads, until any current
// blank ends, then waits for the next one, so every round counts a fresh blank rather than the one
// under way.
int WaitVerticalBlanks(int n)
{
    plat::DirectDraw* dd = GetDirectDrawObjectPtr();
    if (!dd) return -1;
    WaitWhileInactive();
    int blank = 0;
    if (n == 0) {
        for (int i = 0; i < kMaxWaitPolls; ++i) {
            if (ProcessMessage() != 0) break;
            dd->GetVerticalBlankStatus(&blank);
            if (blank) break;
        }
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        blank = 1;
        for (int i = 0; i < kMaxWaitPolls && blank; ++i) {
            if (ProcessMessage() != 0) break;
            dd->GetVerticalBlankStatus(&blank);
            if (blank) plat::Sleep(1);
        }
        blank = 0;
        for (int i = 0; i < kMaxWaitPolls && !blank; ++i) {
            if (ProcessMessage() != 0) break;
            dd->GetVerticalBlankStatus(&blank);
            // Let the beam move on: the clock advances on sleep.
            if (!blank) dd->WaitForVerticalBlank(plat::D_DDWAITVB_BLOCKBEGIN, nullptr);
        }
        // Only a negative message result stops the count; a positive one merely ends the current
        // poll early.
        if (ProcessMessage() < 0) return -1;
    }
    return 0;
}

// Presents by page flip in full-screen hardware mode only; software rendering, GDI output or a GDI
// surface request, window mode and the menu all go to PresentBackScreen's copying path. Returns -1
// for DirectDraw output without an object.
int FlipScreen()
{
    if (IsDirectDrawOutput() && !GetDirectDrawObjectPtr()) return -1;
    WaitWhileInactive();
    if (gScreenState.SoftwareRendering || gScreenState.GdiSurfaceModeAsked || gScreenState.GdiOutput ||
        gLibraryState.WindowMode || gLibraryState.MenuEnabled)
        return PresentBackScreen();
    ScreenLogOverlay();
    // With draw target -4 and VSync set nothing is flipped: the present is counted and one blank
    // is waited for.
    if (gDrawState.DrawTarget == -4 && gScreenState.VSync) {
        CountPresent();
        return CanWaitVSync() == 1 ? WaitVerticalBlanks(1) : 0;
    }
    // The vertex batch is flushed and the scene ended before the flip, so all queued drawing is in
    // the back buffer when it becomes visible.
    G_D3D_FlushVertexBatch();
    G_D3D_EndScene();
    if (gMainSurfaces.Primary)
        gMainSurfaces.Primary->Flip(nullptr, plat::D_DDFLIP_WAIT | (Paced() ? 0 : plat::D_DDFLIP_NOVSYNC));
    if (Paced()) plat::Sleep(1);
    CountPresent();
    return 0;
}

// Copies the back buffer to the window or display and counts the present. Memory screens are
// painted into the window for GDI output, or moved into the DirectDraw back surface and blitted to
// the primary; DirectDraw screens are blitted, or flipped when OsCode is 0x108 in full screen.
// Each blit path paces first when Paced is true. Returns -1 for DirectDraw output without an
// object.
int PresentBackScreen()
{
    if (IsDirectDrawOutput() && !GetDirectDrawObjectPtr()) return -1;
    ScreenLogOverlay();
    // Unlike FlipScreen, this shortcut waits for a blank whether or not VSync is set.
    if (gDrawState.DrawTarget == -4) {
        CountPresent();
        return WaitVerticalBlanks(1);
    }
    int w, h;
    GetScreenSize(&w, &h);
    plat::RECT src{0, 0, w, h};
    plat::RECT dst = DestinationRect();
    if (gMainSurfaces.MemoryScreens) {
        // CopyTime is the memory-screen transfer in milliseconds, pacing wait included.
        int start = GetMillisecondCount();
        if (!IsDirectDrawOutput()) {
            if (Paced()) PaceToVerticalBlank();
            PresentMemImgToWindow(GetGraphicsWindow(), &gMainSurfaces.BackMemImg, PictureOffsetInClient(),
                                  dst.right - dst.left, dst.bottom - dst.top);
        } else if (gMainSurfaces.Back && gMainSurfaces.Primary) {
            // With BackLocked, BackMemImg points into the locked back surface, which already holds
            // the frame: it is unlocked for the blit and locked again, and Pixels and Pitch are
            // reloaded from the new lock. A failed relock ends the program.
            if (gMainSurfaces.BackLocked) {
                gMainSurfaces.Back->Unlock(nullptr);
                if (Paced()) PaceToVerticalBlank();
                gMainSurfaces.Primary->Blt(&dst, gMainSurfaces.Back, &src, plat::D_DDBLT_WAIT, nullptr);
                plat::DDSURFACEDESC2 desc{};
                desc.dwSize = sizeof(desc);
                if (gMainSurfaces.Back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK)
                    ExitWithFatalError("バックサーフェスのロックに失敗しました");
                gMainSurfaces.BackMemImg.Pixels = static_cast<uint8_t*>(desc.lpSurface);
                gMainSurfaces.BackMemImg.Pitch = desc.lPitch;
            } else {
                // Otherwise BackMemImg owns its pixels; they are converted into the locked back
                // surface in the screen's format before unlocking and blitting.
                plat::DDSURFACEDESC2 desc{};
                desc.dwSize = sizeof(desc);
                if (gMainSurfaces.Back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK)
                    ExitWithFatalError("バックサーフェスのロックに失敗しました");
                GraphImage view{};
                // The platform pixel format is copied byte for byte into the library's type, the
                // static_assert holding both to one size.
                DDPIXELFORMAT g;
                plat::DDPIXELFORMAT pf = GetScreenPlatPixelFormat();
                static_assert(sizeof(g) == sizeof(pf));
                std::memcpy(&g, &pf, sizeof(g));
                SetupPixelFormatInfoFromDD(&g, &view.Format);
                view.Width = w;
                view.Height = h;
                view.Pitch = desc.lPitch;
                view.Pixels = static_cast<uint8_t*>(desc.lpSurface);
                CopyMemImgToPixels(&view, &gMainSurfaces.BackMemImg, 0, 0, w, h, 0, 0, 0, 0);
                gMainSurfaces.Back->Unlock(nullptr);
                if (Paced()) PaceToVerticalBlank();
                gMainSurfaces.Primary->Blt(&dst, gMainSurfaces.Back, &src, plat::D_DDBLT_WAIT, nullptr);
            }
        }
        gFrameTiming.CopyTime = GetMillisecondCount() - start;
        gMainSurfaces.BackPresented = 1;
    } else if (gMainSurfaces.Back && gMainSurfaces.Primary) {
        G_D3D_FlushVertexBatch();
        G_D3D_EndScene();
        if (gLibraryState.WindowMode) {
            if (Paced()) PaceToVerticalBlank();
            gMainSurfaces.Primary->Blt(&dst, gMainSurfaces.Back, &src, plat::D_DDBLT_WAIT, nullptr);
        } else if (gLibraryState.OsCode == 0x108) {
            gMainSurfaces.Primary->Flip(nullptr, plat::D_DDFLIP_WAIT | (Paced() ? 0 : plat::D_DDFLIP_NOVSYNC));
            if (gScreenState.GdiSurfaceModeAsked || gLibraryState.MenuEnabled) {
                gMainSurfaces.Back->Blt(nullptr, gMainSurfaces.Primary, nullptr, plat::D_DDBLT_WAIT, nullptr);
                GetDirectDrawObjectPtr()->FlipToGDISurface();
            } else {
                gMainSurfaces.Back->BltFast(0, 0, gMainSurfaces.Primary, &src, plat::D_DDBLTFAST_WAIT);
            }
        } else if (gScreenState.GdiSurfaceModeAsked || gLibraryState.MenuEnabled) {
            if (Paced()) PaceToVerticalBlank();
            gMainSurfaces.Primary->Blt(nullptr, gMainSurfaces.Back, nullptr, plat::D_DDBLT_WAIT, nullptr);
        } else {
            if (Paced()) PaceToVerticalBlank();
            gMainSurfaces.Primary->BltFast(0, 0, gMainSurfaces.Back, &src, plat::D_DDBLTFAST_WAIT);
        }
    }
    CountPresent();
    return 0;
}
