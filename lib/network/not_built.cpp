// Stand-ins until networking is built: no socket or download ever exists.
#include "network/not_built.h"

int StartupHttp() { return 0; }
int ShutdownHttp() { return 0; }
int ShutdownNetWork() { return 0; }
plat::LRESULT ProcessSocketMessage(plat::HWND, uint32_t, plat::WPARAM, plat::LPARAM) { return 0; }
int PumpNetWorkMessages(int) { return 0; }
int StepHttpDownloads() { return 0; }
