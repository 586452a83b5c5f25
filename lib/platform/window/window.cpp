// Window registry, per-thread message queues, painting state, timers and geometry.
#include "platform/window/window.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/driver_table.h"

#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/window/backend.h"
#include "platform/window/extras.h"

namespace plat {

// A brush is a plain record: the GDI layer's objects (gdi.h) are another type of their own, and a
// second class of theirs here would let the linker mix the two constructors.
struct Brush {
    // A COLORREF with red in the lowest byte (0x00BBGGRR); FillRect swaps it into a framebuffer
    // pixel.
    uint32_t colorref = 0;
    // Set only for the stock null brush; FillRect draws nothing with it.
    bool null = false;
};

struct Cursor {
    int id;
};

struct DropList {
    std::vector<std::string> names;
};

// One window's state. Objects are owned by System::graveyard and never freed, so a destroyed HWND
// stays a readable pointer with alive false.
struct WindowObject {
    std::string className;
    std::string title;
    WNDPROC proc = nullptr;
    // The creating thread: posted messages for the window go to this thread's queue and its timers
    // fire there.
    uint32_t threadId = 0;
    uint32_t style = 0, exStyle = 0;
    RECT client{};  // client area in screen coordinates: the geometry the back end shows
    HWND parent = nullptr;
    HMENU menu = nullptr;
    HCURSOR classCursor = nullptr;
    UINT classStyle = 0;
    bool alive = true;
    // Set only on g_foreignWindow, which FindWindowA returns when another process holds the
    // class's lock.
    bool foreign = false;
    // The first show invalidates the whole client area so the first message loop paints it.
    bool shownOnce = false;
    bool minimized = false;
    bool invalid = false;
    // Union of invalidated areas in client coordinates, meaningful only while invalid is true.
    RECT invalidRect{};
    void* native = nullptr;
    // Socket descriptor holding this window's single-instance name, or -1.
    int lockFd = -1;
    // Tells no shape apart from a shape with no rectangles.
    bool hasShape = false;
    std::vector<RECT> shape;
};

namespace {

struct ClassEntry {
    // A copy of the registration with lpszClassName cleared; name holds the owned copy.
    WNDCLASSEXA wc;
    std::string name;
    ATOM atom;
};

struct TimerEntry {
    HWND hwnd;
    uintptr_t id;
    UINT elapse;
    TIMERPROC proc;
    // Millisecond time of the next firing, compared with wrap-around arithmetic in PeekMessageA.
    uint32_t due;
    uint32_t threadId;
};

struct System {
    std::mutex mutex;
    std::set<HWND> windows;
    std::vector<std::unique_ptr<WindowObject>> graveyard;  // destroyed windows stay readable
    std::vector<ClassEntry> classes;
    // Atoms count up from 0xC000, one per successful registration.
    ATOM nextAtom = 0xC000;
    // One message queue per thread id, created on first use.
    std::unordered_map<uint32_t, std::deque<MSG>> queues;
    std::vector<TimerEntry> timers;
    uintptr_t nextTimerId = 1;
    // The window given a native back-end window; only its thread pumps back-end events.
    std::atomic<HWND> pumpWindow{nullptr};
    HWND mainWindow = nullptr;  // the first top-level window: a stop signal closes it
    std::unique_ptr<WindowBackend> backend;
    int cursorCount = 0;
    HCURSOR cursor = nullptr;
    int foregroundLockTimeout = 200000;
    bool imeEnabled = true;
    bool failRegister = false;
    bool failCreate = false;
    bool shareHeadlessLocks = false;
};

System& Sys()
{
    static System* s = new System;  // lives to process exit; threads may still post
    return *s;
}

Cursor g_arrowCursor{32512};
Brush g_blackBrush;
Brush g_nullBrush;
// Returned by FindWindowA for another process's window; alive stays false, so every call that
// checks Alive rejects it.
WindowObject g_foreignWindow;

bool IsStockBrush(const Brush* o) { return o == &g_blackBrush || o == &g_nullBrush; }

// The headless back end is only ever chosen by name: a machine without a display gets an error,
// not an invisible window.
const Driver<std::unique_ptr<WindowBackend> (*)()> kVideoDrivers[] = {
    {"sdl", MakeSdlBackend},
    {"headless", MakeHeadlessBackend},
};

// SIGINT and SIGTERM ask the program to end the way closing its window does: on every back end
// the thread of the program's first window turns a request into WM_CLOSE for it. A second request ends
// the process at once, for a program that no longer answers its window.
std::atomic<int> stopRequests{0};
std::atomic<int> stopPending{0};
bool stopHandlersInstalled = false;

// The first signal only sets stopPending, which PeekMessageA turns into WM_CLOSE; the second
// restores the default action and raises the signal again, which ends the process.
void OnStopSignal(int signalNumber)
{
    if (stopRequests.fetch_add(1) > 0) {
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
    stopPending.store(1);
}

// Only where the program left the default action: its own handlers stay in charge.
void InstallStopHandlers()
{
    if (stopHandlersInstalled) return;
    stopRequests = 0;
    stopPending = 0;
    for (int number : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        // Skips a signal whose handler is not the default, including any SA_SIGINFO handler.
        if (sigaction(number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction mine {};
        mine.sa_handler = OnStopSignal;
        sigemptyset(&mine.sa_mask);
        // SA_RESTART restarts system calls the signal interrupts instead of failing them with
        // EINTR.
        mine.sa_flags = SA_RESTART;
        sigaction(number, &mine, nullptr);
    }
    stopHandlersInstalled = true;
}

void RemoveStopHandlers()
{
    if (!stopHandlersInstalled) return;
    for (int number : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        // Restores the default only while the handler is still OnStopSignal, so a handler the
        // program installed since is left in place.
        if (sigaction(number, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == OnStopSignal)
            signal(number, SIG_DFL);
    }
    stopHandlersInstalled = false;
}

WindowBackend& Backend()
{
    System& s = Sys();
    // Chosen once, on first use, from TARVO_VIDEO through ChooseDriver; SelectWindowBackend can
    // set it before any window exists.
    if (!s.backend) s.backend = ChooseDriver(kVideoDrivers, "TARVO_VIDEO").create();
    return *s.backend;
}

// Requires membership in windows, so a destroyed or foreign handle fails even though its object
// still exists.
bool Alive(HWND hwnd)
{
    System& s = Sys();
    return hwnd && s.windows.count(hwnd) && hwnd->alive;
}

// Packs the two values into the low and high 16-bit words, truncating each: (-1, 3) becomes
// 0x0003FFFF.
LPARAM PackPoint(int x, int y)
{
    return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(x))) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

// Only a top-level window whose menu handle IsMenu accepts gets the menu bar's rows.
int MenuRows(HWND hwnd) { return hwnd && !hwnd->parent && IsMenu(hwnd->menu) ? winsys::kMenuBarRows : 0; }

// The system's frame plus the menu bar, which is ours.
FrameBorders BordersFor(HWND hwnd, uint32_t style, uint32_t exStyle)
{
    FrameBorders b = Backend().Borders(hwnd, style, exStyle);
    b.top += MenuRows(hwnd);
    return b;
}

// Client rectangle grown by the frame borders: client (10,40)-(110,140) with borders 4,30,4,4
// gives (6,10)-(114,144).
RECT WindowRectOf(HWND hwnd)
{
    FrameBorders b = BordersFor(hwnd, hwnd->style, hwnd->exStyle);
    return RECT{hwnd->client.left - b.left, hwnd->client.top - b.top, hwnd->client.right + b.right,
                hwnd->client.bottom + b.bottom};
}

void InvalidateAll(HWND hwnd)
{
    hwnd->invalid = true;
    // Client coordinates, so the whole area runs from (0,0) to width and height.
    hwnd->invalidRect = RECT{0, 0, hwnd->client.right - hwnd->client.left, hwnd->client.bottom - hwnd->client.top};
}

// ThreadMessagesOnly() matches only messages posted without a window, a null filter matches all,
// and lo = hi = 0 means any message.
bool MessageMatches(const MSG& m, HWND filter, UINT lo, UINT hi)
{
    if (filter == ThreadMessagesOnly()) {
        if (m.hwnd != nullptr) return false;
    } else if (filter != nullptr && m.hwnd != filter) {
        return false;
    }
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

bool RangeHas(UINT lo, UINT hi, UINT message) { return (lo == 0 && hi == 0) || (message >= lo && message <= hi); }

// The single-instance lock: an abstract socket named after the class. It is released by the
// kernel when its process ends, however that happens.
// Windows are found per user and per display, as a desktop session would see them.
std::string SessionName()
{
    // Headless processes all share one session name; otherwise the display name, cut to 16
    // characters, or "console" when neither display variable is set.
    if (std::strcmp(Backend().Name(), "headless") == 0) return "headless";
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) display = std::getenv("WAYLAND_DISPLAY");
    return display && *display ? std::string(display).substr(0, 16) : "console";
}

// Example: class "Ab" lowers to bytes 0x61 0x62 and gives "tarvo-window/<uid>/<session>/6162".
// Only the first 32 characters are hex-encoded; a longer name also gets "#" and a 32-bit hash of
// the whole lowered name, so different long names stay apart.
std::string InstanceLockName(const std::string& className)
{
    std::string name = "tarvo-window/" + std::to_string(getuid()) + "/" + SessionName() + "/";
    static const char hex[] = "0123456789abcdef";
    uint32_t hash = 2166136261u;
    std::string lower;
    for (unsigned char c : className) {
        unsigned char l = (c >= 'A' && c <= 'Z') ? c + 32 : c;  // class names ignore case
        hash = (hash ^ l) * 16777619u;
        if (lower.size() < 64) {
            lower.push_back(hex[l >> 4]);
            lower.push_back(hex[l & 15]);
        }
    }
    name += lower;
    if (className.size() > 32) name += "#" + std::to_string(hash);
    return name;
}

int TakeInstanceLock(const std::string& className)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = InstanceLockName(className);
    // sun_path's first byte stays zero, which puts the name in the Linux abstract namespace; the
    // name is cut to fit after it.
    size_t len = std::min(name.size(), sizeof(addr.sun_path) - 2);
    std::memcpy(addr.sun_path + 1, name.data(), len);
    socklen_t alen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    // bind fails while any socket, in this or another process, holds the name, so only one
    // descriptor holds it at a time.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), alen) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The real back end always sees other processes' windows. Headless tests run side by side in
// separate processes, so they share the lock only when a test asks for it.
bool SharesInstanceLocks() { return std::strcmp(Backend().Name(), "headless") != 0 || Sys().shareHeadlessLocks; }

// Sends only what changed: WM_MOVE with the new client origin and WM_SIZE with the new client
// size. CS_HREDRAW or CS_VREDRAW classes are fully invalidated on a size change, and WM_SIZE is
// skipped if the WM_MOVE handler destroyed the window.
void SendSizeMove(HWND hwnd, const RECT& before)
{
    const RECT& now = hwnd->client;
    bool moved = now.left != before.left || now.top != before.top;
    int w = now.right - now.left, h = now.bottom - now.top;
    bool sized = w != before.right - before.left || h != before.bottom - before.top;
    if (sized && (hwnd->classStyle & (D_CS_HREDRAW | D_CS_VREDRAW))) InvalidateAll(hwnd);
    if (moved) SendMessageA(hwnd, D_WM_MOVE, 0, PackPoint(now.left, now.top));
    if (sized && Alive(hwnd)) SendMessageA(hwnd, D_WM_SIZE, D_SIZE_RESTORED, PackPoint(w, h));
}

}  // namespace

namespace winsys {

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

uint32_t NowMs() { return timeGetTime(); }

// Drops the message if the window is not alive; keyState rides in MSG::keyState, where text input
// marks its composition messages.
void PostFromSystem(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint32_t keyState)
{
    System& s = Sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!Alive(hwnd)) return;
    MSG m{hwnd, message, wParam, lParam, NowMs(), {0, 0}, keyState};
    s.queues[hwnd->threadId].push_back(m);
}

// For moves the system made: the size is kept and WM_MOVE is posted rather than sent.
void SystemMoved(HWND hwnd, int clientX, int clientY)
{
    if (!Alive(hwnd)) return;
    RECT before = hwnd->client;
    int w = before.right - before.left, h = before.bottom - before.top;
    hwnd->client = RECT{clientX, clientY, clientX + w, clientY + h};
    if (clientX != before.left || clientY != before.top)
        PostFromSystem(hwnd, D_WM_MOVE, 0, PackPoint(clientX, clientY), 0);
}

void SystemResized(HWND hwnd, int clientW, int clientH, WPARAM kind)
{
    if (!Alive(hwnd)) return;
    // A minimize only sets the flag and posts WM_SIZE with zero size; the client rectangle keeps
    // its last size for the restore.
    if (kind == D_SIZE_MINIMIZED) {
        hwnd->minimized = true;
        PostFromSystem(hwnd, D_WM_SIZE, kind, 0, 0);
        return;
    }
    bool wasMinimized = hwnd->minimized;
    hwnd->minimized = false;
    RECT before = hwnd->client;
    hwnd->client.right = hwnd->client.left + clientW;
    hwnd->client.bottom = hwnd->client.top + clientH;
    // Posts WM_SIZE on a real size change, on any kind other than restored, and on the restore
    // after a minimize even at the same size; each case invalidates the whole client area.
    if (clientW != before.right - before.left || clientH != before.bottom - before.top || kind != D_SIZE_RESTORED ||
        wasMinimized) {
        InvalidateAll(hwnd);
        PostFromSystem(hwnd, D_WM_SIZE, kind, PackPoint(clientW, clientH), 0);
    }
}

void SystemExposed(HWND hwnd)
{
    if (Alive(hwnd)) InvalidateAll(hwnd);
}

RECT ClientScreenRect(HWND hwnd) { return hwnd->client; }
uint32_t Style(HWND hwnd) { return hwnd->style; }
uint32_t ExStyle(HWND hwnd) { return hwnd->exStyle; }
const std::string& Title(HWND hwnd) { return hwnd->title; }
void* NativeHandle(HWND hwnd) { return hwnd ? hwnd->native : nullptr; }
void SetNativeHandle(HWND hwnd, void* native) { hwnd->native = native; }
HWND PumpWindow() { return Sys().pumpWindow.load(); }
bool ImeEnabled() { return Sys().imeEnabled; }
bool IsMinimized(HWND hwnd) { return hwnd && hwnd->minimized; }
HDROP MakeDropList(std::vector<std::string> names)
{
    auto* d = new DropList;
    d->names = std::move(names);
    return d;
}
HMENU WindowMenu(HWND hwnd) { return Alive(hwnd) ? hwnd->menu : nullptr; }
HWND Parent(HWND hwnd) { return Alive(hwnd) ? hwnd->parent : nullptr; }
// Asks the back end to redraw the window's frame; dead windows are ignored.
void InvalidateFrame(HWND hwnd)
{
    if (Alive(hwnd)) Backend().RepaintFrame(hwnd);
}
void SetWindowShape(HWND hwnd, const std::vector<RECT>* rects)
{
    if (!Alive(hwnd)) return;
    hwnd->hasShape = rects != nullptr;
    hwnd->shape = rects ? *rects : std::vector<RECT>{};
    Backend().ApplyShape(hwnd, rects);
}
bool GetWindowShape(HWND hwnd, std::vector<RECT>* rects)
{
    if (!Alive(hwnd) || !hwnd->hasShape) return false;
    if (rects) *rects = hwnd->shape;
    return true;
}
bool BackendCursorPos(int* x, int* y) { return Backend().CursorPos(x, y); }
int TopPartHeight(HWND hwnd) { return Alive(hwnd) ? MenuRows(hwnd) : 0; }

}  // namespace winsys

// ---- classes and windows ----

ATOM RegisterClassExA(const WNDCLASSEXA* wc)
{
    System& s = Sys();
    // failRegister lets tests force a failure; a duplicate name, compared without case, also
    // returns 0.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || s.failRegister) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& c : s.classes)
        if (strcasecmp(c.name.c_str(), wc->lpszClassName) == 0) return 0;
    ClassEntry e{*wc, wc->lpszClassName, s.nextAtom++};
    // The stored copy does not keep the caller's name pointer; name owns the string instead.
    e.wc.lpszClassName = nullptr;
    s.classes.push_back(e);
    return e.atom;
}

BOOL UnregisterClassA(const char* className, HINSTANCE)
{
    System& s = Sys();
    if (!className) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    // A class still used by a live window cannot be removed.
    for (HWND w : s.windows)
        if (w->alive && strcasecmp(w->className.c_str(), className) == 0) return 0;
    for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
        if (strcasecmp(it->name.c_str(), className) == 0) {
            s.classes.erase(it);
            return 1;
        }
    }
    return 0;
}

HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* title, uint32_t style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE, void*)
{
    System& s = Sys();
    WindowBackend& backend = Backend();
    // Top-level windows fail at once when the back end reports a problem; children can still be
    // created.
    if (!parent && backend.Problem()) return nullptr;
    auto w = std::make_unique<WindowObject>();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.failCreate || !className) return nullptr;
        const ClassEntry* cls = nullptr;
        for (auto& c : s.classes)
            if (strcasecmp(c.name.c_str(), className) == 0) cls = &c;
        if (!cls) return nullptr;
        w->className = cls->name;
        w->proc = cls->wc.lpfnWndProc;
        w->classCursor = cls->wc.hCursor;
        w->classStyle = cls->wc.style;
    }
    w->title = title ? title : "";
    // WS_VISIBLE is applied by ShowWindow only after WM_CREATE has succeeded.
    w->style = style & ~D_WS_VISIBLE;
    w->exStyle = exStyle;
    w->parent = parent;
    w->menu = menu;
    w->threadId = winsys::CurrentThreadId();
    HWND hwnd = w.get();
    FrameBorders b = backend.Borders(nullptr, style, exStyle);
    // The given rectangle is the outer one and the client is it minus the borders: x=0 and
    // width=10 with 4-pixel side borders give client left 4, right 6; a width below 8 clamps to an
    // empty client.
    hwnd->client = RECT{x + b.left, y + b.top, x + width - b.right, y + height - b.bottom};
    if (hwnd->client.right < hwnd->client.left) hwnd->client.right = hwnd->client.left;
    if (hwnd->client.bottom < hwnd->client.top) hwnd->client.bottom = hwnd->client.top;
    bool wantNative = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.windows.insert(hwnd);
        // The graveyard owns the object from here on, including after DestroyWindow.
        s.graveyard.push_back(std::move(w));
        // A child without a parent (a hidden helper window) never becomes the real window.
        if (!parent && !(style & D_WS_CHILD) && SharesInstanceLocks()) {
            hwnd->lockFd = TakeInstanceLock(hwnd->className);
            // Only the first top-level window, on a back end that shares locks, asks for a native
            // window; it becomes the pump window if the back end creates one.
            wantNative = s.pumpWindow == nullptr;
        }
    }
    if (wantNative && backend.CreateNative(hwnd)) Sys().pumpWindow = hwnd;
    if (!parent && !(style & D_WS_CHILD)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The first top-level window is the one a stop signal closes; the handlers are installed
        // with it and removed when it is destroyed.
        if (s.mainWindow == nullptr) {
            s.mainWindow = hwnd;
            InstallStopHandlers();
        }
    }
    // A WM_CREATE result of -1 destroys the window and returns null; a procedure that destroys the
    // window itself also leads to null.
    if (SendMessageA(hwnd, D_WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!Alive(hwnd)) return nullptr;
    if (style & D_WS_VISIBLE) ShowWindow(hwnd, D_SW_SHOW);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    System& s = Sys();
    if (!Alive(hwnd)) return 0;
    // WM_DESTROY goes out while the window is still alive, so its handler can still use it.
    SendMessageA(hwnd, D_WM_DESTROY, 0, 0);
    if (!hwnd->alive) return 1;  // destroyed again from inside WM_DESTROY
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        hwnd->alive = false;
        s.windows.erase(hwnd);
        // Pending messages and timers for the window are dropped from every thread.
        for (auto& [tid, q] : s.queues)
            q.erase(std::remove_if(q.begin(), q.end(), [&](const MSG& m) { return m.hwnd == hwnd; }), q.end());
        s.timers.erase(
            std::remove_if(s.timers.begin(), s.timers.end(), [&](const TimerEntry& t) { return t.hwnd == hwnd; }),
            s.timers.end());
        if (hwnd->lockFd >= 0) close(hwnd->lockFd);
        hwnd->lockFd = -1;
    }
    if (hwnd->native) Backend().DestroyNative(hwnd);
    hwnd->native = nullptr;
    // Clearing the pump window stops PeekMessageA from pumping the back end until another native
    // window is created.
    if (s.pumpWindow == hwnd) s.pumpWindow = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.mainWindow == hwnd) {
            s.mainWindow = nullptr;
            RemoveStopHandlers();
        }
    }
    return 1;
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Sys().mutex);
    return Alive(hwnd) ? 1 : 0;
}

