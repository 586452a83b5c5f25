// game_first_start: starts the game in a real window (run under Xvfb, with SDL's dummy sound
// output), presses Z on the title and times every presented frame from the press through the
// opening of stage 1, where the first music starts. Prints the longest gap between two frames
// and fails when one stalled longer than kStallMs: a stall such as loading the sound font on the
// first music play (100 ms to half a second). The time the thread stood runnable waiting for a
// CPU is left out of the stall, so a loaded machine does not fail it (at a load of 25 on eight
// cores, frames of 290 and 400 ms were seen, and a 65 ms frame spent 52 ms waiting for a CPU).
// With --title: prints how long after the process was launched the title's first frame was
// presented, and fails only above 2 s (the aim is 0.5 s; a busy machine must not fail it).
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game.h"
#include "platform/dinput/dinput.h"

namespace {

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Milliseconds this thread has stood runnable waiting for a CPU (the scheduler's run delay);
// 0 where the kernel does not report it.
double CpuWaitMs()
{
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return 0;
    unsigned long long running = 0, waiting = 0;
    const int got = std::fscanf(f, "%llu %llu", &running, &waiting);
    std::fclose(f);
    return got == 2 ? double(waiting) / 1e6 : 0;
}

// Milliseconds since the kernel started this process (its start time, in clock ticks since boot).
double MsSinceLaunch()
{
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024] = {};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Field 22 is the start time; the name in field 2 may hold spaces, so count from its ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long start = 0;
    int field = 2;
    for (const char* q = p + 1; *q && field < 22; ++q)
        if (*q == ' ' && ++field == 22) start = std::strtoull(q + 1, nullptr, 10);
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const double nowMs = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    return nowMs - double(start) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

int TitleAfterLaunch()
{
    if (GameStartup() != 0) {
        std::fprintf(stderr, "game_first_start: the library did not start\n");
        return 1;
    }
    const int end = GameFrame();  // the title's first frame, presented
    const double ms = MsSinceLaunch();
    GameShutdown();
    std::printf("title: first frame presented %.0f ms after launch (aim 500 ms)\n", ms);
    if (end != 0 || ms < 0) {
        std::fprintf(stderr, "FAIL: no title frame\n");
        return 1;
    }
    if (ms > 2000) {
        std::fprintf(stderr, "FAIL: the title took %.0f ms\n", ms);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--title") == 0) return TitleAfterLaunch();
    if (GameStartup() != 0) {
        std::fprintf(stderr, "game_first_start: the library did not start\n");
        return 1;
    }
    const int kPress = 70, kFrames = 400;
    const double kStallMs = 250;
    double last = 0, lastWait = 0, worst = 0, worstWait = 0, worstStall = 0;
    int worstFrame = -1, stallFrame = -1, over = 0, started = -1;
    for (int frame = 0; frame < kPress + kFrames; ++frame) {
        bool z = frame >= kPress && frame < kPress + 5;
        plat::input_test::SetKey(0x2C, 0x5A, z);
        if (GameFrame() != 0) break;
        const double now = NowMs(), wait = CpuWaitMs();
        if (frame > kPress) {
            const double gap = now - last, stall = gap - (wait - lastWait);
            over += gap > 1000.0 / 60 * 1.5;
            if (gap > worst) {
                worst = gap;
                worstWait = wait - lastWait;
                worstFrame = frame - kPress;
            }
            if (stall > worstStall) {
                worstStall = stall;
                stallFrame = frame - kPress;
            }
        }
        if (started < 0 && G.GameState == 1) started = frame - kPress;
        last = now;
        lastWait = wait;
    }
    GameShutdown();
    std::printf(
        "first start: game began %d frames after Z; longest frame %.1f ms (frame %d after Z, %.1f ms of it waiting "
        "for a CPU); longest stall %.1f ms (frame %d); %d of %d frames over 25 ms\n",
        started, worst, worstFrame, worstWait, worstStall, stallFrame, over, kFrames);
    if (started < 0) {
        std::fprintf(stderr, "FAIL: Z did not start a game\n");
        return 1;
    }
    if (worstStall > kStallMs) {
        std::fprintf(stderr, "FAIL: a frame stalled %.1f ms\n", worstStall);
        return 1;
    }
    return 0;
}
