// What the subsystems ask of the message loop and the window, which sit above them in the shell.
// The shell registers its functions when the library or its window starts; before that there is no
// window and no message to handle, so each call does nothing (a message pass still reports -1 once
// the program is to end).
#pragma once

struct RectInt;

struct ShellCalls {
    int (*ProcessMessage)();
    void (*WaitWhileInactive)();
    int (*ApplyWindowStyle)();
    int (*TerminateLibrary)();
    int (*GetClientScreenRect)(RectInt* rect);
};
void RegisterShellCalls(const ShellCalls& calls);

// One pass of message handling: 0 normally, -1 once the program is to end.
int ProcessMessage();
// Handles messages until the window is active again (returns at once when it need not wait).
void WaitWhileInactive();
// Applies the window's style words and size for the current mode.
int ApplyWindowStyle();
// Where the window's picture lies on the screen: the client rectangle in screen coordinates,
// moved down below the toolbar when there is one (the raw client rectangle before the shell
// registers). 0.
int GetClientScreenRect(RectInt* rect);
// A fatal error shuts the library down before the process exits.
int TerminateLibraryOnFatalError();
