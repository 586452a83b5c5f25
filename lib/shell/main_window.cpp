// StartupWindow, ShutdownWindow and BringWindowToForeground.
#include "shell/main_window.h"

#include <cstdio>
#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/random.h"
#include "core/timing.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "input/input.h"
#include "network/network.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/sysinfo.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "shell/char_input.h"
#include "shell/menu_toolbar.h"
#include "shell/message_loop.h"
#include "shell/window_extras.h"
#include "shell/window_style.h"
#include "softrender/pixel_format.h"
#include "sound/sound.h"

namespace {

using namespace plat;

LibraryState& S() { return gLibraryState; }

// Clears the record, keeping the fields that survive from one run of the library to the next.
void ResetLibraryState()
{
    static LibraryState saved;  // too large for a thread's stack
    // The whole record is copied first; each kept field's bytes are then copied back over the
    // zeroed record.
    std::memcpy(&saved, &gLibraryState, sizeof saved);
    std::memset(&gLibraryState, 0, sizeof gLibraryState);
    LibraryState& s = gLibraryState;
#define KEEP(field) std::memcpy(&s.field, &saved.field, sizeof s.field)
    KEEP(SystemInfo);
    KEEP(Window);
    KEEP(WindowRegion);
    KEEP(WindowStyleMode);
    KEEP(UserWindowMode);
    KEEP(WindowMode);
    KEEP(UserModeSwitchAllowed);
    KEEP(ModeChangeCallback);
    KEEP(ModeChangeCallbackData);
    KEEP(KeepWindowOnClose);
    KEEP(NoQuitMessage);
    KEEP(AllowDoubleStart);
    KEEP(PlainFilesOnly);
    KEEP(NoTimeStamp);
    KEEP(BackgroundColorSet);
    KEEP(BackgroundRed);
    KEEP(BackgroundGreen);
    KEEP(BackgroundBlue);
    KEEP(Initialising);
    KEEP(StartDirectory);
    KEEP(WindowTitle);
    KEEP(WindowClassName);
    KEEP(LogOff);
    KEEP(DatedLogName);
    KEEP(LogFileName);
    KEEP(RunInBackground);
    KEEP(IconResource);
    KEEP(AcceleratorTable);
    KEEP(Menu);
    KEEP(MenuEnabled);
    KEEP(MenuCallback);
    KEEP(MenuNameCallback);
    KEEP(MenuHidden);
    KEEP(MenuAlwaysShown);
    KEEP(Resizable);
    KEEP(ZoomRate);
    KEEP(HiddenWindow);
    KEEP(DirectXVersion);
    KEEP(OsCode);
    KEEP(MmxFlag);
    KEEP(TimeStampCounterUsable);
    KEEP(TimeStampCounterFrequency);
    KEEP(MessageCallback);
    KEEP(LogStartTime);
    KEEP(PresetWindowX);
    KEEP(PresetWindowY);
    KEEP(PresetWindowPositionSet);
    KEEP(NoWindow);
    KEEP(NoGraphics);
    KEEP(NoSound);
    KEEP(NoInput);
    KEEP(BlockList);
    KEEP(ApiLock);
    // COM is initialised just before the window set-up; clearing the flag here would leave
    // it initialised for ever (the shut-down would think it never started).
    KEEP(ComInitialised);
#undef KEEP
}

// The message thread may be queued for the API lock, which this thread holds: wake it so it
// sees the quit flag now instead of after its next 1000 ms wait.
void WakeMessageThread()
{
    ApiLockState& lock = S().ApiLock;
    if (!LoadSharedFlag(lock.Initialised)) return;
    EnterCriticalSection(&lock.Section);
    // Only the first Waiters entries, and at most the queue's size, are looked at; every entry
    // belonging to the message thread has its event set.
    for (int i = 0; i < lock.Waiters && i < kApiLockQueueSize; ++i) {
        if (lock.Queue[i].ThreadId == S().MessageThreadId) SetEvent(lock.Queue[i].Event);
    }
    LeaveCriticalSection(&lock.Section);
}

void ReportMemory()
{
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    const double mb = 1.0 / (1024.0 * 1024.0);
    WriteLogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", status.dwTotalPhys * mb, status.dwAvailPhys * mb);
    char line[64];
    std::snprintf(line, sizeof line, "%.2fMB\n", status.dwAvailPhys * mb);
    // Only the free amount goes to the debugger output.
    OutputDebugStringA(line);
    S().SystemInfo.FreePhysicalMemory = status.dwAvailPhys;
    S().SystemInfo.TotalPhysicalMemory = status.dwTotalPhys;
}

// Compares how often the millisecond timer and the performance counter change while messages
// are pumped, and keeps the counter only when it changes at least as often.
void TestTimers(const TIMECAPS& caps)
{
    LibraryState& s = S();
    WriteLogString("タイマーの精度を検査します\n");
    Clock& clock = CurrentClock();
    uint32_t lastMs = clock.TimeGetTime();
    uint64_t lastCounter = clock.QueryPerformanceCounter();
    uint32_t start = lastMs;
    int msCount = 0, counterCount = 0;
    for (;;) {
        if (ShellProcessMessage() != 0) break;
        // The test ends after 60 changes of either clock, after 1000 ms, or when
        // ShellProcessMessage returns non-zero.
        if (msCount >= 60 || counterCount >= 60) break;
        if (clock.TimeGetTime() - start >= 1000) break;
        uint64_t counter = clock.QueryPerformanceCounter();
        if (counter != lastCounter) {
            ++counterCount;
            lastCounter = counter;
        }
        uint32_t ms = clock.TimeGetTime();
        if (ms != lastMs) {
            ++msCount;
            lastMs = ms;
        }
    }
    WriteLogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", msCount, counterCount);
    WriteLogString(" ");
    // Ties keep the counter. Example: 30 timer changes against 60 counter changes keeps the
    // counter, while 60 against 20 switches to the timer. PerfCounterUsable is only ever cleared
    // here.
    if (counterCount < msCount) {
        WriteLogFormat("マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ",
                       static_cast<int>(caps.wPeriodMin));
        s.PerfCounterUsable = 0;
    } else {
        WriteLogFormat("パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ",
                       static_cast<double>(s.PerfCounterFrequency) * 0.001);
    }
    WriteLogString(" ");
}

int CreateLibraryWindow(HINSTANCE instance)
{
    LibraryState& s = S();
    int screenW = 640, screenH = 480;
    GetScreenSize(&screenW, &screenH);
    HWND window;
    if (s.WindowMode) {
        WriteLogString("ウインドウモード起動用のウインドウを作成します\n");
        s.MouseDisplayFlag = 1;
        double zoom = GetWindowZoomRate();
        // The client area is the screen size times the zoom rate; AdjustWindowRectEx grows it by
        // the frame of the style.
        RECT r{0, 0, static_cast<int>(screenW * zoom), static_cast<int>(screenH * zoom)};
        uint32_t style = WindowModeStyle(), ex = WindowModeExStyle();
        AdjustWindowRectEx(&r, style, 0, ex);
        int ww = r.right - r.left, wh = r.bottom - r.top;
        // The window is centred on the desktop: a 1920-pixel-wide desktop and a 656-pixel-wide
        // window give dx = 632. A preset position replaces the centred one.
        int dx = (GetSystemMetrics(D_SM_CXSCREEN) - ww) / 2, dy = (GetSystemMetrics(D_SM_CYSCREEN) - wh) / 2;
        r.left += dx;
        r.top += dy;
        int x = s.PresetWindowPositionSet == 1 ? s.PresetWindowX : r.left;
        int y = s.PresetWindowPositionSet == 1 ? s.PresetWindowY : r.top;
        // Only the window-mode window gets the menu.
        window = CreateWindowExA(ex, s.WindowClassName, s.WindowTitle, style, x, y, ww, wh, nullptr, s.Menu, instance,
                                 nullptr);
    } else {
        WriteLogString("フルスクリーンモード用のウインドウを作成します\n");
        // In full screen the cursor is not shown, and the window sits at 0,0 and covers the screen
        // size with the style row's full-screen styles.
        s.MouseDisplayFlag = 0;
        const WindowStyleRow& row = GetWindowStyleRow(s.WindowStyleMode);
        window = CreateWindowExA(row.FullScreenExStyle, s.WindowClassName, s.WindowTitle, row.FullScreenStyle, 0, 0,
                                 screenW, screenH, nullptr, nullptr, instance, nullptr);
    }
    if (!window) {
        // The quit flag is set so that the rest of the library stops.
        StoreSharedFlag(s.QuitFlag, 1);
        if (const char* problem = WindowSystemProblem()) {
            // Said in the log and on the terminal: the program is not left running unseen.
            WriteLogFormat("%s", problem);
            std::fprintf(stderr, "%s\n", problem);
        }
        WriteLogString("ウインドウの作成に失敗しました\n");
        return -1;
    }
    s.Window = window;
    if (s.HiddenWindow == 1) {
        ShowWindow(window, D_SW_HIDE);
    } else {
        ShowWindow(window, D_SW_SHOW);
        UpdateWindow(window);
    }
    return 0;
}

}  // namespace

