#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "file/archive_files.h"
#include "file/archive_reader.h"
#include "file/file_access.h"
#include "file/stream.h"
#include "file_test_util.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/file_system.h"
#include "trapack_runner.h"

namespace {

using filetest::TempDirectory;
using filetest::WriteFile;

class ArchiveFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartupArchiveAccess();
        SetFileAccessFunctions(GetArchiveAwareFileFunctions());
        // Upper-cased, as the archive search sees it.
        upper_ = dir_.path();
        std::transform(upper_.begin(), upper_.end(), upper_.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    }
    void TearDown() override
    {
        ShutdownArchiveAccess();
        EXPECT_EQ(GetOpenArchiveCount(), 0);
        SetFileAccessFunctions(GetArchiveAwareFileFunctions());
    }
    static std::string ReadAll(FileAccessHandle f)
    {
        std::string s;
        char buf[777];
        int n;
        while ((n = ReadFileData(buf, 1, sizeof(buf), f)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    static std::string ReadNamed(const char* name)
    {
        const FileAccessHandle f = OpenFileForRead(name, 0, 1);
        if (f == 0) return "<none>";
        std::string s = ReadAll(f);
        EXPECT_EQ(CloseReadFile(f), 0);
        return s;
    }
    TempDirectory dir_;
    std::string upper_;
};

// Goes into a new folder below the temporary one whose full path is `length` bytes long.
std::string EnterFolderOfLength(const std::string& base, size_t length)
{
    std::string path = base;
    while (path.size() < length) {
        const size_t n = std::min<size_t>(100, length - path.size() - 1);
        path += "/" + std::string(std::max<size_t>(n, 1), 'd');
        if (path.size() > length) path.resize(length);
    }
    filetest::MakeDirs(path);
    EXPECT_EQ(::chdir(path.c_str()), 0);
    return path;
}

TEST_F(ArchiveFilesTest, LongPathsOpenAsPlainFilesAndTheDirectoryIsNeverEmpty)
{
    struct Case {
        size_t Length;
        const char* Directory;  // what the archive-aware set reports; nullptr: the path itself
    } cases[] = {{250, nullptr}, {256, nullptr}, {259, nullptr}, {300, "."}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
        const std::string path = EnterFolderOfLength(dir_.path() + "/" + std::to_string(c.Length), c.Length);
        ASSERT_EQ(path.size(), c.Length);
        WriteFile("x.txt", "plain");
        EXPECT_EQ(ReadNamed("x.txt"), "plain") << c.Length;
        EXPECT_EQ(ReadNamed((path + "/x.txt").c_str()), "plain") << c.Length;
        char current[260] = "#";
        GetFileAccessDirectory(current);
        EXPECT_STREQ(current, c.Directory ? c.Directory : path.c_str()) << c.Length;
    }
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
}

TEST_F(ArchiveFilesTest, FoldersKnownToHoldNoArchiveAreAskedAgainAfterAChangeOfDirectory)
{
    WriteFile("d/x.txt", "plain");
    EXPECT_EQ(ReadNamed("d/x.txt"), "plain");
    EXPECT_EQ(ReadNamed("d/x.txt"), "plain");
    WriteFile("pack/d/x.txt", "packed");
    ASSERT_EQ(filetest::RunTrapack("pack/d d.tra"), 0);
    ASSERT_EQ(SetFileAccessDirectory(dir_.path().c_str()), 0);
    EXPECT_EQ(ReadNamed("d/x.txt"), "packed") << "the archive now stands for the folder";
    // Writing an archive beside a folder passed over before has it looked at again.
    WriteFile("e/y.txt", "plain");
    EXPECT_EQ(ReadNamed("e/y.txt"), "plain");
    WriteFile("pack/e/y.txt", "packed");
    ASSERT_EQ(filetest::RunTrapack("pack/e e.tra"), 0);
    WriteFile("pack/f/z.txt", "z");
    ASSERT_EQ(filetest::RunTrapack("pack/f f.tra"), 0);
    EXPECT_EQ(ReadNamed("f/z.txt"), "z");
    EXPECT_EQ(ReadNamed("e/y.txt"), "packed");
}

// Sets a folder's modification time that many seconds back. Well into the past, as an untouched
// folder's is, what the set remembers about the folder can only be undone by a change to it.
void SetFolderTime(const std::string& path, int secondsAgo)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What the set keeps about a folder: a stamp that any entry added or renamed there moves, trusted
// only once it is older than the file system clock's tick; and whether a file of a name is there.
TEST_F(ArchiveFilesTest, FolderStampsMoveWithEveryEntryAndSettleOnlyWhenOld)
{
    filetest::MakeDirs("f/IMG.TRA");  // a directory named like an archive is none
    char disk[400];
    plat::DirectoryStamp before, after;
    ASSERT_TRUE(plat::ResolveDirectoryStamp((upper_ + "/F").c_str(), disk, sizeof(disk), &before));
    EXPECT_EQ(std::string(disk), dir_.path() + "/f");
    EXPECT_FALSE(plat::DirectoryHoldsNonDirectory(disk, "IMG.TRA"));
    char none[400];
    EXPECT_FALSE(plat::ResolveDirectoryStamp("F/IMG.TRA/NONE", none, sizeof(none), &after));
    // A time less than a tick behind the clock (here one ahead of it) proves nothing yet.
    SetFolderTime("f", -1);
    ASSERT_TRUE(plat::GetDirectoryStamp(disk, &before));
    EXPECT_FALSE(before.Settled);
    SetFolderTime("f", 600);
    ASSERT_TRUE(plat::GetDirectoryStamp(disk, &before));
    EXPECT_TRUE(before.Settled);
    const auto moved = [&](const plat::DirectoryStamp& a, const plat::DirectoryStamp& b) {
        return a.Seconds != b.Seconds || a.Nanoseconds != b.Nanoseconds || a.Inode != b.Inode;
    };
    WriteFile("f/img.tra", "x");
    ASSERT_TRUE(plat::GetDirectoryStamp(disk, &after));
    EXPECT_TRUE(moved(before, after)) << "a file added";
    EXPECT_TRUE(plat::DirectoryHoldsNonDirectory(disk, "IMG.TRA"));
    SetFolderTime("f", 600);
    ASSERT_TRUE(plat::GetDirectoryStamp(disk, &before));
    ASSERT_EQ(::rename("f/img.tra", "f/other.tra"), 0);
    ASSERT_TRUE(plat::GetDirectoryStamp(disk, &after));
    EXPECT_TRUE(moved(before, after)) << "a file renamed";
}

// A folder looked at while no archive could be opened for it is looked at again at the next open
// once the archive can be: packed since, rewritten in place, or a full archive table emptied.
TEST_F(ArchiveFilesTest, AnArchiveThatCouldNotOpenBeforeIsFoundAtTheNextOpen)
{
    WriteFile("pack/img/a.png", "archived");
    ASSERT_EQ(filetest::RunTrapack("pack/img source.tra"), 0);
    const std::string archive = filetest::ReadWholeFile("source.tra");
    ASSERT_FALSE(archive.empty());
    // Holds every slot of the archive table: one archive under as many spellings of its name.
    std::vector<int> held;
    const auto fillTable = [&held] {
        const std::string name = "abcdefghi.tra";
        for (int bits = 0; bits < kMaxOpenArchives; ++bits) {
            std::string spelling = name;
            for (int i = 0; i < 9; ++i)
                if (bits & (1 << i)) spelling[static_cast<size_t>(i)] = static_cast<char>(spelling[i] - 32);
            held.push_back(OpenArchive(spelling.c_str(), -1, 1));
            ASSERT_GE(held.back(), 0) << spelling;
        }
    };
    const auto emptyTable = [&held] {
        for (int slot : held) ReleaseArchive(slot);
        held.clear();
        CloseUnusedArchives();
    };
    WriteFile("abcdefghi.tra", archive);
    using Step = std::function<void(const std::string& folder)>;
    struct Case {
        const char* Folder;
        Step Before;   // the folder holds img/a.png on disk
        Step Between;  // after an open read the file from disk
    };
    const Case cases[] = {
        {"packed", [](const std::string&) {},
         [](const std::string& f) { WriteFile(f + "/img.tra", filetest::ReadWholeFile("source.tra")); }},
        // The folder's time is set back after the rewrite: a change in place leaves it alone.
        {"rewritten", [](const std::string& f) { WriteFile(f + "/IMG.TRA", "not an archive yet"); },
         [](const std::string& f) {
             WriteFile(f + "/IMG.TRA", filetest::ReadWholeFile("source.tra"));
             SetFolderTime(f, 600);
         }},
        {"tablefull",
         [&fillTable](const std::string& f) {
             WriteFile(f + "/img.tra", filetest::ReadWholeFile("source.tra"));
             fillTable();
         },
         [&emptyTable](const std::string&) { emptyTable(); }},
    };
    // With change reports from the system, and with only the folders' times to go by.
    for (const bool watches : {true, false}) {
        plat::RefuseDirectoryWatches(!watches);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Folder) + (watches ? " watched" : " by time"));
            const std::string folder = std::string(c.Folder) + (watches ? "1" : "2");
            WriteFile(folder + "/img/a.png", "disk");
            c.Before(folder);
            SetFolderTime(folder, 600);
            const std::string name = folder + "/img/a.png";
            EXPECT_EQ(ReadNamed(name.c_str()), "disk");
            EXPECT_EQ(ReadNamed(name.c_str()), "disk");
            c.Between(folder);
            EXPECT_EQ(ReadNamed(name.c_str()), "archived");
        }
    }
    plat::RefuseDirectoryWatches(false);
    emptyTable();
}

