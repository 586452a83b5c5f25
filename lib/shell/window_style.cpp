// Window style tables, fitting the window to the screen size, WM_MOVE and WM_SIZING handling,
// and the background image.
#include "shell/window_style.h"

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "image/image_loaders.h"
#include "input/input.h"
#include "network/network.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "shell/menu_toolbar.h"
#include "shell/message_loop.h"
#include "shell/window_extras.h"
#include "softrender/pixel_format.h"
#include "sound/sound.h"

namespace {

using namespace plat;

// The caption, popup and system-menu styles shared by the captioned rows of the table.
constexpr uint32_t kCaptionedPopup = D_WS_POPUP | D_WS_CAPTION | D_WS_SYSMENU;

// One row per style mode 0 to 6. GetWindowStyleRow selects the row, and the windowed and
// full-screen style pairs are read from its fields.
const WindowStyleRow kStyleRows[7] = {
    {kCaptionedPopup | D_WS_MINIMIZEBOX, D_WS_EX_WINDOWEDGE | D_WS_EX_CLIENTEDGE, D_WS_POPUP, D_WS_EX_TOPMOST},
    {D_WS_POPUP | D_WS_SYSMENU, D_WS_EX_WINDOWEDGE | D_WS_EX_CLIENTEDGE, D_WS_POPUP, D_WS_EX_TOPMOST},
    {D_WS_POPUP | D_WS_SYSMENU, 0, D_WS_POPUP, D_WS_EX_TOPMOST},
    {kCaptionedPopup | D_WS_MINIMIZEBOX, D_WS_EX_TOOLWINDOW, D_WS_POPUP, D_WS_EX_TOPMOST},
    {D_WS_POPUP | D_WS_SYSMENU, D_WS_EX_TOOLWINDOW, D_WS_POPUP, D_WS_EX_TOPMOST},
    {kCaptionedPopup, D_WS_EX_WINDOWEDGE, 0, 0},
    {kCaptionedPopup | D_WS_MINIMIZEBOX, 0, 0, 0},
};

LibraryState& S() { return gLibraryState; }

// 640x480 is the starting value before the screen size is read.
void ScreenSize(int* width, int* height)
{
    *width = 640;
    *height = 480;
    GetScreenSize(width, height);
}

// Screen size times the zoom rate, truncated toward zero.
void ZoomedClientSize(int* width, int* height)
{
    int w, h;
    ScreenSize(&w, &h);
    double zoom = GetWindowZoomRate();
    *width = static_cast<int>(w * zoom);
    *height = static_cast<int>(h * zoom);
}

// Converts both corners of the client area to screen coordinates.
void ReadClientScreenRect(RectInt* out)
{
    RECT c;
    GetClientRect(S().Window, &c);
    POINT a{c.left, c.top}, b{c.right, c.bottom};
    ClientToScreen(S().Window, &a);
    ClientToScreen(S().Window, &b);
    *out = RectInt{a.x, a.y, b.x, b.y};
}

}  // namespace

// Modes outside 0 to 6 fall back to row 0.
const WindowStyleRow& GetWindowStyleRow(int mode) { return kStyleRows[(mode >= 0 && mode <= 6) ? mode : 0]; }

uint32_t WindowModeStyle()
{
    const LibraryState& s = S();
    uint32_t style = GetWindowStyleRow(s.WindowStyleMode).WindowStyle;
    // The maximize box appears only when mode switching is allowed, because the WM_SIZE handler
    // turns a maximize into a mode-change request.
    if (s.UserModeSwitchAllowed) style |= D_WS_MAXIMIZEBOX;
    if (s.VisibleStyle == 1) style |= D_WS_VISIBLE;
    if (s.Resizable == 1) style |= D_WS_THICKFRAME;
    return style;
}

uint32_t WindowModeExStyle()
{
    uint32_t ex = GetWindowStyleRow(S().WindowStyleMode).WindowExStyle;
    if (S().HiddenWindow == 1) ex |= D_WS_EX_TRANSPARENT;
    return ex;
}

