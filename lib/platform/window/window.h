// Windows, their procedures and message queues, over SDL2 or a headless back end.
//
// A window is our own object: its procedure, the thread that created it, its style words and
// geometry. Every thread has its own message queue; a window's messages go to the queue of the
// thread that created it. Only the thread that owns the one real (SDL) window pumps SDL, inside
// its PeekMessage. The back end is chosen once, from TARVO_VIDEO ("headless" or "sdl").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/kernel/handles.h"

namespace plat {

using UINT = uint32_t;
using BOOL = int;
using ATOM = uint16_t;
using TIMERPROC = void (*)(HWND, UINT, uintptr_t, uint32_t);

struct Brush;
using HBRUSH = Brush*;
struct Cursor;
using HCURSOR = Cursor*;
using HICON = void*;
struct DropList;
using HDROP = DropList*;

struct RECT {
    int32_t left, top, right, bottom;
};
struct POINT {
    int32_t x, y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t time;
    POINT pt;
    uint32_t keyState;  // modifier keys when the event happened (D_MOD_* bits)
};

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
    HICON hIconSm;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

// Messages.
constexpr UINT D_WM_NULL = 0x0000;
constexpr UINT D_WM_CREATE = 0x0001;
constexpr UINT D_WM_DESTROY = 0x0002;
constexpr UINT D_WM_MOVE = 0x0003;
constexpr UINT D_WM_SIZE = 0x0005;
constexpr UINT D_WM_ACTIVATE = 0x0006;
constexpr UINT D_WM_PAINT = 0x000F;
constexpr UINT D_WM_CLOSE = 0x0010;
constexpr UINT D_WM_QUIT = 0x0012;
constexpr UINT D_WM_ACTIVATEAPP = 0x001C;
constexpr UINT D_WM_SETCURSOR = 0x0020;
constexpr UINT D_WM_DISPLAYCHANGE = 0x007E;
constexpr UINT D_WM_KEYDOWN = 0x0100;
constexpr UINT D_WM_KEYUP = 0x0101;
constexpr UINT D_WM_CHAR = 0x0102;
constexpr UINT D_WM_SYSKEYDOWN = 0x0104;
constexpr UINT D_WM_SYSKEYUP = 0x0105;
constexpr UINT D_WM_SYSCHAR = 0x0106;
constexpr UINT D_WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT D_WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT D_WM_IME_COMPOSITION = 0x010F;
constexpr UINT D_WM_COMMAND = 0x0111;
constexpr UINT D_WM_SYSCOMMAND = 0x0112;
constexpr UINT D_WM_TIMER = 0x0113;
constexpr UINT D_WM_MOUSEMOVE = 0x0200;
constexpr UINT D_WM_LBUTTONDOWN = 0x0201;
constexpr UINT D_WM_LBUTTONUP = 0x0202;
constexpr UINT D_WM_RBUTTONDOWN = 0x0204;
constexpr UINT D_WM_RBUTTONUP = 0x0205;
constexpr UINT D_WM_MBUTTONDOWN = 0x0207;
constexpr UINT D_WM_MBUTTONUP = 0x0208;
constexpr UINT D_WM_SIZING = 0x0214;
constexpr UINT D_WM_MOVING = 0x0216;
constexpr UINT D_WM_DROPFILES = 0x0233;
constexpr UINT D_WM_IME_SETCONTEXT = 0x0281;
constexpr UINT D_WM_IME_NOTIFY = 0x0282;
constexpr UINT D_MM_MCINOTIFY = 0x03B9;
constexpr UINT D_WM_USER = 0x0400;

constexpr WPARAM D_SC_CLOSE = 0xF060;
constexpr WPARAM D_SC_SCREENSAVE = 0xF140;
constexpr WPARAM D_SIZE_RESTORED = 0;
constexpr WPARAM D_SIZE_MINIMIZED = 1;
constexpr WPARAM D_SIZE_MAXIMIZED = 2;
constexpr WPARAM D_WA_INACTIVE = 0;
constexpr WPARAM D_WA_ACTIVE = 1;
constexpr LPARAM D_HTCLIENT = 1;

// WM_SIZING edges.
constexpr WPARAM D_WMSZ_LEFT = 1;
constexpr WPARAM D_WMSZ_RIGHT = 2;
constexpr WPARAM D_WMSZ_TOP = 3;
constexpr WPARAM D_WMSZ_TOPLEFT = 4;
constexpr WPARAM D_WMSZ_TOPRIGHT = 5;
constexpr WPARAM D_WMSZ_BOTTOM = 6;
constexpr WPARAM D_WMSZ_BOTTOMLEFT = 7;
constexpr WPARAM D_WMSZ_BOTTOMRIGHT = 8;

// PeekMessage.
constexpr UINT D_PM_NOREMOVE = 0;
constexpr UINT D_PM_REMOVE = 1;
// The window filter that takes only messages posted to the thread.
inline HWND ThreadMessagesOnly() { return reinterpret_cast<HWND>(intptr_t(-1)); }

// Styles.
constexpr uint32_t D_WS_POPUP = 0x80000000u;
constexpr uint32_t D_WS_CHILD = 0x40000000u;
constexpr uint32_t D_WS_MINIMIZE = 0x20000000u;
constexpr uint32_t D_WS_VISIBLE = 0x10000000u;
constexpr uint32_t D_WS_CAPTION = 0x00C00000u;
constexpr uint32_t D_WS_SYSMENU = 0x00080000u;
constexpr uint32_t D_WS_THICKFRAME = 0x00040000u;
constexpr uint32_t D_WS_MINIMIZEBOX = 0x00020000u;
constexpr uint32_t D_WS_MAXIMIZEBOX = 0x00010000u;
constexpr uint32_t D_WS_EX_TOPMOST = 0x00000008u;
constexpr uint32_t D_WS_EX_TRANSPARENT = 0x00000020u;
constexpr uint32_t D_WS_EX_TOOLWINDOW = 0x00000080u;
constexpr uint32_t D_WS_EX_WINDOWEDGE = 0x00000100u;
constexpr uint32_t D_WS_EX_CLIENTEDGE = 0x00000200u;
constexpr UINT D_CS_VREDRAW = 0x0001;
constexpr UINT D_CS_HREDRAW = 0x0002;

constexpr int D_GWL_WNDPROC = -4;
constexpr int D_GWL_STYLE = -16;
constexpr int D_GWL_EXSTYLE = -20;

constexpr int D_SW_HIDE = 0;
constexpr int D_SW_SHOW = 5;
constexpr int D_SW_MINIMIZE = 6;

inline HWND D_HWND_TOP() { return nullptr; }
inline HWND D_HWND_TOPMOST() { return reinterpret_cast<HWND>(intptr_t(-1)); }
constexpr UINT D_SWP_NOSIZE = 0x0001;
constexpr UINT D_SWP_NOMOVE = 0x0002;
constexpr UINT D_SWP_NOZORDER = 0x0004;
constexpr UINT D_SWP_NOREDRAW = 0x0008;

constexpr int D_SM_CXSCREEN = 0;
constexpr int D_SM_CYSCREEN = 1;
constexpr int D_BITSPIXEL = 12;
constexpr int D_PLANES = 14;
constexpr int D_BLACK_BRUSH = 4;
constexpr int D_NULL_BRUSH = 5;
constexpr uintptr_t D_IDC_ARROW = 32512;
constexpr uintptr_t D_IDI_APPLICATION = 32512;

constexpr UINT D_SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT D_SPI_SETSCREENSAVERRUNNING = 0x0061;
constexpr UINT D_SPI_GETFOREGROUNDLOCKTIMEOUT = 0x2000;
constexpr UINT D_SPI_SETFOREGROUNDLOCKTIMEOUT = 0x2001;
constexpr UINT D_SPIF_SENDCHANGE = 0x0002;

// Virtual keys.
constexpr WPARAM D_VK_BACK = 0x08;
constexpr WPARAM D_VK_TAB = 0x09;
constexpr WPARAM D_VK_RETURN = 0x0D;
constexpr WPARAM D_VK_SHIFT = 0x10;
constexpr WPARAM D_VK_CONTROL = 0x11;
constexpr WPARAM D_VK_MENU = 0x12;
constexpr WPARAM D_VK_ESCAPE = 0x1B;
constexpr WPARAM D_VK_SPACE = 0x20;
constexpr WPARAM D_VK_LEFT = 0x25;
constexpr WPARAM D_VK_UP = 0x26;
constexpr WPARAM D_VK_RIGHT = 0x27;
constexpr WPARAM D_VK_DOWN = 0x28;
constexpr WPARAM D_VK_DELETE = 0x2E;

// Modifier bits of MSG::keyState.
constexpr uint32_t D_MOD_SHIFT = 1;
constexpr uint32_t D_MOD_CONTROL = 2;
constexpr uint32_t D_MOD_ALT = 4;

// Classes and windows.
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* title, uint32_t style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// A top-level window of the class, in this process or (by its single-instance lock) in another.
HWND FindWindowA(const char* className, const char* title);
intptr_t GetWindowLongA(HWND hwnd, int index);
intptr_t SetWindowLongA(HWND hwnd, int index, intptr_t value);
BOOL SetWindowTextA(HWND hwnd, const char* text);
HINSTANCE GetModuleHandleA(const char* name);
HICON LoadIconA(HINSTANCE instance, uintptr_t resource);
HCURSOR LoadCursorA(HINSTANCE instance, uintptr_t resource);
// A menu adds a menu bar above the client area (extras.h); the window copies a region, whose
// handle stays its owner's.
BOOL SetMenu(HWND hwnd, HMENU menu);
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Messages and queues.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlag);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
int TranslateAcceleratorA(HWND hwnd, void* accel, MSG* msg);
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, uintptr_t id);