// The change watches on the process's descriptors, as the system lists them.
int CountDirectoryWatches()
{
    int watches = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    while (const dirent* e = ::readdir(fds)) {
        char target[64] = {};
        const std::string fd = e->d_name;
        if (::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target) - 1) <= 0 ||
            std::strcmp(target, "anon_inode:inotify") != 0)
            continue;
        std::istringstream info(filetest::ReadWholeFile("/proc/self/fdinfo/" + fd));
        for (std::string line; std::getline(info, line);) watches += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
    ::closedir(fds);
    return watches;
}

// Folders beside a file named like their archive that is not one: their folder is read at every
// open, and its watch, never kept, is given back. A watch is held only for what is remembered.
TEST_F(ArchiveFilesTest, WatchesAreHeldOnlyForWhatIsRemembered)
{
    constexpr int kFolders = 300;
    struct Case {
        const char* Name;
        bool OuterFile;  // many/dNNNNN.TRA is also a file that is no archive
    };
    for (const Case c : {Case{"sub", false}, Case{"both", true}}) {
        SCOPED_TRACE(c.Name);
        StartupArchiveAccess();
        const std::string many = std::string(c.Name) + "/d";
        for (int i = 0; i < kFolders; ++i) {
            const std::string folder = many + std::to_string(10000 + i);
            WriteFile(folder + "/SUB.TRA", "bad");
            WriteFile(folder + "/SUB/x.txt", "x");
            if (c.OuterFile) WriteFile(folder + ".TRA", "bad");
        }
        int first = 0;
        for (int i = 0; i < kFolders; ++i) {
            const std::string name = many + std::to_string(10000 + i) + "/SUB/x.txt";
            ASSERT_EQ(ReadNamed(name.c_str()), "x") << name;
            if (i == 0) first = CountDirectoryWatches();
            ASSERT_LE(CountDirectoryWatches(), first) << "after " << name;
        }
        EXPECT_GT(first, 0);
    }
}

