// Window extras not built yet: menus and the toolbar, the window region, dropped files and the
// cursor rule. Their stand-ins in not_built.cpp
// succeed and do nothing; whoever builds one deletes its stand-in.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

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
