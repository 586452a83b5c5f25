// Services of the library core that the file layer calls. Weak stand-ins live in
// neighbour_services.cpp until the core's own definitions are linked in.
#pragma once

void* AllocMemoryBlock(int size, const char* name, int line);
void FreeMemoryBlock(void* block);
int WriteLogString(const char* text);
// The plain-files-only option of the library state (1 = no archive access).
int GetPlainFilesOnlyOption();
