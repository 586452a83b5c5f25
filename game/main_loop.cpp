#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "api.h"
#include "game.h"

GameGlobals G;
const int32_t DrawLayerOrder[6] = {6, 1, 2, 5, 3, 4};
int TitleImage = -1;
int GlyphGraphs[41];
int GaugeGraphs[4];
int SoundBigBoom = -1, SoundBoom = -1, SoundCursor = -1, SoundShot = -1, SoundFreeze = -1;
char StageScripts[3][kScriptLines][kScriptLineSize];

namespace {

int tallyTimer = 0;

void ResetGlobals()
{
    std::memset(TaskPool, 0, sizeof TaskPool);
    std::memset(StageScripts, 0, sizeof StageScripts);
    std::memset(ScriptLine, 0, sizeof ScriptLine);
    std::memset(ScriptCommand, 0, sizeof ScriptCommand);
    ScriptSide = 0;
    G = GameGlobals{};
    G.Lives = 5;
    G.Bombs = 3;
    G.ShotPower = 1;
    G.PlayStats[StatNextExtend] = 200000;
}

void Text(int x, int y, const char* format, int value)
{
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, format, value);
    DrawBitmapText(buffer, x, y);
}

void ShakeAndDraw()
{
    if (G.ShakeTimer > 100) G.ShakeTimer = 100;
    if (G.ShakeAmplitudeX > 32) G.ShakeAmplitudeX = 32;
    if (G.ShakeAmplitudeY > 32) G.ShakeAmplitudeY = 32;
    if (G.ShakeTimer > 0) {
        G.ShakeTimer -= 1;
        int ox = ApiGetRandomInt(G.ShakeAmplitudeX);
        G.ShakeOffsetX = ox;
        int oy = ApiGetRandomInt(G.ShakeAmplitudeY);
        G.ShakeOffsetY = oy;
        if (G.ShakeTimer % 8 == 0) {
            G.ShakeAmplitudeX -= 2;
            G.ShakeAmplitudeY -= 2;
        }
    } else {
        G.ShakeAmplitudeX = G.ShakeAmplitudeY = 0;
        G.ShakeOffsetX = G.ShakeOffsetY = 0;
    }
    for (int layer : DrawLayerOrder)
        for (int i = 0; i < kPoolSize; ++i)
            if (TaskPool[i].kind == layer) TaskPool[i].draw(&TaskPool[i]);
}

void DrawPanel()
{
    ApiDrawRectangle(320, 0, 480, 480, ApiMakeScreenColor(0, 127, 255), 1);
    ApiDrawGraphAtPoint(340, 340, TitleImage, 0);
    Text(340, 40, "SCORE %d", G.Score);
    Text(340, 60, "HISCORE %d", G.HighScore);
    DrawBitmapText("MYSHIP", 340, 120);
    for (int i = 0; i < G.Lives; ++i) ApiDrawGraphAtPoint(340 + 20 * i, 140, GlyphGraphs[40], 1);
    Text(380, 180, "BOMB * %d", G.Bombs);
    if (G.LaserMode == 1) DrawBitmapText("LASER MODE", 380, 200);
    int maximum = 0;
    int boss = FindGaugeBoss(&maximum);
    if (boss >= 0) DrawEnemyLifeGauge(TaskPool[boss].life, maximum);
}

// Returns 1 when the tally has ended the game.
int Tally()
{
    int32_t* s = G.PlayStats;
    DrawBitmapText("GAME CLEAR!!!", 20, 50);
    if (s[StatClearPhase] == 0) {
        s[StatClearPhase] = 1;
        tallyTimer = 60;
        s[0] = 500000;
        s[1] = (G.Bombs - s[StatBombsUsed] + 8) * 10000;
        s[2] = (G.Lives - s[StatShipsLost] + 8) * 50000;
        s[3] = 5000000 - s[StatFramesPlayed] * 100;
        s[4] = s[StatKills] * 5000 - 1000000;
        s[5] = s[StatContinues] * -100000;
    }
    if (s[StatClearPhase] == 1) {
        for (int i = 0; i < 7; ++i) {
            if (s[i] >= 1000) {
                s[i] -= 1000;
                G.Score += 1000;
            } else if (s[i] <= -1000) {
                G.Score -= 1000;
                s[i] += 1000;
            } else {
                G.Score += s[i];
                s[i] = 0;
            }
        }
        int bits = ApiGetPadInputBits(0x1001);
        tallyTimer -= 1;
        if ((bits & 0x10) && tallyTimer <= 0) {
            for (int i = 0; i < 7; ++i) {
                G.Score += s[i];
                s[i] = 0;
            }
            tallyTimer = 60;
            s[StatClearPhase] = 2;
        }
    }
    if (s[StatClearPhase] == 2) {
        tallyTimer -= 1;
        int bits = ApiGetPadInputBits(0x1001);
        if ((bits & 0x10) && tallyTimer <= 0) {
            StoreHighScore();
            return 1;
        }
    }
    Text(20, 120, "GAMECLEAR %+d", s[0]);
    Text(20, 160, "BOMB BONUS %+d", s[1]);
    Text(20, 200, "SHIP BONUS %+d", s[2]);
    Text(20, 240, "TIME %+d", s[3]);
    Text(20, 260, "ENEMY %+d", s[4]);
    Text(20, 300, "C PENALTY %+d", s[5]);
    Text(20, 360, "SCORE %d", G.Score);
    return 0;
}

}  // namespace

