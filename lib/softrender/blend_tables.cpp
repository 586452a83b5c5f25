/*
 * Fills the lookup tables that the blend routines read: the products a * v / 255 for unsigned and
 * signed v, the 64-level mix, and the blend-graph border weights. BuildBlendTables has to run
 * before any blit reads them, and it ends by building the border weights for parameter 0 and range
 * 255.
 */
#include "softrender/blend_tables.h"

int32_t BlendMulTable[256][256];
int32_t BlendMulTableSigned[256][512];
uint8_t BlendMix64Table[64][64][64];
uint8_t BlendGraphBorderTable[256];

void BuildBlendTables()
{
    for (int a = 0; a < 256; ++a) {
        for (int v = 0; v < 256; ++v) BlendMulTable[a][v] = a * v / 255;
        // Example: a = 128, v = -3 gives -384 / 255 = -1, where a floor would give -2.
        for (int v = -255; v <= 255; ++v) BlendMulTableSigned[a][v + 255] = a * v / 255;  // C++ truncates toward 0
        BlendMulTableSigned[a][511] = 0;
    }
    for (int i = 0; i < 64; ++i)
        for (int s = 0; s < 64; ++s)
            for (int d = 0; d < 64; ++d) BlendMix64Table[i][s][d] = uint8_t((i * s + (63 - i) * d) / 63);
    BuildBlendGraphBorderTable(nullptr, 0, 255);
}

int BuildBlendGraphBorderTable(const void*, int borderParam, int borderRange)
{
    int range = borderRange + 1;
    if (range <= 0) range = 1;  // a range below 0 would divide by zero or flip the ramp
    int q = 65536 / range;
    // Example: range 256 gives q = 256 and o = 256 - 2 * borderParam, so parameter 0 pushes every
    // v to at least 256 and clamps it to 255.
    int o = 256 - (borderParam * (q + 256)) / 256;
    for (int i = 0; i < 256; ++i) {
        int v = (i * 256) / range + o;
        BlendGraphBorderTable[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return 0;
}
