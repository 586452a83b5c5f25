// Window extras not built yet: character input and the IME, key-input fields, menus and the
// toolbar, the window region, dropped files and the cursor rule. Their stand-ins in not_built.cpp
// succeed and do nothing; whoever builds one deletes its stand-in.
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

// Menus and toolbar.
int AddMenuItemsToTable(plat::HMENU menu);
int SetMenuEnabled(int flag);
int IsMenuEnabled();
int GetMenuItemNameByID(int id, char* name);
int UpdateMenuAndCursor();
int SetToolbar(const char* bitmapFileName, int imageCount);
int FindToolbarButton(int buttonId);
int GetToolbarWindowHeight();

// Window region, dropped files, cursor.
int SetWindowRegionFromFile(const char* fileName);
int FreeDroppedFiles();
int SetMouseDispFlag(int flag);
