// Services that the window, message loop and start-up code call in parts of the library that
// are built elsewhere: character input and key-input fields, the on-screen log, menus and the
// toolbar, the window region, dropped files and the cursor rule, the screen layer's
// temporary-primary flag. Weak stand-ins in window_neighbours.cpp succeed and do nothing until each owner
// implements the function with this signature in its own folder and deletes the stand-in.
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

// On-screen log.
int StartupScreenLog();
int EndScreenLog();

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

// Screen layer: the temporary-primary flag (drawing to the front screen goes through a copy).
int GetTempPrimaryFlag();
