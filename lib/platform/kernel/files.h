// File and directory services of the kernel layer over POSIX.
// Names may use '\' or '/'; each component is resolved case-insensitively (ASCII
// letters), two-byte Shift-JIS characters are kept whole.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// 0 is no handle, D_INVALID_FILE_HANDLE a failed open.
enum class FileHandle : intptr_t {};
inline constexpr FileHandle D_INVALID_FILE_HANDLE = FileHandle(-1);
inline constexpr FileHandle kNoFile = FileHandle(0);

inline constexpr uint32_t D_GENERIC_READ = 0x80000000u;
inline constexpr uint32_t D_GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t D_FILE_SHARE_READ = 0x1;
inline constexpr uint32_t D_CREATE_NEW = 1;
inline constexpr uint32_t D_CREATE_ALWAYS = 2;
inline constexpr uint32_t D_OPEN_EXISTING = 3;
inline constexpr uint32_t D_OPEN_ALWAYS = 4;
inline constexpr uint32_t D_FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t D_FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t D_FILE_BEGIN = 0;
inline constexpr uint32_t D_FILE_CURRENT = 1;
inline constexpr uint32_t D_FILE_END = 2;
inline constexpr uint32_t D_INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr int D_MAX_PATH = 260;

// Opens regular files only: a directory is refused like a missing file.
FileHandle CreateFileA(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                       uint32_t attributes);
// Low 32 bits of the size.
uint32_t GetFileSize(FileHandle file);
// Reads until n bytes or the end; *read gets the bytes read. false on an error.
bool ReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* read);
bool WriteFile(FileHandle file, const void* buffer, uint32_t n, uint32_t* written);
// The new position; a position before the start fails.
uint32_t SetFilePointer(FileHandle file, int32_t distance, uint32_t method);
bool CloseHandle(FileHandle file);
bool DeleteFileA(const char* name);

bool SetCurrentDirectoryA(const char* path);
// Length written (without the terminator), or the size needed when buffer is too small.
uint32_t GetCurrentDirectoryA(uint32_t size, char* buffer);

struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// Local date of a file time: year, month (1-12), day, hour, minute, second.
struct FileLocalDate {
  int Year, Month, Day, Hour, Minute, Second;
};
bool FileTimeToLocalDate(const FILETIME& time, FileLocalDate* out);
FILETIME UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds);

struct WIN32_FIND_DATAA {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  char cFileName[260];
};

// -1 when nothing matches. '*' and '?' in the last component, matched
// case-insensitively; "." and ".." are listed like the other entries.
intptr_t FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
bool FindNextFileA(intptr_t find, WIN32_FIND_DATAA* data);
bool FindClose(intptr_t find);

// TMPDIR (when it is a directory) or /tmp, with a trailing '/'. 0 on failure.
uint32_t GetTempPathA(uint32_t size, char* buffer);
// Creates an empty file with a unique name "<prefix>XXXXXX.tmp" in dir, exclusively;
// out (260 bytes) gets its path. 0 on failure, else a non-zero number.
uint32_t GetTempFileNameA(const char* dir, const char* prefix, uint32_t unique, char* out);

// Joins a directory and a file name with '/' (no separator added when the directory ends in one).
// Returns false when the result would not fit in size bytes.
bool JoinPath(char* out, int size, const char* directory, const char* name);

// The Linux path a name stands for, each component resolved case-insensitively.
std::string ResolvePath(const char* name);

}  // namespace plat