HWND FindWindowA(const char* className, const char* title)
{
    System& s = Sys();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (HWND w : s.windows) {
            // Live top-level windows of this process are searched first; a null class or title
            // matches any.
            if (!w->alive || w->parent) continue;
            if (className && strcasecmp(w->className.c_str(), className) != 0) continue;
            if (title && w->title != title) continue;
            return w;
        }
    }
    // Without a local match the class's instance lock is probed: taking it means no process holds
    // it, so it is released and null returned; a failed bind is taken as another process holding
    // it.
    if (!className || !SharesInstanceLocks()) return nullptr;
    int fd = TakeInstanceLock(className);
    if (fd >= 0) {
        close(fd);
        return nullptr;
    }
    g_foreignWindow.foreign = true;
    g_foreignWindow.alive = false;
    g_foreignWindow.className = className;
    // The returned handle is a shared object marked not alive: it compares unequal to null but is
    // rejected by calls that check Alive.
    return &g_foreignWindow;
}

intptr_t GetWindowLongA(HWND hwnd, int index)
{
    if (!Alive(hwnd)) return 0;
    switch (index) {
        case D_GWL_STYLE:
            return static_cast<intptr_t>(hwnd->style);
        case D_GWL_EXSTYLE:
            return static_cast<intptr_t>(hwnd->exStyle);
        case D_GWL_WNDPROC:
            return reinterpret_cast<intptr_t>(hwnd->proc);
        default:
            return 0;
    }
}

