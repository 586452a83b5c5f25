// Archive reader over arbitrary data: archive open (stream and memory mode), member
// lookup, reads, seeks and finds. The input is the descrambled archive; the target
// scrambles it with the default key so mutations reach the structures behind the key.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/archive_files.h"
#include "file/archive_format.h"
#include "file/archive_reader.h"

namespace {

// Returns the path of the file each run writes its input to. The temporary directory is made once
// per process, on first call, and the process aborts if it cannot be made.
const std::string& ArchivePath()
{
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz_archive_XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/in.tra";
    }();
    return path;
}

// Opens one member and reads it to the end, then seeks from origins 0, 2 and 1 and reads again. A
// missing member is skipped.
void ReadMember(ArchiveState* a, const char* path, uint8_t steer)
{
    ArchiveFileState f;
    if (OpenArchiveMember(&f, a, path) != 0) return;
    uint8_t buf[4096];
    int guard = 0;
    // The chunk size is 1 + (steer % 64) * 61. For example, steer 2 gives 123-byte reads, and the
    // largest chunk, 3844, still fits in buf. The guard ends the loop even if a read never returns
    // 0.
    while (ReadArchiveMember(&f, buf, 1 + (steer % 64) * 61) > 0 && ++guard < 4096) {}
    SeekArchiveMember(&f, steer * 3, 0);
    ReadArchiveMember(&f, buf, sizeof(buf));
    // Passes a negative offset, which moves back from the end of the member.
    SeekArchiveMember(&f, -steer, 2);
    ReadArchiveMember(&f, buf, sizeof(buf));
    SeekArchiveMember(&f, 5, 1);
    TellArchiveMember(&f);
    CheckArchiveMemberEof(&f);
    CloseArchiveMember(&f);
}

// Lists a directory and opens what it finds, one level down at most.
void Walk(ArchiveState* a, const std::string& dir, int depth, uint8_t steer)
{
    FindResultRecord r;
    const std::string pattern = dir.empty() ? "*" : dir + "\\*";
    const intptr_t h = FindFirstInArchive(a, pattern.c_str(), &r);
    if (h == -1) return;
    // A handle other than -1 is the find state itself.
    auto* find = reinterpret_cast<ArchiveFindState*>(h);
    int guard = 0;
    do {
        // continue in a do-while still runs the loop condition, so skipping "." and ".." still
        // advances the find.
        if (std::strcmp(r.Name, ".") == 0 || std::strcmp(r.Name, "..") == 0) continue;
        const std::string path = dir.empty() ? r.Name : dir + "\\" + r.Name;
        if (r.DirectoryFlag) {
            if (depth < 2) Walk(a, path, depth + 1, steer);
        } else {
            ReadMember(a, path.c_str(), steer);
        }
    } while (FindNextInArchive(find, &r) == 0 && ++guard < 256);
    FindCloseInArchive(find);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte is the mode: bit 0 chooses stream or memory opening, and the whole byte
    // steers chunk sizes and seek offsets.
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    uint8_t key[kArchiveKeySize];
    BuildArchiveKey(nullptr, key);
    // The body goes through the keyed transform built from a null seed before it is written to the
    // file that OpenArchive reads.
    DescrambleArchiveBytes(bytes.data(), bytes.size(), 0, key);
    FILE* f = std::fopen(ArchivePath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    StartupArchiveAccess();
    const int slot = OpenArchive(ArchivePath().c_str(), -1, mode & 1);
    if (slot >= 0) {
        ArchiveState* a = GetArchiveState(slot);
        Walk(a, "", 0, mode);
        // Fixed lookups try leading, trailing and doubled separators, parent references and a bare
        // root, whatever the archive holds.
        for (const char* path : {"A", "SUB\\A", "\\SUB\\B.PNG", "..", "SUB\\", "\\", "SUB\\..\\A", "A\\\\B"}) {
            ReadMember(a, path, mode);
        }
        for (const char* pattern : {"*.PNG", "SUB\\?*", "..\\*", "\\*"}) {
            FindResultRecord r;
            const intptr_t h = FindFirstInArchive(a, pattern, &r);
            if (h != -1) {
                auto* find = reinterpret_cast<ArchiveFindState*>(h);
                int guard = 0;
                // A null record makes FindNext advance without returning a result.
                while (FindNextInArchive(find, nullptr) == 0 && ++guard < 256) {}
                FindCloseInArchive(find);
            }
        }
        ReleaseArchive(slot);
    }
    // Each run pairs StartupArchiveAccess with ShutdownArchiveAccess.
    ShutdownArchiveAccess();
    return 0;
}
