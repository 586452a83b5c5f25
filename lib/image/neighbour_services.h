// Services of the software renderer that the image code calls before they exist. Weak
// stand-ins live in neighbour_services.cpp until their owners' definitions are linked in.
#pragma once
#include <cstdint>

#include "file/file_access.h"
#include "file/stream.h"
#include "softrender/convert.h"