intptr_t SetWindowLongA(HWND hwnd, int index, intptr_t value)
{
    if (!Alive(hwnd)) return 0;
    // The old value is read before the change and returned; unknown indexes return 0 and change
    // nothing.
    intptr_t old = GetWindowLongA(hwnd, index);
    switch (index) {
        case D_GWL_STYLE: {
            // The visible bit follows ShowWindow; the frame keeps the client area where it was.
            RECT wr = WindowRectOf(hwnd);
            hwnd->style = (static_cast<uint32_t>(value) & ~D_WS_VISIBLE) | (hwnd->style & D_WS_VISIBLE);
            FrameBorders b = BordersFor(hwnd, hwnd->style, hwnd->exStyle);
            // Example: outer (0,0)-(100,100) with new borders 4,30,4,4 leaves client
            // (4,30)-(96,96).
            hwnd->client = RECT{wr.left + b.left, wr.top + b.top, wr.right - b.right, wr.bottom - b.bottom};
            Backend().ApplyStyle(hwnd);
            // Setting WS_VISIBLE through the style shows the window; clearing it does not hide it.
            if (static_cast<uint32_t>(value) & D_WS_VISIBLE) ShowWindow(hwnd, D_SW_SHOW);
            break;
        }
        case D_GWL_EXSTYLE:
            hwnd->exStyle = static_cast<uint32_t>(value);
            Backend().ApplyStyle(hwnd);
            Backend().ApplyTopMost(hwnd, (hwnd->exStyle & D_WS_EX_TOPMOST) != 0);
            break;
        case D_GWL_WNDPROC:
            hwnd->proc = reinterpret_cast<WNDPROC>(value);
            break;
        default:
            return 0;
    }
    return old;
}

