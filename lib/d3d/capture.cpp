// Capturing a rectangle of the draw screen into a texture graph. Reading a render target back works
// differently per driver, so five methods are kept in a table; the first that works is remembered,
// separately for graphs with alpha and for the others.
#include <cstring>
#include <vector>

#include "core/library_state.h"
#include "core/log.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "platform/gdi/surface_blt.h"
#include "platform/kernel/sync.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "softrender/convert.h"

namespace {

// One part's share of a capture: the source rectangle and where it goes in the part's texture.
struct CapturePiece {
    // Handle of the texture part, taken from g->PartHandles; LockSurface3DData and
    // UnlockSurface3DData take this value.
    int Part;
    const Surface3DData* Data;
    SurfaceData* Surface;
    // Rectangle on the draw target surface, already shifted by the target offset (offset is 0 in
    // the whole-desktop case).
    plat::RECT Src;
    // Size after clipping to the source; smaller than the part only where the source edge cuts it.
    int W, H;
};

// True only when client is 0, the library is in window mode, the draw target is -4 and
// IsWindowPrimaryTarget holds; then the source is the whole desktop.
bool WholeDesktop(int client)
{
    return client == 0 && gLibraryState.WindowMode && gDrawState.DrawTarget == -4 && IsWindowPrimaryTarget();
}

// Checks the rectangle against the source and cuts the graph's parts to it. Returns false when the
// capture must fail.
bool PlanCapture(int x1, int y1, int x2, int y2, const GraphRecord* g, int client, std::vector<CapturePiece>* out)
{
    // ox and oy stay 0 for the desktop, so Src is then in desktop coordinates.
    int w, h, ox = 0, oy = 0;
    if (WholeDesktop(client)) {
        w = plat::GetSystemMetrics(plat::D_SM_CXSCREEN);
        h = plat::GetSystemMetrics(plat::D_SM_CYSCREEN);
    } else {
        GetGraphWidthHeight(gDrawState.DrawTarget, &w, &h);
        // For targets -4 and -2 the screen size replaces the size from GetGraphWidthHeight.
        if (gDrawState.DrawTarget == -4 || gDrawState.DrawTarget == -2) GetScreenSize(&w, &h);
        ox = gMainSurfaces.TargetOffsetX;
        oy = gMainSurfaces.TargetOffsetY;
    }
    // The rectangle must be non-empty with a non-negative start no further than the source size;
    // x2 and y2 may pass the edge because each part is clipped below.
    if (!(0 <= x1 && x1 < x2 && 0 <= y1 && y1 < y2 && x1 <= w && y1 <= h)) return false;
    // The graph must be at least as large as the rectangle, or the capture fails.
    if (g->Width < x2 - x1 || g->Height < y2 - y1) return false;
    for (int k = 0; k < g->PartCount; ++k) {
        const Surface3DData* p = LookupSurface3DData(g->PartHandles[k]);
        if (!p) return false;
        // Example: x1=100, part at X=256 and 512 wide, source width 640: sx=356 and pw=min(512,
        // 284)=284.
        const int sx = x1 + p->X, sy = y1 + p->Y;
        // Parts starting beyond the source edge are skipped rather than failing; sx equal to the
        // width gives pw 0 and is skipped at the next test.
        if (sx > w || sy > h) continue;
        const int pw = p->Width < w - sx ? p->Width : w - sx, ph = p->Height < h - sy ? p->Height : h - sy;
        if (pw <= 0 || ph <= 0) continue;
        SurfaceData* d = GetSurfaceData(p->SurfaceDataHandle);
        // A part without a surface fails the whole plan. Pieces already pushed stay in out, and
        // callers drop them on false.
        if (!d || !d->Surface) return false;
        out->push_back({g->PartHandles[k], p, d, plat::RECT{ox + sx, oy + sy, ox + sx + pw, oy + sy + ph}, pw, ph});
    }
    return true;
}

// Gives 1 when the part's texture format has a nonzero alpha mask (AM), else 0; both
// ConvertPixelRect calls pass it next to the part's ColorKey.
int KeyToAlpha(const SurfaceData* d) { return G_D3D_GetTexturePixelFormatInfo(d->FormatIndex)->AM != 0 ? 1 : 0; }

// Creates a system-memory texture with the same size and pixel format as the part's surface. It
// returns null on failure, and the caller must Release what it gets.
plat::DirectDrawSurface* SystemTexture(const SurfaceData* d)
{
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_HEIGHT | plat::D_DDSD_WIDTH | plat::D_DDSD_PIXELFORMAT;
    desc.dwWidth = d->Width;
    desc.dwHeight = d->Height;
    desc.ddpfPixelFormat = *G_D3D_GetTexturePixelFormat(d->FormatIndex);
    desc.ddsCaps.dwCaps = plat::D_DDSCAPS_TEXTURE | plat::D_DDSCAPS_SYSTEMMEMORY;
    plat::DirectDrawSurface* s = nullptr;
    if (GetDirectDrawObjectPtr()->CreateSurface(&desc, &s, nullptr) != plat::D_DD_OK) return nullptr;
    return s;
}

}  // namespace

