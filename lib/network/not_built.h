// Networking and HTTP are not built yet: start-up, shut-down, the window procedure and the message
// loop call these. Their stand-ins in not_built.cpp do nothing; whoever builds networking deletes
// both files.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

int StartupHttp();
int ShutdownHttp();
int ShutdownNetWork();
plat::LRESULT ProcessSocketMessage(plat::HWND window, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
int PumpNetWorkMessages(int flag);
int StepHttpDownloads();