BOOL SetWindowTextA(HWND hwnd, const char* text)
{
    if (!Alive(hwnd)) return 0;
    hwnd->title = text ? text : "";
    Backend().ApplyTitle(hwnd);
    return 1;
}

HINSTANCE GetModuleHandleA(const char*)
{
    // Every call gets the address of this one static, so all module handles compare equal.
    static int module;
    return reinterpret_cast<HINSTANCE>(&module);
}

// The resource value itself is returned as the icon handle.
HICON LoadIconA(HINSTANCE, uintptr_t resource) { return reinterpret_cast<HICON>(resource); }

// Only the arrow resource yields a cursor; any other gives null.
HCURSOR LoadCursorA(HINSTANCE, uintptr_t resource) { return resource == D_IDC_ARROW ? &g_arrowCursor : nullptr; }

BOOL SetMenu(HWND hwnd, HMENU menu)
{
    if (!Alive(hwnd)) return 0;
    // The window keeps its outer rectangle; the menu bar takes its rows from the client area.
    RECT before = hwnd->client;
    RECT wr = WindowRectOf(hwnd);
    hwnd->menu = menu;
    FrameBorders b = BordersFor(hwnd, hwnd->style, hwnd->exStyle);
    // Right and bottom are clamped so a menu bar taller than the window gives an empty client, not
    // an inverted one.
    hwnd->client = RECT{wr.left + b.left, wr.top + b.top, std::max(wr.left + b.left, wr.right - b.right),
                        std::max(wr.top + b.top, wr.bottom - b.bottom)};
    Backend().ApplyGeometry(hwnd);
    Backend().RepaintFrame(hwnd);
    SendSizeMove(hwnd, before);
    return 1;
}

