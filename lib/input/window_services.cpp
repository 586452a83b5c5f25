// Weak defaults over the library state: the window code provides the full versions (the wait
// runs the message loop), and they win at link time.
#include "input/window_services.h"

#include "core/library_state.h"
#include "platform/kernel/sync.h"

__attribute__((weak)) int WaitWhileInactive() { return 0; }
__attribute__((weak)) plat::HWND GetLibraryWindow() { return gLibraryState.window; }
__attribute__((weak)) int IsLibraryWindowActive() { return gLibraryState.active; }
__attribute__((weak)) int IsClosePosted() { return gLibraryState.closePosted; }
__attribute__((weak)) int IsLibraryMainThread()
{
    return gLibraryState.mainThreadId == 0 || plat::GetCurrentThreadId() == gLibraryState.mainThreadId;
}
__attribute__((weak)) int BringLibraryWindowToTop() { return 0; }
