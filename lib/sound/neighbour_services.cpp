#include "sound/neighbour_services.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

__attribute__((weak)) void* AllocMemoryBlock(int size, const char*, int) {
  return size < 0 ? nullptr : std::malloc(size ? size : 1);
}
__attribute__((weak)) void FreeMemoryBlock(void* block) { std::free(block); }
__attribute__((weak)) int WriteLogString(const char*) { return -1; }
__attribute__((weak)) int WriteLogFormat(const char*, ...) { return -1; }
__attribute__((weak)) int IncreaseLogIndent() { return 0; }
__attribute__((weak)) int DecreaseLogIndent() { return 0; }
__attribute__((weak)) void ExitWithFatalError(const char* text) {
  std::fprintf(stderr, "fatal: %s\n", text);
  std::exit(-1);
}
__attribute__((weak)) int ProcessMessage() { return 0; }
__attribute__((weak)) uintptr_t GetLibraryWindow() { return 1; }
__attribute__((weak)) plat::FileHandle CreateTempFile(char* path) {
  char dir[256];
  char name[plat::D_MAX_PATH];
  if (plat::GetTempPathA(sizeof dir, dir) == 0) return plat::kNoFile;
  if (plat::GetTempFileNameA(dir, "tmp", 0, name) == 0) return plat::kNoFile;
  plat::DeleteFileA(name);
  plat::FileHandle h = plat::CreateFileA(name, plat::D_GENERIC_WRITE, 0, plat::D_CREATE_NEW,
                                         plat::D_FILE_ATTRIBUTE_NORMAL);
  if (h == plat::D_INVALID_HANDLE_VALUE) return plat::kNoFile;
  if (path) std::strcpy(path, name);
  return h;
}
__attribute__((weak)) int PostWindowMessage(uintptr_t, uint32_t, uintptr_t, intptr_t) { return 0; }
