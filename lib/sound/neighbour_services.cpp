#include "sound/neighbour_services.h"

#include <cstring>

#include "core/library_state.h"
