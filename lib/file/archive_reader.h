// Reader of TRA archives: a table of open archives shared by every file read from
// them, member lookup by path, member reads and finds inside an archive.
#pragma once
#include <cstdint>

#include "file/archive_format.h"
#include "file/file_access.h"

struct PlainFileRecord;

constexpr int kMaxOpenArchives = 512;
constexpr int kArchivePathSize = 256;

struct ArchiveState {
    ArchiveHeader Header;
    PlainFileRecord* Source;  // stream mode: the open archive file
    uint8_t* Image;           // memory mode: the whole descrambled file
    uint8_t* Block;           // the descrambled directory block
    uint32_t BlockSize;
    uint32_t Entries;           // entry table, offset in the block
    uint32_t Directories;       // directory table (the root's record), offset in the block
    uint32_t CurrentDirectory;  // offset in the block of the current directory's record
    uint8_t Key[kArchiveKeySize];
    int MemoryMode;
    int ImageSize;
    uint32_t FileSize;  // size of the archive file
};

struct ArchiveTableEntry {
    int ReferenceCount;
    ArchiveState State;
    char Path[kArchivePathSize];
};

struct ArchiveFileState {
    ArchiveState* Archive;
    uint32_t Entry;  // offset in the block of the member's entry
    uint8_t* Decoded;
    int EndFlag;
    int Position;
    // Fields of the entry, checked at open.
    uint32_t Size;
    uint32_t DataOffset;
    uint32_t CompressedSize;
};

struct ArchiveFindState {
    ArchiveState* Archive;
    char Pattern[260];
    uint32_t Directory;  // offset in the block of the directory record
    int NextIndex;
};

// The reader's part of the file layer's state.
struct ArchiveReaderSettings {
    char Extension[64];  // empty means "TRA"
    int ExtensionLength;
    int KeyFlag;
    char KeyString[16];
};

ArchiveTableEntry** GetArchiveTable();
ArchiveReaderSettings* GetArchiveReaderSettings();
int GetOpenArchiveCount();
// Clears the table without closing anything (start-up).
void ClearArchiveTable();

int OpenArchive(const char* path, int slotHint, int memoryMode);
int ReleaseArchive(int slot);
void CloseUnusedArchives();
int FindOpenArchive(const char* path);
// The archive state of an open slot, or NULL.
ArchiveState* GetArchiveState(int slot);

int OpenArchiveMember(ArchiveFileState* state, ArchiveState* archive, const char* path);
int CloseArchiveMember(ArchiveFileState* state);
int ReadArchiveMember(ArchiveFileState* state, void* buffer, int count);
int SeekArchiveMember(ArchiveFileState* state, int offset, int origin);
int TellArchiveMember(ArchiveFileState* state);
int CheckArchiveMemberEof(ArchiveFileState* state);

intptr_t FindFirstInArchive(ArchiveState* archive, const char* pattern, FindResultRecord* result);
int FindNextInArchive(ArchiveFindState* find, FindResultRecord* result);
int FindCloseInArchive(ArchiveFindState* find);

// 0 when name matches pattern ('*' without backtracking, '?'), else -1.
int MatchArchiveWildcard(const char* name, const char* pattern);
