/*
 * Reads members out of archive files held in a global table of reference-counted slots. Opening an
 * archive descrambles its directory block, either read alone from the file (stream mode) or as
 * part of a descrambled image of the whole file (memory mode). Every offset taken from the block
 * goes through the bounds-checked views before it is read. Path lookups move the archive's shared
 * CurrentDirectory and put it back when they finish. Compressed members are decoded in full when
 * opened, and stored members are read straight from the file or image. Finds step through a
 * directory's entries after its "." and ".." pseudo entries.
 */
#include "file/archive_reader.h"

#include <climits>
#include <cstring>

#include "core/memory.h"
#include "file/find_result.h"
#include "file/plain_file.h"

namespace {

// Slots of open archives; a null slot is free. g_archiveCount counts the non-null slots:
// OpenArchive raises it and CloseUnusedArchives lowers it.
ArchiveTableEntry* g_archives[kMaxOpenArchives];
ArchiveReaderSettings g_settings;
int g_archiveCount;

// The longest a member can decode to per byte of its codes: a match of 8195 bytes
// costs at least three bytes (escape, code, length).
constexpr uint64_t kMaxExpansion = kArchiveMaxMatch / 3 + 1;

// AllocMemoryBlock takes an int, so sizes above INT_MAX are refused here instead of being
// truncated. A request for zero bytes is passed on as one byte.
void* Alloc(size_t size)
{
    if (size > static_cast<size_t>(INT_MAX)) return nullptr;
    return AllocMemoryBlock(static_cast<int>(size ? size : 1), nullptr, -1);
}

// Entry records grow with the header version, so every entry index is scaled by this size.
int EntrySize(const ArchiveState* a) { return ArchiveEntrySize(a->Header.Version); }

// --- Bounds-checked views of the directory block ---------------------------------

bool InBlock(const ArchiveState* a, uint64_t offset, uint64_t length)
{
    // Checking offset first keeps BlockSize - offset from wrapping, and this form cannot overflow
    // the way offset + length could. An empty range at offset == BlockSize passes.
    return offset <= a->BlockSize && length <= a->BlockSize - offset;
}

struct DirectoryView {
    uint32_t Parent;  // kArchiveNoParent for the root
    uint32_t Count;
    uint32_t FirstEntry;  // offset in the block
};

// A directory record at a block offset, with its entries inside the block.
bool ReadDirectory(const ArchiveState* a, uint32_t offset, DirectoryView* view)
{
    // Record layout as read here: parent at +4, entry count at +8, and the first entry at +12,
    // relative to the entry table.
    if (!InBlock(a, offset, kArchiveDirectoryRecordSize)) return false;
    const uint8_t* p = a->Block + offset;
    view->Parent = ReadLe32(p + 4);
    view->Count = ReadLe32(p + 8);
    // The sum and Count * EntrySize are done in 64 bits, so a large count cannot wrap past the
    // check. Once this passes, every index below Count gives an entry inside the block.
    const uint64_t first = static_cast<uint64_t>(a->Entries) + ReadLe32(p + 12);
    if (!InBlock(a, first, static_cast<uint64_t>(view->Count) * EntrySize(a))) return false;
    // The value fits in 32 bits because it lies inside the block and BlockSize is a uint32_t.
    view->FirstEntry = static_cast<uint32_t>(first);
    return true;
}

// Block offset of a directory record given relative to the directory table.
bool DirectoryOffset(const ArchiveState* a, uint32_t relative, uint32_t* offset)
{
    // Parent and subdirectory fields count from the directory table, not from the start of the
    // block.
    const uint64_t off = static_cast<uint64_t>(a->Directories) + relative;
    if (!InBlock(a, off, kArchiveDirectoryRecordSize)) return false;
    *offset = static_cast<uint32_t>(off);
    return true;
}

// No check of its own; it is in bounds only for index < dir.Count of a view that ReadDirectory
// accepted.
uint32_t EntryAt(const ArchiveState* a, const DirectoryView& dir, uint32_t index)
{
    return dir.FirstEntry + index * static_cast<uint32_t>(EntrySize(a));
}
// Entry fields as used in this file: 0 name offset, 4 attributes, 8 and 24 creation and write
// times, 32 data offset (for a directory, its record relative to the directory table), 36 size, 40
// compressed size.
uint32_t EntryField(const ArchiveState* a, uint32_t entry, int offset) { return ReadLe32(a->Block + entry + offset); }
bool IsDirectoryEntry(const ArchiveState* a, uint32_t entry)
{
    return (EntryField(a, entry, 4) & kArchiveDirectoryAttribute) != 0;
}

// Name record: a 16-bit key word count, a 16-bit sum, Words * 4 key bytes, then a NUL-terminated
// display name.
struct NameView {
    uint16_t Words;
    uint16_t Sum;
    const uint8_t* Key;
    const char* Name;  // NULL when the name is not terminated inside the block
};

bool ReadName(const ArchiveState* a, uint32_t entry, NameView* view)
{
    const uint32_t off = EntryField(a, entry, 0);
    if (!InBlock(a, off, 4)) return false;
    const uint8_t* p = a->Block + off;
    view->Words = ReadLe16(p);
    view->Sum = ReadLe16(p + 2);
    // Only the key bytes must fit in the block. A missing display name leaves Name null but does
    // not fail.
    if (!InBlock(a, static_cast<uint64_t>(off) + 4, static_cast<uint64_t>(view->Words) * 4)) return false;
    view->Key = p + 4;
    const uint64_t nameOff = static_cast<uint64_t>(off) + 4 + static_cast<uint64_t>(view->Words) * 4;
    view->Name = nullptr;
    // Name is set only when a NUL occurs before the block ends, so later copies of it cannot run
    // past the block.
    if (nameOff < a->BlockSize && std::memchr(a->Block + nameOff, 0, a->BlockSize - nameOff) != nullptr) {
        view->Name = reinterpret_cast<const char*>(a->Block + nameOff);
    }
    return true;
}

// Compares word count, sum and key bytes only; the display name takes no part in lookups.
bool NameMatches(const ArchiveState* a, uint32_t entry, const ArchiveNameKey& key)
{
    NameView name;
    if (!ReadName(a, entry, &name)) return false;
    return name.Words == key.Words && name.Sum == key.Sum &&
           std::memcmp(name.Key, key.Key, static_cast<size_t>(key.Words) * 4) == 0;
}

// --- Archive files ------------------------------------------------------------------

int FileSizeOf(PlainFileRecord* f)
{
    // Origin 2 is the end and 0 the start, as in the C seek origins. The file is left at offset 0.
    SeekPlainFile(f, 0, 2);
    const int size = TellPlainFile(f);
    SeekPlainFile(f, 0, 0);
    return size;
}

// Reads length bytes at the file's position as one element and descrambles them.
bool ReadArchiveBytes(ArchiveState* a, void* buffer, uint32_t length)
{
    if (length == 0) return true;
    // Descrambling is keyed by the file offset of the first byte, so the offset must be taken
    // before the read moves it.
    const int position = TellPlainFile(a->Source);
    if (ReadPlainFile(buffer, length, 1, a->Source) != 1) return false;
    DescrambleArchiveBytes(static_cast<uint8_t*>(buffer), length, static_cast<uint64_t>(position), a->Key);
    return true;
}

// The header and block fields must describe a layout inside the file.
bool HeaderIsUsable(const ArchiveHeader& h, uint64_t fileSize)
{
    // The two signature bytes and the version are checked first.
    if (h.Signature[0] != 'T' || h.Signature[1] != 'R' || h.Version > kArchiveMaxVersion) return false;
    // The block must lie wholly inside the file. The subtraction comes after the first test, so it
    // cannot wrap.
    if (h.BlockOffset > fileSize || h.BlockSize > fileSize - h.BlockOffset) return false;
    // Only the start of the data area is checked here; each member's range is checked in
    // OpenArchiveMember.
    if (h.DataOffset > fileSize) return false;
    if (h.EntryTableOffset > h.BlockSize) return false;
    // The root record must fit, so the first ReadDirectory on a freshly opened archive passes its
    // first bounds check.
    if (h.DirectoryTableOffset > h.BlockSize || h.BlockSize - h.DirectoryTableOffset < kArchiveDirectoryRecordSize)
        return false;
    return true;
}

// Each lookup starts at the root, because CurrentDirectory is set to the directory table.
void SetTables(ArchiveState* a)
{
    a->BlockSize = a->Header.BlockSize;
    a->Entries = a->Header.EntryTableOffset;
    a->Directories = a->Header.DirectoryTableOffset;
    a->CurrentDirectory = a->Directories;
}

int OpenArchiveStream(ArchiveState* a, const char* path, const char* keyString)
{
    a->Source = OpenPlainFile(path, 0, 0);
    if (a->Source == nullptr) return -1;
    const int fileSize = FileSizeOf(a->Source);
    // A negative size from the tell is stored as 0, which limits any header to an empty layout.
    a->FileSize = fileSize < 0 ? 0 : static_cast<uint32_t>(fileSize);
    uint8_t raw[kArchiveHeaderSize];
    BuildArchiveKey(keyString, a->Key);
    bool ok = ReadArchiveBytes(a, raw, kArchiveHeaderSize);
    if (ok) {
        ParseArchiveHeader(raw, &a->Header);
        // If the signature does not come out with the first key, the second key is tried on the
        // same bytes. The result of the retry is judged later by HeaderIsUsable.
        if (a->Header.Signature[0] != 'T' || a->Header.Signature[1] != 'R') {
            GetSecondArchiveKey(a->Key);
            // The first read moved the file, and the header has to be descrambled again as bytes
            // from offset 0.
            SeekPlainFile(a->Source, 0, 0);
            ok = ReadArchiveBytes(a, raw, kArchiveHeaderSize);
            if (ok) ParseArchiveHeader(raw, &a->Header);
        }
    }
    ok = ok && HeaderIsUsable(a->Header, a->FileSize);
    if (ok) {
        // In stream mode the block is a separate allocation read from BlockOffset.
        // CloseArchiveState frees it separately.
        a->Block = static_cast<uint8_t*>(Alloc(a->Header.BlockSize));
        ok = a->Block != nullptr && SeekPlainFile(a->Source, static_cast<int>(a->Header.BlockOffset), 0) == 0 &&
             ReadArchiveBytes(a, a->Block, a->Header.BlockSize);
    }
    if (!ok) {
        ClosePlainFile(a->Source);
        FreeMemoryBlock(a->Block);
        // Zeroing leaves no stale Source or Block pointer for the caller to close twice.
        std::memset(a, 0, sizeof(*a));
        return -1;
    }
    SetTables(a);
    a->MemoryMode = 0;
    return 0;
}

int OpenArchiveInMemory(ArchiveState* a, const char* path, const char* keyString)
{
    PlainFileRecord* f = OpenPlainFile(path, 0, 0);
    if (f == nullptr) return -1;
    const int size = FileSizeOf(f);
    // Files shorter than a header are refused before anything is allocated.
    uint8_t* image = size >= kArchiveHeaderSize ? static_cast<uint8_t*>(Alloc(static_cast<size_t>(size))) : nullptr;
    const bool read = image != nullptr && ReadPlainFile(image, static_cast<unsigned>(size), 1, f) == 1;
    ClosePlainFile(f);
    if (!read) {
        FreeMemoryBlock(image);
        return -1;
    }
    uint8_t head[kArchiveHeaderSize];
    // Key trials run on a copy, because descrambling works in place and a wrong key must not spoil
    // the image for the second key.
    std::memcpy(head, image, sizeof(head));
    BuildArchiveKey(keyString, a->Key);
    DescrambleArchiveBytes(head, sizeof(head), 0, a->Key);
    if (head[0] != 'T' || head[1] != 'R') {
        std::memcpy(head, image, sizeof(head));
        GetSecondArchiveKey(a->Key);
        DescrambleArchiveBytes(head, sizeof(head), 0, a->Key);
    }
    if (head[0] != 'T' || head[1] != 'R') {
        FreeMemoryBlock(image);
        return -1;
    }
    // The whole image is descrambled from offset 0, so each byte gets the same key position it
    // would get in stream mode.
    DescrambleArchiveBytes(image, static_cast<size_t>(size), 0, a->Key);
    ParseArchiveHeader(image, &a->Header);
    a->FileSize = static_cast<uint32_t>(size);
    if (!HeaderIsUsable(a->Header, a->FileSize)) {
        FreeMemoryBlock(image);
        std::memset(a, 0, sizeof(*a));
        return -1;
    }
    a->Image = image;
    a->ImageSize = size;
    // The pointer stays inside the image because HeaderIsUsable checked that BlockOffset +
    // BlockSize is at most FileSize. Block is not a separate allocation here.
    a->Block = image + a->Header.BlockOffset;
    SetTables(a);
    a->MemoryMode = 1;
    return 0;
}

void CloseArchiveState(ArchiveState* a)
{
    // In memory mode Block points into Image, so only Image is freed.
    if (a->MemoryMode) {
        FreeMemoryBlock(a->Image);
    } else {
        if (a->Source) ClosePlainFile(a->Source);
        FreeMemoryBlock(a->Block);
    }
    std::memset(a, 0, sizeof(*a));
}

// --- Directories ---------------------------------------------------------------------

int EnterArchiveSubdirectory(ArchiveState* a, const ArchiveNameKey& key)
{
    // Linear scan; the first directory entry whose key matches wins. On any failure
    // CurrentDirectory is left unchanged.
    DirectoryView dir;
    if (!ReadDirectory(a, a->CurrentDirectory, &dir)) return -1;
    for (uint32_t i = 0; i < dir.Count; ++i) {
        const uint32_t e = EntryAt(a, dir, i);
        if (!IsDirectoryEntry(a, e) || !NameMatches(a, e, key)) continue;
        uint32_t sub;
        // A matching entry whose record offset is out of bounds ends the search instead of moving
        // on to later entries.
        if (!DirectoryOffset(a, EntryField(a, e, 32), &sub)) return -1;
        a->CurrentDirectory = sub;
        return 0;
    }
    return -1;
}

bool HasBackslash(const char* path)
{
    // The second byte of a Shift JIS pair can equal '\\', so the scan skips it. The p[1] test
    // keeps a lead byte at the end from skipping the terminator.
    for (const auto* p = reinterpret_cast<const uint8_t*>(path); *p; ++p) {
        if (IsShiftJisLead(*p) && p[1])
            ++p;
        else if (*p == '\\')
            return true;
    }
    return false;
}

// FindArchiveFileEntry treats a failure at the last component as success: the parent directory was
// reached, and key holds the file name.
enum WalkResult { kWalkDone = 0, kWalkFailedAtLast = -1, kWalkFailedEarlier = -2 };

// Walks the components of path from the current directory. key gets the key of the
// last component handled.
WalkResult WalkArchivePath(ArchiveState* a, const char* path, ArchiveNameKey* key)
{
    const char* p = path;
    for (;;) {
        // As used here, the return is the length of the component at p, 0 at a separator or the
        // end of the string, and negative for a name it rejects.
        const int n = MakeArchiveNameKey(key, p);
        if (n < 0) return kWalkFailedEarlier;
        if (n == 0) {
            // A zero-length component before a backslash resets to the root. Example: for "\\A\\B"
            // the walk goes to the root, then enters A, then B, which is last.
            if (p[0] != '\\') return kWalkDone;  // end of the path
            a->CurrentDirectory = a->Directories;
            ++p;
            if (*p == 0) return kWalkDone;
            continue;
        }
        // A single trailing backslash still marks the last component, so "A\\" is handled like
        // "A".
        const bool last = p[n] == 0 || (p[n] == '\\' && p[n + 1] == 0);
        // On failure CurrentDirectory stays at the deepest directory reached. After a failure at
        // the last component, that is the parent of the last name.
        if (EnterArchiveSubdirectory(a, *key) != 0) return last ? kWalkFailedAtLast : kWalkFailedEarlier;
        if (last) return kWalkDone;
        p += n + 1;
    }
}

int ChangeArchiveDirectory(ArchiveState* a, const char* path, int restore, ArchiveNameKey* keyOut)
{
    // ".", "\\" and ".." are special only as the whole string, not as components of a longer path.
    if (std::strcmp(path, ".") == 0) return 0;
    if (std::strcmp(path, "\\") == 0) {
        a->CurrentDirectory = a->Directories;
        return 0;
    }
    if (std::strcmp(path, "..") == 0) {
        DirectoryView dir;
        uint32_t parent;
        // The root's parent field holds kArchiveNoParent, so ".." at the root fails.
        if (!ReadDirectory(a, a->CurrentDirectory, &dir) || dir.Parent == kArchiveNoParent ||
            !DirectoryOffset(a, dir.Parent, &parent))
            return -1;
        a->CurrentDirectory = parent;
        return 0;
    }
    ArchiveNameKey local;
    ArchiveNameKey* key = keyOut ? keyOut : &local;
    // A single name needs no restore, because EnterArchiveSubdirectory changes nothing when it
    // fails.
    if (!HasBackslash(path)) {
        if (MakeArchiveNameKey(key, path) < 0) return -1;
        return EnterArchiveSubdirectory(a, *key);
    }
    const uint32_t before = a->CurrentDirectory;
    const WalkResult r = WalkArchivePath(a, path, key);
    // With restore 0, a failed walk leaves CurrentDirectory wherever it stopped.
    if (r != kWalkDone && restore) a->CurrentDirectory = before;
    return r == kWalkDone ? 0 : -1;
}

// Block offset of the file entry for path, or 0 (the block starts with names, never an entry).
bool FindArchiveFileEntry(ArchiveState* a, const char* path, uint32_t* entry)
{
    const uint32_t before = a->CurrentDirectory;
    ArchiveNameKey key;
    if (HasBackslash(path)) {
        // The walk must stop exactly at the last component. kWalkDone means the path names a
        // directory, and that is not a file.
        if (WalkArchivePath(a, path, &key) != kWalkFailedAtLast) {
            a->CurrentDirectory = before;
            return false;
        }
    } else if (MakeArchiveNameKey(&key, path) < 0) {
        return false;
    }
    bool found = false;
    DirectoryView dir;
    if (ReadDirectory(a, a->CurrentDirectory, &dir)) {
        // The first non-directory match is taken, so later duplicate names are never found.
        for (uint32_t i = 0; i < dir.Count && !found; ++i) {
            const uint32_t e = EntryAt(a, dir, i);
            if (!IsDirectoryEntry(a, e) && NameMatches(a, e, key)) {
                *entry = e;
                found = true;
            }
        }
    }
    // The lookup never moves the caller's current directory.
    a->CurrentDirectory = before;
    return found;
}

// --- Finds -----------------------------------------------------------------------------

plat::FILETIME EntryTime(const ArchiveState* a, uint32_t entry, int offset)
{
    // The low word is at offset and the high word at offset + 4, in the member order of FILETIME.
    return plat::FILETIME{EntryField(a, entry, offset), EntryField(a, entry, offset + 4)};
}

// Tests positions from the find's next index on; fills result for the first match.
int ScanArchiveFind(ArchiveFindState* f, FindResultRecord* result)
{
    const ArchiveState* a = f->Archive;
    DirectoryView dir;
    if (!ReadDirectory(a, f->Directory, &dir)) return -1;
    // Position 0 is "." and position 1 is ".." (only outside the root); entries follow. Example: a
    // subdirectory with 3 entries has total 5, and positions 2 to 4 map to entries 0 to 2.
    const uint32_t pseudo = f->Directory == a->Directories ? 1 : 2;
    const uint64_t total = static_cast<uint64_t>(dir.Count) + pseudo;
    for (uint64_t pos = static_cast<uint64_t>(f->NextIndex); pos < total; ++pos) {
        if (pos < pseudo) {
            const char* name = pos == 0 ? "." : "..";
            if (MatchArchiveWildcard(name, f->Pattern) != 0) continue;
            // NextIndex holds the matched position, and the callers add one on success.
            f->NextIndex = static_cast<int>(pos);
            if (result) {
                std::memset(result, 0, sizeof(*result));
                std::strcpy(result->Name, name);
                result->DirectoryFlag = 1;
            }
            return 0;
        }
        const uint32_t e = EntryAt(a, dir, static_cast<uint32_t>(pos - pseudo));
        NameView name;
        // Entries with unreadable names, or keys too long for the buffer, are skipped instead of
        // ending the find.
        if (!ReadName(a, e, &name) || name.Words > kArchiveNameKeyBytes / 4) continue;
        char key[kArchiveNameKeyBytes + 1];
        std::memcpy(key, name.Key, static_cast<size_t>(name.Words) * 4);
        key[name.Words * 4] = 0;
        // The pattern is tested against the key bytes, not the display name; FindFirstInArchive
        // uppercases the pattern.
        if (MatchArchiveWildcard(key, f->Pattern) != 0) continue;
        f->NextIndex = static_cast<int>(pos);
        if (result) {
            std::memset(result, 0, sizeof(*result));
            if (name.Name) {
                // The memset already zeroed the last byte, so copying size - 1 bytes always leaves
                // a terminator. The name is empty when the entry has no terminated display name.
                std::strncpy(result->Name, name.Name, sizeof(result->Name) - 1);
            }
            result->DirectoryFlag = IsDirectoryEntry(a, e) ? 1 : 0;
            result->SizeLow = EntryField(a, e, 36);
            result->SizeHigh = 0;
            FileTimeToDateTimeFields(EntryTime(a, e, 8), &result->Created);
            FileTimeToDateTimeFields(EntryTime(a, e, 24), &result->Written);
        }
        return 0;
    }
    // Parking at the end makes every later scan fail at once.
    f->NextIndex = static_cast<int>(total);
    return -1;
}

}  // namespace

