#include "input/window_services.h"

#include "core/library_state.h"
#include "platform/kernel/sync.h"
#include "platform/window/window.h"

int IsLibraryMainThread()
{
    return gLibraryState.mainThreadId == 0 || plat::GetCurrentThreadId() == gLibraryState.mainThreadId;
}

int BringLibraryWindowToTop()
{
    if (gLibraryState.window) plat::BringWindowToTop(gLibraryState.window);
    return 0;
}