int StartupWindow()
{
    RegisterShellCallsWithCore();
    // Every field that ResetLibraryState does not keep starts from zero, so the fields set below
    // must follow it.
    ResetLibraryState();
    LibraryState& s = S();
    if (s.WindowClassName[0] == '\0')
        CopyString(s.WindowClassName, s.WindowTitle[0] != '\0' ? s.WindowTitle : "K504261Q");
    s.ModuleInstance = GetModuleHandleA(nullptr);
    s.MainThreadId = GetCurrentThreadId();

    ReportMemory();
    HDC screen = GetDC(nullptr);
    s.DesktopWidth = GetSystemMetrics(D_SM_CXSCREEN);
    s.DesktopHeight = GetSystemMetrics(D_SM_CYSCREEN);
    // The colour depth is bits per pixel times planes.
    s.DesktopColorBits = GetDeviceCaps(screen, D_BITSPIXEL) * GetDeviceCaps(screen, D_PLANES);
    ReleaseDC(nullptr, screen);
    int screenW = 640, screenH = 480;
    GetScreenSize(&screenW, &screenH);

    s.PerfCounterFrequency = CurrentClock().QueryPerformanceFrequency();
    s.PerfCounterUsable = s.PerfCounterFrequency != 0;
    // The initial values remain if timeGetDevCaps fails; ShutdownWindow repeats the same query so
    // that its timeEndPeriod matches this timeBeginPeriod.
    TIMECAPS caps{1, 1000000};
    timeGetDevCaps(&caps, sizeof caps);
    timeBeginPeriod(caps.wPeriodMin);
    if (s.PerfCounterUsable) TestTimers(caps);

    SeedRandomGenerator(static_cast<uint32_t>(GetMillisecondCount()));
    // The screen saver is turned off while the library runs; ShutdownWindow turns it back on.
    SystemParametersInfoA(D_SPI_SETSCREENSAVEACTIVE, 0, nullptr, D_SPIF_SENDCHANGE);

    if (s.NoWindow != 1) {
        WriteLogString("ソフトの二重起動検査... ");
        // This runs before this run's window exists, so any window found with the class name
        // belongs to another instance.
        if (FindWindowA(s.WindowClassName, nullptr)) {
            if (s.AllowDoubleStart == 0) {
                WriteLogString("二重起動されています、ソフトを終了します\n");
                StoreSharedFlag(s.QuitFlag, 1);
                return -1;
            }
            WriteLogString("二重起動されていますが続行します\n");
        } else {
            WriteLogString("二重起動はされていませんでした\n");
        }

        if (s.MenuEnabled) {
            s.MenuItemCount = 0;
            AddMenuItemsToTable(s.Menu);
        }

        if (s.UserWindowMode) {
            // In user window mode the existing window is subclassed: its procedure is saved, and
            // ShutdownWindow puts it back.
            s.UserWindowProc = reinterpret_cast<WNDPROC>(GetWindowLongA(s.Window, D_GWL_WNDPROC));
            SetWindowLongA(s.Window, D_GWL_WNDPROC, reinterpret_cast<intptr_t>(&MainWindowProc));
        } else {
            // CreatingWindow stays 1 until the new window has pumped messages and been fitted
            // below.
            s.CreatingWindow = 1;
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = D_CS_HREDRAW | D_CS_VREDRAW;
            wc.lpfnWndProc = MainWindowProc;
            wc.hInstance = s.ModuleInstance;
            wc.hIcon = LoadIconA(s.ModuleInstance,
                                 s.IconResource ? static_cast<uintptr_t>(s.IconResource) : D_IDI_APPLICATION);
            wc.hCursor = LoadCursorA(nullptr, D_IDC_ARROW);
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(D_NULL_BRUSH));
            wc.lpszClassName = s.WindowClassName;
            WriteLogString("ウインドウクラスを登録します... ");
            if (RegisterClassExA(&wc) == 0) {
                StoreSharedFlag(s.QuitFlag, 1);
                return WriteLogString("ウインドウクラスの登録に失敗しました\n");
            }
            WriteLogString("登録に成功しました\n");
            if (s.WindowTitle[0] == '\0') CopyString(s.WindowTitle, "Tarvo");
            if (CreateLibraryWindow(s.ModuleInstance) != 0) {
                // A failed window also unregisters the class it was to use.
                UnregisterClassA(s.WindowClassName, s.ModuleInstance);
                return -1;
            }
        }

        s.ClosePosted = 0;
        s.Active = 1;
        if (!s.WindowMode) {
            WriteLogString("カーソルを不可視にしました\n");
            SetCursor(nullptr);
        }
        WriteLogString("ＩＭＥを無効にしました\n");
        // The input method starts off; EnableIME turns it on for the fields, and ShutdownWindow
        // enables it again.
        WINNLSEnableIME(s.Window, 0);
        if (s.WindowMode) {
            RECT c{0, 0, 0, 0};
            GetClientRect(s.Window, &c);
            POINT a{c.left, c.top}, b{c.right, c.bottom};
            ClientToScreen(s.Window, &a);
            ClientToScreen(s.Window, &b);
            // The client area in screen coordinates, found by converting its two corners.
            s.ClientRect = RectInt{a.x, a.y, b.x, b.y};
        }
        // Selects the code page class that every lead-byte test in the character input uses.
        s.CodePageClass = GetOEMCP() == 949 ? 2 : 1;
        SetMouseDispFlag(s.MouseDisplayFlag);
        s.EndingState = 0;

        if (!s.UserWindowMode) {
            if (s.HiddenWindow != 1) BringWindowToTop(s.Window);
            int start = GetMillisecondCount();
            while (GetMillisecondCount() - start < 200) ShellProcessMessage();
            if (s.HiddenWindow != 1) FitWindowToScreenSize();
            s.CreatingWindow = 0;
        }
    }

    // The message thread starts last, even when there is no window; a failure to start it is only
    // logged.
    s.MessageThread = CreateThread(ProcessMessageThread, nullptr, &s.MessageThreadId);
    if (!s.MessageThread) WriteLogString("ProcessMessage をひたすら呼びつづけるスレッドの立ち上げに失敗しました\n");
    return 0;
}

