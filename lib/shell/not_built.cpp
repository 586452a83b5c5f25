// Stand-ins for the window extras not built yet (see not_built.h). Each succeeds and does nothing.
#include "shell/not_built.h"

int AddMenuItemsToTable(plat::HMENU) { return 0; }
int SetMenuEnabled(int) { return 0; }
int IsMenuEnabled() { return 0; }
int GetMenuItemNameByID(int, char*) { return -1; }
int UpdateMenuAndCursor() { return 0; }
int SetToolbar(const char*, int) { return 0; }
int FindToolbarButton(int) { return -1; }
int GetToolbarWindowHeight() { return 0; }
int SetWindowRegionFromFile(const char*) { return 0; }
int FreeDroppedFiles() { return 0; }
int SetMouseDispFlag(int) { return 0; }
