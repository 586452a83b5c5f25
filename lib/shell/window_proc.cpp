// The library window's procedure.
#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "d3d/d3d.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "input/input.h"
#include "network/network.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "shell/char_input.h"
#include "shell/main_window.h"
#include "shell/menu_toolbar.h"
#include "shell/message_loop.h"
#include "shell/window_extras.h"
#include "shell/window_style.h"
#include "softrender/pixel_format.h"
#include "sound/sound.h"

namespace {

using namespace plat;

// Message numbers handled by the switch below alongside the system messages.
constexpr uint32_t kInputMessageA = 0x46F;
constexpr uint32_t kInputMessageB = 0x470;
constexpr uint32_t kSocketMessage = 0x505;

LibraryState& S() { return gLibraryState; }

// Posts WM_CLOSE at most once, because both the activation handler and the display-change handler
// can ask for shutdown.
void PostCloseOnce(HWND window)
{
    if (S().ClosePosted != 1) {
        S().ClosePosted = 1;
        PostMessageA(window, D_WM_CLOSE, 0, 0);
    }
}

// Keys with no character, stored in the character ring as control codes.
int ControlCodeForKey(WPARAM key)
{
    // Other keys map to 0, so WM_KEYDOWN pushes nothing for them; character keys arrive through
    // WM_CHAR.
    switch (key) {
        case D_VK_DELETE:
            return 0x10;
        case D_VK_LEFT:
            return 0x1D;
        case D_VK_RIGHT:
            return 0x1C;
        case D_VK_UP:
            return 0x1E;
        case D_VK_DOWN:
            return 0x1F;
        default:
            return 0;
    }
}

// WM_ACTIVATE, and WM_ACTIVATEAPP with wParam 0 as a deactivation.
void HandleActivation(HWND window, WPARAM wParam)
{
    LibraryState& s = S();
    // A non-zero low word of wParam means the window is being activated.
    s.Active = (wParam & 0xFFFF) != 0;
    // While the window is being created, only Active is updated, and the restore steps and
    // callbacks are skipped.
    if (s.CreatingWindow) return;
    if (s.Active) {
        RequestIMEResyncOnActivation();
        RestoreAllSurface2D();
        RestoreAllSurface3D();
        if (!s.WindowMode && s.Initialised) {
            // In full screen after start-up, graphics are restored only when the high word is 0.
            // In window mode or before start-up, movies resume instead.
            if (((wParam >> 16) & 0xFFFF) == 0) RestoreGraphicsAfterLoss();
        } else {
            ResumeAllGraphMovies();
        }
        ReacquireInputDevices();
    } else {
        // On a full-screen deactivation after a display mode change without DirectDraw output, the
        // objects are released and the window is minimized.
        if (!s.WindowMode && GetDisplayModeChangedFlag() == 1 && IsDirectDrawOutput() == 0) {
            ReleaseDirectDrawObjects();
            ShowWindow(window, D_SW_MINIMIZE);
        }
        if (!s.WindowMode && GetDisplayModeChangedFlag() == 1 && GetDirectDrawObject() != nullptr) {
            // With no restore callback outside user window mode, the program is closed. Returning
            // here skips the vibration update and the activation callback.
            if (!IsGraphRestoreCallbackSet() && !s.UserWindowMode) {
                WriteLogString("復元関数が登録されていないため終了します\n");
                PostCloseOnce(window);
                return;
            }
        } else {
            // This branch also runs after the release above whenever its own condition fails.
            PauseAllGraphMovies();
            ReacquireInputDevices();
        }
        if (HDC dc = GetDC(window)) {
            DrawWindowBackgroundImage(dc);
            ReleaseDC(window, dc);
        }
    }
    // Both the activation and deactivation paths reach here, so vibration and the callback see the
    // new Active value.
    ApplyPadVibrationEffects();
    if (s.ActivationCallback) s.ActivationCallback(s.Active, s.ActivationCallbackData);
    // The system-key lock option is never set in this program, and there is no hook module here.
}

void HandlePaint(HWND window)
{
    LibraryState& s = S();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return;
    if (s.WindowMode) {
        s.Painting = 1;
        // Window-mode paint cases in order. An inactive window that has a background image and is
        // not set to run in the background draws the image. Before start-up with no region, the
        // client is filled. Otherwise, when drawing to -2, the back screen is presented with vsync
        // off so that painting does not wait.
        if (!s.Active && s.BackgroundImage && s.RunInBackground == 0) {
            DrawWindowBackgroundImage(dc);
        } else if (!s.Initialised && !s.WindowRegion) {
            HBRUSH brush = nullptr;
            if (s.BackgroundColorSet == 1)
                brush = CreateSolidBrush(
                    static_cast<uint32_t>(s.BackgroundRed + s.BackgroundGreen * 256 + s.BackgroundBlue * 65536));
            HBRUSH fill = brush ? brush : static_cast<HBRUSH>(GetStockObject(D_BLACK_BRUSH));
            FillRect(dc, &ps.rcPaint, fill);
            // Only the brush made here is deleted; the stock brush is left alone.
            if (brush) DeleteObject(brush);
        } else if (GetDrawTarget() == -2) {
            int vsync = GetPresentVSyncFlag();
            SetPresentVSyncFlag(0);
            PresentBackScreen();
            SetPresentVSyncFlag(vsync);
        }
        s.Painting = 0;
    }
    EndPaint(window, &ps);
}

void HandleDisplayChange(WPARAM wParam, LPARAM lParam, HWND window)
{
    LibraryState& s = S();
    // In full screen, or while a mode change is running, the change is only recorded.
    if (!s.WindowMode || s.ModeChangeRunning) {
        s.DisplayChangeSeen = 1;
        return;
    }
    int bits = static_cast<int>(wParam);
    // lParam holds the new width in its low word and the height in its high word.
    int width = static_cast<int>(lParam & 0xFFFF), height = static_cast<int>((lParam >> 16) & 0xFFFF);
    int screenW = 640, screenH = 480, screenBits = 16;
    GetScreenSizeAndDepth(&screenW, &screenH, &screenBits);
    // If the mode matches the current screen, there is nothing to restore.
    if (bits == screenBits && width == screenW && height == screenH) {
        s.DisplayChangeSeen = 1;
        return;
    }
    // Closes when there is no restore callback, the new depth is 24, the depth changes to 8, or
    // the desktop becomes smaller than the picture. Example: an 800x600 picture on a 640x480
    // desktop makes screenW > width true.
    if (!IsGraphRestoreCallbackSet() || bits == 24 || (bits != screenBits && bits == 8) || screenW > width ||
        screenH > height) {
        WriteLogString("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
        WriteLogString("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
        PostCloseOnce(window);
        return;
    }
    // Movies are released before the colour format is re-read and graphics are restored, and they
    // resume afterwards.
    ReleaseAllMovieObjects();
    ReadScreenColorFormat();
    RestoreGraphicsAfterLoss();
    ResumeAllGraphMovies();
    s.DisplayChangeSeen = 1;
}

void HandleCommand(WPARAM wParam)
{
    LibraryState& s = S();
    int id = static_cast<int>(wParam & 0xFFFF);
    // Toolbar command ids are button ids offset by 0x500. Only type-0 buttons at indexes below 64
    // are marked clicked. Any found button returns early, which skips menu handling.
    if (s.Toolbar.Exists && id >= 0x500) {
        int index = FindToolbarButton(id - 0x500);
        if (index >= 0 && index < 64 && s.Toolbar.Buttons[index].Type == 0) s.Toolbar.Buttons[index].Clicked = 1;
        if (index >= 0) return;
    }
    if (!IsMenuEnabled()) return;
    if (s.MenuCallback) s.MenuCallback(static_cast<uint16_t>(id));
    if (s.MenuNameCallback) {
        char name[128] = {0};
        GetMenuItemNameByID(id, name);
        s.MenuNameCallback(name, static_cast<uint16_t>(id));
    }
    // Keeps up to 64 distinct chosen ids. A repeated id is ignored, and ids are dropped once the
    // list is full.
    if (s.ChosenItemCount < 64) {
        for (int i = 0; i < s.ChosenItemCount; ++i)
            if (s.ChosenItems[i] == id) return;
        s.ChosenItems[s.ChosenItemCount++] = static_cast<uint16_t>(id);
    }
}

}  // namespace

LRESULT MainWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    LibraryState& s = S();
    LRESULT userResult = 0;
    // The user procedure runs first. In user window mode its result is returned at the end in
    // place of DefWindowProc.
    if (s.UserWindowMode && s.UserWindowProc)
        userResult = CallWindowProcA(s.UserWindowProc, window, message, wParam, lParam);
    // The message callback sees every message before this procedure handles it.
    if (s.MessageCallback) s.MessageCallback(window, message, wParam, lParam);

    switch (message) {
        case D_WM_CREATE:
            if (s.WindowRegion) SetWindowRgn(window, s.WindowRegion, 0);
            break;
        case D_WM_DESTROY:
            if (!s.UserWindowMode) {
                WriteLogString("ウインドウが破棄されようとしています\n");
                WriteLogString("ソフトを終了する準備が整いました\n");
                if (s.NoQuitMessage != 1) PostQuitMessage(0);
                // TerminateLibrary's message loop waits on this flag.
                StoreSharedFlag(s.QuitFlag, 1);
            }
            break;
        case D_WM_MOVE:
            if (s.WindowMode && !s.ModeChangeRunning) UpdateWindowClientRect(lParam);
            break;
        case D_WM_SIZE:
            // Maximizing requests a mode change instead of resizing; any other size re-fits the
            // window to the screen size times the zoom rate.
            if (wParam == D_SIZE_MAXIMIZED) {
                if (s.UserModeSwitchAllowed && !s.ModeChangeRunning && !s.CreatingWindow && s.WindowMode == 1)
                    s.ModeChangeRequested = 1;
            } else {
                FitWindowToScreenSize();
            }
            if (s.Toolbar.Exists) SendMessageA(s.Toolbar.Window, D_WM_SIZE, wParam, lParam);
            break;
        case D_WM_ACTIVATE:
            HandleActivation(window, wParam);
            break;
        case D_WM_ACTIVATEAPP:
            // WM_ACTIVATEAPP is acted on only for deactivation.
            if (wParam == 0) HandleActivation(window, 0);
            break;
        case D_WM_PAINT:
            HandlePaint(window);
            break;
        case D_WM_CLOSE:
            if (!s.UserWindowMode) {
                WriteLogString("ウインドウを閉じようとしています\n");
                // The window is destroyed unless KeepWindowOnClose is set and the library is not
                // ending. Returning 0 keeps DefWindowProc from destroying it.
                if (s.KeepWindowOnClose == 0 || s.EndingState == 1) DestroyWindow(window);
                // EndingState 4 records the close request unless some ending state is already set.
                if (s.EndingState == 0) s.EndingState = 4;
                return 0;
            }
            break;
        case D_WM_SETCURSOR:
        case D_WM_MOUSEMOVE:
        case D_WM_LBUTTONDOWN:
        case D_WM_LBUTTONUP:
        case D_WM_RBUTTONDOWN:
        case D_WM_RBUTTONUP:
        case D_WM_MBUTTONDOWN:
        case D_WM_MBUTTONUP:
            // While the cursor is hidden, each of these messages clears the cursor and drives the
            // counter below zero again.
            if (s.CursorShown == 0) {
                SetCursor(nullptr);
                while (ShowCursor(0) >= 0) {}
            }
            break;
        case D_WM_DISPLAYCHANGE:
            HandleDisplayChange(wParam, lParam, window);
            break;
        case D_WM_KEYDOWN:
            if (int code = ControlCodeForKey(wParam)) PushInputChar(code);
            break;
        case D_WM_CHAR:
            // A line feed is stored as a carriage return. Control characters other than those
            // listed are dropped.
            if (wParam == 10)
                PushInputChar(13);
            else if (wParam >= 32 || wParam == 8 || wParam == 9 || wParam == 13 || wParam == 16 || wParam == 27)
                PushInputChar(static_cast<int>(wParam));
            break;
        case D_WM_SYSCHAR:
            // Alt+Enter requests a mode change when switching is allowed, and the message is not
            // passed on.
            if ((wParam & 0xFF) == 13 && s.UserModeSwitchAllowed) {
                s.ModeChangeRequested = 1;
                return 0;
            }
            break;
        case D_WM_IME_STARTCOMPOSITION:
        case D_WM_IME_ENDCOMPOSITION:
        case D_WM_IME_COMPOSITION:
        case D_WM_IME_SETCONTEXT:
        case D_WM_IME_NOTIFY:
            // IME results are returned directly, bypassing both DefWindowProc and the user
            // procedure's result.
            return HandleIMEMessage(window, message, wParam, lParam);
        case D_WM_COMMAND:
            HandleCommand(wParam);
            break;
        case D_WM_SYSCOMMAND:
            // The screen-save command is not passed to DefWindowProc, so the screen saver does not
            // start.
            if (wParam == D_SC_SCREENSAVE) return 1;
            break;
        case D_WM_SIZING:
            if (s.WindowMode && !s.UserWindowMode)
                ApplyUserSizing(static_cast<int>(wParam), reinterpret_cast<int32_t*>(lParam));
            break;
        case D_WM_MOVING:
            if (!s.WindowMode) {
                RECT r;
                // In full screen the proposed rectangle is overwritten with the current one, so
                // dragging does not move the window.
                if (GetWindowRect(window, &r)) std::memcpy(reinterpret_cast<void*>(lParam), &r, sizeof r);
            }
            break;
        case D_WM_DROPFILES:
            StoreDroppedFiles(wParam);
            break;
        case D_MM_MCINOTIFY:
            HandleMidiNotify();
            break;
        case kInputMessageA:
            if (wParam == 1)
                SetInputMessageFlagA();
            else
                ClearInputMessageFlagA();
            break;
        case kInputMessageB:
            if (wParam == 1)
                SetInputMessageFlagB();
            else
                ClearInputMessageFlagB();
            break;
        case kSocketMessage:
            // Socket messages return their handler's result directly.
            return ProcessSocketMessage(window, message, wParam, lParam);
        default:
            break;
    }
    if (s.UserWindowMode) return userResult;
    return DefWindowProcA(window, message, wParam, lParam);
}
