// Services of the library core, the window code and the file layer that the sound subsystem
// calls. Weak stand-ins for those not yet linked in live in neighbour_services.cpp.
#pragma once
#include <cstdint>

#include "core/log.h"
#include "core/memory.h"
#include "file/file_helpers.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"

// One pass of message handling: 0 normally, -1 once the program is to end.
int ProcessMessage();
// The main window (the target of the sequencer's notifications).
plat::HWND GetLibraryWindow();