// Method 5 refuses the whole-desktop case. It copies one rectangle that covers every piece from
// the draw target into the work surface at (0,0) and locks that area once. It then converts each
// piece from the screen's color format into its locked part texture, so the work surface is shared
// by all pieces.
int G_D3D_GetDrawScreenGraphFunction5(int x1, int y1, int x2, int y2, GraphRecord* g, int client)
{
    if (WholeDesktop(client)) return -1;
    std::vector<CapturePiece> pieces;
    if (!PlanCapture(x1, y1, x2, y2, g, client, &pieces)) return -1;
    plat::DirectDrawSurface* work = GetWorkSurface();
    if (!work) return -1;
    // Only what lies inside the draw screen is read.
    int sw = 0, sh = 0;
    GetScreenSize(&sw, &sh);
    const int ox = gMainSurfaces.TargetOffsetX, oy = gMainSurfaces.TargetOffsetY;
    // Start from the rectangle itself, then grow it to cover every piece, since a part can reach
    // past x2 or y2; e.g. x2=300 with a piece ending at ox+612 widens src to ox+612.
    plat::RECT src{x1 + ox, y1 + oy, x2 + ox, y2 + oy};
    for (const CapturePiece& p : pieces) {
        if (p.Src.right > src.right) src.right = p.Src.right;
        if (p.Src.bottom > src.bottom) src.bottom = p.Src.bottom;
    }
    // The grown rectangle is then cut to the screen size, or to the draw target graph's size when
    // the target is neither -4 nor -2.
    int limitW = sw, limitH = sh;
    if (gDrawState.DrawTarget != -4 && gDrawState.DrawTarget != -2)
        GetGraphWidthHeight(gDrawState.DrawTarget, &limitW, &limitH);
    if (src.right > limitW + ox) src.right = limitW + ox;
    if (src.bottom > limitH + oy) src.bottom = limitH + oy;
    // Nothing left inside the source means failure.
    if (src.right <= src.left || src.bottom <= src.top) return -1;
    if (TransferSurfaceRect(work, GetDrawTargetSurface(), 0, 0, &src, -1) < 0) return -1;
    plat::DDSURFACEDESC2 wd{};
    wd.dwSize = sizeof(wd);
    // Only the copied area at the work surface's origin is locked.
    plat::RECT wr{0, 0, src.right - src.left, src.bottom - src.top};
    plat::HRESULT hr = work->Lock(&wr, &wd, plat::D_DDLOCK_WAIT, nullptr);
    if (hr != plat::D_DD_OK) {
        WriteLogFormat(
            "Error  G_D3D_GetDrawScreenGraphFunction5 　作業用テクスチャサーフェスのロックに失敗しました  Lock  "
            "ReturnValue:%d",
            int(hr));
        return -1;
    }
    for (const CapturePiece& p : pieces) {
        int pitch = 0;
        uint8_t* px = nullptr;
        // Destination inside the part's texture, at TexX/TexY with the clipped size.
        RectInt dest{p.Data->TexX, p.Data->TexY, p.Data->TexX + p.W, p.Data->TexY + p.H};
        if (LockSurface3DData(p.Part, &pitch, &px, 1, &dest, nullptr) < 0) {
            WriteLogFormat(
                "Error  G_D3D_GetDrawScreenGraphFunction5 　転送先テクスチャサーフェスのロックに失敗しました  "
                "Lock  ReturnValue:%d",
                -1);
            // The work surface is unlocked before failing; parts written earlier keep their new
            // pixels.
            work->Unlock(nullptr);
            return -1;
        }
        // Work pixel (0,0) is the screen at (x1, y1), so the part's graph offset X, Y is also its
        // position in the work surface.
        RectInt from{p.Data->X, p.Data->Y, p.Data->X + p.W, p.Data->Y + p.H};
        ConvertPixelRect(px, pitch, G_D3D_GetTexturePixelFormatInfo(p.Surface->FormatIndex), wd.lpSurface, wd.lPitch,
                         GetScreenColorData(), nullptr, 0, nullptr, 0, 0, &from, 0, KeyToAlpha(p.Surface),
                         p.Surface->ColorKey, 0, 0, 0, 0);
        UnlockSurface3DData(p.Part, &dest);
        // Every method calls this after writing each part.
        SetSurfaceDataColorKey(p.Data->SurfaceDataHandle);
    }
    work->Unlock(nullptr);
    return 0;
}

