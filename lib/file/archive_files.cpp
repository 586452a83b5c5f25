#include "file/archive_files.h"

// Placeholder until the archive reader lands: every open fails.
FileAccessHandle OpenArchiveAwareFile(const char*, int, int) { return 0; }
int CloseArchiveAwareFile(FileAccessHandle) { return -1; }
int TellArchiveAwareFile(FileAccessHandle) { return -1; }
int SeekArchiveAwareFile(FileAccessHandle, int, int) { return -1; }
int ReadArchiveAwareFile(void*, unsigned, unsigned, FileAccessHandle) { return -1; }
int CheckArchiveAwareFileEof(FileAccessHandle) { return -1; }
int CheckArchiveAwareFileIdle(FileAccessHandle) { return 1; }
int SetArchiveAwareCurrentDir(const char*) { return 0; }
int GetArchiveAwareCurrentDir(char* buffer) { buffer[0] = 0; return 0; }
intptr_t FindFirstArchiveAwareFile(const char*, FindResultRecord*) { return -1; }
int FindNextArchiveAwareFile(intptr_t, FindResultRecord*) { return -1; }
int FindCloseArchiveAwareFile(intptr_t) { return 0; }
int StartupArchiveAccess() { return 0; }
int ShutdownArchiveAccess() { return 0; }