// Past the bound on watches, folders are remembered by their stamps: an archive written there
// later is still found at the next open.
TEST_F(ArchiveFilesTest, PastTheBoundOnWatchesFoldersAreToldByTheirStamps)
{
    constexpr int kFolders = plat::kMaxDirectoryWatches + 16;
    WriteFile("pack/sub/x.txt", "archived");
    ASSERT_EQ(filetest::RunTrapack("pack/sub source.tra"), 0);
    const auto folder = [](int i) { return "many/d" + std::to_string(100 + i); };
    for (int i = 0; i < kFolders; ++i) {
        WriteFile(folder(i) + "/SUB/x.txt", "disk");
        SetFolderTime(folder(i), 600);
    }
    SetFolderTime("many", 600);
    for (int i = 0; i < kFolders; ++i) {
        ASSERT_EQ(ReadNamed((folder(i) + "/SUB/x.txt").c_str()), "disk");
        ASSERT_LE(CountDirectoryWatches(), plat::kMaxDirectoryWatches) << folder(i);
    }
    EXPECT_EQ(CountDirectoryWatches(), plat::kMaxDirectoryWatches) << "the last folders go by their stamps";
    for (int i : {0, kFolders - 1}) {
        SCOPED_TRACE(folder(i));
        WriteFile(folder(i) + "/SUB.TRA", filetest::ReadWholeFile("source.tra"));
        EXPECT_EQ(ReadNamed((folder(i) + "/SUB/x.txt").c_str()), "archived");
    }
}