double GetWindowZoomRate()
{
    LibraryState& s = S();
    // A zoom rate of zero or less is stored back as 1. Full screen always reports 1.
    if (s.ZoomRate <= 0.0) s.ZoomRate = 1.0;
    return s.WindowMode ? s.ZoomRate : 1.0;
}

int SetWindowStyleMode(int mode)
{
    if (mode < 0 || mode > 6) return -1;
    S().WindowStyleMode = mode;
    // UpdateWindow runs even in full screen, where the new style is not applied here.
    if (S().WindowMode) ShellApplyWindowStyle();
    UpdateWindow(S().Window);
    return 0;
}

int ShellApplyWindowStyle()
{
    LibraryState& s = S();
    // Does nothing without a window or in user window mode.
    if (s.Window == nullptr || s.UserWindowMode) return 0;
    int screenW, screenH;
    ScreenSize(&screenW, &screenH);
    if (s.WindowMode) {
        WriteLogString("ウインドウスタイルをウインドウモード用に変更します... ");
        SetWindowLongA(s.Window, D_GWL_EXSTYLE, static_cast<intptr_t>(WindowModeExStyle()));
        SetWindowLongA(s.Window, D_GWL_STYLE, static_cast<intptr_t>(WindowModeStyle()));
        int cw, ch;
        ZoomedClientSize(&cw, &ch);
        // The toolbar's height is added below the zoomed picture.
        ch += GetToolbarWindowHeight();
        RECT r{0, 0, cw, ch};
        // Grows the client size to the outer window size, then centres it on the desktop. Example:
        // an outer size of 656x519 on 1920x1080 puts the left at 632 and the top at 280.
        AdjustWindowRectEx(&r, WindowModeStyle(), 0, WindowModeExStyle());
        int ww = r.right - r.left, wh = r.bottom - r.top;
        int dx = (s.DesktopWidth - ww) / 2, dy = (s.DesktopHeight - wh) / 2;
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
        // A preset position replaces the centring but keeps the same size.
        if (s.PresetWindowPositionSet == 1)
            r = RECT{s.PresetWindowX, s.PresetWindowY, s.PresetWindowX + ww, s.PresetWindowY + wh};
        SetWindowPos(s.Window, D_HWND_TOP(), r.left, r.top, ww, wh, 0);
        ReadClientScreenRect(&s.ClientRect);
        // If the client area starts left of or above the screen, the window is shifted so that the
        // client corner sits at 0,0.
        if (s.ClientRect.left < 0 || s.ClientRect.top < 0) {
            // Put the client area's corner on the screen origin (the caption may leave the screen).
            int mx = -s.ClientRect.left, my = -s.ClientRect.top;
            r.left += mx;
            r.right += mx;
            r.top += my;
            r.bottom += my;
            s.ClientRect.left += mx;
            s.ClientRect.right += mx;
            s.ClientRect.top += my;
            s.ClientRect.bottom += my;
            SetWindowPos(s.Window, D_HWND_TOP(), r.left, r.top, ww, wh, 0);
        }
        // Window mode shows the cursor; full screen hides it unless a menu is shown.
        SetMouseDispFlag(1);
        WriteLogString("完了\n");
    } else {
        WriteLogString("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        const WindowStyleRow& row = GetWindowStyleRow(s.WindowStyleMode);
        SetWindowLongA(s.Window, D_GWL_EXSTYLE, static_cast<intptr_t>(row.FullScreenExStyle));
        SetWindowLongA(s.Window, D_GWL_STYLE, static_cast<intptr_t>(row.FullScreenStyle));
        // In full screen the client rectangle is the screen size at the origin.
        s.ClientRect = RectInt{0, 0, screenW, screenH};
        ShowWindow(s.Window, D_SW_SHOW);
        UpdateWindow(s.Window);
        SetWindowPos(s.Window, D_HWND_TOPMOST(), 0, 0, screenW, screenH, D_SWP_NOREDRAW);
        SetMouseDispFlag(0);
        WriteLogString("完了\n");
    }
    SetActiveWindow(s.Window);
    PostMessageA(s.Window, D_WM_SETCURSOR, reinterpret_cast<WPARAM>(s.Window), 0);
    return 0;
}

int FitWindowToScreenSize()
{
    LibraryState& s = S();
    if (s.UserWindowMode) return 0;
    int cw, ch;
    ZoomedClientSize(&cw, &ch);
    RECT wr, cr;
    if (!GetWindowRect(s.Window, &wr) || !GetClientRect(s.Window, &cr)) return 0;
    // The new outer size is the current frame size plus the zoomed client size and the toolbar
    // height. Example: window 656x519, client 640x480, zoom 2 gives 1296x999 plus the toolbar.
    int ww = (wr.right - wr.left) - (cr.right - cr.left) + cw;
    int wh = (wr.bottom - wr.top) - (cr.bottom - cr.top) + ch + GetToolbarWindowHeight();
    MoveWindow(s.Window, wr.left, wr.top, ww, wh, 1);
    // The first fit in window mode while VisibleStyle is 0 turns visibility on and reapplies the
    // style, which also re-centres the window.
    if (s.WindowMode && s.VisibleStyle == 0) {
        s.VisibleStyle = 1;
        ShellApplyWindowStyle();
    }
    return 0;
}

int UpdateWindowClientRect(LPARAM lParam)
{
    LibraryState& s = S();
    if (s.UserWindowMode) return 0;
    RECT cr;
    if (!GetClientRect(s.Window, &cr)) return 0;
    // Signed 16-bit casts keep positions left of or above the origin. Example: 0xFFF6 becomes -10.
    int left = static_cast<int16_t>(lParam & 0xFFFF);
    int top = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
    s.ClientRect = RectInt{left, top, left + cr.right, top + cr.bottom};
    // When drawing to -4, the front screen rectangle is updated with the mask turned off, and the
    // mask is then restored.
    if (GetDrawTarget() == -4) {
        int mask = GetMaskEnabled();
        SetMaskEnabled(0);
        RectInt picture;
        ShellGetClientScreenRect(&picture);
        if (!GetTempPrimaryFlag()) SetFrontScreenWindowRect(&picture);
        SetMaskEnabled(mask);
    }
    const RectInt& clip = s.DrawClipRect;
    // The stored clip rectangle is reapplied after the client rectangle moves.
    SetDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
    return 0;
}

int ApplyUserSizing(int edge, int32_t* rect)
{
    LibraryState& s = S();
    int screenW, screenH;
    ScreenSize(&screenW, &screenH);
    RECT wr{0, 0, 0, 0}, cr{0, 0, 0, 0};
    GetWindowRect(s.Window, &wr);
    GetClientRect(s.Window, &cr);
    // The frame size is the current window size minus the client size, and it is applied to the
    // proposed rectangle.
    int frameW = (wr.right - wr.left) - cr.right;
    int frameH = (wr.bottom - wr.top) - cr.bottom;
    int clientW = rect[2] - rect[0] - frameW;
    int clientH = rect[3] - rect[1] - frameH;
    // Corner drags take width as the lead when the proposed client is relatively wider than the
    // screen. Example: screen 640x480, proposed 800x500: 500/480 < 800/640, so the height becomes
    // 800*480/640 = 600.
    bool widthLeads = static_cast<double>(clientH) / screenH < static_cast<double>(clientW) / screenW;
    auto heightFollowsWidth = [&] {
        // Integer division truncates the derived side.
        clientH = clientW * screenH / screenW;
        rect[3] = rect[1] + frameH + clientH;
    };
    auto widthFollowsHeight = [&] {
        clientW = clientH * screenW / screenH;
        rect[2] = rect[0] + frameW + clientW;
    };
    switch (edge) {
        case D_WMSZ_LEFT:
        case D_WMSZ_RIGHT:
            heightFollowsWidth();
            break;
        case D_WMSZ_TOP:
        case D_WMSZ_BOTTOM:
            widthFollowsHeight();
            break;
        case D_WMSZ_TOPLEFT:
        case D_WMSZ_TOPRIGHT:
        case D_WMSZ_BOTTOMLEFT:
        case D_WMSZ_BOTTOMRIGHT:
            if (widthLeads)
                heightFollowsWidth();
            else
                widthFollowsHeight();
            break;
        default:
            break;
    }
    // The zoom rate follows the final client width, so GetWindowZoomRate tracks the drag.
    s.ZoomRate = static_cast<double>(clientW) / screenW;
    return 0;
}

void FreeWindowBackgroundImage()
{
    LibraryState& s = S();
    // Does nothing when no image is held, so repeated calls are harmless.
    if (!s.BackgroundImage) return;
    FreeGraphImage(s.BackgroundImage);
    FreeMemoryBlock(s.BackgroundImage);
    s.BackgroundImage = nullptr;
    DeleteGraphHandle(s.BackgroundGraph, 0);
}

int SetWindowBackgroundImage(const char* fileName, const void* image, int size)
{
    LibraryState& s = S();
    if (!fileName && !image) return 0;
    GraphImage decoded{};
    int result = fileName ? LoadGraphImageWithAlpha(fileName, nullptr, 0, 0, nullptr, 0, 0, &decoded, nullptr, 0)
                          : LoadGraphImageWithAlpha(nullptr, image, size, 1, nullptr, 0, 0, &decoded, nullptr, 0);
    if (result == -1) return -1;
    // The decoded image is kept in a heap block. The old background is freed only after the decode
    // and the allocation succeed, so a failure keeps the current one.
    auto* kept = static_cast<GraphImage*>(AllocMemoryBlock(sizeof(GraphImage), "", 0));
    if (!kept) {
        FreeGraphImage(&decoded);
        return -1;
    }
    FreeWindowBackgroundImage();
    *kept = decoded;
    s.BackgroundImage = kept;
    s.BackgroundGraph = MakeGraphFromGraphImage(kept, nullptr, 1, 0, 0);
    return 0;
}

int DrawWindowBackgroundImage(void*)
{
    LibraryState& s = S();
    // Does nothing while the library is ending.
    if (s.EndingState == 1) return 0;
    if (s.BackgroundImage == nullptr) return -1;
    int savedRunInBackground = s.RunInBackground;
    s.RunInBackground = 1;  // the drawing below must not wait for activation
    // When the background graph handle no longer has a record, it is rebuilt from the kept image.
    if (GetGraphRecord(s.BackgroundGraph) == nullptr) {
        s.BackgroundGraph = MakeGraphFromGraphImage(s.BackgroundImage, nullptr, 1, 0, 0);
        if (s.BackgroundGraph == -1) {
            s.RunInBackground = savedRunInBackground;
            return -1;
        }
    }
    // The target, filter and vsync values are saved so they can be restored after drawing to -2.
    int target = GetDrawTarget();
    int filter = GetDrawFilterMode();
    int vsync = GetPresentVSyncFlag();
    SetDrawTarget(-2);
    SetDrawFilterMode(1);
    SetPresentVSyncFlag(0);
    int w, h;
    ScreenSize(&w, &h);
    // The current back screen is captured to a temporary graph, the background is drawn and
    // presented, and the capture is drawn back, so the program's picture is restored.
    int saved = CreateEmptyGraph(w, h, 0);
    CaptureDrawScreenToGraph(0, 0, w, h, saved, 1);
    int gw = 0, gh = 0;
    GetGraphWidthHeight(s.BackgroundGraph, &gw, &gh);
    // A background of exactly the screen size is drawn as is; any other size is stretched to fill
    // the screen.
    if (gw == w && gh == h)
        DrawGraphAtPoint(0, 0, s.BackgroundGraph, 0);
    else
        DrawGraphStretched(0, 0, w, h, s.BackgroundGraph, 0);
    PresentBackScreen();
    DrawGraphAtPoint(0, 0, saved, 0);
    DeleteGraphHandle(saved, 0);
    SetDrawTarget(target);
    SetDrawFilterMode(filter);
    SetPresentVSyncFlag(vsync);
    s.RunInBackground = savedRunInBackground;
    return 0;
}
