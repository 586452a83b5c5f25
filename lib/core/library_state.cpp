#include "core/library_state.h"

LibraryState gLibraryState;

SystemInfoRecord* GetSystemInfoRecord() { return &gLibraryState.systemInfo; }

int GetQuitFlag() { return LoadSharedFlag(gLibraryState.quitFlag); }
plat::HWND GetLibraryWindow() { return gLibraryState.window; }
int IsWindowedMode() { return gLibraryState.windowMode; }

int GetDesktopModeInfo(int* width, int* height, int* bits)
{
    if (width) *width = gLibraryState.desktopWidth;
    if (height) *height = gLibraryState.desktopHeight;
    if (bits) *bits = gLibraryState.desktopColorBits;
    return 0;
}

int IsLibraryWindowActive() { return gLibraryState.active; }
int GetMouseDisplayFlag() { return gLibraryState.mouseDisplayFlag; }
int IsMMXUsable() { return gLibraryState.mmxFlag; }
int IsClosePosted() { return gLibraryState.closePosted; }
int HasWindowRegion() { return gLibraryState.windowRegion ? 1 : 0; }