// Handles closing by destroying, painting by validating through BeginPaint and EndPaint, the class
// cursor and the close system command; every other message returns 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case D_WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case D_WM_PAINT: {
            PAINTSTRUCT ps;
            if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
            return 0;
        }
        case D_WM_SETCURSOR:
            if (Alive(hwnd) && hwnd->classCursor) {
                SetCursor(hwnd->classCursor);
                return 1;
            }
            return 0;
        case D_WM_SYSCOMMAND:
            // The low four bits of a system command are masked off before comparing.
            if ((wParam & 0xFFF0) == D_SC_CLOSE) SendMessageA(hwnd, D_WM_CLOSE, 0, 0);
            return 0;
        default:
            return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// ---- messages ----

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    System& s = Sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    uint32_t tid;
    // A null window posts a thread message to the caller's own queue; otherwise it goes to the
    // window's owning thread.
    if (hwnd == nullptr) {
        tid = winsys::CurrentThreadId();
    } else {
        if (!Alive(hwnd)) return 0;
        tid = hwnd->threadId;
    }
    s.queues[tid].push_back(MSG{hwnd, message, wParam, lParam, winsys::NowMs(), {0, 0}, 0});
    return 1;
}

void PostQuitMessage(int exitCode) { PostMessageA(nullptr, D_WM_QUIT, static_cast<WPARAM>(exitCode), 0); }

// Calls the procedure directly on the calling thread, with the mutex released so the procedure may
// post, send or destroy.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(Sys().mutex);
        if (!Alive(hwnd)) return 0;
        proc = hwnd->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT removeFlag)
{
    System& s = Sys();
    uint32_t tid = winsys::CurrentThreadId();
    HWND pump = s.pumpWindow.load();
    // Back-end events are pumped only on the pump window's thread, and before the lock below is
    // taken.
    if (pump && s.backend && pump->threadId == tid) s.backend->Pump();
    // The exchange below lets each stop request turn into one WM_CLOSE, even if several threads
    // peek.
    std::lock_guard<std::mutex> lock(s.mutex);
    // A stop signal closes the program's first window, on that window's own thread.
    if (stopPending.load() && Alive(s.mainWindow) && s.mainWindow->threadId == tid && stopPending.exchange(0))
        s.queues[tid].push_back(MSG{s.mainWindow, D_WM_CLOSE, 0, 0, winsys::NowMs(), {0, 0}, 0});
    auto& q = s.queues[tid];
    // Queued messages come first, oldest first among those matching the filter; without PM_REMOVE
    // the message stays.
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (!MessageMatches(*it, hwnd, lo, hi)) continue;
        *msg = *it;
        if (removeFlag & D_PM_REMOVE) q.erase(it);
        return 1;
    }
    if (hwnd == ThreadMessagesOnly()) return 0;
    // Paint is made up after all queued messages, for the first invalid window of this thread; it
    // is not removed, so it returns on each call until BeginPaint or ValidateRect clears invalid.
    if (RangeHas(lo, hi, D_WM_PAINT)) {
        for (HWND w : s.windows) {
            if (!w->alive || w->threadId != tid || !w->invalid) continue;
            if (hwnd && w != hwnd) continue;
            *msg = MSG{w, D_WM_PAINT, 0, 0, winsys::NowMs(), {0, 0}, 0};
            return 1;  // stays until the window is validated
        }
    }
    if (RangeHas(lo, hi, D_WM_TIMER)) {
        uint32_t now = winsys::NowMs();
        for (auto& t : s.timers) {
            if (t.threadId != tid || (hwnd && t.hwnd != hwnd)) continue;
            // The signed difference survives wrap-around: with due 0xFFFFFFF0 and now 5, now - due
            // is 21, so the timer is due.
            if (static_cast<int32_t>(now - t.due) < 0) continue;
            *msg = MSG{t.hwnd, D_WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, {0, 0}, 0};
            // Removing reschedules from now, so a late timer fires once rather than catching up;
            // peeking leaves it due.
            if (removeFlag & D_PM_REMOVE) t.due = now + t.elapse;
            return 1;
        }
    }
    return 0;
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg) return 0;
    WPARAM ch = 0;
    UINT out = D_WM_CHAR;
    bool ctrl = (msg->keyState & D_MOD_CONTROL) != 0;
    // Ctrl with a letter gives its control code, e.g. Ctrl+C gives 3, and Ctrl+Enter gives 10
    // instead of 13; only Alt+Enter makes a WM_SYSCHAR.
    if (msg->message == D_WM_KEYDOWN) {
        switch (msg->wParam) {
            case D_VK_BACK:
                ch = 8;
                break;
            case D_VK_TAB:
                ch = 9;
                break;
            case D_VK_RETURN:
                ch = ctrl ? 10 : 13;
                break;
            case D_VK_ESCAPE:
                ch = 27;
                break;
            default:
                if (ctrl && msg->wParam >= 'A' && msg->wParam <= 'Z') ch = msg->wParam - 'A' + 1;
        }
    } else if (msg->message == D_WM_SYSKEYDOWN && msg->wParam == D_VK_RETURN && (msg->keyState & D_MOD_ALT)) {
        ch = 13;
        out = D_WM_SYSCHAR;
    }
    if (ch == 0) return 0;
    System& s = Sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The character goes to the front of the queue, so it is the next message taken after its
    // key-down.
    s.queues[winsys::CurrentThreadId()].push_front(
        MSG{msg->hwnd, out, ch, msg->lParam, msg->time, msg->pt, msg->keyState});
    return 1;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg) return 0;
    // A timer with a callback calls it directly, bypassing the window procedure; lParam carries
    // the callback set by SetTimer.
    if (msg->message == D_WM_TIMER && msg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, D_WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    // Loads the input-method state a composition message announces before the procedure reads it.
    winsys::BeforeDispatch(*msg);
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int TranslateAcceleratorA(HWND, void*, MSG*) { return 0; }
BOOL IsDialogMessageA(HWND, MSG*) { return 0; }

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc)
{
    System& s = Sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (hwnd && !Alive(hwnd)) return 0;
    // A timer without a window gets a fresh id; the caller's id is ignored.
    if (!hwnd) id = s.nextTimerId++;
    uint32_t tid = hwnd ? hwnd->threadId : winsys::CurrentThreadId();
    // Setting an existing timer again replaces its interval and callback and restarts its
    // countdown.
    for (auto& t : s.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t = TimerEntry{hwnd, id, elapseMs, proc, winsys::NowMs() + elapseMs, tid};
            return id;
        }
    }
    s.timers.push_back(TimerEntry{hwnd, id, elapseMs, proc, winsys::NowMs() + elapseMs, tid});
    return id;
}