// Japanese folder names: CP932 inside the library, UTF-8 on disk. "\x83\x5c" (a katakana
// whose second byte is a backslash) and "\x82\xa0" are the same names as the UTF-8 folders.
TEST_F(ArchiveFilesTest, JapaneseNamesOpenInEverySpelling)
{
    WriteFile("\xe3\x81\x82/data/x.txt", "a");
    WriteFile("\xe3\x82\xbd/\xe6\x9b\xb8.txt", "so");
    for (const char* name :
         {"\x82\xa0/data/x.txt", "\x82\xa0/DATA/X.TXT", "\x82\xa0\\data\\x.txt", "\x82\xa0\\Data/x.TXT"})
        EXPECT_EQ(ReadNamed(name), "a") << name;
    EXPECT_EQ(ReadNamed("\x83\x5c\\\x8f\x91.txt"), "so");
    EXPECT_EQ(ReadNamed("\x83\x5c/\x8f\x91.TXT"), "so");
    // The directory and find results come back in CP932.
    ASSERT_EQ(SetFileAccessDirectory("\x82\xa0"), 0);
    char current[260] = {};
    GetFileAccessDirectory(current);
    EXPECT_EQ(std::string(current), dir_.path() + "/\x82\xa0");
    EXPECT_EQ(ReadNamed("data\\X.txt"), "a");
    ASSERT_EQ(SetFileAccessDirectory(dir_.path().c_str()), 0);
    FindResultRecord found{};
    const FileAccessFunctionTable* table = GetFileAccessFunctions();
    const intptr_t find = table->FindFirst("\x83\x5c\\*.txt", &found);
    ASSERT_NE(find, -1);
    EXPECT_STREQ(found.Name, "\x8f\x91.txt");
    table->FindClose(find);
    // In an archive standing for a Japanese folder.
    WriteFile("pack/\xe3\x81\x84/\xe6\x9b\xb8.txt", "packed");
    ASSERT_EQ(filetest::RunTrapack("pack/\xe3\x81\x84 \xe3\x81\x84.tra"), 0);
    EXPECT_EQ(ReadNamed("\x82\xa2/\x8f\x91.txt"), "packed");
    EXPECT_EQ(ReadNamed("\x82\xa2\\\x8f\x91.TXT"), "packed");
}

TEST_F(ArchiveFilesTest, UpperFullPathFromTheCurrentDirectory)
{
    filetest::MakeDirs("game");
    ASSERT_EQ(SetFileAccessDirectory("game"), 0);
    const std::string g = upper_ + "/GAME";
    struct Case {
        const char* Name;
        std::string Expected;
    };
    const Case cases[] = {
        {"data/Img/a.png", g + "/DATA/IMG/A.PNG"},
        {"data\\Img\\.\\a.png", g + "/DATA/IMG/A.PNG"},
        {"..\\b.png", upper_ + "/B.PNG"},
        {"x//y/", g + "/X/Y"},
        {"/abs/./dir/../file", "/ABS/FILE"},
        {"\\\\abs\\file", "/ABS/FILE"},
        {"/..", "/"},
        {"\x83\x5c\\a.png", g + "/\x83\x5c/A.PNG"},  // 0x5C inside a two-byte character is no separator
    };
    char out[256];
    for (const Case& c : cases) {
        ASSERT_EQ(BuildUpperFullPath(c.Name, out), 0) << c.Name;
        EXPECT_EQ(std::string(out), c.Expected) << c.Name;
    }
    ASSERT_EQ(BuildUpperFullPath(nullptr, out), 0);
    EXPECT_EQ(std::string(out), g);
    // Paths that do not fit the buffers are refused, not overrun.
    const std::string longName(300, 'a');
    EXPECT_EQ(BuildUpperFullPath(longName.c_str(), out), -1);
    EXPECT_EQ(OpenFileForRead(longName.c_str(), 0, 1), 0);
}

