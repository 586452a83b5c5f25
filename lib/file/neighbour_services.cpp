/*
 * Weak definitions of core services; a strong definition linked elsewhere replaces each one.
 */
#include "file/neighbour_services.h"

#include <cstdio>
#include <cstdlib>

__attribute__((weak)) void* AllocMemoryBlock(int size, const char*, int) {
  // Negative sizes are refused, and size 0 allocates one byte.
  return size < 0 ? nullptr : std::malloc(size ? size : 1);
}
__attribute__((weak)) void FreeMemoryBlock(void* block) { std::free(block); }
__attribute__((weak)) int WriteLogString(const char* text) {
  std::fputs(text, stderr);
  return -1;
}
__attribute__((weak)) int GetPlainFilesOnlyOption() { return 0; }
