/*
 * Every read in the library goes through one global function table, filled with the archive-aware
 * set at start-up. SetFileAccessFunctions copies a caller's table in by value, or picks a built-in
 * set from the plain-files-only option, and the dispatchers forward each call to the matching
 * slot. The plain set wraps the plain-file functions and turns record addresses into handles and
 * back. Find first, next and close are not dispatched here; their holders take them from
 * GetFileAccessFunctions.
 */
#include "file/file_access.h"

#include "core/library_state.h"
#include "file/archive_files.h"
#include "file/plain_file.h"

namespace {
// The plain set works on record addresses; the table carries them as handles.
PlainFileRecord* Plain(FileAccessHandle file) { return reinterpret_cast<PlainFileRecord*>(file); }

FileAccessHandle PlainOpen(const char* name, int readAheadFlag, int ignored)
{
    // A null record becomes handle 0, which is the value for no file.
    return reinterpret_cast<FileAccessHandle>(OpenPlainFile(name, readAheadFlag, ignored));
}
int PlainClose(FileAccessHandle file) { return ClosePlainFile(Plain(file)); }
int PlainTell(FileAccessHandle file) { return TellPlainFile(Plain(file)); }
int PlainSeek(FileAccessHandle file, int offset, int origin) { return SeekPlainFile(Plain(file), offset, origin); }
int PlainRead(void* buffer, unsigned elementSize, unsigned count, FileAccessHandle file)
{
    return ReadPlainFile(buffer, elementSize, count, Plain(file));
}
int PlainEof(FileAccessHandle file) { return CheckPlainFileEof(Plain(file)); }
int PlainIdle(FileAccessHandle file) { return CheckPlainFileIdle(Plain(file)); }

// Aggregate initialisation is positional, so the order must follow the slots of
// FileAccessFunctionTable: Open, Close, Tell, Seek, Read, CheckEof, CheckIdle, SetDirectory,
// GetDirectory, FindFirst, FindNext, FindClose.
constexpr FileAccessFunctionTable kPlainSet = {
    PlainOpen, PlainClose,         PlainTell,          PlainSeek,          PlainRead,         PlainEof,
    PlainIdle, SetPlainCurrentDir, GetPlainCurrentDir, FindFirstPlainFile, FindNextPlainFile, FindClosePlainFile};

constexpr FileAccessFunctionTable kArchiveAwareSet = {
    OpenArchiveAwareFile,      CloseArchiveAwareFile,     TellArchiveAwareFile,      SeekArchiveAwareFile,
    ReadArchiveAwareFile,      CheckArchiveAwareFileEof,  CheckArchiveAwareFileIdle, SetArchiveAwareCurrentDir,
    GetArchiveAwareCurrentDir, FindFirstArchiveAwareFile, FindNextArchiveAwareFile,  FindCloseArchiveAwareFile};

// The one table of the library; it starts out with the archive-aware set.
FileAccessFunctionTable g_table = kArchiveAwareSet;
}  // namespace

const FileAccessFunctionTable* GetPlainFileFunctions() { return &kPlainSet; }
const FileAccessFunctionTable* GetArchiveAwareFileFunctions() { return &kArchiveAwareSet; }

int SetFileAccessFunctions(const FileAccessFunctionTable* table)
{
    if (table != nullptr) {
        // The table is copied, so the caller's table need not outlive this call, and later changes
        // to it have no effect.
        g_table = *table;
    } else if (gLibraryState.PlainFilesOnly == 1) {
        g_table = *GetPlainFileFunctions();
    } else {
        g_table = *GetArchiveAwareFileFunctions();
    }
    return 0;
}

const FileAccessFunctionTable* GetFileAccessFunctions() { return &g_table; }

FileAccessHandle OpenFileForRead(const char* name, int readAheadFlag, int ignored)
{
    return g_table.Open(name, readAheadFlag, ignored);
}
int CloseReadFile(FileAccessHandle file) { return g_table.Close(file); }
int TellReadFile(FileAccessHandle file) { return g_table.Tell(file); }
int SeekReadFile(FileAccessHandle file, int offset, int origin) { return g_table.Seek(file, offset, origin); }
int ReadFileData(void* buffer, unsigned elementSize, unsigned count, FileAccessHandle file)
{
    return g_table.Read(buffer, elementSize, count, file);
}
int CheckReadFileEof(FileAccessHandle file) { return g_table.CheckEof(file); }
int CheckReadFileIdle(FileAccessHandle file) { return g_table.CheckIdle(file); }
int SetFileAccessDirectory(const char* path) { return g_table.SetDirectory(path); }
int GetFileAccessDirectory(char* buffer) { return g_table.GetDirectory(buffer); }