int ShutdownWindow()
{
    LibraryState& s = S();
    // Without a window nothing can post the quit; mark it here so the shut-down's pump ends.
    if (s.Window == nullptr && s.NoWindow != 1) {
        StoreSharedFlag(s.QuitFlag, 1);
        return 0;
    }
    SystemParametersInfoA(D_SPI_SETSCREENSAVEACTIVE, 1, nullptr, D_SPIF_SENDCHANGE);
    // Only the main thread can pump the window's messages (a fatal error may end the library
    // from the message thread).
    const bool mainThread = GetCurrentThreadId() == s.MainThreadId;
    if (s.NoWindow != 1) {
        WINNLSEnableIME(s.Window, 1);
        SetMouseDispFlag(1);
        s.KeyboardHook = nullptr;
        s.MessageHook = nullptr;
        if (s.HookModuleWritten) {
            // Deletes the hook module file that was written.
            std::remove(s.HookModulePath);
            s.HookModuleWritten = 0;
        }
        SetWindowRegionFromFile(nullptr);
        SetMenuEnabled(0);
        SetToolbar(nullptr, 0);
        if (s.UserWindowMode) {
            SetWindowLongA(s.Window, D_GWL_WNDPROC, reinterpret_cast<intptr_t>(s.UserWindowProc));
            StoreSharedFlag(s.QuitFlag, 1);
        } else {
            // Posted even when a close was posted before: that one may have been kept open
            // (keep window on close) and would leave the loop below waiting for ever.
            s.ClosePosted = 1;
            PostMessageA(s.Window, D_WM_CLOSE, 0, 0);
            if (mainThread) {
                // Pumps until ShellProcessMessage returns non-zero; any other thread only raises
                // the quit flag.
                while (ShellProcessMessage() == 0) {}
            } else {
                StoreSharedFlag(s.QuitFlag, 1);
            }
            UnregisterClassA(s.WindowClassName, s.ModuleInstance);
        }
        DeleteAllTextEntries();
        FreeWindowBackgroundImage();
        FreeDroppedFiles();
    } else {
        StoreSharedFlag(s.QuitFlag, 1);
    }
    if (s.MessageThread) {
        // The message thread cannot wait for its own end.
        if (GetCurrentThreadId() != s.MessageThreadId) {
            // Each pass wakes the message thread again, since it may have queued for the lock
            // after the last wake.
            while (LoadSharedFlag(s.MessageThreadEnded) != 1) {
                WakeMessageThread();
                Sleep(1);
            }
        }
        CloseHandle(s.MessageThread);
        s.MessageThread = nullptr;
    }
    TIMECAPS caps{1, 1000000};
    timeGetDevCaps(&caps, sizeof caps);
    // Ends the timer period begun in StartupWindow, using the same value.
    timeEndPeriod(caps.wPeriodMin);
    s.Window = nullptr;
    return 0;
}

void BringWindowToForeground(HWND window, int topMost)
{
    HWND foreground = GetForegroundWindow();
    uint32_t mine = GetWindowThreadProcessId(window, nullptr);
    uint32_t theirs = GetWindowThreadProcessId(foreground, nullptr);
    // The window's thread shares input with the foreground window's thread while the foreground is
    // changed, and is detached afterwards.
    AttachThreadInput(mine, theirs, 1);
    uint32_t timeout = 0;
    // The foreground lock timeout is saved, set to 0 for SetForegroundWindow, and then put back.
    SystemParametersInfoA(D_SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoA(D_SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    SystemParametersInfoA(D_SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t(timeout)), 0);
    AttachThreadInput(mine, theirs, 0);
    // Topmost only changes the z-order; size, position and drawing are left alone.
    if (topMost == 1) SetWindowPos(window, D_HWND_TOPMOST(), 0, 0, 0, 0, D_SWP_NOSIZE | D_SWP_NOMOVE | D_SWP_NOREDRAW);
}