ArchiveTableEntry** GetArchiveTable() { return g_archives; }
ArchiveReaderSettings* GetArchiveReaderSettings() { return &g_settings; }
int GetOpenArchiveCount() { return g_archiveCount; }

void ClearArchiveTable()
{
    std::memset(g_archives, 0, sizeof(g_archives));
    std::memset(&g_settings, 0, sizeof(g_settings));
    g_archiveCount = 0;
}

int OpenArchive(const char* path, int slotHint, int memoryMode)
{
    // A path shorter than kArchivePathSize is what makes the strcpy into Path below fit.
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(kArchivePathSize)) return -1;
    // The caller's remembered slot is tried first. A hit only raises the reference count.
    if (slotHint >= 0 && slotHint < kMaxOpenArchives && g_archives[slotHint] != nullptr &&
        std::strcmp(g_archives[slotHint]->Path, path) == 0) {
        ++g_archives[slotHint]->ReferenceCount;
        return slotHint;
    }
    int empty = -1;
    // The scan stops after g_archiveCount occupied slots and remembers the last free slot it
    // passed. Example: with slots 0 and 3 used, it stops at 3 with empty = 2.
    for (int i = 0, seen = 0; i < kMaxOpenArchives && seen < g_archiveCount; ++i) {
        if (g_archives[i] == nullptr) {
            empty = i;
            continue;
        }
        ++seen;
        if (std::strcmp(g_archives[i]->Path, path) == 0) {
            ++g_archives[i]->ReferenceCount;
            return i;
        }
    }
    if (g_archiveCount >= kMaxOpenArchives) {
        CloseUnusedArchives();
        if (g_archiveCount >= kMaxOpenArchives) return -1;
        // The remembered slot was seen before the closing, so the full scan below runs instead.
        empty = -1;
    }
    if (empty < 0) {
        for (int i = 0; i < kMaxOpenArchives; ++i) {
            if (g_archives[i] == nullptr) {
                empty = i;
                break;
            }
        }
    }
    if (empty < 0) return -1;
    ArchiveState state;
    std::memset(&state, 0, sizeof(state));
    char keyString[sizeof(g_settings.KeyString)];
    std::memcpy(keyString, g_settings.KeyString, sizeof(keyString));
    // The terminator is forced because the settings field may be full with no NUL of its own.
    keyString[sizeof(keyString) - 1] = 0;
    // The key string is used only when KeyFlag is exactly 1 and the string is not empty; otherwise
    // null is passed on.
    const char* key = g_settings.KeyFlag == 1 && keyString[0] ? keyString : nullptr;
    // Only memoryMode == 1 selects memory mode; any other value opens in stream mode.
    const int opened = memoryMode == 1 ? OpenArchiveInMemory(&state, path, key) : OpenArchiveStream(&state, path, key);
    if (opened != 0) return -1;
    auto* entry = static_cast<ArchiveTableEntry*>(Alloc(sizeof(ArchiveTableEntry)));
    if (entry == nullptr) {
        CloseArchiveState(&state);
        return -1;
    }
    std::memset(entry, 0, sizeof(*entry));
    // The entry takes over the state's file and memory, which are released through
    // CloseArchiveState when the slot is closed.
    entry->State = state;
    entry->ReferenceCount = 1;
    std::strcpy(entry->Path, path);
    g_archives[empty] = entry;
    ++g_archiveCount;
    return empty;
}

