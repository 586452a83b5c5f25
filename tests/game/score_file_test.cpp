// The high-score file against what can be found in its place: links, folders, leftovers and
// files or folders the player may not write. Permission cases run in a child process as an
// unprivileged user, since root ignores file permissions.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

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

// The name the next store of process pid tries first for its temporary file, once the game
// has been reset.
std::string NextTemporaryName(pid_t pid) { return "score.b." + std::to_string(pid) + ".1.tmp"; }

ino_t Inode(const fs::path& name)
{
    struct stat st {};
    lstat(name.c_str(), &st);
    return st.st_ino;
}

constexpr int kChildSeconds = 30;

// Waits for a child to end; one still running after the time limit is killed. True when it
// ended by itself with status 0.
bool WaitForChild(pid_t pid, const timespec& deadline)
{
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(2000);
    }
}

timespec Deadline()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += kChildSeconds;
    return t;
}

struct ChildRun {
    bool Ended = false;  // ended by itself within the time limit, with status 0
    std::string Report;
};

// Runs body in a child process inside dir and returns what it reported. As the player, the
// child first drops to the unprivileged user when the tests run as root. ready runs here with
// the child's id before the child goes on, to prepare files under names of that process.
ChildRun RunInChild(const fs::path& dir, bool asPlayer, const std::function<std::string()>& body,
                    const std::function<void(pid_t)>& ready = {})
{
    int report[2], go[2];
    if (pipe(report) != 0) return {};
    if (pipe(go) != 0) {
        close(report[0]);
        close(report[1]);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 0) _exit(2);  // the end of the pipe lets it go on
        if (asPlayer && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(3);
        if (chdir(dir.c_str()) != 0) _exit(4);
        FreshWorld();
        std::string out = body();
        if (write(report[1], out.data(), out.size()) != (ssize_t)out.size()) _exit(5);
        _exit(0);
    }
    close(report[1]);
    close(go[0]);
    if (ready && pid > 0) ready(pid);
    close(go[1]);
    ChildRun run;
    if (pid < 0) {
        close(report[0]);
        return run;
    }
    const timespec deadline = Deadline();
    pollfd p{report[0], POLLIN, 0};
    char buf[512];
    while (poll(&p, 1, 100) >= 0) {
        if (p.revents == 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec >= deadline.tv_sec) break;
            continue;
        }
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0) break;
        run.Report.append(buf, (size_t)n);
    }
    close(report[0]);
    run.Ended = WaitForChild(pid, deadline);
    return run;
}

struct Outcome {
    std::string Log;
    int32_t HighScore = 0;
    bool Ran = false;
};

