// Services of other subsystems that the graphics front end and the screen call. Those not yet
// built elsewhere have weak stand-ins in neighbour_calls.cpp (remove each when its owner lands).
#pragma once
#include <cstdint>

#include "file/file_access.h"
#include "image/image_loaders.h"

#include "core/message_loop.h"
#include "core/window_neighbours.h"
#include "core/window_style.h"

// Library core: the on-screen log.
int GetScreenLogShowFlag();
int DrawScreenLog();
