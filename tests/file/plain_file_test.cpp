/*
 * Tests the plain-file layer directly: element reads, the end flag and seeks on a ten-byte file,
 * name resolution that ignores case and separator style, the current directory, wildcard finds,
 * file-time conversion, and the mode opened with a second argument of 1 (named read-ahead here),
 * checked byte for byte against a plain read. The end flag here reads -1 when set and 0 otherwise.
 * Each test creates its own TempDirectory, so relative names resolve inside a fresh current
 * directory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "file/find_result.h"
#include "file/plain_file.h"
#include "file_test_util.h"

namespace {

using filetest::TempDirectory;

TEST(PlainFile, ElementReadsOnATenByteFile)
{
    TempDirectory dir;
    filetest::WriteFile("ten.bin", "0123456789");
    PlainFileRecord* f = OpenPlainFile("ten.bin", 0, 0);
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    // Three 4-byte elements from 10 bytes give two whole ones; unlike the memory stream, the
    // 2-byte tail is not returned as an element, and this short read leaves the end flag clear.
    EXPECT_EQ(ReadPlainFile(buf, 4, 3, f), 2);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(TellPlainFile(f), 8);
    EXPECT_EQ(CheckPlainFileEof(f), 0);
    // Two bytes remain for a 4-byte element: 0 elements, and the flag is set.
    EXPECT_EQ(ReadPlainFile(buf, 4, 1, f), 0);
    EXPECT_EQ(CheckPlainFileEof(f), -1);
    // A successful seek clears the flag.
    EXPECT_EQ(SeekPlainFile(f, 0, 0), 0);
    EXPECT_EQ(CheckPlainFileEof(f), 0);
    // Element size 0 reads nothing and leaves the end flag alone.
    EXPECT_EQ(ReadPlainFile(buf, 0, 5, f), 0);
    EXPECT_EQ(CheckPlainFileEof(f), 0);
    // A count of 0 below the size sets it.
    EXPECT_EQ(ReadPlainFile(buf, 1, 0, f), 0);
    EXPECT_EQ(CheckPlainFileEof(f), -1);
    // A read ending exactly at the end does not; the next one does.
    EXPECT_EQ(SeekPlainFile(f, -2, 2), 0);
    // Seeking 2 back from the end lands on 8, so exactly the last element is read.
    EXPECT_EQ(ReadPlainFile(buf, 2, 1, f), 1);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(CheckPlainFileEof(f), 0);
    EXPECT_EQ(ReadPlainFile(buf, 1, 1, f), 0);
    EXPECT_EQ(CheckPlainFileEof(f), -1);
    // A seek past the end succeeds; the next read finds nothing.
    EXPECT_EQ(SeekPlainFile(f, 20, 0), 0);
    EXPECT_EQ(TellPlainFile(f), 20);
    EXPECT_EQ(ReadPlainFile(buf, 1, 1, f), 0);
    EXPECT_EQ(CheckPlainFileEof(f), -1);
    EXPECT_EQ(SeekPlainFile(f, 3, 0), 0);
    // Origin 1 is relative: 3 + 2 is 5, so '5' is read and the position becomes 6, which the
    // failing seek below keeps.
    EXPECT_EQ(SeekPlainFile(f, 2, 1), 0);
    EXPECT_EQ(ReadPlainFile(buf, 1, 1, f), 1);
    EXPECT_EQ(buf[0], '5');
    // A negative position fails and changes nothing.
    EXPECT_EQ(SeekPlainFile(f, -1, 0), -1);
    EXPECT_EQ(TellPlainFile(f), 6);
    // A file opened without read-ahead reports idle as 1.
    EXPECT_EQ(CheckPlainFileIdle(f), 1);
    EXPECT_EQ(ClosePlainFile(f), 0);
}

TEST(PlainFile, NamesResolveCaseInsensitivelyWithEitherSeparator)
{
    TempDirectory dir;
    filetest::WriteFile("Data/Img/Ship.PNG", "png");
    const std::string absolute = dir.path() + "/data/img/SHIP.PNG";
    for (const char* name :
         {"data/img/ship.png", "DATA\\IMG\\SHIP.png", "./data//Img/../img/ship.png", absolute.c_str()}) {
        PlainFileRecord* f = OpenPlainFile(name, 0, 0);
        ASSERT_NE(f, nullptr) << name;
        char buf[4] = {};
        // Three bytes come back for a request of four one-byte elements.
        EXPECT_EQ(ReadPlainFile(buf, 1, 4, f), 3);
        EXPECT_STREQ(buf, "png");
        ClosePlainFile(f);
    }
    EXPECT_EQ(OpenPlainFile("data/img/missing.png", 0, 0), nullptr);
    // A directory is not a file.
    EXPECT_EQ(OpenPlainFile("data/img", 0, 0), nullptr);
    // Opening a directory fails in both modes.
    EXPECT_EQ(OpenPlainFile("data/img", 1, 0), nullptr);
}

TEST(PlainFile, CurrentDirectoryFollowsTheSetDirectory)
{
    TempDirectory dir;
    filetest::MakeDirs("Sub/Deeper");
    // Nonzero means success; the name matches "Sub/Deeper" though its case differs and it uses a
    // backslash.
    EXPECT_NE(SetPlainCurrentDir("sub\\deeper"), 0);
    char buf[260];
    const int n = GetPlainCurrentDir(buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    // The stored directory takes the case found on disk, and the return value is its length.
    EXPECT_EQ(std::string(buf), dir.path() + "/Sub/Deeper");
    EXPECT_EQ(SetPlainCurrentDir("nowhere"), 0);
}

TEST(PlainFile, FindListsDotEntriesAndMatchesWildcardsIgnoringCase)
{
    TempDirectory dir;
    filetest::WriteFile("d/a.png", "12345");
    filetest::WriteFile("d/B.PNG", "1");
    filetest::WriteFile("d/a.b.txt", "1");
    filetest::MakeDirs("d/sub");
    // Gathers every name of one search; -1 from FindFirstPlainFile means no match, and
    // FindNextPlainFile returns 0 while there are more.
    auto list = [](const char* pattern) {
        std::set<std::string> names;
        FindResultRecord r;
        intptr_t h = FindFirstPlainFile(pattern, &r);
        if (h == -1) return names;
        do names.insert(r.Name);
        while (FindNextPlainFile(h, &r) == 0);
        EXPECT_EQ(FindClosePlainFile(h), 0);
        return names;
    };
    // "*" also lists "." and ".." and the subdirectory beside the files.
    EXPECT_EQ(list("d/*"), (std::set<std::string>{".", "..", "a.png", "B.PNG", "a.b.txt", "sub"}));
    EXPECT_EQ(list("D\\*.png"), (std::set<std::string>{"a.png", "B.PNG"}));
    EXPECT_EQ(list("d/?.PNG"), (std::set<std::string>{"a.png", "B.PNG"}));
    // "*.*.txt" needs two dots before "txt", so only "a.b.txt" matches.
    EXPECT_EQ(list("d/*.*.txt"), (std::set<std::string>{"a.b.txt"}));
    // No match gives -1, here with no result record passed at all.
    EXPECT_EQ(FindFirstPlainFile("d/*.zip", nullptr), -1);

    FindResultRecord r;
    // An exact name in another case gives the name as stored, with its 5-byte size split into low
    // and high words.
    intptr_t h = FindFirstPlainFile("d/A.PNG", &r);
    ASSERT_NE(h, -1);
    EXPECT_STREQ(r.Name, "a.png");
    EXPECT_EQ(r.DirectoryFlag, 0);
    EXPECT_EQ(r.SizeLow, 5u);
    EXPECT_EQ(r.SizeHigh, 0u);
    EXPECT_GE(r.Written.Year, 2020);
    FindClosePlainFile(h);
    h = FindFirstPlainFile("d/SUB", &r);
    ASSERT_NE(h, -1);
    EXPECT_EQ(r.DirectoryFlag, 1);
    FindClosePlainFile(h);
}

TEST(PlainFile, FileTimeBecomesLocalDateFields)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // tzset makes the new TZ take effect for the local-time conversion.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2000-01-02 03:04:05.6 UTC.
    const plat::FILETIME ft = plat::UnixTimeToFileTime(946782245, 600000000);
    DateTimeFields d;
    FileTimeToDateTimeFields(ft, &d);
    EXPECT_EQ(d.Year, 2000);
    EXPECT_EQ(d.Month, 1);
    EXPECT_EQ(d.Day, 2);
    EXPECT_EQ(d.Hour, 3);
    EXPECT_EQ(d.Minute, 4);
    EXPECT_EQ(d.Second, 5);
    setenv("TZ", "JST-9", 1);
    tzset();
    FileTimeToDateTimeFields(ft, &d);
    // JST-9 is nine hours ahead of UTC, so hour 3 becomes hour 12.
    EXPECT_EQ(d.Hour, 12);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Reads the file in steps through both modes, with pauses so the read-ahead
// thread fills its buffer in between.
TEST(PlainFileThreads, ReadAheadReadsTheSameBytesAsAPlainRead)
{
    // 300000 pattern bytes make the read-ahead side refill its buffer many times.
    TempDirectory dir;
    const std::string bytes = filetest::PatternBytes(300000, 7);
    filetest::WriteFile("big.bin", bytes);
    PlainFileRecord* plain = OpenPlainFile("big.bin", 0, 0);
    PlainFileRecord* ahead = OpenPlainFile("big.bin", 1, 0);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(ahead, nullptr);
    char a[4096], b[4096];
    int step = 0;
    auto compare = [&](unsigned size, unsigned count) {
        // The two buffers start with different fills, so only bytes the reads wrote can compare
        // equal; memcmp covers just ra × size bytes.
        std::memset(a, 1, sizeof(a));
        std::memset(b, 2, sizeof(b));
        const int ra = ReadPlainFile(a, size, count, plain);
        const int rb = ReadPlainFile(b, size, count, ahead);
        EXPECT_EQ(ra, rb) << "step " << step;
        EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>(ra) * size), 0) << "step " << step;
        EXPECT_EQ(TellPlainFile(plain), TellPlainFile(ahead));
        EXPECT_EQ(CheckPlainFileEof(plain), CheckPlainFileEof(ahead));
        ++step;
    };
    // Five single 100-byte reads, each followed by a pause.
    for (int i = 0; i < 5; ++i) {
        compare(100, 1);
        filetest::SleepMilliseconds(150);
    }
    // Forty reads of 4000 one-byte elements with no pause take the position from 500 to 160500.
    for (int i = 0; i < 40; ++i) compare(1, 4000);
    ASSERT_EQ(SeekPlainFile(plain, 250000, 0), 0);
    ASSERT_EQ(SeekPlainFile(ahead, 250000, 0), 0);
    compare(100, 3);
    filetest::SleepMilliseconds(150);
    while (!CheckPlainFileEof(plain)) compare(7, 500);
    // The loop stops on the plain file's end flag; the read-ahead file must have set its flag too.
    EXPECT_EQ(CheckPlainFileEof(ahead), -1);
    // Seeking 10 back from the end and asking three 4-byte elements gives two whole ones in both
    // modes.
    ASSERT_EQ(SeekPlainFile(plain, -10, 2), 0);
    ASSERT_EQ(SeekPlainFile(ahead, -10, 2), 0);
    compare(4, 3);
    EXPECT_EQ(ClosePlainFile(plain), 0);
    EXPECT_EQ(ClosePlainFile(ahead), 0);
}

TEST(PlainFileThreads, ReadAheadOpenOfAMissingFileFailsAndIdleReportsDone)
{
    TempDirectory dir;
    // A missing file fails at open in read-ahead mode too, leaving no record to close.
    EXPECT_EQ(OpenPlainFile("missing.bin", 1, 0), nullptr);
    filetest::WriteFile("x.bin", "abc");
    PlainFileRecord* f = OpenPlainFile("x.bin", 1, 0);
    ASSERT_NE(f, nullptr);
    // A seek before the first read is honoured: the read gets 'b' from offset 1.
    EXPECT_EQ(SeekPlainFile(f, 1, 0), 0);
    char c[2] = {};
    EXPECT_EQ(ReadPlainFile(c, 1, 1, f), 1);
    EXPECT_EQ(c[0], 'b');
    EXPECT_EQ(CheckPlainFileIdle(f), 1);
    EXPECT_EQ(ClosePlainFile(f), 0);
}

}  // namespace