// Releasing only lowers the count. The archive stays open for reuse until CloseUnusedArchives
// runs, and the count never goes below zero.
int ReleaseArchive(int slot)
{
    if (slot < 0 || slot >= kMaxOpenArchives || g_archives[slot] == nullptr || g_archives[slot]->ReferenceCount <= 0)
        return -1;
    --g_archives[slot]->ReferenceCount;
    return 0;
}

// Every slot with no references left is closed and freed, whoever opened it.
void CloseUnusedArchives()
{
    for (int i = 0; i < kMaxOpenArchives; ++i) {
        ArchiveTableEntry* e = g_archives[i];
        if (e == nullptr || e->ReferenceCount > 0) continue;
        CloseArchiveState(&e->State);
        FreeMemoryBlock(e);
        g_archives[i] = nullptr;
        --g_archiveCount;
    }
}

// Looks up by exact path without touching the reference count.
int FindOpenArchive(const char* path)
{
    for (int i = 0; i < kMaxOpenArchives; ++i) {
        if (g_archives[i] != nullptr && std::strcmp(g_archives[i]->Path, path) == 0) return i;
    }
    return -1;
}

ArchiveState* GetArchiveState(int slot)
{
    if (slot < 0 || slot >= kMaxOpenArchives || g_archives[slot] == nullptr) return nullptr;
    return &g_archives[slot]->State;
}

