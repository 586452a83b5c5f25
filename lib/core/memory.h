// The debug allocator: every library block carries a tracking header and sits in one list.
#pragma once

void* AllocMemoryBlock(int size, const char* name, int line);
void* AllocZeroedMemoryBlock(int size, const char* name, int line);
void FreeMemoryBlock(void* memory);
// Lists every live block in the log, newest first, with the totals line.
void DumpMemoryBlocks();
// 0 when every header is intact, -1 (and a log line) at the first damaged one.
int CheckMemoryBlocks();
