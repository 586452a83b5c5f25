// Window extras not built yet: character input and the IME, and key-input fields. Their
// stand-ins in not_built.cpp succeed and do nothing; whoever builds one deletes its stand-in.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

// Character input buffer and IME.
int InitializeCharBuffer();
int PushInputChar(int byte);
plat::LRESULT HandleIMEMessage(plat::HWND window, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// On activation: when the IME is enabled and open, asks for the re-synchronisation step.
int RequestIMEResyncOnActivation();

// Key-input fields.
int ProcessKeyInput();
int DeleteAllTextEntries();
