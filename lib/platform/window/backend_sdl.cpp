// The SDL2 back end: the one real window. Its events become window messages on the thread that
// owns the window; nothing else in the program pumps SDL events.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dinput/dinput.h"
#include "platform/kernel/debug_output.h"
#include "platform/window/backend.h"
#include "platform/window/extras.h"
#include "platform/window/x11_shape.h"

namespace plat {

namespace {

// With no way to reach a Wayland compositor, SDL's probe for one only prints the Wayland
// library's complaint about XDG_RUNTIME_DIR on stderr: the drivers are then tried in SDL's own
// order without it. A driver the user asked for by name is left alone.
void SkipUnreachableWayland()
{
    // SDL_GetHint also sees a driver set through the SDL_VIDEODRIVER environment variable, so a
    // driver named there also ends the function here.
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (asked && *asked) return;
    const char* socket = SDL_getenv("WAYLAND_SOCKET");
    const char* display = SDL_getenv("WAYLAND_DISPLAY");
    const char* runtime = SDL_getenv("XDG_RUNTIME_DIR");
    // Any of these counts as a way to reach a compositor and keeps SDL's default order: a socket
    // handed in, a display given as an absolute path, or an absolute runtime directory. A relative
    // display name alone, such as "wayland-0", does not count.
    if ((socket && *socket) || (display && display[0] == '/') || (runtime && runtime[0] == '/')) return;
    std::string drivers;
    // Builds a comma-separated list of every available driver except wayland, in SDL's order. For
    // example, "x11,wayland,offscreen" becomes "x11,offscreen".
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* name = SDL_GetVideoDriver(i);
        if (!name || std::strcmp(name, "wayland") == 0) continue;
        if (!drivers.empty()) drivers += ',';
        drivers += name;
    }
    // When wayland is the only driver, the list is empty and the hint stays unset.
    if (!drivers.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

bool EnsureVideo()
{
    // Once video is up, the function returns here, so the hints below take effect only before the
    // first successful initialisation.
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    SkipUnreachableWayland();
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // The window surface is the system's own shared-memory image. A texture-backed surface
    // would make SDL destroy the freshly shown window and create it again for OpenGL: a
    // flicker at start-up, and a window that vanishes under whoever found it by name.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Compositions longer than the plain editing event's 32 bytes arrive whole.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // SIGINT and SIGTERM are the window layer's, the same on every back end.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL returns 0 on success. After a failure, the next call runs the whole sequence again.
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// Letters map to upper-case codes ('C' for SDLK_c), digits to '0'..'9', F1..F12 to 0x70..0x7B,
// keypad 1..9 to 0x61..0x69 and keypad 0 to 0x60. Any other key gives 0, and Translate posts no
// key message for it.
WPARAM VirtualKey(SDL_Keycode k)
{
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return 0x70 + (k - SDLK_F1);
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return 0x61 + (k - SDLK_KP_1);
    switch (k) {
        case SDLK_BACKSPACE:
            return D_VK_BACK;
        case SDLK_TAB:
            return D_VK_TAB;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return D_VK_RETURN;
        case SDLK_ESCAPE:
            return D_VK_ESCAPE;
        case SDLK_SPACE:
            return D_VK_SPACE;
        case SDLK_LEFT:
            return D_VK_LEFT;
        case SDLK_UP:
            return D_VK_UP;
        case SDLK_RIGHT:
            return D_VK_RIGHT;
        case SDLK_DOWN:
            return D_VK_DOWN;
        case SDLK_DELETE:
            return D_VK_DELETE;
        case SDLK_INSERT:
            return 0x2D;
        case SDLK_HOME:
            return 0x24;
        case SDLK_END:
            return 0x23;
        case SDLK_PAGEUP:
            return 0x21;
        case SDLK_PAGEDOWN:
            return 0x22;
        case SDLK_KP_0:
            return 0x60;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return D_VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return D_VK_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT:
            return D_VK_MENU;
        default:
            return 0;
    }
}

uint32_t Modifiers(Uint16 mod)
{
    // Left and right keys fold into one flag per modifier. Other modifiers, such as the GUI keys,
    // are dropped.
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= D_MOD_SHIFT;
    if (mod & KMOD_CTRL) m |= D_MOD_CONTROL;
    if (mod & KMOD_ALT) m |= D_MOD_ALT;
    return m;
}

LPARAM Point(int x, int y)
{
    // Packs x into the low 16 bits and y into the high 16 bits, each cut to 16 bits. Worked
    // example: (10, -3) gives 0xFFFD000A, so a point above or left of the client stays negative
    // once read back as signed 16-bit values.
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

class SdlBackend : public WindowBackend {
public:
    const char* Name() const override { return "sdl"; }
    const char* Problem() override
    {
        // A failed initialisation skips straight to the message.
        if (EnsureVideo()) {
            // Without a display SDL falls back to a driver that shows nothing; only a driver asked
            // for by name may be one of those.
            const char* driver = SDL_GetCurrentVideoDriver();
            const char* asked = SDL_getenv("SDL_VIDEODRIVER");
            // A driver that shows nothing is accepted only when the user named one in
            // SDL_VIDEODRIVER. Otherwise it means SDL found no display.
            bool unseen = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
            if (!unseen || (asked && *asked)) return nullptr;
        }
        return "no display to open a window on; set TARVO_VIDEO=headless to run without one";
    }

    bool CreateNative(HWND hwnd) override
    {
        if (!EnsureVideo()) return false;
        RECT c = NativeRect(hwnd);
        uint32_t style = winsys::Style(hwnd), ex = winsys::ExStyle(hwnd);
        // The window starts hidden. ApplyShow is what shows it.
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if ((style & D_WS_CAPTION) != D_WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
        if (style & D_WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
        if (ex & D_WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        std::string title = Cp932ToUtf8(winsys::Title(hwnd));
        // The title is converted from CP932 to UTF-8 for SDL. A zero or negative client size still
        // opens a 1 x 1 window.
        SDL_Window* w = SDL_CreateWindow(title.c_str(), c.left, c.top, std::max(1, c.right - c.left),
                                         std::max(1, c.bottom - c.top), flags);
        if (!w) return false;
        // Starts text input so that SDL delivers the TEXTINPUT and TEXTEDITING events that
        // Translate forwards.
        SDL_StartTextInput();
        // The handle is stored only on success. After a false return, Win stays null for this
        // window, and every Apply method below does nothing.
        winsys::SetNativeHandle(hwnd, w);
        return true;
    }

    void DestroyNative(HWND hwnd) override
    {
        if (auto* w = Win(hwnd)) SDL_DestroyWindow(w);
        // There is only one shadow buffer for the back end, so destroying a window drops it. The
        // next lock sizes it again.
        shadow_.clear();
    }

    void ApplyStyle(HWND hwnd) override
    {
        SDL_Window* w = Win(hwnd);
        if (!w) return;
        uint32_t style = winsys::Style(hwnd);
        SDL_SetWindowBordered(w, (style & D_WS_CAPTION) == D_WS_CAPTION ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(w, (style & D_WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
        // Turning the border on or off can move SDL's window, so the position and size are sent
        // again from NativeRect.
        ApplyGeometry(hwnd);
    }

    void ApplyTitle(HWND hwnd) override
    {
        if (SDL_Window* w = Win(hwnd)) SDL_SetWindowTitle(w, Cp932ToUtf8(winsys::Title(hwnd)).c_str());
    }

    void ApplyGeometry(HWND hwnd) override
    {
        SDL_Window* w = Win(hwnd);
        if (!w) return;
        RECT c = NativeRect(hwnd);
        SDL_SetWindowPosition(w, c.left, c.top);
        SDL_SetWindowSize(w, std::max(1, c.right - c.left), std::max(1, c.bottom - c.top));
    }

    void ApplyShow(HWND hwnd, int command) override
    {
        SDL_Window* w = Win(hwnd);
        if (!w) return;
        // Every command other than hide and minimize shows the window, and restores it if it is
        // minimized.
        if (command == D_SW_HIDE) {
            SDL_HideWindow(w);
        } else if (command == D_SW_MINIMIZE) {
            SDL_MinimizeWindow(w);
        } else {
            SDL_ShowWindow(w);
            if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
        }
    }

    void ApplyTopMost(HWND hwnd, bool topMost) override
    {
        if (SDL_Window* w = Win(hwnd)) SDL_SetWindowAlwaysOnTop(w, topMost ? SDL_TRUE : SDL_FALSE);
    }

    void Raise(HWND hwnd) override
    {
        if (SDL_Window* w = Win(hwnd)) SDL_RaiseWindow(w);
    }

    // The frame the window manager draws; 0 until the window is mapped, or with no manager.
    FrameBorders Borders(HWND hwnd, uint32_t style, uint32_t) override
    {
        FrameBorders b{0, 0, 0, 0};
        // A null hwnd borrows the pump window's system window, so a frame can be sized for a
        // window that has none yet. The result is zero when neither has a native window, or when
        // the style has neither a caption nor a thick frame.
        SDL_Window* w = Win(hwnd ? hwnd : winsys::PumpWindow());
        if (!w || (style & (D_WS_CAPTION | D_WS_THICKFRAME)) == 0) return b;
        int top = 0, left = 0, bottom = 0, right = 0;
        // If SDL cannot report the borders, the result stays zero.
        if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) == 0) b = FrameBorders{left, top, right, bottom};
        return b;
    }

    void Desktop(int* width, int* height, int* bits) override
    {
        *width = 1024;
        *height = 768;
        *bits = 32;
        // The defaults above stand when video will not start or the mode query fails.
        if (!EnsureVideo()) return;
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
        *width = mode.w;
        *height = mode.h;
        // A depth-24 desktop keeps 32-bit pixels: report bytes per pixel times 8.
        *bits = SDL_BYTESPERPIXEL(mode.format) * 8;
    }

    void SetCursorVisible(bool visible) override
    {
        // Checks only that video is already running, so hiding the cursor never starts video by
        // itself.
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }

    void SetScreenSaver(bool enabled) override
    {
        if (!EnsureVideo()) return;
        if (enabled)
            SDL_EnableScreenSaver();
        else
            SDL_DisableScreenSaver();
    }

    void Pump() override
    {
        HWND hwnd = winsys::PumpWindow();
        if (!hwnd) return;
        SDL_Event e;
        while (SDL_PollEvent(&e)) Translate(hwnd, e);
        // Dropped files are held while a drop sequence is open (DROPBEGIN seen, DROPCOMPLETE not
        // yet). This flush sends any still waiting once none is open.
        if (!drops_.empty() && !dropOpen_) FlushDrops(hwnd);
        if (partsDirty_) {
            WindowFramebuffer fb;
            // A repaint request becomes an empty lock and unlock. No client rectangles are passed,
            // so only the window parts are painted and pushed to the screen.
            if (LockFramebuffer(hwnd, &fb)) UnlockFramebuffer(hwnd, nullptr, 0);
        }
    }

    bool LockFramebuffer(HWND hwnd, WindowFramebuffer* fb) override
    {
        SDL_Window* w = Win(hwnd);
        if (!w) return false;
        SDL_Surface* s = SDL_GetWindowSurface(w);
        if (!s) return false;
        // The surface is drawn directly only when it is 32-bit with the 0xFF0000 / 0xFF00 / 0xFF
        // mask layout. Any other format is drawn into shadow_ and converted at unlock.
        direct_ = s->format->BytesPerPixel == 4 && s->format->Rmask == 0xFF0000 && s->format->Gmask == 0xFF00 &&
                  s->format->Bmask == 0xFF;
        // The rows above the client area are the menu bar's.
        top_ = std::min(winsys::TopPartHeight(hwnd), s->h);
        if (direct_) {
            if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
            base_ = static_cast<uint32_t*>(s->pixels);
            basePitch_ = s->pitch;
        } else {
            // Resizing keeps the earlier shadow contents when the size is unchanged.
            shadow_.resize(static_cast<size_t>(s->w) * s->h);
            base_ = shadow_.data();
            basePitch_ = s->w * 4;
        }
        fb->width = s->w;
        fb->height = s->h - top_;
        fb->pitch = basePitch_;
        // The caller's pixels start below the menu bar rows. base_ keeps the whole window, so
        // PaintWindowParts can draw the bar at unlock.
        fb->pixels = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base_) + ptrdiff_t(top_) * basePitch_);
        return true;
    }

    void UnlockFramebuffer(HWND hwnd, const RECT* rects, int count) override
    {
        SDL_Window* w = Win(hwnd);
        if (!w) return;
        SDL_Surface* s = SDL_GetWindowSurface(w);
        if (!s) return;
        // The menu bar, the toolbars and an open list stay on top of whatever the client drew.
        partsDirty_ = false;
        std::vector<RECT> parts;
        // base_ is null when no lock came first. Then no parts are painted and no parts rectangles
        // are added.
        if (base_) parts = PaintWindowParts(hwnd, base_, basePitch_, s->w, s->h);
        if (direct_) {
            if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        } else if (shadow_.size() == static_cast<size_t>(s->w) * s->h) {
            SDL_ConvertPixels(s->w, s->h, SDL_PIXELFORMAT_ARGB8888, shadow_.data(), s->w * 4, s->format->format,
                              s->pixels, s->pitch);
        }
        // Marks the framebuffer unlocked. A later unlock without a lock paints no parts.
        base_ = nullptr;
        std::vector<SDL_Rect> r;
        // Client rectangles are shifted down by top_ into window coordinates. Worked example: a
        // client rectangle with top 0 and a 20-row menu is pushed at y 20.
        for (int i = 0; i < count; ++i)
            r.push_back(SDL_Rect{rects[i].left, rects[i].top + top_, rects[i].right - rects[i].left,
                                 rects[i].bottom - rects[i].top});
        for (const RECT& p : parts) {
            SDL_Rect c{p.left, p.top, p.right - p.left, p.bottom - p.top};
            // Intersecting a rectangle with itself is true only when it has area, so empty parts
            // rectangles are dropped.
            if (SDL_IntersectRect(&c, &c, &c)) r.push_back(c);
        }
        // With no rectangles at all, nothing reaches the screen, even after a conversion.
        if (!r.empty()) SDL_UpdateWindowSurfaceRects(w, r.data(), static_cast<int>(r.size()));
    }

    void* Native(HWND hwnd) override { return Win(hwnd); }

    void ApplyShape(HWND hwnd, const std::vector<RECT>* rects) override
    {
        SDL_Window* w = Win(hwnd);
        if (!w) return;
        // The region counts from the frame's corner; the system window starts inside the frame.
        int top = 0, left = 0;
        // Only the top and left frame sizes are needed for the offset.
        SDL_GetWindowBordersSize(w, &top, &left, nullptr, nullptr);
        // The negative offsets move the region from the frame's corner into the system window's
        // own coordinates.
        if (!ApplyX11Shape(w, rects, -left, -top))
            OutputDebugStringA("window region: this display has no window shapes; the window stays rectangular\n");
    }

    bool CursorPos(int* x, int* y) override
    {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
        // Reports the position in screen coordinates, not relative to any window.
        SDL_GetGlobalMouseState(x, y);
        return true;
    }

    // Only sets the flag. The repaint happens in the next Pump on the pumping thread, which is why
    // the flag is atomic.
    void RepaintFrame(HWND) override { partsDirty_ = true; }

private:
    // The system window: the client area with the menu bar above it.
    static RECT NativeRect(HWND hwnd)
    {
        RECT c = winsys::ClientScreenRect(hwnd);
        // Worked example: a client top of 100 under a 20-row menu bar puts the system window's top
        // at 80.
        c.top -= winsys::TopPartHeight(hwnd);
        return c;
    }

    // Null for a window with no native window. The methods that take it return early in that case.
    static SDL_Window* Win(HWND hwnd) { return static_cast<SDL_Window*>(winsys::NativeHandle(hwnd)); }

    void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint32_t keyState = 0)
    {
        winsys::PostFromSystem(hwnd, message, wParam, lParam, keyState);
    }

    void FlushDrops(HWND hwnd)
    {
        // MakeDropList takes the names by move. The clear that follows puts the moved-from vector
        // back to a known empty state.
        Post(hwnd, D_WM_DROPFILES, reinterpret_cast<WPARAM>(winsys::MakeDropList(std::move(drops_))), 0);
        drops_.clear();
    }

    void Translate(HWND hwnd, const SDL_Event& e)
    {
        switch (e.type) {
            case SDL_QUIT:
                // SDL's quit request reaches the program as a close message, the same as the close
                // button.
                Post(hwnd, D_WM_CLOSE, 0, 0);
                break;
            case SDL_WINDOWEVENT:
                WindowEvent(hwnd, e.window);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // The input devices keep their own key tables, fed here by the one event pump.
                int dik = 0, inputVk = 0;
                // The input devices get every key first, including keys VirtualKey does not map.
                MapSdlScancode(e.key.keysym.scancode, &dik, &inputVk);
                FeedKeyEvent(dik, inputVk, e.type == SDL_KEYDOWN);
                WPARAM vk = VirtualKey(e.key.keysym.sym);
                if (!vk) break;
                uint32_t mods = Modifiers(e.key.keysym.mod);
                bool alt = (mods & D_MOD_ALT) != 0;
                bool down = e.type == SDL_KEYDOWN;
                // Holding Alt turns the key messages into their SYS variants.
                UINT msg = down ? (alt ? D_WM_SYSKEYDOWN : D_WM_KEYDOWN) : (alt ? D_WM_SYSKEYUP : D_WM_KEYUP);
                // The lParam holds a repeat count of 1, the scancode's low byte in bits 16..23,
                // bit 29 for Alt, bit 30 for a repeat, and bits 30 and 31 for a release. Worked
                // example: releasing scancode 4 without Alt gives 0xC0040001.
                LPARAM lp = 1 | (static_cast<LPARAM>(e.key.keysym.scancode & 0xFF) << 16);
                if (alt) lp |= LPARAM(1) << 29;
                if (e.key.repeat) lp |= LPARAM(1) << 30;
                if (!down) lp |= LPARAM(3) << 30;
                Post(hwnd, msg, vk, lp, mods);
                break;
            }
            case SDL_TEXTINPUT:
                winsys::TextInput(hwnd, e.text.text);
                break;
            case SDL_TEXTEDITING:
                winsys::TextEditing(hwnd, e.edit.text, e.edit.start);
                break;
            case SDL_TEXTEDITING_EXT:
                // The extended event's text is SDL-allocated and is freed after TextEditing has
                // taken it.
                if (e.editExt.text) {
                    winsys::TextEditing(hwnd, e.editExt.text, e.editExt.start);
                    SDL_free(e.editExt.text);
                }
                break;
            case SDL_MOUSEMOTION:
                // WM_SETCURSOR goes first, with the client hit-test code and the mouse message in
                // its high word, as the system sends it.
                Post(hwnd, D_WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                     D_HTCLIENT | (static_cast<LPARAM>(D_WM_MOUSEMOVE) << 16));
                // SDL counts y from the top of the system window. Subtracting the menu rows gives
                // client coordinates, so a pointer on the menu bar gives a negative y.
                Post(hwnd, D_WM_MOUSEMOVE, 0, Point(e.motion.x, e.motion.y - winsys::TopPartHeight(hwnd)));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                bool down = e.type == SDL_MOUSEBUTTONDOWN;
                UINT msg = 0;
                if (e.button.button == SDL_BUTTON_LEFT) msg = down ? D_WM_LBUTTONDOWN : D_WM_LBUTTONUP;
                if (e.button.button == SDL_BUTTON_RIGHT) msg = down ? D_WM_RBUTTONDOWN : D_WM_RBUTTONUP;
                if (e.button.button == SDL_BUTTON_MIDDLE) msg = down ? D_WM_MBUTTONDOWN : D_WM_MBUTTONUP;
                // Buttons other than left, right and middle post nothing.
                if (!msg) break;
                // The menu bar, a drop-down list or a toolbar may take the click.
                if (WindowPartsMouseButton(hwnd, e.button.x, e.button.y, e.button.button, down)) break;
                // Reached only when no window part took the click. The parts are tested with SDL's
                // coordinates, which include the menu bar.
                Post(hwnd, D_WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                     D_HTCLIENT | (static_cast<LPARAM>(msg) << 16));
                Post(hwnd, msg, 0, Point(e.button.x, e.button.y - winsys::TopPartHeight(hwnd)));
                break;
            }
            case SDL_DROPBEGIN:
                // Files arriving between DROPBEGIN and DROPCOMPLETE gather in drops_. They are
                // converted to CP932 and then posted as one WM_DROPFILES message.
                dropOpen_ = true;
                break;
            case SDL_DROPFILE:
                if (e.drop.file) {
                    drops_.push_back(Utf8ToCp932(e.drop.file));
                    SDL_free(e.drop.file);
                }
                break;
            case SDL_DROPCOMPLETE:
                dropOpen_ = false;
                if (!drops_.empty()) FlushDrops(hwnd);
                break;
            default:
                break;
        }
    }

    void WindowEvent(HWND hwnd, const SDL_WindowEvent& we)
    {
        // The minimized state is sent in the high word of WPARAM with the activation messages.
        WPARAM minimized = winsys::IsMinimized(hwnd) ? WPARAM(1) << 16 : 0;
        switch (we.event) {
            case SDL_WINDOWEVENT_EXPOSED:
                winsys::SystemExposed(hwnd);
                partsDirty_ = true;
                break;
            case SDL_WINDOWEVENT_MOVED:
                // SDL's position is the system window's top. Adding the menu rows gives the
                // client's top.
                winsys::SystemMoved(hwnd, we.data1, we.data2 + winsys::TopPartHeight(hwnd));
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // The client height is SDL's height minus the menu rows, clamped at 0 for a window
                // smaller than the bar.
                winsys::SystemResized(hwnd, we.data1, std::max(0, we.data2 - winsys::TopPartHeight(hwnd)),
                                      D_SIZE_RESTORED);
                partsDirty_ = true;
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                // Minimizing reports a 0 x 0 client.
                winsys::SystemResized(hwnd, 0, 0, D_SIZE_MINIMIZED);
                break;
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_RESTORED: {
                int w = 0, h = 0;
                // These events carry no size, so the window's current size is read back.
                SDL_GetWindowSize(Win(hwnd), &w, &h);
                h = std::max(0, h - winsys::TopPartHeight(hwnd));
                winsys::SystemResized(hwnd, w, h,
                                      we.event == SDL_WINDOWEVENT_MAXIMIZED ? D_SIZE_MAXIMIZED : D_SIZE_RESTORED);
                break;
            }
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                // Activation is posted application first on gain and window first on loss.
                Post(hwnd, D_WM_ACTIVATEAPP, 1, 0);
                Post(hwnd, D_WM_ACTIVATE, D_WA_ACTIVE | minimized, 0);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                Post(hwnd, D_WM_ACTIVATE, D_WA_INACTIVE | minimized, 0);
                Post(hwnd, D_WM_ACTIVATEAPP, 0, 0);
                break;
            case SDL_WINDOWEVENT_CLOSE:
                Post(hwnd, D_WM_CLOSE, 0, 0);
                break;
            default:
                break;
        }
    }

    // Whether the last lock handed out the surface itself (true) or shadow_ (false).
    // UnlockFramebuffer reads it to choose between unlocking and converting.
    bool direct_ = true;
    // The ARGB8888 pixels used when the surface has another format.
    std::vector<uint32_t> shadow_;
    uint32_t* base_ = nullptr;  // the whole window's 32-bit pixels while locked
    int basePitch_ = 0;
    // The menu bar rows skipped at the last lock. UnlockFramebuffer uses the same value to shift
    // the client rectangles.
    int top_ = 0;
    std::atomic<bool> partsDirty_{false};  // set from any thread
    // The CP932 file names of the drop in progress. dropOpen_ holds them back until DROPCOMPLETE.
    std::vector<std::string> drops_;
    bool dropOpen_ = false;
};

}  // namespace

std::unique_ptr<WindowBackend> MakeSdlBackend() { return std::make_unique<SdlBackend>(); }

}  // namespace plat
