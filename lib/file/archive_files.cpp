#include "file/archive_files.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "file/archive_reader.h"
#include "file/plain_file.h"
#include "platform/kernel/file_system.h"

namespace {

constexpr int kPathSize = 256;
constexpr uint32_t kFullPathSize = 260;
constexpr uint32_t kHandleTag = 0xF0000000u;
constexpr uint32_t kSlotMask = 0x0FFFFFFFu;

struct FileAccessRecord {
    int InArchive;
    PlainFileRecord* Plain;
    int ArchiveSlot;
    ArchiveFileState Member;
};

struct FileFindRecord {
    int InArchive;
    int ArchiveSlot;
    intptr_t Find;  // plain find handle or ArchiveFindState address
};

// The set's part of the file layer's state; the archive table is the reader's.
struct SetState {
    FileAccessRecord* OpenFiles[kMaxOpenFiles];
    int OpenFileCount;
    int RememberedSlot;
    char RememberedArchive[kPathSize];
    int RememberedLength;
};
SetState g_set;

// Archive candidates ("<directory>.TRA", upper-cased) with no archive there, as 64-bit hashes
// in an open-addressed table: each candidate costs a case-blind directory scan, and a plain open
// otherwise pays one per level of its path. Only a candidate with no file at all is kept (a file
// that did not open may open later), with what tells when the folder that would hold it changes:
// a change watch set before the folder was read, or where the system gives none, the folder's
// stamp taken before. An archive written there since is then found at the next open. The watch
// spares the stat a stamp costs on every open; each entry holds its own, given back when the
// entry goes. The system bounds the watches held; past the bound, stamps. A full table starts
// again empty.
constexpr uint32_t kDiskPathSize = 400;  // a CP932 path of 255 bytes as UTF-8

struct NoArchiveEntry {
    uint64_t Hash;  // 0: an empty slot
    int Watch;      // -1: none, compare the stamp
    int Changed;    // a change was reported by the watch
    plat::DirectoryStamp Folder;
    char FolderPath[kDiskPathSize];  // on disk
};

struct NoArchiveMemo {
    static constexpr int kSlots = 512;
    NoArchiveEntry Entries[kSlots];
    int Count;
};
NoArchiveMemo g_noArchive;

uint64_t HashCandidate(const char* path)
{
    uint64_t h = 1469598103934665603ull;
    for (const auto* p = reinterpret_cast<const uint8_t*>(path); *p; ++p) h = (h ^ *p) * 1099511628211ull;
    return h ? h : 1;  // 0 marks an empty slot
}

// The entry of a candidate, or NULL.
NoArchiveEntry* FindNoArchive(const char* candidate)
{
    const uint64_t h = HashCandidate(candidate);
    for (int i = 0; i < NoArchiveMemo::kSlots; ++i) {
        NoArchiveEntry& at = g_noArchive.Entries[(h + static_cast<uint64_t>(i)) % NoArchiveMemo::kSlots];
        if (at.Hash == h) return &at;
        if (at.Hash == 0) return nullptr;
    }
    return nullptr;
}

// Empties the slot of an entry, moving up entries of the same run that would no longer be
// found past the empty slot.
void DropNoArchive(NoArchiveEntry* entry)
{
    plat::ReleaseDirectoryWatch(entry->Watch);
    constexpr int kSlots = NoArchiveMemo::kSlots;
    int hole = static_cast<int>(entry - g_noArchive.Entries);
    g_noArchive.Entries[hole].Hash = 0;
    --g_noArchive.Count;
    for (int i = (hole + 1) % kSlots; g_noArchive.Entries[i].Hash != 0; i = (i + 1) % kSlots) {
        const int home = static_cast<int>(g_noArchive.Entries[i].Hash % kSlots);
        // The entry stays when its home lies in the cyclic range (hole, i].
        const bool stays = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays) continue;
        g_noArchive.Entries[hole] = g_noArchive.Entries[i];
        g_noArchive.Entries[i].Hash = 0;
        hole = i;
    }
}

