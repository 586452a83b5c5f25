// File operations: open or create, delete, size, position, read, write (close: CloseHandle).
// Names may use '\\' or '/'; each component is resolved case-insensitively (file_system.h), except
// the last one of a file that a call makes or replaces, which is taken exactly. A new file gets
// the usual permissions (0666 less the umask).
#pragma once
#include <cstdint>
#include "platform/kernel/handles.h"

namespace plat {

constexpr uint32_t D_GENERIC_READ = 0x80000000u;
constexpr uint32_t D_GENERIC_WRITE = 0x40000000u;
constexpr uint32_t D_CREATE_NEW = 1;
constexpr uint32_t D_CREATE_ALWAYS = 2;
constexpr uint32_t D_OPEN_EXISTING = 3;
constexpr uint32_t D_OPEN_ALWAYS = 4;
constexpr uint32_t D_FILE_BEGIN = 0;
constexpr uint32_t D_FILE_CURRENT = 1;
constexpr uint32_t D_FILE_END = 2;
constexpr uint32_t D_INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr uint32_t D_INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr uint32_t D_MOVEFILE_REPLACE_EXISTING = 1;

// Opens or creates a regular file (no sharing is enforced; a directory is refused).
// D_INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(const char* path, uint32_t access, uint32_t creation);
bool DeleteFileA(const char* path);
// Renames a file within one file system; D_MOVEFILE_REPLACE_EXISTING puts it over an existing
// target in one step (a reader sees the old file or the new one, never neither).
bool MoveFileExA(const char* from, const char* to, uint32_t flags);
// Gives an open file the permissions of the file at path (its set-id and sticky bits aside), for
// a file made to replace that one; false when path names no file or they cannot be given.
bool CopyFilePermissions(HANDLE file, const char* path);
uint32_t SetFilePointer(HANDLE file, int32_t distance, uint32_t method);
// Low 32 bits of the size, D_INVALID_FILE_SIZE on failure.
uint32_t GetFileSize(HANDLE file);
bool WriteFile(HANDLE file, const void* data, uint32_t size, uint32_t* written);
// Reads until size bytes or the end (EINTR retried); *read gets the bytes read.
bool ReadFile(HANDLE file, void* data, uint32_t size, uint32_t* read);
// CloseHandle (sync.h) closes a file too.

// Joins a directory and a file name with '/' (no separator added when the directory ends in one).
// Returns false when the result would not fit in size bytes.
bool JoinPath(char* out, int size, const char* directory, const char* name);

}  // namespace plat
