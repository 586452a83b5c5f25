// Stand-ins for the window extras not built yet (see not_built.h). Each succeeds and does nothing.
#include "shell/not_built.h"

int InitializeCharBuffer() { return 0; }
int PushInputChar(int) { return 0; }
plat::LRESULT HandleIMEMessage(plat::HWND, uint32_t, plat::WPARAM, plat::LPARAM) { return 0; }
int RequestIMEResyncOnActivation() { return 0; }
int ProcessKeyInput() { return 0; }
int DeleteAllTextEntries() { return 0; }
