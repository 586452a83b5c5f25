// The message pump, the message thread, waiting while inactive and mode switching.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"
#include "tarvo.h"

// -1 once the program is to quit, else 0. The layers below reach it, ShellWaitWhileInactive and
// ShellApplyWindowStyle through core/shell_calls.h once RegisterShellCallsWithCore has run.
int ShellProcessMessage();
void RegisterShellCallsWithCore();
// The message thread's procedure (argument ignored).
void ProcessMessageThread(void* argument);
void ShellWaitWhileInactive();
// 1 window mode, 0 full screen: 0, or the screen-mode change's result.
int ChangeWindowMode(int windowMode);
int SetWindowModeFlag(int windowMode);

// The client rectangle moved below the toolbar; the layers below reach it as GetClientScreenRect.
int ShellGetClientScreenRect(RectInt* rect);

// How long ChangeWindowMode waits for the display change before going on.
constexpr int kDisplayChangeWaitMs = 2000;
