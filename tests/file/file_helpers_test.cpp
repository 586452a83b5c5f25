/*
 * Exercises the file layer's text-line reader, path building and splitting, and temporary-file
 * creation. The fixture starts archive access and installs the archive-aware function table, so
 * ApiOpenFileForRead finds loose files and archive members alike. Its TempDirectory member gives
 * each test a fresh current directory, so names such as "a.txt" are written and read inside it.
 * Lines collects a whole file's lines for one buffer size, which lets each case state the exact
 * split. The path tests are tables of input, base and result, and the temporary-file test points
 * TMPDIR at its own directory and restores it at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/archive_files.h"
#include "file/file_access.h"
#include "file/file_helpers.h"
#include "file_test_util.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sync.h"
#include "tarvo.h"
#include "trapack_runner.h"

namespace {

using filetest::TempDirectory;

class LineReaderTest : public ::testing::Test {
protected:
    // Archive access is started before the archive-aware table is installed, and TearDown shuts it
    // down again, so each start is paired with a shutdown.
    void SetUp() override
    {
        StartupArchiveAccess();
        SetFileAccessFunctions(GetArchiveAwareFileFunctions());
    }
    void TearDown() override { ShutdownArchiveAccess(); }
    // Every line ApiReadFileLine gives, "<end>" for -1 and its buffer untouched.
    std::vector<std::string> Lines(const char* name, int size)
    {
        std::vector<std::string> lines;
        const intptr_t f = ApiOpenFileForRead(name);
        EXPECT_NE(f, 0);
        // At most 20 reads, so a reader that never returns -1 fails the comparison instead of
        // hanging the test.
        for (int i = 0; i < 20; ++i) {
            // The buffer has one spare byte past size and is filled with '#', so a write past the
            // reported length, or any write on failure, shows up in the checks below.
            std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
            const int n = ApiReadFileLine(buf.data(), size, f);
            if (n < 0) {
                // On -1 the first byte must still be '#': the end is reported without touching the
                // buffer.
                EXPECT_EQ(buf[0], '#');
                lines.push_back("<end>");
                break;
            }
            // The byte at the returned length must be the terminator, so n counts the line's bytes
            // without it.
            EXPECT_EQ(buf[static_cast<size_t>(n)], 0);
            lines.push_back(std::string(buf.data(), static_cast<size_t>(n)));
        }
        EXPECT_EQ(ApiCloseReadFile(f), 0);
        return lines;
    }
    // Built with the fixture before SetUp runs, so the whole test, archive start-up included, sees
    // the fresh directory as current.
    TempDirectory dir_;
};

using V = std::vector<std::string>;

TEST_F(LineReaderTest, CrLfEndsALine)
{
    filetest::WriteFile("a.txt", "AB\r\nCD");
    const intptr_t f = ApiOpenFileForRead("a.txt");
    char buf[32];
    EXPECT_EQ(ApiReadFileLine(buf, 32, f), 2);
    EXPECT_STREQ(buf, "AB");
    // Both bytes of CR LF are consumed though neither is returned: "AB" plus 2 gives position 4.
    EXPECT_EQ(TellReadFile(f), 4);
    EXPECT_EQ(ApiReadFileLine(buf, 32, f), 2);
    EXPECT_STREQ(buf, "CD");
    EXPECT_EQ(ApiReadFileLine(buf, 32, f), -1);
    ApiCloseReadFile(f);
}

TEST_F(LineReaderTest, LinesLongerThanTheBufferComeInPieces)
{
    filetest::WriteFile("h.txt", "ABCDEFGH\r\n");
    // Size 4 leaves room for 3 bytes and the terminator, so the line comes as "ABC", "DEF",
    // "GH\r"; the LF then opens the next read right after a CR and is returned as a one-byte line.
    EXPECT_EQ(Lines("h.txt", 4), (V{"ABC", "DEF", "GH\r", "\n", "<end>"}));
    filetest::WriteFile("lone.txt", "A\rB\n");
    // A CR not followed by LF stays inside the line.
    EXPECT_EQ(Lines("lone.txt", 32), (V{"A\rB", "<end>"}));
    filetest::WriteFile("nul.txt", std::string("AB\0CD\r\nEF", 9));
    // A NUL byte ends the file for this reader: nothing after "AB" is returned, not even "EF".
    EXPECT_EQ(Lines("nul.txt", 32), (V{"AB", "<end>"}));
    filetest::WriteFile("empty.txt", "");
    EXPECT_EQ(Lines("empty.txt", 32), (V{"<end>"}));
    filetest::WriteFile("blank.txt", "\r\n\r\nX");
    // Each CR LF with nothing before it gives an empty line of length 0, and a last line without a
    // terminator is still returned.
    EXPECT_EQ(Lines("blank.txt", 32), (V{"", "", "X", "<end>"}));
}

// With size 3 (two bytes a read) on "10 20\n30\n\n40" the reads are "10", " 2", then "0" closed by
// its LF, then "30" filling the buffer; the LF after it opens a read not preceded by a CR and
// gives an empty line, so the blank line shows up twice.
TEST_F(LineReaderTest, BareLfEndsALineToo)
{
    // A stage script saved by a Linux editor.
    filetest::WriteFile("lf.txt", "10 20\n30\n\n40");
    EXPECT_EQ(Lines("lf.txt", 32), (V{"10 20", "30", "", "40", "<end>"}));
    filetest::WriteFile("mixed.txt", "A\r\nB\nC\r\n");
    EXPECT_EQ(Lines("mixed.txt", 32), (V{"A", "B", "C", "<end>"}));
    // An LF opening a read ends a line unless the read before ended on its CR (as before).
    EXPECT_EQ(Lines("lf.txt", 3), (V{"10", " 2", "0", "30", "", "", "40", "<end>"}));
}

TEST_F(LineReaderTest, TwoByteCharactersAreNeverSplit)
{
    // The lead byte is the last that fits in size 4 (3 bytes read): it starts the next line,
    // whose CR comes without its LF.
    filetest::WriteFile("sjis.txt", "AB\x83\x5c\r\nC");
    EXPECT_EQ(Lines("sjis.txt", 4), (V{"AB", "\x83\x5c\r", "\nC", "<end>"}));
    // Size 7 fits all six bytes of "AB\x83\x5c\r\n", so the pair and the CR LF arrive together and
    // the line ends normally.
    EXPECT_EQ(Lines("sjis.txt", 7), (V{"AB\x83\x5c", "C", "<end>"}));
    // A lead byte that cannot be completed is taken alone rather than read again forever.
    filetest::WriteFile("tail.txt", "AB\x83");
    EXPECT_EQ(Lines("tail.txt", 32), (V{"AB", "\x83", "<end>"}));
    // With size 2 only one byte fits a read, so the lead byte can never be joined to a trail and
    // comes alone after "A" and "B".
    EXPECT_EQ(Lines("tail.txt", 2), (V{"A", "B", "\x83", "<end>"}));
    // A trail byte 0x0D is not a CR.
    filetest::WriteFile("trail.txt", "\x81\r\nX\r\n");
    // The LF after the trail byte ends the first line on its own, like a bare LF.
    EXPECT_EQ(Lines("trail.txt", 32), (V{"\x81\r", "X", "<end>"}));
}

TEST_F(LineReaderTest, ReadsArchiveMembersAndRefusesNoFile)
{
    filetest::WriteFile("pack/s/stage1.scr", "10 20\r\n30");
    // Packs the pack/s directory into s.tra in the current directory; no s directory exists on
    // disk, so s/stage1.scr below can only come from the archive.
    ASSERT_EQ(filetest::RunTrapack("pack/s s.tra"), 0);
    EXPECT_EQ(Lines("s/stage1.scr", 32), (V{"10 20", "30", "<end>"}));
    char buf[8] = "keep";
    // A missing member gives handle 0, and reading with handle 0 reports the end without touching
    // the caller's buffer.
    EXPECT_EQ(ApiOpenFileForRead("s/missing.scr"), 0);
    EXPECT_EQ(ApiReadFileLine(buf, 8, 0), -1);
    EXPECT_STREQ(buf, "keep");
}

TEST(BuildFullPath, ComponentsDotsAndFailures)
{
    struct Case {
        const char* Name;
        const char* Base;
        int Result;
        const char* Expected;
    };
    // ".." never climbs above the root, "." and a trailing separator vanish, a leading backslash
    // makes the name absolute, a doubled backslash is an empty component that fails with -1 while
    // out keeps what was built ("/g/a"), and a 0x5c trail byte inside a two-byte character is no
    // separator.
    const Case cases[] = {
        {"..\\..\\..\\x", "/A", 0, "/x"},   {"data/Img/a.png", "/Game", 0, "/Game/data/Img/a.png"},
        {".\\a\\.\\b", "/g/", 0, "/g/a/b"}, {"..\\b.png", "/g/h", 0, "/g/b.png"},
        {"\\abs\\x", "/g", 0, "/abs/x"},    {"a\\\\b", "/g", -1, "/g/a"},
        {"a\\", "/g", 0, "/g/a"},           {"\x83\x5c\\y", "/g", 0, "/g/\x83\x5c/y"},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so the failing case's partial output is compared and not leftovers
        // from the case before.
        char out[260] = {};
        EXPECT_EQ(BuildFullPath(c.Name, out, c.Base), c.Result) << c.Name;
        EXPECT_STREQ(out, c.Expected) << c.Name;
    }
    char out[260];
    // A null name gives the base unchanged.
    EXPECT_EQ(BuildFullPath(nullptr, out, "/base"), 0);
    EXPECT_STREQ(out, "/base");
    const std::string longName(300, 'x');
    // 300 characters after "/g/" exceed the 260-byte output, so the build fails with -1.
    EXPECT_EQ(BuildFullPath(longName.c_str(), out, "/g"), -1);
    TempDirectory dir;
    // A null base means the current directory, here the TempDirectory just made.
    EXPECT_EQ(BuildFullPath("f.txt", out, nullptr), 0);
    EXPECT_EQ(std::string(out), dir.path() + "/f.txt");
}

TEST(SplitFilePath, NameAndDirectory)
{
    struct Case {
        const char* Path;
        const char* Name;
        const char* Dir;
    };
    // The name is what follows the last slash, backslash or drive colon; the directory drops that
    // separator ("C:A.PNG" gives "C"), is empty when there is none, and a 0x5c trail byte is not
    // taken as one.
    const Case cases[] = {
        {"C:\\GAME\\A.PNG", "A.PNG", "C:\\GAME"}, {"C:A.PNG", "A.PNG", "C"},      {"a.png", "a.png", ""},
        {"/g/h/a.png", "a.png", "/g/h"},          {"d\x83\x5c", "d\x83\x5c", ""},
    };
    for (const Case& c : cases) {
        char name[260], dir[260];
        EXPECT_EQ(SplitFilePath(c.Path, name, dir), 0);
        EXPECT_STREQ(name, c.Name);
        EXPECT_STREQ(dir, c.Dir);
    }
}

TEST(CreateTempFile, MakesAUniquePrivateFileInTmpdir)
{
    TempDirectory dir;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // Overwrites any TMPDIR so both files land in dir.
    setenv("TMPDIR", dir.path().c_str(), 1);
    char path1[260], path2[260];
    plat::HANDLE a = CreateTempFile(path1);
    plat::HANDLE b = CreateTempFile(path2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(path1, path2);
    const std::string p1 = path1;
    // rfind from position 0 is a prefix test: the path must start with dir + "/tmp".
    EXPECT_EQ(p1.rfind(dir.path() + "/tmp", 0), 0u) << p1;
    struct stat st {};
    ASSERT_EQ(::stat(path1, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "temporary files stay private";
    uint32_t written = 0;
    // Closing the handles leaves the files on disk: the contents are read back and then each path
    // is deleted explicitly.
    EXPECT_TRUE(plat::WriteFile(a, "midi", 4, &written));
    EXPECT_EQ(written, 4u);
    plat::CloseHandle(a);
    plat::CloseHandle(b);
    EXPECT_EQ(filetest::ReadWholeFile(path1), "midi");
    EXPECT_TRUE(plat::DeleteFileA(path1));
    EXPECT_TRUE(plat::DeleteFileA(path2));
    // A temporary folder whose path leaves no room for a name gives NULL (for root too).
    const std::string deep =
        dir.path() + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(60, 'c');
    // Components of 100, 100 and 60 characters plus three slashes make the folder alone 263
    // characters, more than the 260-byte path arrays used above.
    filetest::MakeDirs(deep);
    setenv("TMPDIR", deep.c_str(), 1);
    EXPECT_EQ(CreateTempFile(nullptr), nullptr);
    // Puts TMPDIR back, or removes it if it was unset, so later tests see the original
    // environment.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