namespace {

enum class Stored { Missing, Short, Value, Unreadable };

// Numbers the temporary files of this process.
unsigned long temporarySequence = 0;

// Reads "score.b"; *error is the errno of a file that exists but cannot be read.
Stored ReadScoreFile(int32_t* value, int* error)
{
    *error = 0;
    // Only a regular file holds a score. The open never waits (a FIFO would wait for a writer)
    // and anything else found there is unreadable.
    int fd = ::open("score.b", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Stored::Missing;
        *error = errno;
        return Stored::Unreadable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    unsigned char b[4];
    size_t n = 0;
    while (*error == 0 && n < 4) {
        ssize_t got = ::read(fd, b + n, 4 - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) *error = errno;
        if (got <= 0) break;
        n += (size_t)got;
    }
    ::close(fd);
    if (*error != 0) return Stored::Unreadable;
    if (n != 4) return Stored::Short;
    *value = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    return Stored::Value;
}

void LogScore(const char* format, int error)
{
    char text[256];
    std::snprintf(text, sizeof text, format, std::strerror(error));
    ApiWriteLogString(text);
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= (size_t)n;
    }
    return true;
}

// Games sharing the folder take turns from reading the stored score to replacing it, so a
// lower score never lands over a higher one stored a moment before. The wait is bounded: a
// lock held for longer is let be and the store goes on without it. Returns the descriptor that
// holds the lock, or -1.
int LockScoreFolder()
{
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= 2000) break;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ::close(fd);
    return -1;
}

// The process id in a name of the form "score.b.<pid>.<hex>.tmp", else 0.
pid_t TemporaryFileOwner(const char* name)
{
    const char prefix[] = "score.b.";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
    const char* p = name + sizeof prefix - 1;
    long pid = 0;
    if (*p < '1' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > INT_MAX) return 0;
    }
    if (*p++ != '.') return 0;
    const char* hex = p;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) ++p;
    if (p == hex || std::strcmp(p, ".tmp") != 0) return 0;
    return (pid_t)pid;
}

