/*
 * Tests the archive reader and the trapack packer together. Each fixture test writes a small tree
 * under src, packs it into pack.tra with the tool, and opens the result through the reader's slot
 * table. Helpers open and read members, list find results, and rewrite an archive's bytes under a
 * different scrambling key. TearDown closes unused archives and expects none to remain, so every
 * test must release each slot it opens. The Trapack tests run the tool on its own and check which
 * files it writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/archive_files.h"
#include "file/archive_reader.h"
#include "file_test_util.h"
#include "trapack_runner.h"

namespace {

using filetest::TempDirectory;
using filetest::WriteFile;

// A packed archive "pack.tra" of a small tree, with the archive state reset.
class ArchiveReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resets the archive state so slot numbers and reference counts from earlier tests do not
        // carry over.
        StartupArchiveAccess();
        WriteFile("src/FILE.PNG", "root file");
        // MISSING is a plain file, so any lookup that passes through it as a directory must fail.
        WriteFile("src/MISSING", "a file named like a directory");
        WriteFile("src/Sub/File.png", "sub file");
        WriteFile("src/Sub/Deep/x.txt", "deep");
        WriteFile("src/hundred.bin", std::string(100, 'h').replace(0, 10, "0123456789"));
        // A.B.PNG and AB.PNG exist for the wildcard cases, where "*.PNG" matches only one of them.
        WriteFile("src/A.B.PNG", "x");
        WriteFile("src/AB.PNG", "y");
    }
    void TearDown() override
    {
        // Only archives with no references left are closed, so an unreleased slot leaves the count
        // above zero and the test fails.
        CloseUnusedArchives();
        EXPECT_EQ(GetOpenArchiveCount(), 0);
    }
    int Pack(const std::string& args = "")
    {
        EXPECT_EQ(filetest::RunTrapack(args + " src pack.tra"), 0);
        // Returns the slot index, or -1 when opening fails. A third argument of 1 instead of 0
        // opens the archive in memory mode.
        return OpenArchive("pack.tra", -1, 0);
    }
    std::string ReadMember(ArchiveState* a, const char* path)
    {
        ArchiveFileState f;
        if (OpenArchiveMember(&f, a, path) != 0) return "<none>";
        std::string s(f.Size, '\0');
        const int n = ReadArchiveMember(&f, s.data(), static_cast<int>(s.size()) + 5);
        CloseArchiveMember(&f);
        s.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return s;
    }
    TempDirectory dir_;
};

TEST_F(ArchiveReaderTest, SamePathSharesASlotAndStaysOpenUntilUnused)
{
    const int slot = Pack();
    ASSERT_GE(slot, 0);
    // Opening the same path again, even with the slot passed as the second argument, returns the
    // existing slot and raises its reference count.
    EXPECT_EQ(OpenArchive("pack.tra", -1, 0), slot);
    EXPECT_EQ(OpenArchive("pack.tra", slot, 0), slot);
    EXPECT_EQ(GetArchiveTable()[slot]->ReferenceCount, 3);
    EXPECT_EQ(FindOpenArchive("pack.tra"), slot);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReleaseArchive(slot), 0);
    // Once the count reaches zero, a further release fails. The archive stays in the table until
    // CloseUnusedArchives removes it.
    EXPECT_EQ(ReleaseArchive(slot), -1);
    EXPECT_EQ(GetOpenArchiveCount(), 1);
    EXPECT_NE(GetArchiveState(slot), nullptr);
    CloseUnusedArchives();
    EXPECT_EQ(GetArchiveState(slot), nullptr);
    EXPECT_EQ(ReleaseArchive(slot), -1);
    EXPECT_EQ(OpenArchive("missing.tra", -1, 0), -1);
    // A missing file is refused, and so is a directory.
    EXPECT_EQ(OpenArchive("src", -1, 0), -1);
}

TEST_F(ArchiveReaderTest, MembersAreFoundByPathCaseInsensitively)
{
    const int slot = Pack();
    ASSERT_GE(slot, 0);
    ArchiveState* a = GetArchiveState(slot);
    // Member paths use backslashes and match case-insensitively, and a leading backslash names the
    // root.
    EXPECT_EQ(ReadMember(a, "SUB\\FILE.PNG"), "sub file");
    EXPECT_EQ(ReadMember(a, "sub\\file.png"), "sub file");
    EXPECT_EQ(ReadMember(a, "SUB\\DEEP\\X.TXT"), "deep");
    EXPECT_EQ(ReadMember(a, "\\SUB\\DEEP\\X.TXT"), "deep");
    EXPECT_EQ(ReadMember(a, "FILE.PNG"), "root file");
    // Directory names, with or without a trailing backslash, do not open as members.
    EXPECT_EQ(ReadMember(a, "SUB"), "<none>");
    EXPECT_EQ(ReadMember(a, "SUB\\"), "<none>");
    EXPECT_EQ(ReadMember(a, "MISSING\\FILE.PNG"), "<none>");
    EXPECT_EQ(ReadMember(a, "SUB\\NOPE.PNG"), "<none>");
    EXPECT_EQ(ReadMember(a, "MISSING"), "a file named like a directory");
    EXPECT_EQ(ReleaseArchive(slot), 0);
}

TEST_F(ArchiveReaderTest, CompressedMemberReadInSteps)
{
    for (const char* args : {"", "-v 2", "-s", "-v 0", "-v 1"}) {
        SCOPED_TRACE(args);
        // Each pass repacks the same archive with different options, so the state is reset first.
        StartupArchiveAccess();
        const int slot = Pack(args);
        ASSERT_GE(slot, 0);
        ArchiveFileState f;
        ASSERT_EQ(OpenArchiveMember(&f, GetArchiveState(slot), "HUNDRED.BIN"), 0);
        // Only packing with no options or with "-v 2" gives a member with a decoded buffer.
        const bool compressed = std::string(args).empty() || std::string(args) == "-v 2";
        EXPECT_EQ(f.Decoded != nullptr, compressed);
        char buf[30];
        // The 100-byte member reads as 30, 30, 30 and then 10 bytes. The last read holds bytes 90
        // to 99, which are all 'h'.
        for (int expected : {30, 30, 30, 10}) EXPECT_EQ(ReadArchiveMember(&f, buf, 30), expected);
        EXPECT_EQ(std::string(buf, 10), std::string(10, 'h'));
        // The end flag is set only when a read finds nothing left, not when the last bytes are
        // read. After that it stays set.
        EXPECT_EQ(CheckArchiveMemberEof(&f), 0);
        EXPECT_EQ(ReadArchiveMember(&f, buf, 30), 0);
        EXPECT_EQ(CheckArchiveMemberEof(&f), -1);
        EXPECT_EQ(ReadArchiveMember(&f, buf, 30), 0);  // only a seek clears the end
        // Origins 0, 1 and 2 count from the start, from the current position and from the end.
        // Positions are clamped to 0 through the size: -200 lands on 0, and 50 past the end stays
        // at 100.
        EXPECT_EQ(SeekArchiveMember(&f, 95, 0), 0);
        EXPECT_EQ(CheckArchiveMemberEof(&f), 0);
        EXPECT_EQ(ReadArchiveMember(&f, buf, 30), 5);
        EXPECT_EQ(SeekArchiveMember(&f, -200, 1), 0);
        EXPECT_EQ(TellArchiveMember(&f), 0);
        EXPECT_EQ(ReadArchiveMember(&f, buf, 10), 10);
        EXPECT_EQ(std::string(buf, 10), "0123456789");
        EXPECT_EQ(SeekArchiveMember(&f, 50, 2), 0);
        EXPECT_EQ(TellArchiveMember(&f), 100);
        EXPECT_EQ(SeekArchiveMember(&f, -3, 2), 0);
        EXPECT_EQ(ReadArchiveMember(&f, buf, 30), 3);
        CloseArchiveMember(&f);
        ReleaseArchive(slot);
        CloseUnusedArchives();
    }
}

std::vector<std::string> ListFind(ArchiveState* a, const char* pattern)
{
    std::vector<std::string> names;
    FindResultRecord r;
    // The first call fills r with the first match and returns a handle, or -1 when nothing
    // matches. Later results come from FindNextInArchive until it returns nonzero.
    const intptr_t h = FindFirstInArchive(a, pattern, &r);
    if (h == -1) return names;
    auto* f = reinterpret_cast<ArchiveFindState*>(h);
    do names.push_back(r.Name);
    while (FindNextInArchive(f, &r) == 0);
    FindCloseInArchive(f);
    return names;
}

TEST_F(ArchiveReaderTest, FindListsPseudoEntriesThenStoredOnes)
{
    const int slot = Pack();
    ASSERT_GE(slot, 0);
    ArchiveState* a = GetArchiveState(slot);
    using V = std::vector<std::string>;
    // The root lists "." but not "..", while a subdirectory lists both. Stored names come back
    // with the case they were packed with.
    EXPECT_EQ(ListFind(a, "*"), (V{".", "A.B.PNG", "AB.PNG", "FILE.PNG", "MISSING", "Sub", "hundred.bin"}));
    EXPECT_EQ(ListFind(a, "SUB\\*"), (V{".", "..", "Deep", "File.png"}));
    EXPECT_EQ(ListFind(a, "sub\\deep\\*.txt"), (V{"x.txt"}));
    EXPECT_EQ(ListFind(a, "*.PNG"), (V{"AB.PNG", "FILE.PNG"}));  // no backtracking: A.B.PNG fails
    EXPECT_EQ(ListFind(a, "?B.png"), (V{"AB.PNG"}));
    EXPECT_EQ(FindFirstInArchive(a, "*.ZIP", nullptr), -1);
    EXPECT_EQ(FindFirstInArchive(a, "NOPE\\*", nullptr), -1);
    // A failed find with a directory part leaves the current directory where it was.
    EXPECT_EQ(FindFirstInArchive(a, "SUB\\*.ZIP", nullptr), -1);
    // Directories is the root, and relative reads still resolve from it afterwards.
    EXPECT_EQ(a->CurrentDirectory, a->Directories);
    EXPECT_EQ(ReadMember(a, "FILE.PNG"), "root file");

    FindResultRecord r;
    // A pattern without wildcards finds the single member it names. SizeLow is 8, the length of
    // "sub file". The test only checks that Written carries a plausible year.
    const intptr_t h = FindFirstInArchive(a, "sub\\file.PNG", &r);
    ASSERT_NE(h, -1);
    EXPECT_STREQ(r.Name, "File.png");
    EXPECT_EQ(r.SizeLow, 8u);
    EXPECT_EQ(r.DirectoryFlag, 0);
    EXPECT_GE(r.Written.Year, 2020);
    FindCloseInArchive(reinterpret_cast<ArchiveFindState*>(h));
    ReleaseArchive(slot);
}

TEST(ArchiveWildcard, MatchesWithoutBacktracking)
{
    struct Case {
        const char* Name;
        const char* Pattern;
        int Expected;
    };
    // The function returns 0 on a match and -1 otherwise. "*" stops at the first place the rest of
    // the pattern could begin, so "A.B.PNG" fails. A two-byte character whose second byte is 0x5C
    // is compared whole.
    const Case cases[] = {
        {"AB.PNG", "*.PNG", 0},
        {"A.B.PNG", "*.PNG", -1},
        {"A.PNG", "?.PNG", 0},
        {"AB.PNG", "?.PNG", -1},
        {"ABC", "*", 0},
        {".", "*", 0},
        {"ABC", "A*", 0},
        {"ABC", "ABC", 0},
        {"ABC", "ABCD", -1},
        {"ABCD", "ABC", -1},
        {"ABC", "**C", 0},
        {"ABC", "A?C", 0},
        {"\x83\x5C.X", "\x83\x5C.X", 0},
        {"\x83\x5D.X", "\x83\x5C.X", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchArchiveWildcard(c.Name, c.Pattern), c.Expected) << c.Name << " " << c.Pattern;
}

// Rewrites the archive file: descrambled with the default key, changed, scrambled with key.
void Rescramble(const char* path, const uint8_t* newKey, void (*change)(std::string*))
{
    std::string bytes = filetest::ReadWholeFile(path);
    uint8_t key[kArchiveKeySize];
    BuildArchiveKey(nullptr, key);
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    // Scrambling is its own inverse, so the same call first turns the bytes into plain text for
    // change and then scrambles them again. With a null newKey the default key is restored.
    DescrambleArchiveBytes(p, bytes.size(), 0, key);
    if (change) change(&bytes);
    p = reinterpret_cast<uint8_t*>(bytes.data());
    DescrambleArchiveBytes(p, bytes.size(), 0, newKey ? newKey : key);
    filetest::WriteFile(path, bytes);
}

TEST_F(ArchiveReaderTest, HeaderKeysAndVersions)
{
    ASSERT_EQ(filetest::RunTrapack("src pack.tra"), 0);
    // The first 24 bytes descramble to "TR", version 3.
    std::string head = filetest::ReadWholeFile("pack.tra").substr(0, 24);
    uint8_t key[kArchiveKeySize];
    BuildArchiveKey(nullptr, key);
    // The header is descrambled from offset 0 with the default key.
    DescrambleArchiveBytes(reinterpret_cast<uint8_t*>(head.data()), 24, 0, key);
    EXPECT_EQ(head.substr(0, 2), "TR");
    EXPECT_EQ(ReadLe16(reinterpret_cast<const uint8_t*>(head.data()) + 2), 3);

    // An archive scrambled with the second key opens too.
    uint8_t second[kArchiveKeySize];
    GetSecondArchiveKey(second);
    // The archive is re-keyed with the second key. The reader still opens it, so it does not
    // depend on the default key alone.
    Rescramble("pack.tra", second, nullptr);
    int slot = OpenArchive("pack.tra", -1, 0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(ReadMember(GetArchiveState(slot), "SUB\\FILE.PNG"), "sub file");
    ReleaseArchive(slot);
    CloseUnusedArchives();

    // Version 4 is refused.
    ASSERT_EQ(filetest::RunTrapack("src pack.tra"), 0);
    // Byte 2 is the low byte of the version field. Version 4 is refused in both modes, and setting
    // it back to 3 shows that only that byte caused the refusal.
    Rescramble("pack.tra", nullptr, [](std::string* b) { (*b)[2] = 4; });
    EXPECT_EQ(OpenArchive("pack.tra", -1, 0), -1);
    EXPECT_EQ(OpenArchive("pack.tra", -1, 1), -1);
    Rescramble("pack.tra", nullptr, [](std::string* b) { (*b)[2] = 3; });
    slot = OpenArchive("pack.tra", -1, 0);
    EXPECT_GE(slot, 0);
    ReleaseArchive(slot);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(Trapack, PacksTheCurrentDirectoryBesideItUnderItsName)
{
    TempDirectory dir;
    WriteFile("game/data/x.txt", "x");
    // Packing "." from inside game/data names the output after the folder and writes it beside the
    // folder, not inside it.
    const std::string cmd = "cd game/data && '" + filetest::TrapackPath() + "' . 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(Exists("game/data.TRA"));
    EXPECT_FALSE(Exists("game/data/..TRA")) << "nothing is written inside the packed folder";
    // A source path with a trailing slash also leaves no ".TRA" inside the folder.
    ASSERT_EQ(filetest::RunTrapack("game/data/"), 0);
    EXPECT_FALSE(Exists("game/data/.TRA"));
}

TEST(Trapack, RefusesNamesThatCouldNeverBeReadWritingNothing)
{
    TempDirectory dir;
    // These two names differ only in case.
    WriteFile("twins/sub/a.txt", "lower");
    WriteFile("twins/sub/A.TXT", "upper");
    // A backslash inside a file name clashes with the reader's path separator, so this name could
    // never be read back apart from the files under a/.
    WriteFile("slash/a\\b.txt", "a name with a backslash");
    WriteFile("slash/a/c.txt", "a member of the first part's key");
    for (const char* src : {"twins", "slash"}) {
        EXPECT_NE(filetest::RunTrapack(src), 0) << src;
        // A refusal writes nothing, whether the output name is the default or given: no .TRA file,
        // no out.tra and no out.tra.part.
        EXPECT_NE(filetest::RunTrapack(std::string(src) + " out.tra"), 0) << src;
        EXPECT_FALSE(Exists(std::string(src) + ".TRA")) << src;
        EXPECT_FALSE(Exists("out.tra")) << src;
        EXPECT_FALSE(Exists("out.tra.part")) << src;
    }
    const std::string cmd = "'" + filetest::TrapackPath() + "' twins 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char message[512] = {};
    (void)!std::fread(message, 1, sizeof message - 1, p);
    ::pclose(p);
    EXPECT_NE(std::string(message).find("differ only in case"), std::string::npos) << message;
}

// Two matches of length 67, the second at the first's distance plus one: the short
// distance form would need the code value 255, which no code byte can carry.
TEST_F(ArchiveReaderTest, PackerNeverNeedsTheUnrepresentableCode)
{
    std::string x;
    uint32_t r = 99;
    auto next = [&r] {
        // A fixed seed makes the pseudo-random bytes the same on every run.
        r = r * 1103515245u + 12345u;
        return static_cast<char>(r >> 16);
    };
    for (int i = 0; i < 200; ++i) x += next();
    // Keeping x[66] and x[67] different stops the first match from running one byte past 67. That
    // byte is followed by the second copy's first byte, x[66].
    if (x[66] == x[67]) x[67] = static_cast<char>(x[66] + 1);
    x += x.substr(0, 67);
    // The string is 267 bytes long here, so this copies x[66..132] to position 267. The distance
    // is 201, one more than the first match's 200.
    x += x.substr(x.size() - 201, 67);
    for (int i = 0; i < 50; ++i) x += next();
    WriteFile("src/code255.bin", x);
    const int slot = Pack();
    ASSERT_GE(slot, 0);
    ArchiveFileState f;
    ASSERT_EQ(OpenArchiveMember(&f, GetArchiveState(slot), "CODE255.BIN"), 0);
    // The member must still be compressed and smaller than its data, so the packer found another
    // encoding rather than storing it.
    EXPECT_NE(f.Decoded, nullptr);
    EXPECT_LT(f.CompressedSize, x.size());
    CloseArchiveMember(&f);
    EXPECT_EQ(ReadMember(GetArchiveState(slot), "CODE255.BIN"), x);
    ReleaseArchive(slot);
}

TEST_F(ArchiveReaderTest, MemoryModeReadsTheSameMembers)
{
    ASSERT_EQ(filetest::RunTrapack("src pack.tra"), 0);
    // Opening with a third argument of 1 sets MemoryMode, and members then read the same as from a
    // file.
    const int slot = OpenArchive("pack.tra", -1, 1);
    ASSERT_GE(slot, 0);
    ArchiveState* a = GetArchiveState(slot);
    EXPECT_EQ(a->MemoryMode, 1);
    EXPECT_EQ(ReadMember(a, "sub\\deep\\x.txt"), "deep");
    EXPECT_EQ(ReadMember(a, "hundred.bin"), std::string(100, 'h').replace(0, 10, "0123456789"));
    ReleaseArchive(slot);
}

TEST_F(ArchiveReaderTest, TruncatedArchivesGiveReadFailuresNotGarbage)
{
    // This file is large enough that cutting the archive at 30000 bytes lands inside its data.
    const std::string big = filetest::PatternBytes(50000, 3);
    WriteFile("src/big.bin", big);
    ASSERT_EQ(filetest::RunTrapack("-s src stored.tra"), 0);
    ASSERT_EQ(filetest::RunTrapack("src packed.tra"), 0);
    for (const char* name : {"stored.tra", "packed.tra"}) {
        SCOPED_TRACE(name);
        const std::string whole = filetest::ReadWholeFile(name);
        const int slot = OpenArchive(name, -1, 0);
        ASSERT_GE(slot, 0);
        ArchiveFileState f;
        ASSERT_EQ(OpenArchiveMember(&f, GetArchiveState(slot), "BIG.BIN"), 0);
        std::string got(big.size(), '\0');
        EXPECT_EQ(ReadArchiveMember(&f, got.data(), static_cast<int>(got.size())), static_cast<int>(big.size()));
        EXPECT_EQ(got, big);
        CloseArchiveMember(&f);
        // Cut the file inside the data: the directory block is gone with it.
        WriteFile(name, whole.substr(0, 30000));
        ReleaseArchive(slot);
        CloseUnusedArchives();
        EXPECT_EQ(OpenArchive(name, -1, 0), -1);
    }
    // Cut a stored member's data after the archive is open: its reads fail.
    ASSERT_EQ(filetest::RunTrapack("-s src stored.tra"), 0);
    const int slot = OpenArchive("stored.tra", -1, 0);
    ASSERT_GE(slot, 0);
    ArchiveFileState f;
    ASSERT_EQ(OpenArchiveMember(&f, GetArchiveState(slot), "BIG.BIN"), 0);
    // Truncation happens after the member is open. Each chunk read must still match the original,
    // and reading ends before 20000 bytes.
    ASSERT_EQ(::truncate("stored.tra", 20000), 0);
    std::string got(1000, '\0');
    int total = 0, n;
    while ((n = ReadArchiveMember(&f, got.data(), 1000)) > 0) {
        EXPECT_EQ(got.substr(0, static_cast<size_t>(n)),
                  big.substr(static_cast<size_t>(total), static_cast<size_t>(n)));
        total += n;
    }
    EXPECT_LT(total, 20000);
    CloseArchiveMember(&f);
    ReleaseArchive(slot);
}

TEST_F(ArchiveReaderTest, MembersOutsideTheFileOrWithLyingHeadsAreRefused)
{
    WriteFile("src/z.bin", std::string(5000, 'z'));
    ASSERT_EQ(filetest::RunTrapack("src pack.tra"), 0);
    // Find the entry of Z.BIN and make its size disagree with its compressed head.
    const std::string original = filetest::ReadWholeFile("pack.tra");
    struct Patch {
        const char* What;
        // Fields used here: 0 is the name offset, 32 the data offset, 36 the size and 40 the
        // compressed size.
        int Field;  // offset in the entry
        uint32_t Value;
    };
    const Patch patches[] = {
        {"size larger than the head's", 36, 6000},           {"size smaller than the head's", 36, 4000},
        {"compressed size larger than the block", 40, 5000}, {"data offset past the file", 32, 0x7FFFFF00},
        {"name offset past the block", 0, 0x00FFFFFF},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.What);
        filetest::WriteFile("pack.tra", original);
        // A static is used because the lambda must capture nothing to convert to Rescramble's
        // function pointer.
        static Patch current;
        current = p;
        Rescramble("pack.tra", nullptr, [](std::string* b) {
            auto* u = reinterpret_cast<uint8_t*>(b->data());
            ArchiveHeader h;
            ParseArchiveHeader(u, &h);
            // Entries follow the names; look for the one whose size is 5000.
            for (uint32_t off = h.BlockOffset + h.EntryTableOffset; off + 44 <= h.BlockOffset + h.DirectoryTableOffset;
                 off += 44) {
                if (ReadLe32(u + off + 36) == 5000) WriteLe32(u + off + current.Field, current.Value);
            }
        });
        const int slot = OpenArchive("pack.tra", -1, 0);
        ASSERT_GE(slot, 0);
        ArchiveFileState f;
        // Each patch starts from a fresh copy of the archive. The archive still opens, but only
        // the patched member is refused, and the other members keep reading.
        EXPECT_EQ(OpenArchiveMember(&f, GetArchiveState(slot), "Z.BIN"), -1);
        EXPECT_EQ(ReadMember(GetArchiveState(slot), "FILE.PNG"), "root file");
        ReleaseArchive(slot);
        CloseUnusedArchives();
    }
}

}  // namespace
