// Weak stand-ins so the library links before every subsystem exists. They succeed and do
// nothing. An owner implements the function with the identical signature in its own folder
// and deletes the weak stub here in the same commit (a stub left beside a real definition can
// silently win at link time).
#include "core/neighbour_services.h"

#define WEAK __attribute__((weak))

WEAK int StartupHttp() { return 0; }
WEAK int ShutdownHttp() { return 0; }
WEAK int ShutdownNetWork() { return 0; }
WEAK plat::LRESULT ProcessSocketMessage([[maybe_unused]] plat::HWND window, [[maybe_unused]] uint32_t message,
                                        [[maybe_unused]] plat::WPARAM wParam, [[maybe_unused]] plat::LPARAM lParam)
{
    return 0;
}
WEAK int PumpNetWorkMessages([[maybe_unused]] int flag) { return 0; }
WEAK int StepHttpDownloads() { return 0; }