int OpenArchiveMember(ArchiveFileState* state, ArchiveState* archive, const char* path)
{
    uint32_t entry;
    if (archive == nullptr || path == nullptr || !FindArchiveFileEntry(archive, path, &entry)) return -1;
    std::memset(state, 0, sizeof(*state));
    state->Archive = archive;
    state->Entry = entry;
    state->Size = EntryField(archive, entry, 36);
    state->DataOffset = EntryField(archive, entry, 32);
    // Version 1 entries have no compressed size field, so every one of their members is read as
    // stored.
    state->CompressedSize = archive->Header.Version >= 2 ? EntryField(archive, entry, 40) : kArchiveStoredMark;
    const bool stored = state->CompressedSize == kArchiveStoredMark;
    // The member's bytes must lie inside the archive file.
    const uint64_t start = static_cast<uint64_t>(archive->Header.DataOffset) + state->DataOffset;
    const uint64_t length = stored ? state->Size : state->CompressedSize;
    // Position is an int, hence the INT_MAX cap. The start is worked out in 64 bits so adding
    // DataOffset cannot wrap.
    if (state->Size > static_cast<uint32_t>(INT_MAX) || start > archive->FileSize ||
        length > archive->FileSize - start) {
        std::memset(state, 0, sizeof(*state));
        return -1;
    }
    if (stored) return 0;
    // The stated size may be at most kMaxExpansion times the code bytes after the LZ head, so an
    // entry cannot ask for more memory than its codes could produce.
    if (state->CompressedSize < static_cast<uint32_t>(kArchiveLzHeadSize) ||
        state->Size > static_cast<uint64_t>(state->CompressedSize - kArchiveLzHeadSize) * kMaxExpansion) {
        std::memset(state, 0, sizeof(*state));
        return -1;
    }
    state->Decoded = static_cast<uint8_t*>(Alloc(state->Size));
    bool ok = state->Decoded != nullptr;
    if (ok && archive->MemoryMode) {
        // The decoder must produce exactly Size bytes, or the open fails.
        ok = DecodeArchiveLZ(archive->Image + start, state->CompressedSize, state->Decoded, state->Size) ==
             static_cast<int64_t>(state->Size);
    } else if (ok) {
        auto* packed = static_cast<uint8_t*>(Alloc(state->CompressedSize));
        // The cast to int holds because start is at most FileSize, which came from an int tell.
        // The packed bytes are descrambled by their file position, like every other read.
        ok = packed != nullptr && SeekPlainFile(archive->Source, static_cast<int>(start), 0) == 0 &&
             ReadArchiveBytes(archive, packed, state->CompressedSize) &&
             DecodeArchiveLZ(packed, state->CompressedSize, state->Decoded, state->Size) ==
                 static_cast<int64_t>(state->Size);
        FreeMemoryBlock(packed);
    }
    if (!ok) {
        FreeMemoryBlock(state->Decoded);
        std::memset(state, 0, sizeof(*state));
        return -1;
    }
    return 0;
}

