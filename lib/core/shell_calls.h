// What the subsystems ask of the message loop and the window, which sit above them in the shell.
// The shell registers its functions when the library or its window starts; before that there is no
// window and no message to handle, so each call does nothing (a message pass still reports -1 once
// the program is to end).
#pragma once

struct ShellCalls {
    int (*ProcessMessage)();
    void (*WaitWhileInactive)();
    int (*ApplyWindowStyle)();
    int (*TerminateLibrary)();
};
void RegisterShellCalls(const ShellCalls& calls);

// One pass of message handling: 0 normally, -1 once the program is to end.
int ProcessMessage();
// Handles messages until the window is active again (returns at once when it need not wait).
void WaitWhileInactive();
// Applies the window's style words and size for the current mode.
int ApplyWindowStyle();
// A fatal error shuts the library down before the process exits.
int TerminateLibraryOnFatalError();