BOOL KillTimer(HWND hwnd, uintptr_t id)
{
    System& s = Sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == s.timers.end()) return 0;
    s.timers.erase(it);
    return 1;
}

// ---- geometry ----

BOOL AdjustWindowRectEx(RECT* rect, uint32_t style, BOOL menu, uint32_t exStyle)
{
    if (!rect) return 0;
    // Uses the back end's borders for the pump window, plus the menu bar's rows when menu is set;
    // without a menu, client (0,0)-(640,480) with borders 4,30,4,4 becomes (-4,-30)-(644,484).
    FrameBorders b = Backend().Borders(Sys().pumpWindow.load(), style, exStyle);
    if (menu) b.top += winsys::kMenuBarRows;
    rect->left -= b.left;
    rect->top -= b.top;
    rect->right += b.right;
    rect->bottom += b.bottom;
    return 1;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    if (!Alive(hwnd) || !rect) return 0;
    *rect = WindowRectOf(hwnd);
    return 1;
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    if (!Alive(hwnd) || !rect) return 0;
    *rect = RECT{0, 0, hwnd->client.right - hwnd->client.left, hwnd->client.bottom - hwnd->client.top};
    return 1;
}

BOOL ClientToScreen(HWND hwnd, POINT* point)
{
    if (!Alive(hwnd) || !point) return 0;
    point->x += hwnd->client.left;
    point->y += hwnd->client.top;
    return 1;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    if (!Alive(hwnd)) return 0;
    RECT before = hwnd->client;
    RECT wr = WindowRectOf(hwnd);
    if (!(flags & D_SWP_NOMOVE)) {
        // Moving shifts the whole outer rectangle to (x, y) keeping its size; sizing then sets
        // width and height from the new left and top.
        wr.right += x - wr.left;
        wr.bottom += y - wr.top;
        wr.left = x;
        wr.top = y;
    }
    if (!(flags & D_SWP_NOSIZE)) {
        wr.right = wr.left + cx;
        wr.bottom = wr.top + cy;
    }
    FrameBorders b = BordersFor(hwnd, hwnd->style, hwnd->exStyle);
    // Clamped the same way as in SetMenu.
    hwnd->client = RECT{wr.left + b.left, wr.top + b.top, std::max(wr.left + b.left, wr.right - b.right),
                        std::max(wr.top + b.top, wr.bottom - b.bottom)};
    if (!(flags & D_SWP_NOZORDER)) {
        // Only HWND_TOPMOST and HWND_TOP have an effect; other insertAfter values are ignored.
        if (insertAfter == D_HWND_TOPMOST()) {
            hwnd->exStyle |= D_WS_EX_TOPMOST;
            Backend().ApplyTopMost(hwnd, true);
        } else if (insertAfter == D_HWND_TOP()) {
            Backend().Raise(hwnd);
        }
    }
    bool changed = std::memcmp(&before, &hwnd->client, sizeof(RECT)) != 0;
    // The back end is told only when the client rectangle changed; WM_MOVE and WM_SIZE follow
    // SendSizeMove's own checks.
    if (changed) Backend().ApplyGeometry(hwnd);
    SendSizeMove(hwnd, before);
    return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    if (!Alive(hwnd)) return 0;
    SetWindowPos(hwnd, nullptr, x, y, width, height, D_SWP_NOZORDER);
    if (repaint && Alive(hwnd)) InvalidateAll(hwnd);
    return 1;
}