// Method 1 uses BltFast from the draw target straight into each part's texture at TexX/TexY. The
// first error ends the capture, and parts already copied keep their pixels.
int G_D3D_GetDrawScreenGraphFunction1(int x1, int y1, int x2, int y2, GraphRecord* g, int client)
{
    std::vector<CapturePiece> pieces;
    if (!PlanCapture(x1, y1, x2, y2, g, client, &pieces)) return -1;
    plat::DirectDrawSurface* screen = GetDrawTargetSurface();
    for (const CapturePiece& p : pieces) {
        plat::HRESULT hr = p.Surface->Surface->BltFast(p.Data->TexX, p.Data->TexY, screen, &p.Src, 0);
        if (hr != plat::D_DD_OK) {
            WriteLogFormat("Error G_D3D_GetDrawScreenGraphFunction1  BltFast ReturnValue:%d", int(hr));
            return -1;
        }
        SetSurfaceDataColorKey(p.Data->SurfaceDataHandle);
    }
    return 0;
}

// Method 2 uses GDI. It holds the draw target's DC for the whole loop, and for each piece it takes
// the part texture's DC and BitBlts into it.
int G_D3D_GetDrawScreenGraphFunction2(int x1, int y1, int x2, int y2, GraphRecord* g, int client)
{
    std::vector<CapturePiece> pieces;
    if (!PlanCapture(x1, y1, x2, y2, g, client, &pieces)) return -1;
    plat::DirectDrawSurface* screen = GetDrawTargetSurface();
    plat::HDC sdc = nullptr;
    // A null draw target surface is handled as a failed GetDC.
    plat::HRESULT hr = screen ? screen->GetDC(&sdc) : -1;
    if (hr != plat::D_DD_OK) {
        WriteLogFormat("Error  G_D3D_GetDrawScreenGraphFunction2  ＤＣ取得に失敗しました  GetDC ReturnValue:%d",
                       int(hr));
        return -1;
    }
    int result = 0;
    for (const CapturePiece& p : pieces) {
        plat::HDC tdc = nullptr;
        hr = p.Surface->Surface->GetDC(&tdc);
        if (hr != plat::D_DD_OK) {
            WriteLogFormat(
                "Error  G_D3D_GetDrawScreenGraphFunction2 　作業用テクスチャサーフェスのＤＣ取得に失敗しました  "
                "GetDC ReturnValue:%d",
                int(hr));
            result = -1;
            // Failures break instead of returning, so the screen DC is still released after the
            // loop.
            break;
        }
        if (!plat::BitBlt(tdc, p.Data->TexX, p.Data->TexY, p.W, p.H, sdc, p.Src.left, p.Src.top,
                          plat::D_BITBLT_SRCCOPY)) {
            WriteLogFormat(
                "Error  G_D3D_GetDrawScreenGraphFunction2 　作業用テクスチャサーフェスへのイメージ転送に失敗しま"
                "した  BitBlt  ErrorCode:%x",
                0u);
            p.Surface->Surface->ReleaseDC(tdc);
            result = -1;
            break;
        }
        p.Surface->Surface->ReleaseDC(tdc);
        SetSurfaceDataColorKey(p.Data->SurfaceDataHandle);
    }
    screen->ReleaseDC(sdc);
    return result;
}