int CloseArchiveMember(ArchiveFileState* state)
{
    // Stored members have no Decoded buffer; the open archive is not touched.
    FreeMemoryBlock(state->Decoded);
    std::memset(state, 0, sizeof(*state));
    return 0;
}

int ReadArchiveMember(ArchiveFileState* state, void* buffer, int count)
{
    // EndFlag is set only by a read attempted at the end, as with feof. Example: with Size 10,
    // reading 10 returns 10 and leaves EndFlag at 0; the next read returns 0 and sets it.
    if (state->EndFlag) return 0;
    const int size = static_cast<int>(state->Size);
    if (state->Position >= size) {
        state->EndFlag = 1;
        return 0;
    }
    int n = count;
    if (n > size - state->Position) n = size - state->Position;
    if (n <= 0) return 0;
    ArchiveState* a = state->Archive;
    const uint64_t start = static_cast<uint64_t>(a->Header.DataOffset) + state->DataOffset;
    if (state->Decoded) {
        std::memcpy(buffer, state->Decoded + state->Position, static_cast<size_t>(n));
    } else if (a->MemoryMode) {
        std::memcpy(buffer, a->Image + start + state->Position, static_cast<size_t>(n));
    } else {
        const int64_t at = static_cast<int64_t>(start) + state->Position;
        // Other members and the block read share Source, so it is sought whenever its position
        // differs. A failed seek or read returns 0 and leaves Position unchanged.
        if (TellPlainFile(a->Source) != at && SeekPlainFile(a->Source, static_cast<int>(at), 0) != 0) return 0;
        // A short read (truncated archive) hands out nothing rather than garbage.
        if (!ReadArchiveBytes(a, buffer, static_cast<uint32_t>(n))) return 0;
    }
    state->EndFlag = 0;
    state->Position += n;
    return n;
}

