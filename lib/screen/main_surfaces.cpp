// The screen surfaces of the current output kind and the 2D draw target.
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "screen/screen.h"
#include "softrender/memimg.h"
#include "softrender/pixel_format.h"

// Shared by every function below. CreateMainScreenSurfaces fills it, ReleaseMainScreenSurfaces
// empties it, and SelectDrawTarget2D sets its Target fields.
MainScreenSurfacesRecord gMainSurfaces;

namespace {
// One id is used by SetTimer and both KillTimer calls, so each kill stops the copy timer that was
// started.
constexpr uintptr_t kCopyTimerId = kTempPrimaryCopyTimerId;

// Returns nullptr on any CreateSurface failure. The pixel format is copied in only when one is
// given, and w and h are passed as 0 for primaries.
plat::DirectDrawSurface* MakeSurface(uint32_t flags, uint32_t caps, int w, int h,
                                     const plat::DDPIXELFORMAT* pf = nullptr, uint32_t backBuffers = 0)
{
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = flags;
    desc.ddsCaps.dwCaps = caps;
    desc.dwWidth = uint32_t(w);
    desc.dwHeight = uint32_t(h);
    desc.dwBackBufferCount = backBuffers;
    if (pf) desc.ddpfPixelFormat = *pf;
    plat::DirectDrawSurface* s = nullptr;
    if (GetDirectDrawObjectPtr()->CreateSurface(&desc, &s, nullptr) != plat::D_DD_OK) return nullptr;
    return s;
}

void ColorFill(plat::DirectDrawSurface* s, uint32_t color)
{
    plat::DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = color;
    // A null destination rectangle fills the whole surface. The result of the blit is not checked.
    s->Blt(nullptr, nullptr, nullptr, plat::D_DDBLT_COLORFILL | plat::D_DDBLT_WAIT, &fx);
}

const char* MemoryName(plat::DirectDrawSurface* s)
{
    plat::DDSCAPS2 caps{};
    s->GetCaps(&caps);
    // Any surface without the video-memory cap is reported as system memory, including one whose
    // GetCaps call failed and left caps zeroed.
    return (caps.dwCaps & plat::D_DDSCAPS_VIDEOMEMORY) ? "VIDEOMEMORY" : "SYSTEMMEMORY";
}

void CopyTimerProc(plat::HWND, plat::UINT, uintptr_t, uint32_t);

bool AttachClipperOnWindowTarget()
{
    // The clipper is moved between targets only when the window is in window mode, a GDI surface
    // mode was asked for, or a menu is enabled.
    return gLibraryState.WindowMode || gScreenState.GdiSurfaceModeAsked || gLibraryState.MenuEnabled;
}
}  // namespace

void GetBackgroundColor(int* r, int* g, int* b)
{
    *r = gLibraryState.BackgroundRed;
    *g = gLibraryState.BackgroundGreen;
    *b = gLibraryState.BackgroundBlue;
}

