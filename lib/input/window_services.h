// What input needs of the library window and message loop beyond the message-loop getters.
#pragma once

#include "core/library_state.h"
#include "core/shell_calls.h"

// 1 on the thread that started the library (the Win32 key state is merged only there).
int IsLibraryMainThread();
// Brings the library window to the front (before DirectInput claims its devices).
int BringLibraryWindowToTop();
