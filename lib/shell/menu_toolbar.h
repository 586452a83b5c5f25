// The library's menu (its bar, the flat table of its items, the chosen items) and its toolbar.
#pragma once
#include <cstdint>

#include "core/library_state.h"
#include "platform/kernel/handles.h"
#include "platform/window/extras.h"

// Menu.
int SetMenuEnabled(int flag);
int IsMenuEnabled();
int SetMenuDisplay(int flag);
int GetMenuDisplay();
int IsMenuShown();
// name: at least 128 bytes.
int GetMenuItemNameByID(int id, char* name);
// 0 with the item's state, ID, submenu, type and name (in the shared 128-byte name buffer), 1 for
// a separator, -1 when the item cannot be read.
int GetMenuItemInfoByPos(plat::HMENU menu, int position, plat::MENUITEMINFOA* info);
MenuItemEntry* FindMenuTableEntry(const char* name, int id);
int AddMenuItemsToTable(plat::HMENU menu);
int AddMenuTableEntry(plat::HMENU menu, int position, int id, const char* name);
int DeleteMenuTableEntry(const char* name, int id);
int GetFreeMenuItemID();
plat::HMENU GetMenuItemSubMenu(const char* name, int id);
int FindMenuItem(const char* name, int id, plat::HMENU menu, plat::HMENU* foundMenu, int* foundPosition);
int UpdateMenuAndCursor();

// Toolbar.
int SetToolbar(const char* bitmapFileName, int imageCount);
int DeleteAllToolbarButtons();
int FindToolbarButton(int buttonId);
int GetToolbarWindowHeight();
