/*
 * Answers window questions for input from gLibraryState; a MainThreadId of 0 counts every thread
 * as the main one.
 */
#include "input/window_services.h"

#include "core/library_state.h"
#include "platform/kernel/sync.h"
#include "platform/window/window.h"

int IsLibraryMainThread()
{
    return gLibraryState.MainThreadId == 0 || plat::GetCurrentThreadId() == gLibraryState.MainThreadId;
}

int BringLibraryWindowToTop()
{
    if (gLibraryState.Window) plat::BringWindowToTop(gLibraryState.Window);
    return 0;
}