// Runs StoreHighScore with the given score inside dir as the player. dir is handed to that
// user first; ready runs with the player's process id before the store.
Outcome StoreAsPlayer(const fs::path& dir, int32_t score, const std::function<void(pid_t)>& ready)
{
    ChildRun run = RunInChild(
        dir, true,
        [score] {
            G.Score = score;
            StoreHighScore();
            return Le(G.HighScore) + fake::S().Log;
        },
        ready);
    Outcome out;
    out.Ran = run.Ended && run.Report.size() >= 4;
    if (out.Ran) {
        std::memcpy(&out.HighScore, run.Report.data(), 4);
        out.Log = run.Report.substr(4);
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

// What sits under the name of the next temporary file never takes the score's place or
// receives it, and the score still replaces the old file whole.
TEST_F(TempDirTest, ScoreFileIgnoresWhatIsPlantedBesideIt)
{
    const std::string planted = NextTemporaryName(getpid());
    WriteBytes("victim", "keep");
    ASSERT_EQ(symlink("victim", planted.c_str()), 0);
    WriteBytes("score.b", Le(100));
    ino_t old = Inode("score.b");
    G.Score = 200;
    StoreHighScore();
    EXPECT_EQ(ReadBytes("victim"), "keep");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_FALSE(fs::is_symlink("score.b"));
    EXPECT_EQ(ReadBytes("score.b"), Le(200));
    EXPECT_NE(Inode("score.b"), old);

    fs::remove(planted);
    fs::create_directory(planted);
    ResetGameForTest();
    old = Inode("score.b");
    G.Score = 300;
    StoreHighScore();
    EXPECT_EQ(ReadBytes("score.b"), Le(300));
    EXPECT_NE(Inode("score.b"), old);
    EXPECT_TRUE(fs::is_directory(planted));
    EXPECT_EQ(Entries("."), (std::set<std::string>{"score.b", planted, "victim"}));
    EXPECT_EQ(fake::S().Log, "");
}

// Only a regular file holds a score. Anything else in its place is never waited on: the title
// keeps the high score it shows, the end of the game tells and leaves the thing as it is.
TEST_F(TempDirTest, ScoreFileThatIsNotARegularFileIsLeftAndTold)
{
    struct Case {
        const char* Name;
        std::function<void(const fs::path&)> Prepare;
        fs::file_type Type;  // of score.b afterwards, not following a link
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& d) { fs::create_directory(d / "score.b"); }, fs::file_type::directory},
        {"a FIFO", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "score.b").c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a link to a FIFO",
         [](const fs::path& d) {
             ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0644), 0);
             ASSERT_EQ(symlink("pipe", (d / "score.b").c_str()), 0);
         },
         fs::file_type::symlink},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::path d = dir_ / ("case" + std::to_string(index++));
        fs::create_directory(d);
        c.Prepare(d);
        std::set<std::string> before = Entries(d);
        ChildRun run = RunInChild(d, false, [] {
            // The start of a game reads the file, then the end of the game stores.
            G.HighScore = 77;
            PressZOnTheTitle();
            std::string out = Le(G.GameState) + Le(G.HighScore);
            G.Score = 500;
            StoreHighScore();
            return out + Le(G.HighScore) + fake::S().Log;
        });
        ASSERT_TRUE(run.Ended) << "the game waited on score.b";
        ASSERT_GE(run.Report.size(), 12u);
        EXPECT_EQ(run.Report.substr(0, 8), Le(1) + Le(77));  // the game started, the high score unchanged
        EXPECT_EQ(run.Report.substr(8, 4), Le(500));
        std::string log = run.Report.substr(12);
        EXPECT_NE(log.find("score.b"), std::string::npos) << log;
        EXPECT_NE(log.find(kUnreadable), std::string::npos) << log;
        EXPECT_EQ(fs::symlink_status(d / "score.b").type(), c.Type);
        EXPECT_EQ(Entries(d), before);
    }
}

// Two games in one folder ending at the same moment: whichever stores last, the higher score stays.
TEST_F(TempDirTest, TwoGamesStoringAtOnceKeepTheHigherScore)
{
    for (int trial = 0; trial < 40; ++trial) {
        WriteBytes("score.b", Le(500));
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const int32_t scores[2] = {2000, 1000};
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            pids[i] = fork();
            if (pids[i] == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0) _exit(2);  // both go on when the pipe ends
                fake::Reset();
                ResetGameForTest();
                G.Score = scores[i];
                StoreHighScore();
                _exit(0);
            }
        }
        close(go[0]);
        close(go[1]);
        const timespec deadline = Deadline();
        for (pid_t pid : pids) {
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(WaitForChild(pid, deadline));
        }
        ASSERT_EQ(ReadBytes("score.b"), Le(2000)) << "trial " << trial;
        ASSERT_EQ(ScoreTemporaryFiles(), std::set<std::string>{});
    }
}

// Another holder of the folder's lock that never lets go does not stop the game from ending
// and storing its score.
TEST_F(TempDirTest, ScoreStoredWhenTheFolderStaysLockedElsewhere)
{
    int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    ChildRun run = RunInChild(dir_, false, [] {
        G.Score = 300;
        StoreHighScore();
        return std::string();
    });
    close(folder);
    EXPECT_TRUE(run.Ended);
    EXPECT_EQ(ReadBytes("score.b"), Le(300));
}

// A write that fails (the file size limit stands in for a full disk) leaves score.b as it was:
// absent, or whole with the old score; nothing else is left behind and the log tells.
TEST_F(TempDirTest, ScoreWriteThatFailsLeavesNoEmptyFile)
{
    for (const std::string& stored : {std::string(), Le(100)}) {
        SCOPED_TRACE(stored.empty() ? "no score.b" : "an older score");
        fs::path d = dir_ / (stored.empty() ? "none" : "older");
        fs::create_directory(d);
        if (!stored.empty()) WriteBytes(d / "score.b", stored);
        std::set<std::string> before = Entries(d);
        ChildRun run = RunInChild(d, false, [] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 0;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(6);
            G.Score = 5257900;
            StoreHighScore();
            return fake::S().Log;
        });
        ASSERT_TRUE(run.Ended);
        if (stored.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(d / "score.b")));
        } else {
            EXPECT_EQ(ReadBytes(d / "score.b"), stored);
        }
        EXPECT_EQ(Entries(d), before);
        EXPECT_NE(run.Report.find(kNotSaved), std::string::npos) << run.Report;
    }
}

