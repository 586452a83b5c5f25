#include "core/library_state.h"

LibraryState gLibraryState;

SystemInfoRecord* GetSystemInfoRecord() { return &gLibraryState.systemInfo; }
