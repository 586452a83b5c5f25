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
    std::memcpy(&saved, &gLibraryState, sizeof saved);
    std::memset(&gLibraryState, 0, sizeof gLibraryState);
    LibraryState& s = gLibraryState;
#define KEEP(field) std::memcpy(&s.field, &saved.field, sizeof s.field)
    KEEP(systemInfo);
    KEEP(window);
    KEEP(windowRegion);
    KEEP(windowStyleMode);
    KEEP(userWindowMode);
    KEEP(windowMode);
    KEEP(userModeSwitchAllowed);
    KEEP(modeChangeCallback);
    KEEP(modeChangeCallbackData);
    KEEP(keepWindowOnClose);
    KEEP(noQuitMessage);
    KEEP(allowDoubleStart);
    KEEP(plainFilesOnly);
    KEEP(noTimeStamp);
    KEEP(backgroundColorSet);
    KEEP(backgroundRed);
    KEEP(backgroundGreen);
    KEEP(backgroundBlue);
    KEEP(initialising);
    KEEP(startDirectory);
    KEEP(windowTitle);
    KEEP(windowClassName);
    KEEP(logOff);
    KEEP(datedLogName);
    KEEP(logFileName);
    KEEP(runInBackground);
    KEEP(iconResource);
    KEEP(acceleratorTable);
    KEEP(menu);
    KEEP(menuEnabled);
    KEEP(menuCallback);
    KEEP(menuNameCallback);
    KEEP(menuHidden);
    KEEP(menuAlwaysShown);
    KEEP(resizable);
    KEEP(zoomRate);
    KEEP(hiddenWindow);
    KEEP(directXVersion);
    KEEP(osCode);
    KEEP(mmxFlag);
    KEEP(timeStampCounterUsable);
    KEEP(timeStampCounterFrequency);
    KEEP(messageCallback);
    KEEP(logStartTime);
    KEEP(presetWindowX);
    KEEP(presetWindowY);
    KEEP(presetWindowPositionSet);
    KEEP(noWindow);
    KEEP(noGraphics);
    KEEP(noSound);
    KEEP(noInput);
    KEEP(blockList);
    KEEP(apiLock);
    // COM is initialised just before the window set-up; clearing the flag here would leave
    // it initialised for ever (the shut-down would think it never started).
    KEEP(comInitialised);
#undef KEEP
}

// The message thread may be queued for the API lock, which this thread holds: wake it so it
// sees the quit flag now instead of after its next 1000 ms wait.
void WakeMessageThread()
{
    ApiLockState& lock = S().apiLock;
    if (!LoadSharedFlag(lock.initialised)) return;
    EnterCriticalSection(&lock.section);
    for (int i = 0; i < lock.waiters && i < kApiLockQueueSize; ++i) {
        if (lock.queue[i].threadId == S().messageThreadId) SetEvent(lock.queue[i].event);
    }
    LeaveCriticalSection(&lock.section);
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
    OutputDebugStringA(line);
    S().systemInfo.freePhysicalMemory = status.dwAvailPhys;
    S().systemInfo.totalPhysicalMemory = status.dwTotalPhys;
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
    if (counterCount < msCount) {
        WriteLogFormat("マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ",
                       static_cast<int>(caps.wPeriodMin));
        s.perfCounterUsable = 0;
    } else {
        WriteLogFormat("パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ",
                       static_cast<double>(s.perfCounterFrequency) * 0.001);
    }
    WriteLogString(" ");
}