int SeekArchiveMember(ArchiveFileState* state, int offset, int origin)
{
    // Origin 1 is the current position, 2 is the end, and any other value is the start. The result
    // is clamped to 0 through Size, so the seek never fails, and EndFlag is cleared.
    int64_t pos = offset;
    if (origin == 1)
        pos += state->Position;
    else if (origin == 2)
        pos += state->Size;
    if (pos < 0) pos = 0;
    if (pos > static_cast<int64_t>(state->Size)) pos = state->Size;
    state->Position = static_cast<int>(pos);
    state->EndFlag = 0;
    return 0;
}

int TellArchiveMember(ArchiveFileState* state) { return state->Position; }
int CheckArchiveMemberEof(ArchiveFileState* state) { return state->EndFlag ? -1 : 0; }

intptr_t FindFirstInArchive(ArchiveState* archive, const char* pattern, FindResultRecord* result)
{
    if (archive == nullptr || pattern == nullptr) return -1;
    auto* f = static_cast<ArchiveFindState*>(Alloc(sizeof(ArchiveFindState)));
    if (f == nullptr) return -1;
    std::memset(f, 0, sizeof(*f));
    f->Archive = archive;
    // Split at the last '/', ':' or '\' outside two-byte characters.
    const auto* p = reinterpret_cast<const uint8_t*>(pattern);
    const uint8_t* split = nullptr;
    for (const uint8_t* q = p; *q; ++q) {
        if (IsShiftJisLead(*q) && q[1])
            ++q;
        else if (*q == '/' || *q == ':' || *q == '\\')
            split = q;
    }
    const char* namePart = split ? reinterpret_cast<const char*>(split + 1) : pattern;
    const size_t dirLength = split ? static_cast<size_t>(split - p) : 0;
    // dirLength below 260 leaves room for the terminator in dir below.
    if (std::strlen(namePart) >= sizeof(f->Pattern) || dirLength >= 260) {
        FreeMemoryBlock(f);
        return -1;
    }
    std::strcpy(f->Pattern, namePart);
    UpperCaseString(f->Pattern);
    f->Directory = archive->CurrentDirectory;
    if (dirLength > 0) {
        char dir[260];
        std::memcpy(dir, pattern, dirLength);
        dir[dirLength] = 0;
        UpperCaseString(dir);
        const uint32_t before = archive->CurrentDirectory;
        // The directory is resolved by moving CurrentDirectory, which is then put back, so the
        // find keeps its own Directory and the archive's position is unchanged.
        const int r = ChangeArchiveDirectory(archive, dir, 0, nullptr);
        f->Directory = archive->CurrentDirectory;
        archive->CurrentDirectory = before;
        if (r != 0) {
            FreeMemoryBlock(f);
            return -1;
        }
    }
    if (ScanArchiveFind(f, result) != 0) {
        FreeMemoryBlock(f);
        return -1;
    }
    // The handle is the find state's address. NextIndex steps past the match just reported.
    ++f->NextIndex;
    return reinterpret_cast<intptr_t>(f);
}

