// The library's one random number generator: MT19937 with the 1998 reference seeding.
#pragma once
#include <cstdint>

void SeedRandomGenerator(uint32_t seed);
uint32_t NextRandomWord();
// From 0 to max inclusive (see the notes in random.cpp for max below 0).
int GetRandomInt(int max);
int CheckProcessorMMX();
void GenerateRandomBlock();