TEST_F(ArchiveFilesTest, AnArchiveStandsInForItsDirectory)
{
    WriteFile("pack/game/img/a.png", "archived a");
    WriteFile("pack/game/img/sub/b.png", "archived b");
    filetest::MakeDirs("game");
    ASSERT_EQ(filetest::RunTrapack("pack/game/img game/IMG.TRA"), 0);
    // A file on disk under the archive's directory is never looked for there.
    WriteFile("game/IMG/missing.png", "on disk");
    WriteFile("game/img2/a.png", "disk a");
    ASSERT_EQ(SetFileAccessDirectory("game"), 0);

    EXPECT_EQ(ReadNamed("img\\a.png"), "archived a");
    EXPECT_EQ(ReadNamed("img/sub/B.PNG"), "archived b");
    EXPECT_EQ(ReadNamed("img\\missing.png"), "<none>");
    // The remembered prefix must be followed by a separator: IMG2 is searched afresh.
    EXPECT_EQ(ReadNamed("img2/a.png"), "disk a");
    EXPECT_EQ(ReadNamed((dir_.path() + "/game/img/a.png").c_str()), "archived a");

    int slot = -1;
    char archive[256], rest[256];
    ASSERT_EQ(FindArchiveForPath("img/sub/b.png", &slot, archive, rest), 0);
    EXPECT_EQ(std::string(archive), upper_ + "/GAME/IMG.TRA");
    EXPECT_STREQ(rest, "SUB\\B.PNG");
    EXPECT_EQ(ReleaseArchive(slot), 0);
    EXPECT_EQ(FindArchiveForPath("img2/a.png", &slot, archive, rest), -1);
    // A directory named like an archive is not one.
    filetest::MakeDirs("dir.tra");
    WriteFile("dir/c.txt", "c");
    EXPECT_EQ(ReadNamed("dir/c.txt"), "c");
}

TEST_F(ArchiveFilesTest, AnArchiveHigherUpHidesEverythingBelowIt)
{
    WriteFile("pack/data/img/a.png", "from data.tra");
    WriteFile("pack/img/a.png", "from img.tra");
    filetest::MakeDirs("game/data");
    ASSERT_EQ(filetest::RunTrapack("pack/data game/DATA.TRA"), 0);
    ASSERT_EQ(filetest::RunTrapack("pack/img game/data/img.tra"), 0);
    WriteFile("game/data/img/a.png", "from disk");
    // Two levels above the file: /.../GAME/DATA.TRA wins over DATA/IMG.TRA and the disk.
    EXPECT_EQ(ReadNamed("game/data/img/a.png"), "from data.tra");
    std::remove("game/DATA.TRA");
    StartupArchiveAccess();
    EXPECT_EQ(ReadNamed("game/data/img/a.png"), "from img.tra");
}

TEST_F(ArchiveFilesTest, ArchiveNamedWithATwoByteCharacterEndingIn5C)
{
    const std::string name = "\x83\x5c";  // its second byte is '\'
    WriteFile("pack/" + name + "/a.png", "sjis");
    filetest::MakeDirs("game");
    ASSERT_EQ(filetest::RunTrapack("'pack/" + name + "' 'game/" + name + ".TRA'"), 0);
    EXPECT_EQ(ReadNamed(("game\\" + name + "\\a.png").c_str()), "sjis");
}