int CreateMainScreenSurfaces()
{
    MainScreenSurfacesRecord& m = gMainSurfaces;
    bool dd = IsDirectDrawOutput();
    // Refused when DirectDraw output has no DirectDraw object yet, or when the primary already
    // exists, so a second call in a row fails.
    if (dd && (!GetDirectDrawObjectPtr() || m.Primary)) return -1;
    WriteLogString("出力画面用の DirectDrawSurface を作成します\n");
    IncreaseLogIndent();
    int w, h;
    GetScreenSize(&w, &h);
    int br, bg, bb;
    GetBackgroundColor(&br, &bg, &bb);
    // Memory screens are used only for software rendering on a display that is not 8-bit. This
    // flag decides what ReleaseMainScreenSurfaces frees and what is logged below.
    m.MemoryScreens = gScreenState.SoftwareRendering && gScreenState.DisplayColorBits != 8 ? 1 : 0;
    // Software rendering draws into memory images. In DirectDraw output it also gets a
    // system-memory primary and back surface, with no work or Z surfaces.
    if (gScreenState.SoftwareRendering) {
        m.Work1 = m.Work2 = m.ZSurface = nullptr;
        if (dd) {
            m.Primary =
                MakeSurface(plat::D_DDSD_CAPS, plat::D_DDSCAPS_PRIMARYSURFACE | plat::D_DDSCAPS_SYSTEMMEMORY, 0, 0);
            if (!m.Primary) ExitWithFatalError("プライマリサーフェスの作成に失敗しました");
            m.Back = MakeSurface(plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT,
                                 plat::D_DDSCAPS_OFFSCREENPLAIN | plat::D_DDSCAPS_SYSTEMMEMORY, w, h);
            if (!m.Back) ExitWithFatalError("バックサーフェスの作成に失敗しました");
            ColorFill(m.Back, MakeScreenColor(br, bg, bb));
        }
        if (InitScreenMemImg(&m.FrontMemImg, w, h, GetScreenColorBits() == 16 ? 0 : 1) < 0)
            ExitWithFatalError("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
        int code = gScreenState.ScreenPixelFormatCode;
        // When the screen's depth equals the display's and the format code is 0 or 2, the back
        // memory image is built over the locked back surface's own pixels instead of separate
        // memory. BackLocked records that lock for the release.
        if (dd && GetScreenColorBits() == gScreenState.DisplayColorBits && (code == 0 || code == 2)) {
            plat::DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof(desc);
            if (m.Back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK)
                ExitWithFatalError("バックサーフェスのロックに失敗しました");
            // Cleared first, because only Pixels is set before InitMemImg takes the pitch reported
            // by the lock.
            std::memset(&m.BackMemImg, 0, sizeof(m.BackMemImg));
            m.BackMemImg.Pixels = static_cast<uint8_t*>(desc.lpSurface);
            // Format code 0 selects format 0 and code 2 selects format 1.
            InitMemImg(&m.BackMemImg, w, h, desc.lPitch, 0, code == 0 ? 0 : 1, 0, 0, 0);
            m.BackLocked = 1;
        } else if (InitScreenMemImg(&m.BackMemImg, w, h, GetScreenColorBits() == 16 ? 0 : 1) < 0) {
            ExitWithFatalError("バックサーフェス用の MEMIMG の作成に失敗しました\n");
        }
        if (InitZBufferMemImg(&m.ZMemImg, w, h) < 0)
            ExitWithFatalError("Ｚバッファサーフェス用の MEMIMG の作成に失敗しました\n");
        // Both screens start in the background colour, fully opaque (alpha 255).
        FillMemImgRect(&m.FrontMemImg, nullptr, PackPixelRGBA(m.FrontMemImg.FormatInfo, br, bg, bb, 255));
        FillMemImgRect(&m.BackMemImg, nullptr, PackPixelRGBA(m.BackMemImg.FormatInfo, br, bg, bb, 255));
    } else {
        // Hardware output always draws at the display's own depth.
        gScreenState.RequestedColorBits = gScreenState.DisplayColorBits;
        uint32_t fill = MakeScreenColor(br, bg, bb);
        // Window mode gets a primary plus a separate offscreen back surface. Full screen gets a
        // flipping chain with one back buffer.
        if (gLibraryState.WindowMode) {
            m.Primary = MakeSurface(plat::D_DDSD_CAPS, plat::D_DDSCAPS_PRIMARYSURFACE | plat::D_DDSCAPS_3DDEVICE, 0, 0);
            if (!m.Primary) ExitWithFatalError("プライマリサーフェスの作成に失敗しました");
            m.Back = MakeSurface(plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT,
                                 plat::D_DDSCAPS_OFFSCREENPLAIN | plat::D_DDSCAPS_3DDEVICE, w, h);
            if (!m.Back) ExitWithFatalError("バックサーフェスの作成に失敗しました");
            ColorFill(m.Back, fill);
        } else {
            m.Primary = MakeSurface(plat::D_DDSD_CAPS | plat::D_DDSD_BACKBUFFERCOUNT,
                                    plat::D_DDSCAPS_PRIMARYSURFACE | plat::D_DDSCAPS_3DDEVICE | plat::D_DDSCAPS_FLIP |
                                        plat::D_DDSCAPS_COMPLEX,
                                    0, 0, nullptr, 1);
            if (!m.Primary) ExitWithFatalError("プライマリサーフェスの作成に失敗しました");
            plat::DDSCAPS2 caps{plat::D_DDSCAPS_BACKBUFFER, 0};
            if (m.Primary->GetAttachedSurface(&caps, &m.Back) != plat::D_DD_OK)
                ExitWithFatalError("バックバッファのポインタ取得に失敗しました");
            // Each pass fills the current back buffer and then flips, so with the two-buffer chain
            // both buffers get the background colour by the last pass.
            for (int i = 0; i < 3; ++i) {
                ColorFill(m.Back, fill);
                m.Primary->Flip(nullptr, plat::D_DDFLIP_NOVSYNC);
            }
        }
        // This offscreen copy stands in for the primary while the flag is set, as
        // GetPrimarySurface shows.
        if (gScreenState.TempPrimaryFlag) {
            m.TempPrimary = MakeSurface(plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT,
                                        plat::D_DDSCAPS_OFFSCREENPLAIN | plat::D_DDSCAPS_3DDEVICE, w, h);
            if (!m.TempPrimary) ExitWithFatalError("テンポラリプライマリサーフェスの作成に失敗しました");
            ColorFill(m.TempPrimary, fill);
        }
        // With a source colour key from 0 to 0, pixels of value 0 are skipped when a work surface
        // is the blit source.
        plat::DDCOLORKEY key{0, 0};
        m.Work1 = MakeSurface(plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT,
                              plat::D_DDSCAPS_OFFSCREENPLAIN | plat::D_DDSCAPS_SYSTEMMEMORY, w, h);
        if (!m.Work1) ExitWithFatalError("作業用サーフェスの作成に失敗しました");
        m.Work1->SetColorKey(plat::D_DDCKEY_SRCBLT, &key);
        m.Work2 = MakeSurface(plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT,
                              plat::D_DDSCAPS_OFFSCREENPLAIN | plat::D_DDSCAPS_SYSTEMMEMORY, w, h);
        if (!m.Work2) ExitWithFatalError("作業用サーフェス２の作成に失敗しました");
        m.Work2->SetColorKey(plat::D_DDCKEY_SRCBLT, &key);
        plat::DDPIXELFORMAT zf{32, plat::D_DDPF_ZBUFFER, 0, 16, 0xffff, 0, 0, 0};
        m.ZSurface =
            MakeSurface(plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT | plat::D_DDSD_PIXELFORMAT,
                        plat::D_DDSCAPS_ZBUFFER, w, h, &zf);
        // A missing Z buffer is not fatal. The surfaces already made stay in gMainSurfaces for
        // ReleaseMainScreenSurfaces to free, and the log indent is restored before returning.
        if (!m.ZSurface) {
            WriteLogString("Ｚバッファの作成に失敗しました\n");
            DecreaseLogIndent();
            return -1;
        }
        // Attached to the back surface, so rendering into the back surface uses it.
        m.Back->AddAttachedSurface(m.ZSurface);
    }
    WriteLogString("各スクリーンメモリの配置位置\n");
    IncreaseLogIndent();
    if (m.MemoryScreens) {
        WriteLogString("PrimaryBuffer : SYSTEMMEMORY( MEMIMG ) ");
        WriteLogString("BaskBuffer : SYSTEMMEMORY( MEMIMG ) ");
    } else {
        WriteLogFormat("PrimaryBuffer : %s  ", MemoryName(m.Primary));
        WriteLogFormat("BaskBuffer : %s  ", MemoryName(m.Back));
    }
    DecreaseLogIndent();
    // These two decreases pair with the increases made before surface creation and before the
    // placement log.
    DecreaseLogIndent();
    WriteLogString("出力画面用の DirectDrawSurface の作成は正常に終了しました\n");
    return 0;
}

int ReleaseMainScreenSurfaces()
{
    MainScreenSurfacesRecord& m = gMainSurfaces;
    // Refused only for DirectDraw output that has lost its DirectDraw object.
    if (IsDirectDrawOutput() && !GetDirectDrawObjectPtr()) return -1;
    // The back surface is unlocked only when memory screens are in use and the back memory image
    // had locked it.
    if (m.MemoryScreens && m.Back && m.BackLocked) {
        m.Back->Unlock(nullptr);
        m.BackLocked = 0;
    }
    if (m.ZSurface) {
        // The Z buffer is detached from the back surface before either is released.
        if (m.Back) m.Back->DeleteAttachedSurface(0, m.ZSurface);
        m.ZSurface->Release();
        m.ZSurface = nullptr;
    }
    if (m.Primary) {
        WriteLogString("メインサーフェスを破棄をします... 完了しました\n");
        // Any clipper is removed from the primary before it is released.
        m.Primary->SetClipper(nullptr);
        if (m.Back) m.Back->Release();
        m.Primary->Release();
        m.Back = m.Primary = nullptr;
    }
    // Each of these is released if present and nulled either way.
    for (plat::DirectDrawSurface** s : {&m.TempPrimary, &m.Work1, &m.Work2}) {
        if (*s) (*s)->Release();
        *s = nullptr;
    }
    if (m.MemoryScreens) {
        ReleaseMemImg(&m.FrontMemImg);
        ReleaseMemImg(&m.BackMemImg);
        ReleaseMemImg(&m.ZMemImg);
        // Zeroed so that MemImgHasPixels reports no pixels in any of them afterwards.
        std::memset(&m.FrontMemImg, 0, sizeof(m.FrontMemImg));
        std::memset(&m.BackMemImg, 0, sizeof(m.BackMemImg));
        std::memset(&m.ZMemImg, 0, sizeof(m.ZMemImg));
        m.MemoryScreens = 0;
    }
    // The draw target fields may point into what was just freed, so they are cleared too.
    m.TargetSurface = nullptr;
    m.TargetMemImg = nullptr;
    m.TargetZMemImg = nullptr;
    return 0;
}

int RestoreLostMainSurfaces()
{
    if (!GetDirectDrawObjectPtr()) return -1;
    MainScreenSurfacesRecord& m = gMainSurfaces;
    for (plat::DirectDrawSurface* s : {m.Primary, m.TempPrimary, m.Back, m.ZSurface})
        if (s && s->IsLost() == plat::D_DDERR_SURFACELOST) s->Restore();
    return 0;
}

namespace {
int FinishTargetSelection()
{
    plat::DDSCAPS2 caps{};
    plat::DirectDrawSurface* t = gMainSurfaces.TargetSurface;
    // 1 only when there is a target, its caps can be read, and it lives in video memory. Otherwise
    // 0, including for memory-image targets.
    gDrawState.DrawTargetInVideoMem =
        t && t->GetCaps(&caps) == plat::D_DD_OK && (caps.dwCaps & plat::D_DDSCAPS_VIDEOMEMORY) ? 1 : 0;
    return 0;
}
}  // namespace

// -4 selects the front screen, -2 the back screen, and any other value a graph record. The result
// is 0, or -1 when a graph cannot be a target.
int SelectDrawTarget2D(int newScreen, int oldScreen)
{
    MainScreenSurfacesRecord& m = gMainSurfaces;
    // Cleared first, so any branch that does not set it leaves no stale memory-image target.
    m.TargetMemImg = nullptr;
    plat::HWND window = GetGraphicsWindow();
    bool dd = IsDirectDrawOutput();
    // When leaving the front screen while the temporary primary is in use, the copy timer is
    // stopped and one last copy puts the drawing on screen.
    if (oldScreen == -4 && gScreenState.TempPrimaryFlag) {
        plat::KillTimer(window, kCopyTimerId);
        CopyTempPrimaryToPrimary();
    }
    plat::DirectDrawClipper* clipper = GetScreenClipper();
    if (newScreen == -4) {
        m.TargetSurface = GetPrimarySurface();
        m.TargetMemImg = MemImgHasPixels(&m.FrontMemImg) ? &m.FrontMemImg : nullptr;
        m.TargetZMemImg = nullptr;
        m.TargetOffsetX = m.TargetOffsetY = 0;
        if (dd && m.Primary) {
            // Drawing on the front removes the primary's clipper. With the temporary primary, the
            // lines below give it back, because the timer's copies blit into the window's area of
            // the primary.
            if (AttachClipperOnWindowTarget()) m.Primary->SetClipper(nullptr);
            if (gScreenState.TempPrimaryFlag) {
                m.Primary->SetClipper(clipper);
                CopyPrimaryToTempPrimary();
                // Every 17 ms (about 60 times a second) CopyTimerProc copies the temporary primary
                // to the screen.
                plat::SetTimer(window, kCopyTimerId, 17, CopyTimerProc);
            }
        }
    } else if (newScreen == -2) {
        m.TargetSurface = m.Back;
        m.TargetMemImg = MemImgHasPixels(&m.BackMemImg) ? &m.BackMemImg : nullptr;
        m.TargetZMemImg = MemImgHasPixels(&m.ZMemImg) ? &m.ZMemImg : nullptr;
        m.TargetOffsetX = m.TargetOffsetY = 0;
        if (dd && m.Primary && AttachClipperOnWindowTarget()) m.Primary->SetClipper(clipper);
    } else {
        GraphRecord* g = GetGraphRecord(newScreen);
        // A graph needs a record and at least one part.
        if (!g || g->PartCount < 1) return -1;
        if (g->Format.TextureFlag) {
            // The texture holding the graph's first part; the Z image stays as it was. A graph the
            // device cannot render into is refused here too, so that the change is refused whole.
            const Surface3DData* part = LookupSurface3DData(g->PartHandles[0]);
            SurfaceData* d = part ? GetSurfaceData(part->SurfaceDataHandle) : nullptr;
            if (!d || !d->Surface || !d->Format.DrawValid || g->PartCount != 1) return -1;
            // The software bridge addresses a locked target in the screen's pixel size: a texture of
            // another size gets no 2D target, so 2D draws onto it are refused rather than overrun.
            const bool sameSize = d->Surface->BytesPerPixel() == GetScreenColorData()->PixelByte;
            // For example, a 2-byte screen pixel and a 4-byte texture leave TargetSurface null.
            // TargetMemImg is already null, so the selection succeeds but gives no 2D target.
            m.TargetSurface = sameSize ? d->Surface : nullptr;
            // The target offset is where the graph's part sits inside the texture.
            m.TargetOffsetX = part->TexX;
            m.TargetOffsetY = part->TexY;
            if (dd && m.Primary && AttachClipperOnWindowTarget()) m.Primary->SetClipper(clipper);
            return FinishTargetSelection();
        }
        Surface2D* part = GetSurface2D(g->PartHandles[0]);
        SurfaceData* d = part ? GetSurfaceData(part->SurfaceDataHandle) : nullptr;
        if (!d) return -1;
        m.TargetZMemImg = MemImgHasPixels(&d->ZMemImg) ? &d->ZMemImg : nullptr;
        // Memory-image graphs draw into their image, or into a view of it, with a zero offset.
        if (d->MemImgFlag) {
            m.TargetSurface = nullptr;
            m.TargetMemImg = &d->MemImg;
            m.TargetOffsetX = m.TargetOffsetY = 0;
            // A graph derived inside another is drawn through views of its part of the shared
            // images, whose pixels begin at (0, 0) as every target's do.
            if (part->OffsetX || part->OffsetY || part->Width != d->MemImg.Width || part->Height != d->MemImg.Height) {
                m.TargetMemImg =
                    InitMemImgView(&m.TargetView, &d->MemImg, part->OffsetX, part->OffsetY, part->Width, part->Height);
                if (m.TargetZMemImg)
                    m.TargetZMemImg = InitMemImgView(&m.TargetZView, &d->ZMemImg, part->OffsetX, part->OffsetY,
                                                     part->Width, part->Height);
            }
        } else {
            // Surface graphs draw into the shared surface, shifted by the part's offset.
            m.TargetSurface = d->Surface;
            m.TargetOffsetX = part->OffsetX;
            m.TargetOffsetY = part->OffsetY;
        }
        if (dd && m.Primary && AttachClipperOnWindowTarget()) m.Primary->SetClipper(clipper);
    }
    return FinishTargetSelection();
}

namespace {
void CopyTimerProc(plat::HWND window, plat::UINT, uintptr_t, uint32_t)
{
    plat::KillTimer(window, kCopyTimerId);
    // The timer is re-armed only while the primary exists, so releasing the surfaces ends the
    // cycle at the next tick.
    if (gMainSurfaces.Primary) {
        CopyTempPrimaryToPrimary();
        plat::SetTimer(window, kCopyTimerId, 17, CopyTimerProc);
    }
}

plat::RECT WindowRect()
{
    int w, h;
    GetScreenSize(&w, &h);
    RectInt c;
    GetClientScreenRect(&c);
    // A screen-sized rectangle at the client area's screen position. For example, a client area at
    // (100, 50) with a 640×480 screen gives {100, 50, 740, 530}.
    return plat::RECT{c.left, c.top, c.left + w, c.top + h};
}
}  // namespace

int GetFrontScreenRect(plat::RECT* out)
{
    int w, h;
    GetScreenSize(&w, &h);
    *out = plat::RECT{0, 0, w, h};
    // The temporary primary holds only the picture, with its origin at (0, 0). The real primary
    // covers the desktop, so there the rectangle moves to the client area.
    if (!gScreenState.TempPrimaryFlag) {
        RectInt c;
        GetClientScreenRect(&c);
        out->left += c.left;
        out->right += c.left;
        out->top += c.top;
        out->bottom += c.top;
    }
    return 0;
}

int CopyPrimaryToTempPrimary()
{
    MainScreenSurfacesRecord& m = gMainSurfaces;
    // Both copies do nothing, and still return 0, when either surface is missing.
    if (!m.Primary || !m.TempPrimary) return 0;
    plat::RECT src = WindowRect();
    plat::RECT dst{0, 0, src.right - src.left, src.bottom - src.top};
    // Takes what the window currently shows on the primary into the temporary primary's top-left
    // corner.
    m.TempPrimary->Blt(&dst, m.Primary, &src, plat::D_DDBLT_WAIT, nullptr);
    return 0;
}

int CopyTempPrimaryToPrimary()
{
    MainScreenSurfacesRecord& m = gMainSurfaces;
    if (!m.Primary || !m.TempPrimary) return 0;
    plat::RECT dst = WindowRect();
    plat::RECT src{0, 0, dst.right - dst.left, dst.bottom - dst.top};
    // The reverse copy, putting the temporary primary's picture into the window's area of the
    // primary.
    m.Primary->Blt(&dst, m.TempPrimary, &src, plat::D_DDBLT_WAIT, nullptr);
    return 0;
}

plat::DirectDrawSurface* GetPrimarySurface()
{
    return gScreenState.TempPrimaryFlag ? gMainSurfaces.TempPrimary : gMainSurfaces.Primary;
}
plat::DirectDrawSurface* GetBackSurface() { return gMainSurfaces.Back; }
plat::DirectDrawSurface* GetWorkSurface() { return gMainSurfaces.Work1; }
plat::DirectDrawSurface* GetDrawTargetSurface() { return gMainSurfaces.TargetSurface; }
int IsWindowPrimaryTarget()
{
    // 1 only in window mode when the target is the real primary. The temporary primary, which
    // GetPrimarySurface can return, does not count.
    return gLibraryState.WindowMode && gMainSurfaces.TargetSurface &&
                   gMainSurfaces.TargetSurface == gMainSurfaces.Primary
               ? 1
               : 0;
}
