// Weak stand-ins for window_neighbours.h. Each succeeds and does nothing.
#include "core/window_neighbours.h"

// A weak definition yields to any strong definition of the same name at link time, so a real
// implementation elsewhere replaces each of these.
#define WEAK __attribute__((weak))

WEAK int InitializeCharBuffer() { return 0; }
WEAK int PushInputChar(int) { return 0; }
WEAK plat::LRESULT HandleIMEMessage(plat::HWND, uint32_t, plat::WPARAM, plat::LPARAM) { return 0; }
WEAK int RequestIMEResyncOnActivation() { return 0; }
WEAK int ProcessKeyInput() { return 0; }
WEAK int DeleteAllTextEntries() { return 0; }
WEAK int StartupScreenLog() { return 0; }
WEAK int EndScreenLog() { return 0; }
WEAK int AddMenuItemsToTable(plat::HMENU) { return 0; }
WEAK int SetMenuEnabled(int) { return 0; }
WEAK int IsMenuEnabled() { return 0; }
WEAK int GetMenuItemNameByID(int, char*) { return -1; }
WEAK int UpdateMenuAndCursor() { return 0; }
WEAK int SetToolbar(const char*, int) { return 0; }
WEAK int FindToolbarButton(int) { return -1; }
WEAK int GetToolbarWindowHeight() { return 0; }
WEAK int SetWindowRegionFromFile(const char*) { return 0; }
WEAK int FreeDroppedFiles() { return 0; }
WEAK int SetMouseDispFlag(int) { return 0; }