TEST_F(ArchiveFilesTest, MemberReadsCountBytesPlainReadsCountElements)
{
    WriteFile("pack/d/ten.bin", "0123456789");
    WriteFile("d2/ten.bin", "0123456789");
    ASSERT_EQ(filetest::RunTrapack("pack/d d.tra"), 0);
    const FileAccessHandle member = OpenFileForRead("d/ten.bin", 0, 1);
    const FileAccessHandle plain = OpenFileForRead("d2/ten.bin", 0, 1);
    ASSERT_NE(member, 0);
    ASSERT_NE(plain, 0);
    EXPECT_EQ(static_cast<uint32_t>(member) & 0xF0000000u, 0xF0000000u);
    char buf[16];
    EXPECT_EQ(ReadFileData(buf, 16, 1, member), 10);
    EXPECT_EQ(ReadFileData(buf, 16, 1, plain), 0);
    EXPECT_EQ(CheckReadFileEof(plain), -1);
    EXPECT_EQ(CheckReadFileEof(member), 0);
    EXPECT_EQ(ReadFileData(buf, 16, 1, member), 0);
    EXPECT_EQ(CheckReadFileEof(member), -1);
    for (FileAccessHandle f : {member, plain}) {
        EXPECT_EQ(SeekReadFile(f, 0, 2), 0);
        EXPECT_EQ(TellReadFile(f), 10);
        EXPECT_EQ(SeekReadFile(f, 4, 0), 0);
        EXPECT_EQ(ReadFileData(buf, 2, 2, f) > 0, true);
        EXPECT_EQ(std::string(buf, 4), "4567");
        EXPECT_EQ(CheckReadFileIdle(f), 1);
        EXPECT_EQ(CloseReadFile(f), 0);
        // A closed handle, and any handle that is not one of ours, is refused.
        EXPECT_EQ(CloseReadFile(f), -1);
        EXPECT_EQ(TellReadFile(f), -1);
        EXPECT_EQ(CheckReadFileEof(f), -1);
    }
    EXPECT_EQ(CloseReadFile(0), -1);
    EXPECT_EQ(ReadFileData(buf, 1, 1, 0), -1);
    EXPECT_EQ(CloseReadFile(static_cast<FileAccessHandle>(0xF0000000u | 600)), -1);
}

TEST_F(ArchiveFilesTest, TheFiveHundredThirteenthOpenFails)
{
    WriteFile("f.txt", "x");
    std::string log;
    const LibraryState saved = gLibraryState;
    gLibraryState.UserWindowMode = 1;
    plat::SetDebugOutputSink([&log](const char* text) { log += text; });
    std::vector<FileAccessHandle> open;
    for (int i = 0; i < kMaxOpenFiles; ++i) {
        open.push_back(OpenFileForRead("f.txt", 0, 1));
        ASSERT_NE(open.back(), 0) << i;
    }
    EXPECT_EQ(log, "");
    EXPECT_EQ(OpenFileForRead("f.txt", 0, 1), 0);
    EXPECT_EQ(log, "同時に開けるファイルの数が限界を超えました\r\n");
    EXPECT_EQ(CloseReadFile(open[100]), 0);
    open[100] = OpenFileForRead("f.txt", 0, 1);
    EXPECT_EQ(open[100], static_cast<FileAccessHandle>(0xF0000000u | 100));
    for (FileAccessHandle f : open) EXPECT_EQ(CloseReadFile(f), 0);
    plat::SetDebugOutputSink({});
    gLibraryState.UserWindowMode = saved.UserWindowMode;
}

TEST_F(ArchiveFilesTest, FindsInsideArchivesAndOnDisk)
{
    WriteFile("pack/img/a.png", "a");
    WriteFile("pack/img/b.png", "b");
    WriteFile("disk/c.png", "c");
    ASSERT_EQ(filetest::RunTrapack("pack/img img.tra"), 0);
    const FileAccessFunctionTable* t = GetFileAccessFunctions();
    FindResultRecord r;
    intptr_t h = t->FindFirst("img/*.png", &r);
    ASSERT_NE(h, -1);
    std::vector<std::string> names{r.Name};
    while (t->FindNext(h, &r) == 0) names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png"}));
    int slot = FindOpenArchive((upper_ + "/IMG.TRA").c_str());
    ASSERT_GE(slot, 0);
    EXPECT_EQ(GetArchiveTable()[slot]->ReferenceCount, 1);
    EXPECT_EQ(t->FindClose(h), 0);
    EXPECT_EQ(GetArchiveTable()[slot]->ReferenceCount, 0);
    // Nothing matches: -1, and the archive's count is as it was.
    EXPECT_EQ(t->FindFirst("img/*.zip", &r), -1);
    EXPECT_EQ(GetArchiveTable()[slot]->ReferenceCount, 0);
    h = t->FindFirst("DISK/C.*", &r);
    ASSERT_NE(h, -1);
    EXPECT_STREQ(r.Name, "c.png");
    EXPECT_EQ(t->FindNext(h, nullptr), -1);
    EXPECT_EQ(t->FindClose(h), 0);
}