namespace {
// Methods 3 and 4: BitBlt into a system-memory work texture per part, then either pixel conversion
// into the locked part (3) or the device's Load (4).
int CaptureThroughWorkTexture(int x1, int y1, int x2, int y2, GraphRecord* g, int client, bool load)
{
    // Only used to name the method in log messages.
    const char* name = load ? "G_D3D_GetDrawScreenGraphFunction4" : "G_D3D_GetDrawScreenGraphFunction3";
    std::vector<CapturePiece> pieces;
    if (!PlanCapture(x1, y1, x2, y2, g, client, &pieces)) return -1;
    plat::DirectDrawSurface* screen = GetDrawTargetSurface();
    plat::HDC sdc = nullptr;
    plat::HRESULT hr = screen ? screen->GetDC(&sdc) : -1;
    if (hr != plat::D_DD_OK) {
        WriteLogFormat("Error  %s 　ＤＣ取得に失敗しました  GetDC  ReturnValue:%d", name, int(hr));
        return -1;
    }
    int result = 0;
    for (const CapturePiece& p : pieces) {
        // A fresh work texture is made for each piece and released at the end of the iteration or
        // on any failure path.
        plat::DirectDrawSurface* work = SystemTexture(p.Surface);
        if (!work) {
            WriteLogFormat("Error  %s 　作業用テクスチャサーフェスの作成に失敗しました  CreateSurface  ReturnValue:%d",
                           name, -1);
            result = -1;
            break;
        }
        plat::HDC wdc = nullptr;
        hr = work->GetDC(&wdc);
        if (hr != plat::D_DD_OK) {
            WriteLogFormat("Error  %s 　作業用テクスチャサーフェスのＤＣ取得に失敗しました  GetDC  ReturnValue:%d",
                           name, int(hr));
            work->Release();
            result = -1;
            break;
        }
        // The BitBlt lands at TexX/TexY inside the work texture, the same place as in the part's
        // texture, so the whole-surface transfer below puts it right.
        if (!plat::BitBlt(wdc, p.Data->TexX, p.Data->TexY, p.W, p.H, sdc, p.Src.left, p.Src.top,
                          plat::D_BITBLT_SRCCOPY)) {
            WriteLogFormat("Error  %s 　作業用テクスチャサーフェスへのイメージ転送に失敗しました  BitBlt  ErrorCode:%x",
                           name, 0u);
            work->ReleaseDC(wdc);
            work->Release();
            result = -1;
            break;
        }
        work->ReleaseDC(wdc);
        // Both branches move the whole texture, not only the piece, including areas outside the
        // captured rectangle.
        const RectInt whole{0, 0, p.Surface->Width, p.Surface->Height};
        if (load) {
            plat::Direct3DDevice* dev = G_D3D_GetCurrentDevice();
            plat::POINT pt{0, 0};
            plat::RECT wr{0, 0, p.Surface->Width, p.Surface->Height};
            hr = dev ? dev->Load(p.Surface->Surface, &pt, work, &wr, 0) : -1;
            // On SURFACEBUSY the target is restored and the Load retried after a 1 ms sleep, for
            // at most 10 attempts in all.
            for (int tries = 1; hr == plat::D_DDERR_SURFACEBUSY && tries < 10; ++tries) {
                p.Surface->Surface->Restore();
                plat::Sleep(1);
                hr = dev->Load(p.Surface->Surface, &pt, work, &wr, 0);
            }
            // On failure the result, sizes, formats and offsets are logged before giving up.
            if (hr != plat::D_DD_OK) {
                int sw = 0, sh = 0;
                GetScreenSize(&sw, &sh);
                WriteLogFormat(
                    "hr:%d  W:%d  H:%d  FullMode:%d  Point x:%d y:%d   Rect top:%d bottom:%d left:%d right:%d", int(hr),
                    sw, sh, gLibraryState.WindowMode ? 0 : 1, 0, 0, 0, p.Surface->Height, 0, p.Surface->Width);
                WriteLogFormat("AlphaCh:%d  AlphaTest:%d  ColorBitDepth:%d", p.Surface->Format.AlphaChFlag,
                               p.Surface->Format.AlphaTestFlag, p.Surface->Format.ColorBitDepth);
                WriteLogFormat(
                    "ScreenColor:%d  SizeX:%d  SizeY:%d  DrawPointX:%d  DrawPointY:%d  WndRect.left:%d  "
                    "WndRect.top:%d  left:%d  top:%d",
                    GetScreenColorBits(), p.W, p.H, p.Data->X, p.Data->Y, gMainSurfaces.TargetOffsetX,
                    gMainSurfaces.TargetOffsetY, x1, y1);
                work->Release();
                result = -1;
                break;
            }
        } else {
            int tp = 0;
            uint8_t* tpx = nullptr;
            // Locks the part's whole surface data, passing 1 for writeOnly.
            if (LockSurfaceData(p.Data->SurfaceDataHandle, &tp, &tpx, 1, nullptr, nullptr) < 0) {
                WriteLogFormat("Error  %s 　転送先テクスチャサーフェスのロックに失敗しました  Lock  ReturnValue:%d",
                               name, -1);
                work->Release();
                result = -1;
                break;
            }
            plat::DDSURFACEDESC2 wd{};
            wd.dwSize = sizeof(wd);
            hr = work->Lock(nullptr, &wd, plat::D_DDLOCK_WAIT, nullptr);
            if (hr != plat::D_DD_OK) {
                WriteLogFormat("Error  %s 　作業用テクスチャサーフェスのロックに失敗しました  Lock  ReturnValue:%d",
                               name, int(hr));
                UnlockSurfaceData(p.Data->SurfaceDataHandle, nullptr);
                work->Release();
                result = -1;
                break;
            }
            const PixelFormatInfo* f = G_D3D_GetTexturePixelFormatInfo(p.Surface->FormatIndex);
            // The same format info is given for both sides, so the conversion is a straight copy
            // between the locked surfaces.
            ConvertPixelRect(tpx, tp, f, wd.lpSurface, wd.lPitch, f, nullptr, 0, nullptr, 0, 0, &whole, 0,
                             KeyToAlpha(p.Surface), p.Surface->ColorKey, 0, 0, 0, 0);
            work->Unlock(nullptr);
            UnlockSurfaceData(p.Data->SurfaceDataHandle, nullptr);
        }
        work->Release();
        SetSurfaceDataColorKey(p.Data->SurfaceDataHandle);
    }
    // Reached on success and after every break, so the screen DC is always released here.
    screen->ReleaseDC(sdc);
    return result;
}
}  // namespace