// Geometry and showing.
BOOL AdjustWindowRectEx(RECT* rect, uint32_t style, BOOL menu, uint32_t exStyle);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL ShowWindow(HWND hwnd, int command);
BOOL UpdateWindow(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND SetActiveWindow(HWND hwnd);
HWND GetForegroundWindow();
uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId);
BOOL AttachThreadInput(uint32_t attach, uint32_t attachTo, BOOL doAttach);
int GetSystemMetrics(int index);
BOOL SystemParametersInfoA(UINT action, UINT param, void* pvParam, UINT winIni);
BOOL WINNLSEnableIME(HWND hwnd, BOOL enable);

// Painting.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
HDC GetDC(HWND hwnd);  // null hwnd: the screen
int ReleaseDC(HWND hwnd, HDC dc);
HWND WindowFromDC(HDC dc);  // null for the screen
int GetDeviceCaps(HDC dc, int index);
HBRUSH CreateSolidBrush(uint32_t colorref);
void* GetStockObject(int object);
BOOL DeleteObject(void* object);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Cursor.
int ShowCursor(BOOL show);
HCURSOR SetCursor(HCURSOR cursor);

// Dropped files.
UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size);
void DragFinish(HDROP drop);

// The window framebuffer: 32-bit X8R8G8B8 pixels of the client area, shared by painting and
// the screen layer's presentation.
struct WindowFramebuffer {
    uint32_t* pixels;
    int width, height;
    int pitch;  // bytes
};
bool LockWindowFramebuffer(HWND hwnd, WindowFramebuffer* fb);
void UnlockWindowFramebuffer(HWND hwnd, const RECT* rects, int count);  // shows those rectangles
// The native SDL_Window of the real window, or null (headless, or not the real window).
void* GetNativeWindow(HWND hwnd);

// Back ends.
const char* GetWindowBackendName();  // "headless" or "sdl"
// Why the chosen back end cannot open a window (no display), nullptr when it can.
const char* WindowSystemProblem();
bool SelectWindowBackend(const char* name);  // only before any window exists
// Headless controls for tests: the desktop, focus changes and the close button as the real
// back end would report them, and any scripted message delivered by the next pump.
void HeadlessSetDesktop(int width, int height, int bits);
void HeadlessSetFocus(HWND hwnd, bool active);
void HeadlessPressCloseButton(HWND hwnd);
void HeadlessInjectMessage(const MSG& msg);
// Headless windows are private to their process unless this is on (the single-instance check).
void HeadlessShareInstanceLocks(bool share);
// Injectable failures.
void InjectRegisterClassFailure(bool fail);
void InjectCreateWindowFailure(bool fail);

// UTF-8 to CP932 for text coming from SDL (characters with no CP932 form are dropped).
std::string Utf8ToCp932(const std::string& text);

// Test helpers: how many messages wait in the calling thread's queue; reset all state.
int CountQueuedMessages();
void ResetWindowSystemForTests();

}  // namespace plat