TEST_F(ArchiveFilesTest, TheInstalledTableDecides)
{
    WriteFile("pack/img/a.png", "archived");
    WriteFile("img/a.png", "disk");
    ASSERT_EQ(filetest::RunTrapack("pack/img img.tra"), 0);
    EXPECT_EQ(ReadNamed("img/a.png"), "archived");
    // The plain-files-only option at start-up installs the plain set: the archive is never opened.
    ShutdownArchiveAccess();
    gLibraryState.PlainFilesOnly = 1;
    SetFileAccessFunctions(nullptr);
    gLibraryState.PlainFilesOnly = 0;
    EXPECT_EQ(ReadNamed("img/a.png"), "disk");
    EXPECT_EQ(GetOpenArchiveCount(), 0);
    char buf[260];
    const int length = GetFileAccessDirectory(buf);
    EXPECT_EQ(length, static_cast<int>(std::strlen(buf)));
    EXPECT_EQ(std::string(buf), dir_.path());
    // A caller's table is copied; changing it afterwards changes nothing.
    FileAccessFunctionTable mine = *GetArchiveAwareFileFunctions();
    SetFileAccessFunctions(&mine);
    mine = *GetPlainFileFunctions();
    EXPECT_EQ(ReadNamed("img/a.png"), "archived");
    EXPECT_EQ(GetFileAccessDirectory(buf), 0);
    EXPECT_EQ(std::string(buf), dir_.path());
    // File streams go through the table too.
    const FileAccessHandle f = OpenFileForRead("img/a.png", 0, 1);
    StreamAccess s = MakeStreamAccess(GetFileStreamFunctions(), f);
    char word[9] = {};
    EXPECT_EQ(s.Functions.Read(word, 1, 8, s.Handle), 8);
    EXPECT_STREQ(word, "archived");
    EXPECT_EQ(s.Functions.Read(word, 1, 8, s.Handle), 0);
    EXPECT_NE(s.Functions.CheckEof(s.Handle), 0);
    EXPECT_EQ(s.Functions.Close(s.Handle), 0);
}

// A few hundred files in nested folders, packed, then each read through the
// archive-aware set from the archive and from disk side by side.
TEST_F(ArchiveFilesTest, RoundTripOfANestedTree)
{
    std::vector<std::string> files;
    for (int i = 0; i < 320; ++i) {
        std::string path = "tree";
        for (int depth = 0; depth <= i % 4; ++depth) path += "/Dir" + std::to_string((i / (depth + 1)) % 5);
        path += "/File" + std::to_string(i) + (i % 3 ? ".bin" : ".TXT");
        size_t size = static_cast<size_t>((i * 7919) % 20000);
        if (i % 50 == 0) size = 0;
        if (i == 7) size = 300000;
        WriteFile("src/" + path, filetest::PatternBytes(size, static_cast<unsigned>(i)));
        files.push_back(path);
    }
    for (const char* version : {"-v 3", "-v 0"}) {
        SCOPED_TRACE(version);
        filetest::MakeDirs("arc");
        ASSERT_EQ(filetest::RunTrapack(std::string(version) + " src/tree arc/tree.tra"), 0);
        for (const std::string& path : files) {
            std::string lower = path;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
            const std::string viaArchive = ReadNamed(("arc/" + lower).c_str());
            const std::string viaDisk = ReadNamed(("src/" + path).c_str());
            ASSERT_NE(viaDisk, "<none>") << path;
            ASSERT_EQ(viaArchive.size(), viaDisk.size()) << path;
            ASSERT_TRUE(viaArchive == viaDisk) << path;
        }
        ShutdownArchiveAccess();
        std::remove("arc/tree.tra");
        StartupArchiveAccess();
    }
}

}  // namespace
