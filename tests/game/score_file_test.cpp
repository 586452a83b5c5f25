// The high-score file against what can be found in its place: links, folders, leftovers and
// files or folders the player may not write. Permission cases run in a child process as an
// unprivileged user, since root ignores file permissions.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "game_test_util.h"

using namespace gametest;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

void WriteBytes(const fs::path& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

std::string ReadBytes(const fs::path& name)
{
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Le(int32_t v)
{
    uint32_t u = (uint32_t)v;
    return std::string{(char)(u & 0xff), (char)((u >> 8) & 0xff), (char)((u >> 16) & 0xff), (char)(u >> 24)};
}

std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The log texts are in the system's code page; the tests look for their file names and for
// the reason each gives.
const std::string kUnreadable = "読めない";
const std::string kReadOnly = "読み取り専用";
const std::string kNotSaved = "保存できません";

struct Outcome {
    std::string Log;
    int32_t HighScore = 0;
    bool Ran = false;
};

// Runs StoreHighScore with the given score inside dir, in a child that has dropped to an
// unprivileged user when the tests run as root. dir is handed to that user first.
Outcome StoreAsPlayer(const fs::path& dir, int32_t score)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
        if (chdir(dir.c_str()) != 0) _exit(4);
        fake::Reset();
        ResetGameForTest();
        G.Score = score;
        StoreHighScore();
        std::string report = Le(G.HighScore) + fake::S().Log;
        if (write(fds[1], report.data(), report.size()) != (ssize_t)report.size()) _exit(5);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome out;
    out.Ran = WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.size() >= 4;
    if (out.Ran) {
        std::memcpy(&out.HighScore, report.data(), 4);
        out.Log = report.substr(4);
    }
    return out;
}

// Makes path belong to the unprivileged user (when running as root) with the given mode.
void GiveToPlayer(const fs::path& path, mode_t mode)
{
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

}  // namespace

// What sits beside the score file never takes the score's place or receives it.
TEST_F(TempDirTest, ScoreFileIgnoresWhatIsPlantedBesideIt)
{
    WriteBytes("victim", "keep");
    ASSERT_EQ(symlink("victim", "score.b.tmp"), 0);
    WriteBytes("score.b", Le(100));
    G.Score = 200;
    StoreHighScore();
    EXPECT_EQ(ReadBytes("victim"), "keep");
    EXPECT_TRUE(fs::is_symlink("score.b.tmp"));
    EXPECT_FALSE(fs::is_symlink("score.b"));
    EXPECT_EQ(ReadBytes("score.b"), Le(200));

    fs::remove("score.b.tmp");
    fs::create_directory("score.b.tmp");
    G.Score = 300;
    StoreHighScore();
    EXPECT_EQ(ReadBytes("score.b"), Le(300));
    EXPECT_TRUE(fs::is_directory("score.b.tmp"));
    EXPECT_EQ(Entries("."), (std::set<std::string>{"score.b", "score.b.tmp", "victim"}));
    EXPECT_EQ(fake::S().Log, "");
}

// A folder named like the score file holds no score: nothing is stranded beside it.
TEST_F(TempDirTest, ScoreFileThatIsAFolderIsLeftAndTold)
{
    fs::create_directory("score.b");
    G.Score = 500;
    StoreHighScore();
    EXPECT_TRUE(fs::is_directory("score.b"));
    EXPECT_EQ(Entries("."), (std::set<std::string>{"score.b"}));
    EXPECT_NE(fake::S().Log.find("score.b"), std::string::npos);
    EXPECT_NE(fake::S().Log.find(kUnreadable), std::string::npos) << fake::S().Log;
}

TEST_F(TempDirTest, ScoreFileKeepsItsPermissionsWhenReplaced)
{
    WriteBytes("score.b", Le(1));
    ASSERT_EQ(chmod("score.b", 0640), 0);
    G.Score = 2;
    StoreHighScore();
    EXPECT_EQ(ReadBytes("score.b"), Le(2));
    EXPECT_EQ(fs::status("score.b").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Each case prepares the player's folder, stores a score as the player and checks the file and
// the log. The folder's permissions are set last.
TEST_F(TempDirTest, ScoreFileAgainstFilesAndFoldersThePlayerMayNotWrite)
{
    struct Case {
        const char* Name;
        std::function<void(const fs::path&)> Prepare;
        mode_t FolderMode;
        int32_t Score;
        std::string Expected;  // score.b's bytes afterwards ("" when it must not exist)
        std::string LogHas;    // "" when nothing is to be logged
    };
    const std::string high = Le(9999999);
    const Case cases[] = {
        {"unreadable score is never replaced",
         [&](const fs::path& d) {
             WriteBytes(d / "score.b", high);
             GiveToPlayer(d / "score.b", 0200);
         },
         0755, 5254900, high, kUnreadable},
        {"read-only score in a writable folder is kept",
         [&](const fs::path& d) {
             WriteBytes(d / "score.b", Le(100));
             GiveToPlayer(d / "score.b", 0444);
         },
         0755, 200, Le(100), kReadOnly},
        {"read-only folder: the writable score is rewritten in place",
         [&](const fs::path& d) {
             WriteBytes(d / "score.b", Le(100));
             GiveToPlayer(d / "score.b", 0644);
         },
         0555, 200, Le(200), ""},
        {"read-only folder without a score: told it could not be saved", [](const fs::path&) {}, 0555, 200, "",
         kNotSaved},
        {"a leftover read-only temporary file is no obstacle",
         [&](const fs::path& d) {
             WriteBytes(d / "score.b", Le(100));
             GiveToPlayer(d / "score.b", 0644);
             WriteBytes(d / "score.b.tmp", "old");
             GiveToPlayer(d / "score.b.tmp", 0444);
         },
         0755, 200, Le(200), ""},
    };
    // The test's own folder must let the player through to the case folders.
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::path d = dir_ / ("case" + std::to_string(index++));
        fs::create_directory(d);
        c.Prepare(d);
        std::set<std::string> before = Entries(d);
        GiveToPlayer(d, c.FolderMode);
        Outcome out = StoreAsPlayer(d, c.Score);
        ASSERT_TRUE(out.Ran);
        if (c.Expected.empty()) {
            EXPECT_FALSE(fs::exists(d / "score.b"));
        } else {
            EXPECT_EQ(ReadBytes(d / "score.b"), c.Expected);
        }
        before.insert("score.b");
        std::set<std::string> after = Entries(d);
        after.insert("score.b");
        EXPECT_EQ(after, before);  // no temporary file is left behind
        if (c.LogHas.empty()) {
            EXPECT_EQ(out.Log, "");
        } else {
            EXPECT_NE(out.Log.find("score.b"), std::string::npos) << out.Log;
            EXPECT_NE(out.Log.find(c.LogHas), std::string::npos) << out.Log;
        }
        chmod(d.c_str(), 0755);
    }
}