void ForgetNoArchive()
{
    for (NoArchiveEntry& e : g_noArchive.Entries) e.Hash = 0;
    g_noArchive.Count = 0;
    plat::CloseDirectoryWatches();
}

void MarkChanged(int watch, void*)
{
    if (g_noArchive.Count == 0) return;
    for (NoArchiveEntry& e : g_noArchive.Entries)
        if (e.Hash != 0 && e.Watch >= 0 && (watch < 0 || e.Watch == watch)) e.Changed = 1;
}

void RememberNoArchive(const char* candidate, const char* folderPath, const plat::DirectoryStamp& folder, int watch)
{
    if (g_noArchive.Count >= NoArchiveMemo::kSlots / 2) {
        ForgetNoArchive();
        watch = -1;  // ended with the others
        if (!folder.Settled) return;
    }
    const uint64_t h = HashCandidate(candidate);
    for (int i = 0;; ++i) {
        NoArchiveEntry& at = g_noArchive.Entries[(h + static_cast<uint64_t>(i)) % NoArchiveMemo::kSlots];
        if (at.Hash != h && at.Hash != 0) continue;
        if (at.Hash == 0)
            ++g_noArchive.Count;
        else
            plat::ReleaseDirectoryWatch(at.Watch);  // after the new one is held: the same folder keeps its watch
        at.Hash = h;
        at.Watch = watch;
        at.Changed = 0;
        at.Folder = folder;
        std::strcpy(at.FolderPath, folderPath);
        return;
    }
}

// Tries the archive for the directory whose last component starts at full[begin] (candidate
// is that directory's path with the extension): its slot, or -1.
int TryCandidate(const char* full, size_t begin, const char* candidate)
{
    const char* leaf = candidate + begin;
    NoArchiveEntry* known = FindNoArchive(candidate);
    if (known != nullptr && known->Watch >= 0 && !known->Changed) return -1;
    char folderPath[kDiskPathSize];
    plat::DirectoryStamp folder;
    bool stamped = false;
    if (known != nullptr && plat::GetDirectoryStamp(known->FolderPath, &folder) &&
        folder.Device == known->Folder.Device && folder.Inode == known->Folder.Inode) {
        if (known->Watch < 0 && folder.Seconds == known->Folder.Seconds &&
            folder.Nanoseconds == known->Folder.Nanoseconds)
            return -1;
        std::strcpy(folderPath, known->FolderPath);
        stamped = true;
    } else {
        char folderName[kPathSize];
        const size_t folderLength = begin > 1 ? begin - 1 : 1;  // the root for the first component
        std::memcpy(folderName, full, folderLength);
        folderName[folderLength] = 0;
        stamped = plat::ResolveDirectoryStamp(folderName, folderPath, kDiskPathSize, &folder);
    }
    // Stamp and watch come before the folder is read: an archive written meanwhile moves the one
    // and is reported by the other. No file of that name there: no archive, and no open to try.
    const int watch = stamped ? plat::AddDirectoryWatch(folderPath) : -1;
    const bool noFile = stamped && !plat::DirectoryHoldsNonDirectory(folderPath, leaf);
    if (noFile && (watch >= 0 || folder.Settled)) {
        RememberNoArchive(candidate, folderPath, folder, watch);
        return -1;
    }
    // Nothing is remembered: the watch goes back, and so does what was remembered before.
    plat::ReleaseDirectoryWatch(watch);
    if (known != nullptr) DropNoArchive(known);
    return noFile ? -1 : OpenArchive(candidate, -1, 0);
}

FileAccessRecord* RecordOf(FileAccessHandle file)
{
    const uint32_t h = static_cast<uint32_t>(file);
    if ((h & kHandleTag) != kHandleTag) return nullptr;
    const uint32_t slot = h & kSlotMask;
    if (slot >= static_cast<uint32_t>(kMaxOpenFiles)) return nullptr;
    return g_set.OpenFiles[slot];
}

