// game_first_start: starts the game in a real window (run under Xvfb, with SDL's dummy sound
// output), presses Z on the title and times every presented frame from the press through the
// opening of stage 1, where the first music starts. Prints the longest gap between two frames
// and fails when one took longer than kStallMs: a stall such as loading the sound font on the
// first music play (about half a second), not a frame late on a loaded machine (150 ms and more
// were seen with eight developers' builds on eight cores).
#include <time.h>

#include <cstdio>

#include "game.h"
#include "platform/dinput/dinput.h"

namespace {

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

int main()
{
    if (GameStartup() != 0) {
        std::fprintf(stderr, "game_first_start: the library did not start\n");
        return 1;
    }
    const int kPress = 70, kFrames = 400;
    const double kStallMs = 400;
    double last = 0, worst = 0;
    int worstFrame = -1, over = 0, started = -1;
    for (int frame = 0; frame < kPress + kFrames; ++frame) {
        bool z = frame >= kPress && frame < kPress + 5;
        plat::input_test::SetKey(0x2C, 0x5A, z);
        if (GameFrame() != 0) break;
        double now = NowMs();
        if (frame > kPress) {
            double gap = now - last;
            over += gap > 1000.0 / 60 * 1.5;
            if (gap > worst) {
                worst = gap;
                worstFrame = frame - kPress;
            }
        }
        if (started < 0 && G.GameState == 1) started = frame - kPress;
        last = now;
    }
    GameShutdown();
    std::printf(
        "first start: game began %d frames after Z; longest frame %.1f ms (frame %d after Z); %d of %d "
        "frames over 25 ms\n",
        started, worst, worstFrame, over, kFrames);
    if (started < 0) {
        std::fprintf(stderr, "FAIL: Z did not start a game\n");
        return 1;
    }
    if (worst > kStallMs) {
        std::fprintf(stderr, "FAIL: a frame took %.1f ms\n", worst);
        return 1;
    }
    return 0;
}
