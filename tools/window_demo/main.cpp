// Opens the library's 480 x 480 window and pumps messages until the window is closed.
// --timing: end right after the first message pump and print how long the start-up (to the
// first ApiProcessMessage return) and the shut-down took, in milliseconds.
// --pumps: write one '.' to standard output after each message pump that lets the program go on.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tarvo.h"

namespace {

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    bool timing = argc > 1 && std::strcmp(argv[1], "--timing") == 0;
    bool pumps = argc > 1 && std::strcmp(argv[1], "--pumps") == 0;
    double start = NowMs();
    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    if (ApiInitializeLibrary() == -1) return 1;
    int result = ApiProcessMessage();
    double started = NowMs();
    while (!timing && result == 0) {
        timespec pause{0, 5 * 1000 * 1000};  // a frame's worth of other work
        nanosleep(&pause, nullptr);
        if (pumps && write(1, ".", 1) != 1) pumps = false;
        result = ApiProcessMessage();
    }
    double ending = NowMs();
    ApiTerminateLibrary();
    double ended = NowMs();
    if (timing) std::printf("startup_ms=%.1f shutdown_ms=%.1f\n", started - start, ended - ending);
    return 0;
}
