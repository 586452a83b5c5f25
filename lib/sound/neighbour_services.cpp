#include "sound/neighbour_services.h"

#include <cstring>

#include "core/library_state.h"

__attribute__((weak)) plat::HWND GetLibraryWindow() { return gLibraryState.window; }
