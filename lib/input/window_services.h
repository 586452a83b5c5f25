// What input needs of the library window and message loop.
#pragma once

#include "platform/kernel/handles.h"

int WaitWhileInactive();
plat::HWND GetLibraryWindow();
int IsLibraryWindowActive();
int IsClosePosted();
int IsLibraryMainThread();
// Brings the library window to the front (before DirectInput claims its devices).
int BringLibraryWindowToTop();
