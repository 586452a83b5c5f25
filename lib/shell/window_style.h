// The window's style modes, its size in window mode (screen size times the zoom rate), its
// client rectangle and the background image shown while the program is inactive.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

struct WindowStyleRow {
    uint32_t WindowStyle, WindowExStyle, FullScreenStyle, FullScreenExStyle;
};
// Rows 0-6.
const WindowStyleRow& GetWindowStyleRow(int mode);
// The window-mode style words of the current mode with the option bits.
uint32_t WindowModeStyle();
uint32_t WindowModeExStyle();

int SetWindowStyleMode(int mode);
int ShellApplyWindowStyle();
int FitWindowToScreenSize();
int UpdateWindowClientRect(plat::LPARAM lParam);
double GetWindowZoomRate();
// WM_SIZING: keeps the screen's aspect ratio on the proposed window rectangle and updates the
// zoom rate. edge is the WM_SIZING edge code; rect is left, top, right, bottom.
int ApplyUserSizing(int edge, int32_t* rect);
// From a file or a memory image: 0, or -1 when the image cannot be decoded.
int SetWindowBackgroundImage(const char* fileName, const void* image, int size);
int DrawWindowBackgroundImage(void* deviceContext);
// Frees the background image and deletes its graph (window end).
void FreeWindowBackgroundImage();