BOOL ShowWindow(HWND hwnd, int command)
{
    if (!Alive(hwnd)) return 0;
    // Returns whether the window was visible before the call.
    BOOL wasVisible = (hwnd->style & D_WS_VISIBLE) ? 1 : 0;
    switch (command) {
        case D_SW_HIDE:
            hwnd->style &= ~D_WS_VISIBLE;
            break;
        case D_SW_MINIMIZE:
            hwnd->style |= D_WS_VISIBLE;
            // A first minimize shows the window, tells the back end and sends WM_SIZE with
            // SIZE_MINIMIZED; minimizing again only reapplies the show command.
            if (!hwnd->minimized) {
                hwnd->minimized = true;
                Backend().ApplyShow(hwnd, command);
                SendMessageA(hwnd, D_WM_SIZE, D_SIZE_MINIMIZED, 0);
                return wasVisible;
            }
            break;
        default:
            // Any other command shows and restores; the first show invalidates the client area so
            // it gets painted.
            hwnd->style |= D_WS_VISIBLE;
            hwnd->minimized = false;
            if (!hwnd->shownOnce) {
                hwnd->shownOnce = true;
                InvalidateAll(hwnd);
            }
            break;
    }
    Backend().ApplyShow(hwnd, command);
    return wasVisible;
}

BOOL UpdateWindow(HWND hwnd)
{
    if (!Alive(hwnd)) return 0;
    // Sends WM_PAINT directly, and only when there is something to paint.
    if (hwnd->invalid) SendMessageA(hwnd, D_WM_PAINT, 0, 0);
    return 1;
}

BOOL IsIconic(HWND hwnd) { return Alive(hwnd) && hwnd->minimized ? 1 : 0; }

BOOL BringWindowToTop(HWND hwnd)
{
    if (!Alive(hwnd)) return 0;
    Backend().Raise(hwnd);
    return 1;
}

BOOL SetForegroundWindow(HWND hwnd) { return BringWindowToTop(hwnd); }

HWND SetActiveWindow(HWND hwnd)
{
    // Returns the pump window as the previous active window, whichever window was active.
    HWND previous = Sys().pumpWindow.load();
    BringWindowToTop(hwnd);
    return previous;
}

HWND GetForegroundWindow() { return Sys().pumpWindow.load(); }

uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId)
{
    // Every window belongs to this process; dead handles give thread 0.
    if (processId) *processId = static_cast<uint32_t>(getpid());
    return Alive(hwnd) ? hwnd->threadId : 0;
}

BOOL AttachThreadInput(uint32_t, uint32_t, BOOL) { return 1; }

int GetSystemMetrics(int index)
{
    // Only the screen width and height are reported; other metrics are 0.
    int w = 0, h = 0, bits = 0;
    Backend().Desktop(&w, &h, &bits);
    if (index == D_SM_CXSCREEN) return w;
    if (index == D_SM_CYSCREEN) return h;
    return 0;
}

BOOL SystemParametersInfoA(UINT action, UINT param, void* pvParam, UINT)
{
    System& s = Sys();
    switch (action) {
        case D_SPI_SETSCREENSAVEACTIVE:
            Backend().SetScreenSaver(param != 0);
            return 1;
        case D_SPI_SETSCREENSAVERRUNNING:
            return 1;
        case D_SPI_GETFOREGROUNDLOCKTIMEOUT:
            if (pvParam) *static_cast<uint32_t*>(pvParam) = static_cast<uint32_t>(s.foregroundLockTimeout);
            return 1;
        case D_SPI_SETFOREGROUNDLOCKTIMEOUT:
            // The timeout arrives as the pointer's value, not through it.
            s.foregroundLockTimeout = static_cast<int>(reinterpret_cast<uintptr_t>(pvParam));
            return 1;
        default:
            return 0;
    }
}

BOOL WINNLSEnableIME(HWND, BOOL enable)
{
    System& s = Sys();
    BOOL previous = s.imeEnabled ? 1 : 0;
    // Returns the old setting; TextEditing and TextInput read it to decide whether compositions
    // are announced.
    s.imeEnabled = enable != 0;
    return previous;
}

// ---- painting ----

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL)
{
    if (!Alive(hwnd)) return 0;
    if (!rect) {
        InvalidateAll(hwnd);
        return 1;
    }
    // A first rectangle is taken as given; later ones grow it to the bounding box: (0,0,10,10)
    // then (20,5,30,8) gives (0,0,30,10).
    if (!hwnd->invalid) {
        hwnd->invalid = true;
        hwnd->invalidRect = *rect;
    } else {
        RECT& r = hwnd->invalidRect;
        r = RECT{std::min(r.left, rect->left), std::min(r.top, rect->top), std::max(r.right, rect->right),
                 std::max(r.bottom, rect->bottom)};
    }
    return 1;
}

BOOL ValidateRect(HWND hwnd, const RECT*)
{
    if (!Alive(hwnd)) return 0;
    // The invalid area is dropped whatever rect is given.
    hwnd->invalid = false;
    return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint)
{
    if (!Alive(hwnd) || !paint) return nullptr;
    // A new device context for each paint, freed by EndPaint.
    paint->hdc = new DeviceContext{hwnd};
    // fErase reports whether any area was invalid; rcPaint is empty when nothing was.
    paint->fErase = hwnd->invalid ? 1 : 0;
    paint->rcPaint = hwnd->invalid ? hwnd->invalidRect : RECT{0, 0, 0, 0};
    hwnd->invalid = false;
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    if (!paint) return 0;
    delete paint->hdc;
    return 1;
}

HDC GetDC(HWND hwnd)
{
    // A null window gives a context with no window, which FillRect refuses.
    if (hwnd && !Alive(hwnd)) return nullptr;
    return new DeviceContext{hwnd};
}

HWND WindowFromDC(HDC dc) { return dc ? dc->hwnd : nullptr; }

int ReleaseDC(HWND, HDC dc)
{
    delete dc;
    return 1;
}

int GetDeviceCaps(HDC, int index)
{
    int w = 0, h = 0, bits = 0;
    Backend().Desktop(&w, &h, &bits);
    if (index == D_BITSPIXEL) return bits;
    if (index == D_PLANES) return 1;
    if (index == 116) return DisplayRefreshRate();  // VREFRESH
    return 0;
}

HBRUSH CreateSolidBrush(uint32_t colorref)
{
    auto* b = new Brush;
    b->colorref = colorref & 0xFFFFFF;
    return b;
}

void* GetStockObject(int object)
{
    // g_nullBrush is marked null before it is handed out.
    g_nullBrush.null = true;
    if (object == D_BLACK_BRUSH) return static_cast<Brush*>(&g_blackBrush);
    if (object == D_NULL_BRUSH) return static_cast<Brush*>(&g_nullBrush);
    return nullptr;
}

