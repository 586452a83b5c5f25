// Services of the library core and the file layer that the sound subsystem calls.
// Weak stand-ins live in neighbour_services.cpp until the owners' definitions are linked in.
#pragma once
#include <cstdint>

#include "platform/kernel/files.h"

void* AllocMemoryBlock(int size, const char* name, int line);
void FreeMemoryBlock(void* block);
int WriteLogString(const char* text);
int WriteLogFormat(const char* format, ...);
int IncreaseLogIndent();
int DecreaseLogIndent();
[[noreturn]] void ExitWithFatalError(const char* text);
// One pass of message handling: 0 normally, -1 once the program is to end.
int ProcessMessage();
// The main window (the target of the sequencer's notifications).
uintptr_t GetLibraryWindow();
// A new empty file in the temporary folder, open for writing; its full path (at least 260
// bytes) into path. kNoFile (NULL) on every failure.
plat::FileHandle CreateTempFile(char* path);
// Posts a message to a window's queue from any thread (the sequencer's notifications).
int PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
