// Directories, path resolution, finds, file times and temporary files.
// Names may use '\' or '/'; each component is resolved case-insensitively (ASCII
// letters), two-byte Shift-JIS characters are kept whole.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

constexpr uint32_t D_FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t D_FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t D_FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr int D_MAX_PATH = 260;

// The Linux path a name stands for, each component matched case-insensitively
// against the directory's entries (a component that exists as given is kept).
std::string ResolvePath(const char* name);
// The same for a file that a write makes or replaces, but with the last component exactly as
// given: a file whose name differs only in case is another file, never the one written.
std::string ResolvePathToWrite(const char* name);
// Names inside the library are CP932, the file system's UTF-8: one name converted each way
// (unchanged when it has no form in the other).
std::string NameToDisk(const std::string& name);
std::string NameFromDisk(const std::string& name);
// The longest name of one component the file systems take, in bytes of its disk form.
constexpr size_t kLongestDiskName = 255;

// What moves when an entry is added to, removed from or renamed in a directory: its identity
// and its modification time to the nanosecond.
struct DirectoryStamp {
    uint64_t Device;
    uint64_t Inode;
    int64_t Seconds;
    int64_t Nanoseconds;
    // The time lies far enough in the past that a change made from now on moves it, whatever
    // the granularity of the file system's clock; an unsettled stamp proves nothing.
    bool Settled;
};
// Resolves a library name of a directory (as ResolvePath) into diskPath (size bytes) and takes
// its stamp; false when it is no directory or its path does not fit.
bool ResolveDirectoryStamp(const char* name, char* diskPath, uint32_t size, DirectoryStamp* stamp);
// The stamp of a directory at a path ResolveDirectoryStamp gave; false when it is no directory.
bool GetDirectoryStamp(const char* diskPath, DirectoryStamp* stamp);
// Whether a directory at such a path holds an entry named like the library name (ASCII letters
// in either case) that is not a plain directory: a file, a link, anything that might open.
// True also when the directory cannot be read.
bool DirectoryHoldsNonDirectory(const char* diskPath, const char* name);

// Change reports for directories (an entry added, removed or renamed, the directory itself
// removed or moved), delivered by the time the changing call returns. A watch is an id >= 0;
// AddDirectoryWatch gives -1 where the system gives no reports, or when kMaxDirectoryWatches
// directories are watched already (a caller then compares stamps). A directory asked for again
// gives its watch again, which is held until each AddDirectoryWatch is matched by a release.
constexpr int kMaxDirectoryWatches = 64;
int AddDirectoryWatch(const char* diskPath);
void ReleaseDirectoryWatch(int watch);
// Passes each watch with a change reported since the last call to changed, or -1 once when
// reports were lost (any watch may have changed).
void TakeDirectoryChanges(void (*changed)(int watch, void* context), void* context);
// Ends every watch.
void CloseDirectoryWatches();
// Tests: give no watches from now on, as a system without change reports does.
void RefuseDirectoryWatches(bool refuse);

bool SetCurrentDirectoryA(const char* path);
// Length written (without the terminator), or the size needed when it does not fit.
uint32_t GetCurrentDirectoryA(uint32_t size, char* buffer);

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

FILETIME UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds);
// Local date and time of a file time (FileTimeToLocalFileTime and FileTimeToSystemTime
// in one step): year, month (1-12), day, hour, minute, second.
struct FileLocalDate {
    int year, month, day, hour, minute, second;
};
bool FileTimeToLocalDate(const FILETIME& time, FileLocalDate* out);

struct WIN32_FIND_DATAA {
    uint32_t dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh;
    uint32_t nFileSizeLow;
    char cFileName[260];
};

// -1 when nothing matches. '*' and '?' in the last component match case-insensitively;
// "." and ".." are listed like the other entries.
intptr_t FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
bool FindNextFileA(intptr_t find, WIN32_FIND_DATAA* data);
bool FindClose(intptr_t find);

// TMPDIR (when it names a directory) or /tmp, with a trailing '/'. The length, or the
// size needed when it does not fit.
uint32_t GetTempPathA(uint32_t size, char* buffer);
// Creates an empty file with a unique name "<prefix>XXXXXX.tmp" in dir, exclusively;
// out (260 bytes) gets its path. 0 on failure, else a non-zero number.
uint32_t GetTempFileNameA(const char* dir, const char* prefix, uint32_t unique, char* out);

}  // namespace plat
