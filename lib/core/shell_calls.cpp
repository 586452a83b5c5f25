/*
 * Holds the shell's registered callbacks in atomic function pointers and forwards each subsystem
 * call to them. When a pointer is null, either because nothing has registered yet or because a
 * member was null, the call takes a fallback instead: the quit flag for a message pass, the
 * library state's client rectangle for the screen rectangle, and 0 or no action for the rest.
 */
#include "core/shell_calls.h"

#include <atomic>

#include "core/library_state.h"

namespace {
std::atomic<int (*)()> g_processMessage{nullptr};
std::atomic<void (*)()> g_waitWhileInactive{nullptr};
std::atomic<int (*)()> g_applyWindowStyle{nullptr};
std::atomic<int (*)()> g_terminateLibrary{nullptr};
std::atomic<int (*)(RectInt*)> g_clientScreenRect{nullptr};
}  // namespace

// Each call replaces all five pointers, so registering a struct with null members sends those
// calls back to their fallbacks.
void RegisterShellCalls(const ShellCalls& calls)
{
    g_processMessage = calls.ProcessMessage;
    g_waitWhileInactive = calls.WaitWhileInactive;
    g_applyWindowStyle = calls.ApplyWindowStyle;
    g_terminateLibrary = calls.TerminateLibrary;
    g_clientScreenRect = calls.GetClientScreenRect;
}

int ProcessMessage()
{
    if (auto call = g_processMessage.load()) return call();
    // Without a message loop the only news is whether the program is ending.
    return GetQuitFlag() == 1 ? -1 : 0;
}

void WaitWhileInactive()
{
    if (auto call = g_waitWhileInactive.load()) call();
}

int ApplyWindowStyle()
{
    auto call = g_applyWindowStyle.load();
    return call ? call() : 0;
}

int TerminateLibraryOnFatalError()
{
    auto call = g_terminateLibrary.load();
    return call ? call() : 0;
}

int GetClientScreenRect(RectInt* rect)
{
    if (auto call = g_clientScreenRect.load()) return call(rect);
    *rect = gLibraryState.ClientRect;
    return 0;
}
