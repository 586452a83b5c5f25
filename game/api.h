// The game reaches the library only through its public functions.
#pragma once
#include "tarvo.h"
