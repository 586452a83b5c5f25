// Lookup tables of the software renderer's blend arithmetic.
#pragma once
#include <cstdint>

// [a][v] = a * v / 255 (integer division).
extern int32_t BlendMulTable[256][256];
// Row a at entry v + 255 = a * v / 255 truncated toward zero, v = -255..255; entry 511 stays 0.
extern int32_t BlendMulTableSigned[256][512];
// [i][s][d] = (i * s + (63 - i) * d) / 63.
extern uint8_t BlendMix64Table[64][64][64];
// Weight 0..255 of each blend-graph value.
extern uint8_t BlendGraphBorderTable[256];

// Fills BlendMulTable, BlendMulTableSigned and BlendMix64Table (idempotent); and the border table as
// for no blend graph (all 255).
void BuildBlendTables();
// Weights from a border parameter p and range r; graph is not read.
int BuildBlendGraphBorderTable(const void* graph, int borderParam, int borderRange);

inline const int32_t* BlendMulSignedRow(int a) { return &BlendMulTableSigned[a][255]; }