int CreateLibraryWindow(HINSTANCE instance)
{
    LibraryState& s = S();
    int screenW = 640, screenH = 480;
    GetScreenSize(&screenW, &screenH);
    HWND window;
    if (s.windowMode) {
        WriteLogString("ウインドウモード起動用のウインドウを作成します\n");
        s.mouseDisplayFlag = 1;
        double zoom = GetWindowZoomRate();
        RECT r{0, 0, static_cast<int>(screenW * zoom), static_cast<int>(screenH * zoom)};
        uint32_t style = WindowModeStyle(), ex = WindowModeExStyle();
        AdjustWindowRectEx(&r, style, 0, ex);
        int ww = r.right - r.left, wh = r.bottom - r.top;
        int dx = (GetSystemMetrics(D_SM_CXSCREEN) - ww) / 2, dy = (GetSystemMetrics(D_SM_CYSCREEN) - wh) / 2;
        r.left += dx;
        r.top += dy;
        int x = s.presetWindowPositionSet == 1 ? s.presetWindowX : r.left;
        int y = s.presetWindowPositionSet == 1 ? s.presetWindowY : r.top;
        window = CreateWindowExA(ex, s.windowClassName, s.windowTitle, style, x, y, ww, wh, nullptr, s.menu, instance,
                                 nullptr);
    } else {
        WriteLogString("フルスクリーンモード用のウインドウを作成します\n");
        s.mouseDisplayFlag = 0;
        const WindowStyleRow& row = GetWindowStyleRow(s.windowStyleMode);
        window = CreateWindowExA(row.fullScreenExStyle, s.windowClassName, s.windowTitle, row.fullScreenStyle, 0, 0,
                                 screenW, screenH, nullptr, nullptr, instance, nullptr);
    }
    if (!window) {
        StoreSharedFlag(s.quitFlag, 1);
        if (const char* problem = WindowSystemProblem()) {
            // Said in the log and on the terminal: the program is not left running unseen.
            WriteLogFormat("%s", problem);
            std::fprintf(stderr, "%s\n", problem);
        }
        WriteLogString("ウインドウの作成に失敗しました\n");
        return -1;
    }
    s.window = window;
    if (s.hiddenWindow == 1) {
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
    ResetLibraryState();
    LibraryState& s = S();
    if (s.windowClassName[0] == '\0')
        CopyString(s.windowClassName, s.windowTitle[0] != '\0' ? s.windowTitle : "K504261Q");
    s.moduleInstance = GetModuleHandleA(nullptr);
    s.mainThreadId = GetCurrentThreadId();

    ReportMemory();
    HDC screen = GetDC(nullptr);
    s.desktopWidth = GetSystemMetrics(D_SM_CXSCREEN);
    s.desktopHeight = GetSystemMetrics(D_SM_CYSCREEN);
    s.desktopColorBits = GetDeviceCaps(screen, D_BITSPIXEL) * GetDeviceCaps(screen, D_PLANES);
    ReleaseDC(nullptr, screen);
    int screenW = 640, screenH = 480;
    GetScreenSize(&screenW, &screenH);

    s.perfCounterFrequency = CurrentClock().QueryPerformanceFrequency();
    s.perfCounterUsable = s.perfCounterFrequency != 0;
    TIMECAPS caps{1, 1000000};
    timeGetDevCaps(&caps, sizeof caps);
    timeBeginPeriod(caps.wPeriodMin);
    if (s.perfCounterUsable) TestTimers(caps);

    SeedRandomGenerator(static_cast<uint32_t>(GetMillisecondCount()));
    SystemParametersInfoA(D_SPI_SETSCREENSAVEACTIVE, 0, nullptr, D_SPIF_SENDCHANGE);

    if (s.noWindow != 1) {
        WriteLogString("ソフトの二重起動検査... ");
        if (FindWindowA(s.windowClassName, nullptr)) {
            if (s.allowDoubleStart == 0) {
                WriteLogString("二重起動されています、ソフトを終了します\n");
                StoreSharedFlag(s.quitFlag, 1);
                return -1;
            }
            WriteLogString("二重起動されていますが続行します\n");
        } else {
            WriteLogString("二重起動はされていませんでした\n");
        }

        if (s.menuEnabled) {
            s.menuItemCount = 0;
            AddMenuItemsToTable(s.menu);
        }

        if (s.userWindowMode) {
            s.userWindowProc = reinterpret_cast<WNDPROC>(GetWindowLongA(s.window, D_GWL_WNDPROC));
            SetWindowLongA(s.window, D_GWL_WNDPROC, reinterpret_cast<intptr_t>(&MainWindowProc));
        } else {
            s.creatingWindow = 1;
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = D_CS_HREDRAW | D_CS_VREDRAW;
            wc.lpfnWndProc = MainWindowProc;
            wc.hInstance = s.moduleInstance;
            wc.hIcon = LoadIconA(s.moduleInstance,
                                 s.iconResource ? static_cast<uintptr_t>(s.iconResource) : D_IDI_APPLICATION);
            wc.hCursor = LoadCursorA(nullptr, D_IDC_ARROW);
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(D_NULL_BRUSH));
            wc.lpszClassName = s.windowClassName;
            WriteLogString("ウインドウクラスを登録します... ");
            if (RegisterClassExA(&wc) == 0) {
                StoreSharedFlag(s.quitFlag, 1);
                return WriteLogString("ウインドウクラスの登録に失敗しました\n");
            }
            WriteLogString("登録に成功しました\n");
            if (s.windowTitle[0] == '\0') CopyString(s.windowTitle, "Tarvo");
            if (CreateLibraryWindow(s.moduleInstance) != 0) {
                UnregisterClassA(s.windowClassName, s.moduleInstance);
                return -1;
            }
        }

        s.closePosted = 0;
        s.active = 1;
        if (!s.windowMode) {
            WriteLogString("カーソルを不可視にしました\n");
            SetCursor(nullptr);
        }
        WriteLogString("ＩＭＥを無効にしました\n");
        WINNLSEnableIME(s.window, 0);
        if (s.windowMode) {
            RECT c{0, 0, 0, 0};
            GetClientRect(s.window, &c);
            POINT a{c.left, c.top}, b{c.right, c.bottom};
            ClientToScreen(s.window, &a);
            ClientToScreen(s.window, &b);
            s.clientRect = RectInt{a.x, a.y, b.x, b.y};
        }
        s.codePageClass = GetOEMCP() == 949 ? 2 : 1;
        SetMouseDispFlag(s.mouseDisplayFlag);
        s.endingState = 0;

        if (!s.userWindowMode) {
            if (s.hiddenWindow != 1) BringWindowToTop(s.window);
            int start = GetMillisecondCount();
            while (GetMillisecondCount() - start < 200) ShellProcessMessage();
            if (s.hiddenWindow != 1) FitWindowToScreenSize();
            s.creatingWindow = 0;
        }
    }

    s.messageThread = CreateThread(ProcessMessageThread, nullptr, &s.messageThreadId);
    if (!s.messageThread) WriteLogString("ProcessMessage をひたすら呼びつづけるスレッドの立ち上げに失敗しました\n");
    return 0;
}

