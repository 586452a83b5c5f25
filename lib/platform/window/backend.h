// The back ends behind the window layer: SDL2 (the one real window) and headless.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace plat {

struct FrameBorders {
    int left, top, right, bottom;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual const char* Name() const = 0;
    // Why no window can be opened (no display), nullptr when windows can be opened.
    virtual const char* Problem() { return nullptr; }
    // The real window; the back end may refuse (then the window stays a data-only window).
    virtual bool CreateNative(HWND hwnd) = 0;
    virtual void DestroyNative(HWND hwnd) = 0;
    virtual void ApplyStyle(HWND hwnd) = 0;
    virtual void ApplyTitle(HWND hwnd) = 0;
    virtual void ApplyGeometry(HWND hwnd) = 0;  // client rectangle in screen coordinates
    virtual void ApplyShow(HWND hwnd, int command) = 0;
    virtual void ApplyTopMost(HWND hwnd, bool topMost) = 0;
    virtual void Raise(HWND hwnd) = 0;
    virtual FrameBorders Borders(HWND hwnd, uint32_t style, uint32_t exStyle) = 0;
    virtual void Desktop(int* width, int* height, int* bits) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    virtual void SetScreenSaver(bool enabled) = 0;
    // Turns waiting system events into posted messages (called on the pumping thread).
    virtual void Pump() = 0;
    virtual bool LockFramebuffer(HWND hwnd, WindowFramebuffer* fb) = 0;
    virtual void UnlockFramebuffer(HWND hwnd, const RECT* rects, int count) = 0;
    virtual void* Native(HWND hwnd) = 0;
    // The window's shape (window coordinates, frame included); null takes it off.
    virtual void ApplyShape(HWND, const std::vector<RECT>*) {}
    // The cursor in screen coordinates; false when the system has none to report.
    virtual bool CursorPos(int*, int*) { return false; }
    // The menu bar, a toolbar or a drop-down list changed: paint the window's parts again.
    virtual void RepaintFrame(HWND) {}
};

std::unique_ptr<WindowBackend> MakeHeadlessBackend();
std::unique_ptr<WindowBackend> MakeSdlBackend();

// Used by the back ends to feed the queues and read window data.
namespace winsys {
constexpr int kMenuBarRows = 20;  // the menu bar's height
uint32_t CurrentThreadId();
uint32_t NowMs();
void PostFromSystem(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint32_t keyState);
// The back end moved or resized the window itself (user action): update and notify.
void SystemMoved(HWND hwnd, int clientX, int clientY);
void SystemResized(HWND hwnd, int clientW, int clientH, WPARAM kind);
void SystemExposed(HWND hwnd);
RECT ClientScreenRect(HWND hwnd);
uint32_t Style(HWND hwnd);
uint32_t ExStyle(HWND hwnd);
const std::string& Title(HWND hwnd);
void* NativeHandle(HWND hwnd);
void SetNativeHandle(HWND hwnd, void* native);
HWND PumpWindow();  // the window whose thread pumps system events
bool IsMinimized(HWND hwnd);
HDROP MakeDropList(std::vector<std::string> names);
HMENU WindowMenu(HWND hwnd);  // null for none or a dead window
HWND Parent(HWND hwnd);
void InvalidateFrame(HWND hwnd);
void SetWindowShape(HWND hwnd, const std::vector<RECT>* rects);
bool GetWindowShape(HWND hwnd, std::vector<RECT>* rects);
bool BackendCursorPos(int* x, int* y);
// The rows above the client area that are the window's own (the menu bar).
int TopPartHeight(HWND hwnd);
// Typed text (text_input.cpp): SDL's editing and text events, UTF-8, and the step that gives
// the input context the state a WM_IME_COMPOSITION announced before it is handled.
bool ImeEnabled();
void TextEditing(HWND hwnd, const std::string& utf8, int cursorChars);
void TextInput(HWND hwnd, const std::string& utf8);
void BeforeDispatch(const MSG& msg);
}  // namespace winsys

}  // namespace plat
