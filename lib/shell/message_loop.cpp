// ProcessMessage, the 17 ms message thread, WaitWhileInactive and ChangeWindowMode.
#include "shell/message_loop.h"

#include "core/api_lock.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "core/timing.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "input/input.h"
#include "network/network.h"
#include "platform/kernel/sync.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "shell/char_input.h"
#include "shell/menu_toolbar.h"
#include "shell/startup.h"
#include "shell/window_extras.h"
#include "shell/window_style.h"
#include "softrender/pixel_format.h"
#include "sound/sound.h"

namespace {

// Set while ProcessKeyInput runs, so a message pump re-entered from inside it returns 0 at once
// instead of recursing.
int g_keyInputGuard = 0;

LibraryState& S() { return gLibraryState; }

bool QuitSet() { return LoadSharedFlag(S().QuitFlag) == 1; }

bool OnMainThread() { return plat::GetCurrentThreadId() == S().MainThreadId; }

// Takes the next message: a screen-saver request first, then thread messages, then the
// library window's. False when none waits.
bool TakeNextMessage(plat::MSG* msg)
{
    plat::MSG next;
    if (plat::PeekMessageA(&next, nullptr, 0, 0, plat::D_PM_NOREMOVE) && next.message == plat::D_WM_SYSCOMMAND &&
        next.wParam == plat::D_SC_SCREENSAVE) {
        return plat::PeekMessageA(msg, nullptr, 0, 0, plat::D_PM_REMOVE) != 0;
    }
    // Thread messages are taken before the window's own; a message for another window waits for a
    // later pass.
    if (plat::PeekMessageA(msg, plat::ThreadMessagesOnly(), 0, 0, plat::D_PM_REMOVE)) return true;
    return plat::PeekMessageA(msg, S().Window, 0, 0, plat::D_PM_REMOVE) != 0;
}

void ServeDialogAndExtraWindows()
{
    plat::MSG msg;
    if (S().DialogWindow && plat::PeekMessageA(&msg, S().DialogWindow, 0, 0, plat::D_PM_REMOVE))
        plat::IsDialogMessageA(S().DialogWindow, &msg);
    // At most 100 extra windows are served, one message each per call.
    for (int i = 0; i < S().ExtraWindowCount && i < 100; ++i) {
        if (plat::PeekMessageA(&msg, S().ExtraWindows[i], 0, 0, plat::D_PM_REMOVE)) {
            plat::TranslateMessage(&msg);
            plat::DispatchMessageA(&msg);
        }
    }
}

void PerCallWork()
{
    RefillAllStreamSounds();
    UpdateMusicPlayState();
    UpdatePadVibrationTimers();
    PumpNetWorkMessages(1);
    StepHttpDownloads();
    g_keyInputGuard = 1;
    ProcessKeyInput();
    g_keyInputGuard = 0;
}

}  // namespace

int ShellProcessMessage()
{
    LibraryState& s = S();
    if (g_keyInputGuard == 1) return 0;
    const bool mainThread = OnMainThread();

    // Pumping is skipped when there is no window or the user owns the window; the per-call work
    // below still runs.
    if (s.NoWindow != 1 && s.UserWindowMode != 1) {
        if (s.Window == nullptr) return QuitSet() ? -1 : 0;

        // Mode switches happen only on the main thread, since the window belongs to it.
        if (mainThread && s.ModeChangeRequested && s.UserModeSwitchAllowed) {
            s.ModeChangeRequested = 0;
            ChangeWindowMode(s.WindowMode ? 0 : 1);
            if (s.ModeChangeCallback) s.ModeChangeCallback(s.ModeChangeCallbackData);
        }

        int counter = 0;
        int idle = 0;
        bool stop = false;
        while (!stop) {
            bool heldInactive = !s.Active && !s.ClosePosted && !s.RunInBackground;
            // The first pass always runs unless quitting. Further passes run while the last pass
            // handled a message, or while the window is inactive with no close posted and no
            // background running.
            if (!heldInactive && !(idle == 0 && !QuitSet())) break;
            idle = 1;
            // An inactive window that is held sleeps 1 ms per pass instead of spinning.
            if (!s.Active && !s.RunInBackground) plat::Sleep(1);
            for (;;) {
                plat::MSG msg;
                bool found = TakeNextMessage(&msg);
                if (found) {
                    if (s.DialogWindow && plat::IsDialogMessageA(s.DialogWindow, &msg)) {
                        idle = 0;
                    } else {
                        // In window mode, activation is read from the message itself before
                        // dispatch, as the low 16 bits of wParam.
                        if (s.WindowMode && msg.message == plat::D_WM_ACTIVATEAPP)
                            s.Active = static_cast<int>(msg.wParam & 0xFFFF);
                        if (QuitSet()) {  // the program is ending: drop it
                            stop = true;
                            break;
                        }
                        // A quit message sets the flag but is still translated and dispatched.
                        if (msg.message == plat::D_WM_QUIT) StoreSharedFlag(s.QuitFlag, 1);
                        if (!plat::TranslateAcceleratorA(s.Window, s.AcceleratorTable, &msg)) {
                            plat::TranslateMessage(&msg);
                            plat::DispatchMessageA(&msg);
                        }
                        // After five messages the pass ends so the outer loop can check the quit
                        // flag and activation again.
                        if (++counter == 5) {
                            counter = 0;
                            break;
                        }
                        idle = 0;
                    }
                }
                ServeDialogAndExtraWindows();
                if (!found) break;
            }
            if (stop) break;
            // While held inactive, network, downloads and streamed sound keep going so they do not
            // starve.
            if (!s.Active) {
                PumpNetWorkMessages(1);
                StepHttpDownloads();
                RefillAllStreamSounds();
                plat::Sleep(1);
            }
            // Another thread makes one pass at most.
            if (QuitSet() || !mainThread) break;
        }

        if (mainThread && s.MenuAlwaysShown == 0) UpdateMenuAndCursor();
    }

    PerCallWork();
    // The per-call work runs before the result is read, so its effect on the quit flag counts in
    // this call's answer.
    return QuitSet() ? -1 : 0;
}

