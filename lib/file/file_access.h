// The replaceable file-access table through which every file the library reads is opened.
#pragma once
#include <cstdint>

// Local date and time of a file time: year, month (1-12), day, hour, minute, second.
struct DateTimeFields {
    int Year;
    int Month;
    int Day;
    int Hour;
    int Minute;
    int Second;
};

// One result of find first / find next.
struct FindResultRecord {
    char Name[260];     // file name without directory
    int DirectoryFlag;  // 1 for a directory
    uint32_t SizeLow;
    uint32_t SizeHigh;
    DateTimeFields Created;
    DateTimeFields Written;
};

// File handles: 0 means no file. The plain set hands out record addresses, the
// archive-aware set 0xF0000000 | slot, so a handle is kept in an intptr_t.
typedef intptr_t FileAccessHandle;

struct FileAccessFunctionTable {
    FileAccessHandle (*Open)(const char* name, int readAheadFlag, int ignored);
    int (*Close)(FileAccessHandle file);
    int (*Tell)(FileAccessHandle file);
    int (*Seek)(FileAccessHandle file, int offset, int origin);
    int (*Read)(void* buffer, unsigned elementSize, unsigned count, FileAccessHandle file);
    int (*CheckEof)(FileAccessHandle file);
    int (*CheckIdle)(FileAccessHandle file);
    int (*SetDirectory)(const char* path);
    int (*GetDirectory)(char* buffer);
    intptr_t (*FindFirst)(const char* pattern, FindResultRecord* result);
    int (*FindNext)(intptr_t find, FindResultRecord* result);
    int (*FindClose)(intptr_t find);
};

// Copies the table in; NULL installs the plain set when the plain-files-only
// option is set, else the archive-aware set. Always 0.
int SetFileAccessFunctions(const FileAccessFunctionTable* table);
// The table currently installed (for the holders of find first/next/close).
const FileAccessFunctionTable* GetFileAccessFunctions();

// The built-in sets.
const FileAccessFunctionTable* GetPlainFileFunctions();
const FileAccessFunctionTable* GetArchiveAwareFileFunctions();

// Dispatchers: each passes its arguments to one slot of the table unchanged.
FileAccessHandle OpenFileForRead(const char* name, int readAheadFlag, int ignored);
int CloseReadFile(FileAccessHandle file);
int TellReadFile(FileAccessHandle file);
int SeekReadFile(FileAccessHandle file, int offset, int origin);
int ReadFileData(void* buffer, unsigned elementSize, unsigned count, FileAccessHandle file);
int CheckReadFileEof(FileAccessHandle file);
int CheckReadFileIdle(FileAccessHandle file);
int SetFileAccessDirectory(const char* path);
// The buffer must hold at least 260 bytes.
int GetFileAccessDirectory(char* buffer);