// Temporary files of stores that never finished (their game was killed) go at the next store:
// only names of exactly that form, regular files of this user, of processes that no longer run.
TEST_F(TempDirTest, StoreRemovesTemporaryFilesOfGamesThatNoLongerRun)
{
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string gone = "score.b." + std::to_string(ended) + ".";
    const std::set<std::string> removed = {gone + "1.tmp", gone + "3fa09c2.tmp"};
    std::set<std::string> kept = {
        NextTemporaryName(getpid()),  // a game that still runs
        gone + "1.tmp.old",
        gone + "tmp",
        gone + "1g.tmp",
        gone + ".tmp",
        gone + "1.TMP",
        "score.b.0.1.tmp",
        "score.b.x" + std::to_string(ended) + ".1.tmp",
        "Score.b." + std::to_string(ended) + ".1.tmp",
        "xscore.b." + std::to_string(ended) + ".1.tmp",
    };
    for (const std::string& name : removed) WriteBytes(name, "old");
    for (const std::string& name : kept) WriteBytes(name, "old");
    WriteBytes("victim", "keep");
    ASSERT_EQ(symlink("victim", (gone + "5.tmp").c_str()), 0);
    fs::create_directory(gone + "6.tmp");
    kept.insert({"victim", gone + "5.tmp", gone + "6.tmp", "score.b"});
    if (geteuid() == 0) {
        WriteBytes(gone + "7.tmp", "old");
        GiveToPlayer(gone + "7.tmp", 0644);
        kept.insert(gone + "7.tmp");
    }
    WriteBytes("score.b", Le(100));
    G.Score = 200;
    StoreHighScore();
    EXPECT_EQ(Entries("."), kept);
    EXPECT_EQ(ReadBytes("victim"), "keep");
    EXPECT_EQ(ReadBytes("score.b"), Le(200));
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
        std::function<void(const fs::path&, pid_t)> Prepare;  // with the player's process id
        mode_t FolderMode;
        int32_t Score;
        std::string Expected;   // score.b's bytes afterwards ("" when it must not exist)
        std::string LogHas;     // "" when nothing is to be logged
        bool Replaced = false;  // score.b is a new file, not the old one rewritten
    };
    const std::string high = Le(9999999);
    const Case cases[] = {
        {"unreadable score is never replaced",
         [&](const fs::path& d, pid_t) {
             WriteBytes(d / "score.b", high);
             GiveToPlayer(d / "score.b", 0200);
         },
         0755, 5254900, high, kUnreadable},
        {"read-only score in a writable folder is kept",
         [&](const fs::path& d, pid_t) {
             WriteBytes(d / "score.b", Le(100));
             GiveToPlayer(d / "score.b", 0444);
         },
         0755, 200, Le(100), kReadOnly},
        {"read-only folder: the writable score is rewritten in place",
         [&](const fs::path& d, pid_t) {
             WriteBytes(d / "score.b", Le(100));
             GiveToPlayer(d / "score.b", 0644);
         },
         0555, 200, Le(200), ""},
        {"read-only folder without a score: told it could not be saved", [](const fs::path&, pid_t) {}, 0555, 200, "",
         kNotSaved},
        {"a leftover read-only temporary file is no obstacle",
         [&](const fs::path& d, pid_t player) {
             WriteBytes(d / "score.b", Le(100));
             GiveToPlayer(d / "score.b", 0644);
             WriteBytes(d / NextTemporaryName(player), "old");
             GiveToPlayer(d / NextTemporaryName(player), 0444);
         },
         0755, 200, Le(200), "", true},
    };
    // The test's own folder must let the player through to the case folders.
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::path d = dir_ / ("case" + std::to_string(index++));
        fs::create_directory(d);
        std::set<std::string> before;
        ino_t old = 0;
        Outcome out = StoreAsPlayer(d, c.Score, [&](pid_t player) {
            c.Prepare(d, player);
            before = Entries(d);
            old = Inode(d / "score.b");
            GiveToPlayer(d, c.FolderMode);
        });
        ASSERT_TRUE(out.Ran);
        if (c.Replaced) {
            EXPECT_NE(Inode(d / "score.b"), old);
        }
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