int ShutdownWindow()
{
    LibraryState& s = S();
    // Without a window nothing can post the quit; mark it here so the shut-down's pump ends.
    if (s.window == nullptr && s.noWindow != 1) {
        StoreSharedFlag(s.quitFlag, 1);
        return 0;
    }
    SystemParametersInfoA(D_SPI_SETSCREENSAVEACTIVE, 1, nullptr, D_SPIF_SENDCHANGE);
    // Only the main thread can pump the window's messages (a fatal error may end the library
    // from the message thread).
    const bool mainThread = GetCurrentThreadId() == s.mainThreadId;
    if (s.noWindow != 1) {
        WINNLSEnableIME(s.window, 1);
        SetMouseDispFlag(1);
        s.keyboardHook = nullptr;
        s.messageHook = nullptr;
        if (s.hookModuleWritten) {
            std::remove(s.hookModulePath);
            s.hookModuleWritten = 0;
        }
        SetWindowRegionFromFile(nullptr);
        SetMenuEnabled(0);
        SetToolbar(nullptr, 0);
        if (s.userWindowMode) {
            SetWindowLongA(s.window, D_GWL_WNDPROC, reinterpret_cast<intptr_t>(s.userWindowProc));
            StoreSharedFlag(s.quitFlag, 1);
        } else {
            // Posted even when a close was posted before: that one may have been kept open
            // (keep window on close) and would leave the loop below waiting for ever.
            s.closePosted = 1;
            PostMessageA(s.window, D_WM_CLOSE, 0, 0);
            if (mainThread) {
                while (ShellProcessMessage() == 0) {}
            } else {
                StoreSharedFlag(s.quitFlag, 1);
            }
            UnregisterClassA(s.windowClassName, s.moduleInstance);
        }
        DeleteAllTextEntries();
        FreeWindowBackgroundImage();
        FreeDroppedFiles();
    } else {
        StoreSharedFlag(s.quitFlag, 1);
    }
    if (s.messageThread) {
        // The message thread cannot wait for its own end.
        if (GetCurrentThreadId() != s.messageThreadId) {
            while (LoadSharedFlag(s.messageThreadEnded) != 1) {
                WakeMessageThread();
                Sleep(1);
            }
        }
        CloseHandle(s.messageThread);
        s.messageThread = nullptr;
    }
    TIMECAPS caps{1, 1000000};
    timeGetDevCaps(&caps, sizeof caps);
    timeEndPeriod(caps.wPeriodMin);
    s.window = nullptr;
    return 0;
}

void BringWindowToForeground(HWND window, int topMost)
{
    HWND foreground = GetForegroundWindow();
    uint32_t mine = GetWindowThreadProcessId(window, nullptr);
    uint32_t theirs = GetWindowThreadProcessId(foreground, nullptr);
    AttachThreadInput(mine, theirs, 1);
    uint32_t timeout = 0;
    SystemParametersInfoA(D_SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoA(D_SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    SystemParametersInfoA(D_SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t(timeout)), 0);
    AttachThreadInput(mine, theirs, 0);
    if (topMost == 1) SetWindowPos(window, D_HWND_TOPMOST(), 0, 0, 0, 0, D_SWP_NOSIZE | D_SWP_NOMOVE | D_SWP_NOREDRAW);
}