int G_D3D_GetDrawScreenGraphFunction3(int x1, int y1, int x2, int y2, GraphRecord* g, int client)
{
    return CaptureThroughWorkTexture(x1, y1, x2, y2, g, client, false);
}

int G_D3D_GetDrawScreenGraphFunction4(int x1, int y1, int x2, int y2, GraphRecord* g, int client)
{
    return CaptureThroughWorkTexture(x1, y1, x2, y2, g, client, true);
}

// Methods are tried in the order 5, 1, 3, 2, 4 and the list ends at null. A remembered index
// refers to this order, so 2 means Function3.
D3DCaptureMethod GetDrawScreenGraphFunctionTable[6] = {
    G_D3D_GetDrawScreenGraphFunction5, G_D3D_GetDrawScreenGraphFunction1, G_D3D_GetDrawScreenGraphFunction3,
    G_D3D_GetDrawScreenGraphFunction2, G_D3D_GetDrawScreenGraphFunction4, nullptr};

int G_D3D_CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, GraphRecord* g, int client)
{
    // Fails when the back end is not started, but reports success without capturing when the
    // target is not renderable.
    if (!gD3D.Started) return -1;
    if (gD3D.TargetNotRenderable) return 0;
    // Pending vertices are sent and the scene ended first, so the read-back sees every earlier
    // draw.
    G_D3D_FlushVertexBatch();
    G_D3D_EndScene();
    // The first part's surface format picks the remembered slot; a graph with no parts, or a first
    // part without surface data, fails.
    const Surface3DData* first = g->PartCount ? LookupSurface3DData(g->PartHandles[0]) : nullptr;
    const SurfaceData* d = first ? GetSurfaceData(first->SurfaceDataHandle) : nullptr;
    if (!d) return -1;
    // A reference, so the updates below are written into gD3D.
    int& remembered =
        (d->Format.AlphaChFlag || d->Format.AlphaTestFlag) ? gD3D.CaptureMethodAlpha : gD3D.CaptureMethodOther;
    int result = -1;
    // The remembered method is tried first. If it fails, the slot is cleared and the whole table
    // scanned from index 0, trying the failed method again; only a result of 0 is remembered.
    if (remembered != -1) result = GetDrawScreenGraphFunctionTable[remembered](x1, y1, x2, y2, g, client);
    if (result < 0) {
        remembered = -1;
        for (int i = 0; GetDrawScreenGraphFunctionTable[i]; ++i) {
            result = GetDrawScreenGraphFunctionTable[i](x1, y1, x2, y2, g, client);
            if (result == 0) {
                remembered = i;
                break;
            }
        }
    }
    // If every method fails, the slot stays -1 and the last method's result is returned.
    return result;
}