void RegisterShellCallsWithCore()
{
    RegisterShellCalls({ShellProcessMessage, ShellWaitWhileInactive, ShellApplyWindowStyle, TerminateLibrary,
                        ShellGetClientScreenRect});
}

void ProcessMessageThread(void*)
{
    LibraryState& s = S();
    while (!QuitSet()) {
        // A nonzero result means the lock was not taken; the loop condition then rechecks the quit
        // flag.
        if (LockLibraryApiUnlessQuit(&s.QuitFlag) != 0) continue;
        int result = ShellProcessMessage();
        UnlockLibraryApiNoYield();
        if (result < 0) break;
        // The lock is released before the 17 ms sleep so the main thread can run in between.
        plat::Sleep(17);
    }
    LeaveLibraryApiQueue();
    // The ended flag is set only after leaving the lock's queue.
    StoreSharedFlag(s.MessageThreadEnded, 1);
}

void ShellWaitWhileInactive()
{
    LibraryState& s = S();
    if (s.Painting == 1 || s.Active || s.UserWindowMode) return;
    // Only the main thread receives the activation; any other thread would wait for ever
    // while holding the lock the main thread needs.
    if (!OnMainThread()) return;
    // Waiting happens when background running is off, or when it is 1 while in full screen without
    // a GDI surface.
    bool wait = s.RunInBackground == 0 || (s.RunInBackground == 1 && GetGDISurfaceMode() == 0 && s.WindowMode == 0);
    if (!wait) return;
    // Pumps until the window is active again or the quit flag is set.
    while (ShellProcessMessage() == 0 && !s.Active) {}
    // Surfaces are restored only after a wait, when the window has become active again.
    RestoreAllGraphSurfaces();
}

int SetWindowModeFlag(int windowMode)
{
    LibraryState& s = S();
    s.WindowMode = windowMode;
    if (windowMode) {
        WriteLogString("ウインドウモードフラグが立てられました\n");
        // The flag and the menu follow the mode even before a window exists, so a menu is attached
        // or removed here without redrawing.
        if (s.MenuEnabled) plat::SetMenu(s.Window, s.Menu);
    } else {
        WriteLogString("ウインドウモードフラグが倒されました\n");
        if (s.MenuEnabled) plat::SetMenu(s.Window, nullptr);
    }
    return 0;
}

int ChangeWindowMode(int windowMode)
{
    LibraryState& s = S();
    WriteLogString("ChangeWindowMode実行 \n");
    if (windowMode == s.WindowMode) return 0;
    // The visible style is set before the flag changes, so it is in place even when no window
    // exists yet.
    s.VisibleStyle = 1;
    SetWindowModeFlag(windowMode);
    if (s.Window == nullptr || s.UserWindowMode) return 0;
    s.ModeChangeRunning = 1;
    s.DisplayChangeSeen = 0;
    ShellApplyWindowStyle();
    int result = ApplyScreenMode(-1, -1, -1, 1, -1);
    // The display change normally arrives at once; do not wait for ever when it never comes.
    int start = GetMillisecondCount();
    while (ShellProcessMessage() == 0 && s.DisplayChangeSeen != 1) {
        // The wait loop also ends when ShellProcessMessage reports quit.
        if (GetMillisecondCount() - start >= kDisplayChangeWaitMs) break;
    }
    s.ModeChangeRunning = 0;
    return result;
}

int ShellGetClientScreenRect(RectInt* rect)
{
    int toolbar = GetToolbarWindowHeight();
    *rect = S().ClientRect;
    // Top and bottom move by the same amount, so the height is kept: a 28-pixel toolbar turns
    // 0..480 into 28..508.
    rect->top += toolbar;
    rect->bottom += toolbar;
    return 0;
}