BOOL DeleteObject(void* object)
{
    // Only brushes are made here; stock objects are never freed.
    auto* b = static_cast<Brush*>(object);
    if (!b) return 0;
    if (!IsStockBrush(b)) delete b;
    return 1;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    if (!dc || !rect || !brush || !dc->hwnd || brush->null) return 0;
    WindowFramebuffer fb;
    if (!LockWindowFramebuffer(dc->hwnd, &fb)) return 0;
    // Clipped to the framebuffer; a rectangle wholly outside becomes empty and nothing is drawn.
    RECT r{std::max(rect->left, 0), std::max(rect->top, 0), std::min(rect->right, fb.width),
           std::min(rect->bottom, fb.height)};
    uint32_t c = brush->colorref;
    // Swaps the red and blue bytes into an opaque 0xAARRGGBB pixel: COLORREF 0x0000FF becomes
    // 0xFFFF0000.
    uint32_t pixel = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(fb.pixels) + y * fb.pitch);
        for (int x = r.left; x < r.right; ++x) row[x] = pixel;
    }
    bool any = r.left < r.right && r.top < r.bottom;
    // The changed area is reported only when something was drawn.
    UnlockWindowFramebuffer(dc->hwnd, any ? &r : nullptr, any ? 1 : 0);
    return 1;
}

// ---- cursor ----

namespace {
void ApplyCursor()
{
    System& s = Sys();
    // The cursor shows only while the show count is zero or more and a cursor is set.
    Backend().SetCursorVisible(s.cursorCount >= 0 && s.cursor != nullptr);
}
}  // namespace

int ShowCursor(BOOL show)
{
    System& s = Sys();
    // The count starts at 0: one hide makes it -1 and hides the cursor, and a later show brings it
    // back to 0.
    s.cursorCount += show ? 1 : -1;
    ApplyCursor();
    return s.cursorCount;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    System& s = Sys();
    HCURSOR previous = s.cursor;
    s.cursor = cursor;
    ApplyCursor();
    return previous;
}

// ---- dropped files ----

UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size)
{
    if (!drop) return 0;
    // 0xFFFFFFFF asks for the number of names.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->names.size());
    if (index >= drop->names.size()) return 0;
    const std::string& name = drop->names[index];
    if (!buffer || size == 0) return static_cast<UINT>(name.size());
    // Copies at most size - 1 bytes and always terminates: "abc.txt" into 4 bytes gives "abc" and
    // returns 3. Without a buffer, the full length is returned.
    UINT n = std::min<UINT>(static_cast<UINT>(name.size()), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return n;
}

void DragFinish(HDROP drop) { delete drop; }

// ---- framebuffer and back ends ----

bool LockWindowFramebuffer(HWND hwnd, WindowFramebuffer* fb)
{
    if (!Alive(hwnd) || !fb) return false;
    return Backend().LockFramebuffer(hwnd, fb);
}

void UnlockWindowFramebuffer(HWND hwnd, const RECT* rects, int count)
{
    if (!Alive(hwnd)) return;
    Backend().UnlockFramebuffer(hwnd, rects, count);
}

void* GetNativeWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Sys().mutex);
    return Alive(hwnd) ? hwnd->native : nullptr;
}

const char* GetWindowBackendName() { return Backend().Name(); }

const char* WindowSystemProblem() { return Backend().Problem(); }

bool SelectWindowBackend(const char* name)
{
    System& s = Sys();
    // The back end can only be swapped while no window exists.
    if (!s.windows.empty()) return false;
    const auto* driver = FindDriver(kVideoDrivers, name);
    if (!driver) return false;
    s.backend = driver->create();
    return true;
}

void HeadlessSetFocus(HWND hwnd, bool active)
{
    // The order in which the system reports activation changes.
    if (active) {
        // Activation reports WM_ACTIVATEAPP, then WM_ACTIVATE; deactivation reports them in
        // reverse.
        winsys::PostFromSystem(hwnd, D_WM_ACTIVATEAPP, 1, 0, 0);
        winsys::PostFromSystem(hwnd, D_WM_ACTIVATE, D_WA_ACTIVE, 0, 0);
    } else {
        winsys::PostFromSystem(hwnd, D_WM_ACTIVATE, D_WA_INACTIVE, 0, 0);
        winsys::PostFromSystem(hwnd, D_WM_ACTIVATEAPP, 0, 0, 0);
    }
}

void HeadlessPressCloseButton(HWND hwnd) { winsys::PostFromSystem(hwnd, D_WM_CLOSE, 0, 0, 0); }

void HeadlessInjectMessage(const MSG& msg)
{
    winsys::PostFromSystem(msg.hwnd, msg.message, msg.wParam, msg.lParam, msg.keyState);
}

void HeadlessShareInstanceLocks(bool share) { Sys().shareHeadlessLocks = share; }
void InjectRegisterClassFailure(bool fail) { Sys().failRegister = fail; }
void InjectCreateWindowFailure(bool fail) { Sys().failCreate = fail; }

int CountQueuedMessages()
{
    System& s = Sys();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counts only the calling thread's queue, creating it empty if needed.
    return static_cast<int>(s.queues[winsys::CurrentThreadId()].size());
}

void ResetWindowSystemForTests()
{
    System& s = Sys();
    std::vector<HWND> live;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        live.assign(s.windows.begin(), s.windows.end());
    }
    for (HWND w : live) {
        // With no procedure, SendMessageA returns 0, so WM_DESTROY reaches no program code.
        w->proc = nullptr;  // no procedure runs while tearing down
        DestroyWindow(w);
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.classes.clear();
    s.queues.clear();
    s.timers.clear();
    s.cursorCount = 0;
    s.cursor = nullptr;
    s.imeEnabled = true;
    s.failRegister = false;
    s.failCreate = false;
    s.shareHeadlessLocks = false;
    s.pumpWindow = nullptr;
    s.mainWindow = nullptr;
    // Also restores default signal handling if the stop handlers are still installed.
    RemoveStopHandlers();
}

}  // namespace plat
