#include "tarvo.h"

// Placeholder until the frame loop lands: start and end the library once.
int GameMain()
{
    return 0;
}
