// Weak stand-ins so the library links before every subsystem exists. They succeed and do
// nothing. An owner implements the function with the identical signature in its own folder
// and deletes the weak stub here in the same commit (a stub left beside a real definition can
// silently win at link time).
#include "core/neighbour_services.h"

#define WEAK __attribute__((weak))