// Appends to a bounded path; false when it does not fit.
bool Append(char* out, size_t* len, const char* text, size_t n)
{
    if (*len + n >= static_cast<size_t>(kPathSize)) return false;
    std::memcpy(out + *len, text, n);
    *len += n;
    out[*len] = 0;
    return true;
}

// FindArchiveForPath, telling a path that does not fit the buffers (-2) from a path
// for which no archive stands (-1).
int SearchArchive(const char* name, int* slot, char* archivePath, char* rest)
{
    char full[kPathSize];
    if (BuildUpperFullPath(name, full) != 0) return -2;
    const size_t fullLength = std::strlen(full);
    size_t prefix = 0;
    int found = -1;
    const int r = g_set.RememberedLength;
    if (r != 0 && static_cast<size_t>(r) < fullLength && std::memcmp(full, g_set.RememberedArchive, r) == 0 &&
        full[r] == '/') {
        found = OpenArchive(g_set.RememberedArchive, g_set.RememberedSlot, 0);
        if (found < 0) return -1;
        prefix = static_cast<size_t>(r);
    } else {
        const ArchiveReaderSettings* settings = GetArchiveReaderSettings();
        char extension[sizeof(settings->Extension)] = "TRA";
        if (settings->ExtensionLength > 0 && settings->ExtensionLength < static_cast<int>(sizeof(extension))) {
            std::memcpy(extension, settings->Extension, static_cast<size_t>(settings->ExtensionLength));
            extension[settings->ExtensionLength] = 0;
        }
        plat::TakeDirectoryChanges(MarkChanged, nullptr);
        // Candidates from the root down; the last component, the file name, is never one.
        size_t i = 1;  // past the root '/'
        char candidate[kPathSize];
        for (;;) {
            size_t j = i;
            while (j < fullLength && full[j] != '/')
                j += (IsShiftJisLead(static_cast<uint8_t>(full[j])) && full[j + 1]) ? 2 : 1;
            if (j == i || j >= fullLength) return -1;
            size_t len = 0;
            candidate[0] = 0;
            if (!Append(candidate, &len, full, j) || !Append(candidate, &len, ".", 1) ||
                !Append(candidate, &len, extension, std::strlen(extension)))
                return -1;
            found = TryCandidate(full, i, candidate);
            if (found >= 0) {
                prefix = j;
                std::strcpy(g_set.RememberedArchive, candidate);
                g_set.RememberedLength = static_cast<int>(j);
                g_set.RememberedSlot = found;
                break;
            }
            i = j + 1;
        }
    }
    *slot = found;
    if (archivePath) std::strcpy(archivePath, GetArchiveTable()[found]->Path);
    if (rest) {
        // Inside an archive the separator is '\'.
        std::strcpy(rest, full + prefix + 1);
        for (char* p = rest; *p; ++p) {
            if (IsShiftJisLead(static_cast<uint8_t>(*p)) && p[1])
                ++p;
            else if (*p == '/')
                *p = '\\';
        }
    }
    return 0;
}

}  // namespace

namespace {

// The current directory, upper-cased; false when it does not fit.
bool GetUpperCurrentDirectory(char* cwd, uint32_t size)
{
    if (plat::GetCurrentDirectoryA(size, cwd) >= size) return false;
    for (auto* p = reinterpret_cast<uint8_t*>(cwd); *p; ++p) {
        if (IsShiftJisLead(*p) && p[1])
            ++p;
        else
            *p = ToUpperAscii(*p);
    }
    return true;
}

}  // namespace

