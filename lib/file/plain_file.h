// Plain file layer: reads ordinary files, optionally through a read-ahead thread.
#pragma once
#include "file/file_access.h"

// Opaque outside plain_file.cpp; callers hold only pointers.
struct PlainFileRecord;

// readAheadFlag must be exactly 1 to start the read-ahead thread; the third argument is not read.
PlainFileRecord* OpenPlainFile(const char* name, int readAheadFlag, int ignored);
int ClosePlainFile(PlainFileRecord* file);
int TellPlainFile(PlainFileRecord* file);
int SeekPlainFile(PlainFileRecord* file, int offset, int origin);
int ReadPlainFile(void* buffer, unsigned elementSize, unsigned count, PlainFileRecord* file);
int CheckPlainFileEof(PlainFileRecord* file);
// 1 in plain mode or when no read-ahead command is pending; 0 while the thread still works.
int CheckPlainFileIdle(PlainFileRecord* file);
int SetPlainCurrentDir(const char* path);
int GetPlainCurrentDir(char* buffer);
intptr_t FindFirstPlainFile(const char* pattern, FindResultRecord* result);
int FindNextPlainFile(intptr_t find, FindResultRecord* result);
int FindClosePlainFile(intptr_t find);