// A store killed between creating its temporary file and renaming it leaves the file behind.
// Such files of processes that no longer run are removed: regular files of this user only; a
// link is never followed.
void RemoveLeftoverTemporaries()
{
    DIR* dir = ::opendir(".");
    if (!dir) return;
    while (struct dirent* entry = ::readdir(dir)) {
        pid_t pid = TemporaryFileOwner(entry->d_name);
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (::fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// A new private file beside "score.b", written, flushed to disk and renamed over it, so a crash
// never leaves the score half written. The file is created exclusively and never through a
// link, so nothing found under its name is written or replaced.
bool ReplaceThroughTemporary(const unsigned char* bytes, const struct stat* old)
{
    char name[64];
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::snprintf(name, sizeof name, "score.b.%ld.%lx.tmp", (long)getpid(), ++temporarySequence);
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes, 4);
    // The stored file keeps the permissions it had; a new one gets the usual ones.
    if (ok && old) ok = ::fchmod(fd, old->st_mode & 07777) == 0;
    if (ok && !old) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(name, "score.b") == 0;
    if (!ok) ::unlink(name);
    return ok;
}

// Where no new file can be made beside it (a read-only folder), the file itself is rewritten.
// A file this made is removed again when the write fails, so no empty score is left.
bool RewriteInPlace(const unsigned char* bytes)
{
    bool created = false;
    int fd = ::open("score.b", O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open("score.b", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes, 4) && ::ftruncate(fd, 4) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok && created) {
        int error = errno;
        ::unlink("score.b");
        errno = error;
    }
    return ok;
}

void StoreWhileLocked()
{
    int32_t stored = 0;
    int error = 0;
    Stored state = ReadScoreFile(&stored, &error);
    if (state == Stored::Value && G.Score < stored) {
        G.HighScore = stored;
        return;
    }
    G.HighScore = G.Score;
    // A score that cannot be read may be higher than this one: it is never replaced.
    if (state == Stored::Unreadable) {
        LogScore("ハイスコアのファイル score.b を読めないため、上書きしません (%s)\n", error);
        return;
    }
    struct stat old;
    bool exists = ::lstat("score.b", &old) == 0;
    if (exists && S_ISREG(old.st_mode) && ::faccessat(AT_FDCWD, "score.b", W_OK, AT_EACCESS) != 0) {
        LogScore("ハイスコアのファイル score.b は読み取り専用のため、上書きしません (%s)\n", errno);
        return;
    }
    uint32_t v = (uint32_t)G.Score;
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    if (ReplaceThroughTemporary(b, exists && S_ISREG(old.st_mode) ? &old : nullptr)) return;
    if (RewriteInPlace(b)) return;
    LogScore("ハイスコアを score.b に保存できませんでした (%s)\n", errno);
}

}  // namespace

int ReadStoredHighScore(int32_t* value)
{
    int error;
    return ReadScoreFile(value, &error) == Stored::Value ? 1 : 0;
}

void StoreHighScore()
{
    int lock = LockScoreFolder();
    if (lock >= 0) RemoveLeftoverTemporaries();
    StoreWhileLocked();
    if (lock >= 0) ::close(lock);
}

void ResetGameForTest()
{
    ResetGlobals();
    tallyTimer = 0;
    temporarySequence = 0;
}

int GameStartup()
{
    // The state a fresh program starts from (tests run several games in one process).
    ResetGlobals();
    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    if (ApiInitializeLibrary() == -1) return -1;
    ApiSetDrawTarget(-2);
    TitleImage = ApiLoadImageToGraph("title.jpg", 0);
    ApiLoadDividedImageToGraphs("font.bmp", 40, 10, 4, 8, 16, GlyphGraphs, 0);
    GlyphGraphs[40] = ApiLoadImageToGraph("msaicn.bmp", 0);
    ApiLoadDividedImageToGraphs("ef_gezi.bmp", 4, 4, 1, 1, 24, GaugeGraphs, 0);
    BuildSpriteTable();
    for (int s = 1; s <= 3; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "stage%d.scr", s);
        intptr_t file = ApiOpenFileForRead(name);
        // The stage stays empty, as before; only the reason is told.
        if (file == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "ステージスクリプト %s を開けません\n", name);
            ApiWriteLogString(text);
        }
        for (int i = 0; i < kScriptLines; ++i) ApiReadFileLine(StageScripts[s - 1][i], kScriptLineSize, file);
        ApiCloseReadFile(file);
    }
    SoundBigBoom = ApiLoadSoundFile("bom13.wav", 3, -1);
    SoundBoom = ApiLoadSoundFile("bom30.wav", 3, -1);
    SoundCursor = ApiLoadSoundFile("cursor37.wav", 3, -1);
    SoundShot = ApiLoadSoundFile("shot.wav", 3, -1);
    SoundFreeze = ApiLoadSoundFile("freeze01.wav", 3, -1);
    CreateTask(TitleInit, 0, 0);
    tallyTimer = 0;
    return 0;
}

int GameFrame(bool present)
{
    if (ApiProcessMessage() != 0 || ApiIsKeyDown(1) == 1) return 1;
    if (G.GameState != 3) {
        for (int i = 0; i < kPoolSize; ++i) {
            Task* t = &TaskPool[i];
            if (t->kind == KindFree) continue;
            t->update(t);
            MoveTask(t);
        }
    }
    ApiClearDrawTarget();
    if (G.GameState != 3) ShakeAndDraw();
    DrawPanel();
    switch (G.GameState) {
        case 0:
            DrawBitmapText("Z O R V A N  D E  K I F T", 20, 50);
            DrawBitmapText("BY BRELK", 20, 80);
            DrawBitmapText("PUSH ZKEY PLEASE", 20, 240);
            break;
        case 1:
            G.PlayStats[StatFramesPlayed] += 1;
            break;
        case 2:
            DrawBitmapText("G  A  M  E", 80, 200);
            DrawBitmapText("O  V  E  R", 120, 220);
            Text(80, 260, "CONTINUE %d", G.ContinueCountdown);
            break;
        case 3:
            if (Tally()) return 1;
            break;
    }
    if (present) ApiFlipScreen();
    return 0;
}

void GameShutdown() { ApiTerminateLibrary(); }

int GameMain()
{
    if (GameStartup() == -1) return -1;
    while (GameFrame() == 0) {}
    GameShutdown();
    return 0;
}