int FindNextInArchive(ArchiveFindState* find, FindResultRecord* result)
{
    if (ScanArchiveFind(find, result) != 0) return -1;
    ++find->NextIndex;
    return 0;
}

int FindCloseInArchive(ArchiveFindState* find)
{
    // Frees only the find state; the archive and its current directory are untouched.
    FreeMemoryBlock(find);
    return 0;
}

int MatchArchiveWildcard(const char* name, const char* pattern)
{
    const auto* n = reinterpret_cast<const uint8_t*>(name);
    const auto* p = reinterpret_cast<const uint8_t*>(pattern);
    while (*n || *p) {
        // Two-byte characters are compared as units.
        if (IsShiftJisLead(*p) && p[1]) {
            if (n[0] != p[0] || n[1] != p[1]) return -1;
            n += 2;
            p += 2;
        } else if (*p == '*') {
            while (*p == '*') ++p;
            // A trailing '*' matches the rest of the name, including nothing.
            if (*p == 0) return 0;
            while (*n && *n != *p) ++n;
            if (*n == 0) return -1;
            ++n;
            ++p;
        } else if (*p == '?') {
            if (*n == 0) return -1;
            ++n;
            ++p;
        } else {
            if (*n != *p) return -1;
            ++n;
            ++p;
        }
        // Name and pattern must run out together after every step. Example: "A*C" against "ABCC"
        // stops at the first C, leaving "C" against an empty pattern, so the result is -1.
        if ((*n == 0) != (*p == 0)) return -1;
    }
    return 0;
}