int BuildUpperFullPath(const char* name, char* output)
{
    char cwd[260];
    if (name == nullptr) {
        if (!GetUpperCurrentDirectory(cwd, sizeof(cwd)) || std::strlen(cwd) >= static_cast<size_t>(kPathSize))
            return -1;
        std::strcpy(output, cwd);
        return 0;
    }
    size_t len = 0;
    output[0] = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(name);
    if (s[0] == '\\' || s[0] == '/') {
        // From the root; a doubled separator means nothing more here. The current directory is
        // not asked for: every open pays for that call.
        s += (s[1] == '\\' || s[1] == '/') ? 2 : 1;
    } else {
        if (!GetUpperCurrentDirectory(cwd, sizeof(cwd))) return -1;
        size_t n = std::strlen(cwd);
        while (n > 0 && (cwd[n - 1] == '/' || cwd[n - 1] == '\\')) --n;
        if (!Append(output, &len, cwd, n)) return -1;
    }
    char component[kPathSize];
    size_t clen = 0;
    for (;; ++s) {
        const uint8_t c = *s;
        if (c != 0 && c != '\\' && c != '/') {
            if (clen + 2 >= sizeof(component)) return -1;
            if (IsShiftJisLead(c) && s[1]) {
                component[clen++] = static_cast<char>(c);
                component[clen++] = static_cast<char>(*++s);
            } else {
                component[clen++] = static_cast<char>(ToUpperAscii(c));
            }
            continue;
        }
        component[clen] = 0;
        if (clen == 0 || std::strcmp(component, ".") == 0) {
            // skipped
        } else if (std::strcmp(component, "..") == 0) {
            char* last = std::strrchr(output, '/');
            if (last) {
                *last = 0;
                len = static_cast<size_t>(last - output);
            }
        } else if (!Append(output, &len, "/", 1) || !Append(output, &len, component, clen)) {
            return -1;
        }
        clen = 0;
        if (c == 0) break;
    }
    if (len == 0) Append(output, &len, "/", 1);
    return 0;
}

int FindArchiveForPath(const char* name, int* slot, char* archivePath, char* rest)
{
    return SearchArchive(name, slot, archivePath, rest) == 0 ? 0 : -1;
}

int StartupArchiveAccess()
{
    ClearArchiveTable();
    std::memset(&g_set, 0, sizeof(g_set));
    ForgetNoArchive();
    return 0;
}

int ShutdownArchiveAccess()
{
    CloseUnusedArchives();
    ForgetNoArchive();
    return 0;
}

