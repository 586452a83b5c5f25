#include "sound/neighbour_services.h"

#include <cstring>

#include "core/library_state.h"

__attribute__((weak)) plat::HWND GetLibraryWindow() { return gLibraryState.window; }
__attribute__((weak)) plat::FileHandle CreateTempFile(char* path) {
  char dir[256];
  char name[plat::D_MAX_PATH];
  if (plat::GetTempPathA(sizeof dir, dir) == 0) return plat::kNoFile;
  if (plat::GetTempFileNameA(dir, "tmp", 0, name) == 0) return plat::kNoFile;
  plat::DeleteFileA(name);
  plat::FileHandle h = plat::CreateFileA(name, plat::D_GENERIC_WRITE, 0, plat::D_CREATE_NEW,
                                         plat::D_FILE_ATTRIBUTE_NORMAL);
  if (h == plat::D_INVALID_FILE_HANDLE) return plat::kNoFile;
  if (path) std::strcpy(path, name);
  return h;
}
