// The library's window: set-up and end, its window procedure, bringing it to the front.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

// 0, or -1 (quit flag set) when a second instance is refused or the window cannot be made.
int StartupWindow();
int ShutdownWindow();
void BringWindowToForeground(plat::HWND window, int topMost);
plat::LRESULT MainWindowProc(plat::HWND window, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