FileAccessHandle OpenArchiveAwareFile(const char* name, int readAheadFlag, int ignored)
{
    if (g_set.OpenFileCount >= kMaxOpenFiles) {
        WriteLogString("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int slot = 0;
    while (slot < kMaxOpenFiles && g_set.OpenFiles[slot] != nullptr) ++slot;
    if (slot >= kMaxOpenFiles) return 0;
    auto* rec = static_cast<FileAccessRecord*>(AllocMemoryBlock(sizeof(FileAccessRecord), nullptr, -1));
    if (rec == nullptr) {
        WriteLogString("ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    std::memset(rec, 0, sizeof(*rec));
    g_set.OpenFiles[slot] = rec;
    bool ok = false;
    if (name != nullptr) {
        int archive = -1;
        char rest[kPathSize];
        const int found = SearchArchive(name, &archive, nullptr, rest);
        // A path too long for the archive search (-2) can still name a plain file.
        if (found != 0) {
            rec->InArchive = 0;
            rec->Plain = OpenPlainFile(name, readAheadFlag, ignored);
            ok = rec->Plain != nullptr;
        } else {
            rec->InArchive = 1;
            rec->ArchiveSlot = archive;
            ok = OpenArchiveMember(&rec->Member, GetArchiveState(archive), rest) == 0;
            if (!ok) ReleaseArchive(archive);
        }
    }
    if (!ok) {
        FreeMemoryBlock(rec);
        g_set.OpenFiles[slot] = nullptr;
        return 0;
    }
    ++g_set.OpenFileCount;
    return static_cast<FileAccessHandle>(kHandleTag | static_cast<uint32_t>(slot));
}

int CloseArchiveAwareFile(FileAccessHandle file)
{
    FileAccessRecord* rec = RecordOf(file);
    if (rec == nullptr) return -1;
    if (rec->InArchive) {
        ReleaseArchive(rec->ArchiveSlot);
        CloseArchiveMember(&rec->Member);
    } else {
        ClosePlainFile(rec->Plain);
    }
    FreeMemoryBlock(rec);
    g_set.OpenFiles[static_cast<uint32_t>(file) & kSlotMask] = nullptr;
    --g_set.OpenFileCount;
    return 0;
}

int TellArchiveAwareFile(FileAccessHandle file)
{
    FileAccessRecord* rec = RecordOf(file);
    if (rec == nullptr) return -1;
    return rec->InArchive ? TellArchiveMember(&rec->Member) : TellPlainFile(rec->Plain);
}

int SeekArchiveAwareFile(FileAccessHandle file, int offset, int origin)
{
    FileAccessRecord* rec = RecordOf(file);
    if (rec == nullptr) return -1;
    return rec->InArchive ? SeekArchiveMember(&rec->Member, offset, origin) : SeekPlainFile(rec->Plain, offset, origin);
}

int ReadArchiveAwareFile(void* buffer, unsigned elementSize, unsigned count, FileAccessHandle file)
{
    FileAccessRecord* rec = RecordOf(file);
    if (rec == nullptr) return -1;
    if (!rec->InArchive) return ReadPlainFile(buffer, elementSize, count, rec->Plain);
    uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    if (bytes > 0x7FFFFFFF) bytes = 0x7FFFFFFF;
    return ReadArchiveMember(&rec->Member, buffer, static_cast<int>(bytes));
}

int CheckArchiveAwareFileEof(FileAccessHandle file)
{
    FileAccessRecord* rec = RecordOf(file);
    if (rec == nullptr) return -1;
    return rec->InArchive ? CheckArchiveMemberEof(&rec->Member) : CheckPlainFileEof(rec->Plain);
}

int CheckArchiveAwareFileIdle(FileAccessHandle) { return 1; }

int SetArchiveAwareCurrentDir(const char* path)
{
    ForgetNoArchive();
    plat::SetCurrentDirectoryA(path);
    return 0;
}

int GetArchiveAwareCurrentDir(char* buffer)
{
    // Callers give the full 260 bytes. A directory that does not fit is named "." rather than
    // left empty: an empty start directory would silently stop the log.
    if (plat::GetCurrentDirectoryA(kFullPathSize, buffer) >= static_cast<uint32_t>(kFullPathSize))
        std::strcpy(buffer, ".");
    return 0;
}

intptr_t FindFirstArchiveAwareFile(const char* pattern, FindResultRecord* result)
{
    auto* rec = static_cast<FileFindRecord*>(AllocMemoryBlock(sizeof(FileFindRecord), nullptr, -1));
    if (rec == nullptr) return -1;
    std::memset(rec, 0, sizeof(*rec));
    int archive = -1;
    char rest[kPathSize];
    const int found = pattern ? SearchArchive(pattern, &archive, nullptr, rest) : -2;
    if (found == 0) {
        rec->InArchive = 1;
        rec->ArchiveSlot = archive;
        rec->Find = FindFirstInArchive(GetArchiveState(archive), rest, result);
        if (rec->Find == -1) ReleaseArchive(archive);
    } else {
        rec->Find = pattern ? FindFirstPlainFile(pattern, result) : -1;
    }
    if (rec->Find == -1) {
        FreeMemoryBlock(rec);
        return -1;
    }
    return reinterpret_cast<intptr_t>(rec);
}

int FindNextArchiveAwareFile(intptr_t find, FindResultRecord* result)
{
    if (find == -1 || find == 0) return -1;
    auto* rec = reinterpret_cast<FileFindRecord*>(find);
    return rec->InArchive ? FindNextInArchive(reinterpret_cast<ArchiveFindState*>(rec->Find), result)
                          : FindNextPlainFile(rec->Find, result);
}

int FindCloseArchiveAwareFile(intptr_t find)
{
    if (find == -1 || find == 0) return -1;
    auto* rec = reinterpret_cast<FileFindRecord*>(find);
    if (rec->InArchive) {
        FindCloseInArchive(reinterpret_cast<ArchiveFindState*>(rec->Find));
        ReleaseArchive(rec->ArchiveSlot);
    } else {
        FindClosePlainFile(rec->Find);
    }
    FreeMemoryBlock(rec);
    return 0;
}
