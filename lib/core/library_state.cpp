/*
 * Small getters that read single fields of the one global library state record; GetQuitFlag alone
 * goes through an acquire load, since that flag is read across threads.
 */
#include "core/library_state.h"

LibraryState gLibraryState;

SystemInfoRecord* GetSystemInfoRecord() { return &gLibraryState.SystemInfo; }

int GetQuitFlag() { return LoadSharedFlag(gLibraryState.QuitFlag); }
plat::HWND GetLibraryWindow() { return gLibraryState.Window; }
int IsWindowedMode() { return gLibraryState.WindowMode; }

// Each null pointer is skipped, so a caller can ask for one value alone; the result is always 0.
int GetDesktopModeInfo(int* width, int* height, int* bits)
{
    if (width) *width = gLibraryState.DesktopWidth;
    if (height) *height = gLibraryState.DesktopHeight;
    if (bits) *bits = gLibraryState.DesktopColorBits;
    return 0;
}

int IsLibraryWindowActive() { return gLibraryState.Active; }
int GetMouseDisplayFlag() { return gLibraryState.MouseDisplayFlag; }
int IsMMXUsable() { return gLibraryState.MmxFlag; }
int IsClosePosted() { return gLibraryState.ClosePosted; }
int HasWindowRegion() { return gLibraryState.WindowRegion ? 1 : 0; }
