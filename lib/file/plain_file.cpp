#include "file/plain_file.h"

// Placeholder until the platform file services land.
PlainFileRecord* OpenPlainFile(const char*, int, int) { return nullptr; }
int ClosePlainFile(PlainFileRecord*) { return -1; }
int TellPlainFile(PlainFileRecord*) { return 0; }
int SeekPlainFile(PlainFileRecord*, int, int) { return -1; }
int ReadPlainFile(void*, unsigned, unsigned, PlainFileRecord*) { return 0; }
int CheckPlainFileEof(PlainFileRecord*) { return -1; }
int CheckPlainFileIdle(PlainFileRecord*) { return 1; }
int SetPlainCurrentDir(const char*) { return 0; }
int GetPlainCurrentDir(char* buffer) { buffer[0] = 0; return 0; }
intptr_t FindFirstPlainFile(const char*, FindResultRecord*) { return -1; }
int FindNextPlainFile(intptr_t, FindResultRecord*) { return -1; }
int FindClosePlainFile(intptr_t) { return 0; }
