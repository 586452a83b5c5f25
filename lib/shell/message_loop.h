// The message pump, the message thread, waiting while inactive, mode switching and the small
// getters of the library state.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"
#include "tarvo.h"

// -1 once the program is to quit, else 0.
int ProcessMessage();
// The message thread's procedure (argument ignored).
void ProcessMessageThread(void* argument);
void WaitWhileInactive();
// 1 window mode, 0 full screen: 0, or the screen-mode change's result.
int ChangeWindowMode(int windowMode);
int SetWindowModeFlag(int windowMode);

int GetQuitFlag();
int GetClientScreenRect(RectInt* rect);
plat::HWND GetLibraryWindow();
int IsWindowedMode();
int GetDesktopModeInfo(int* width, int* height, int* bits);
int IsLibraryWindowActive();
int GetMouseDisplayFlag();
int IsMMXUsable();
int IsClosePosted();
int HasWindowRegion();

// How long ChangeWindowMode waits for the display change before going on.
constexpr int kDisplayChangeWaitMs = 2000;

// For tests: the number of messages each pass of the last ProcessMessage call on the calling
// thread handled (up to 16 passes), and an observer called with each per-call work.
struct MessagePassTrace {
    int passes;
    int handled[16];
};
const MessagePassTrace& LastMessagePassTrace();
void SetPerCallWorkObserver(void (*observer)());
