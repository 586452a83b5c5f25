// The archive-aware file set: reads a file from the TRA archive that stands for a
// directory on its path, else from disk. Handles are 0xF0000000 | slot.
#pragma once
#include "file/file_access.h"

constexpr int kMaxOpenFiles = 512;

FileAccessHandle OpenArchiveAwareFile(const char* name, int readAheadFlag, int ignored);
int CloseArchiveAwareFile(FileAccessHandle file);
int TellArchiveAwareFile(FileAccessHandle file);
int SeekArchiveAwareFile(FileAccessHandle file, int offset, int origin);
int ReadArchiveAwareFile(void* buffer, unsigned elementSize, unsigned count, FileAccessHandle file);
int CheckArchiveAwareFileEof(FileAccessHandle file);
int CheckArchiveAwareFileIdle(FileAccessHandle file);
int SetArchiveAwareCurrentDir(const char* path);
int GetArchiveAwareCurrentDir(char* buffer);
intptr_t FindFirstArchiveAwareFile(const char* pattern, FindResultRecord* result);
int FindNextArchiveAwareFile(intptr_t find, FindResultRecord* result);
int FindCloseArchiveAwareFile(intptr_t find);

int StartupArchiveAccess();
int ShutdownArchiveAccess();

// The upper-cased full path of a name (output of 256 bytes); -1 when it does not fit.
int BuildUpperFullPath(const char* name, char* output);
// 0 when an archive stands for a directory on the path of name: its slot (one more
// reference), its path and the rest of the path inside it (each 256 bytes); else -1.
int FindArchiveForPath(const char* name, int* slot, char* archivePath, char* rest);
