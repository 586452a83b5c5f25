// Weak stand-ins: an owner implements the function with the identical signature in its own
// folder and deletes the stub here in the same commit.
#include "image/neighbour_services.h"

