// Building the premultiplied copy and the run-length transparency table of a memory image.
#pragma once
#include "softrender/memimg.h"

// PremultPixels from Pixels (alpha images only).
void BuildMemImgPremult(MEMIMG* image);
// RunTable from Pixels, the colour key and the alpha bytes.
void BuildMemImgRunTable(MEMIMG* image);
