// Start-up to the first ApiProcessMessage return, and the shut-down, of the whole library on
// the headless window back end (the real clock: the start-up's own waits are included).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "tarvo.h"

namespace {

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void BM_StartToFirstMessageAndShutDown(benchmark::State& state)
{
    setenv("TARVO_VIDEO", "headless", 1);
    setenv("TARVO_INPUT", "headless", 1);
    plat::SelectWindowBackend("headless");
    const std::string folder = benchsupport::EnterFreshFolder("tarvo-bench");
    if (folder.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    double startMs = 0, stopMs = 0;
    for (auto _ : state) {
        double t0 = NowMs();
        if (!benchsupport::StartAsTheGame()) {
            state.SkipWithError("start-up failed");
            break;
        }
        benchmark::DoNotOptimize(ApiProcessMessage());
        double t1 = NowMs();
        ApiTerminateLibrary();
        double t2 = NowMs();
        startMs += t1 - t0;
        stopMs += t2 - t1;
    }
    state.counters["startup_ms"] = benchmark::Counter(startMs, benchmark::Counter::kAvgIterations);
    state.counters["shutdown_ms"] = benchmark::Counter(stopMs, benchmark::Counter::kAvgIterations);
    (void)!system(("rm -rf " + folder).c_str());
}
BENCHMARK(BM_StartToFirstMessageAndShutDown)->Iterations(5)->Unit(benchmark::kMillisecond);

// Launch to the first presented frame (a clear and a flip, as the game's title starts), on the
// default road (DirectDraw output with the 3D device) and the software road (TARVO_3D=off). Each
// iteration launches this program afresh, so loading it and its libraries counts, and no start
// meets the wait a screen mode change keeps after the previous start's change in one process.
constexpr const char* kChildFlag = "--first-frame-child";

int FirstFrameChild()
{
    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    if (ApiInitializeLibrary() != 0) return 1;
    ApiSetDrawTarget(-2);
    ApiClearDrawTarget();
    ApiDrawRectangle(320, 0, 480, 480, ApiMakeScreenColor(0, 127, 255), 1);
    ApiFlipScreen();
    // The parent's clock stops at this line; the road taken follows it.
    std::printf("presented\n%d\n", IsSoftwareRenderMode());
    std::fflush(stdout);
    ApiTerminateLibrary();
    return 0;
}

void BM_LaunchToFirstPresentedFrame(benchmark::State& state)
{
    const bool software = state.range(0) == 1;
    char pattern[] = "/tmp/tarvo-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string command =
        std::string("cd ") + pattern + " && TARVO_VIDEO=headless TARVO_INPUT=headless TARVO_AUDIO=headless " +
        (software ? "TARVO_3D=off " : "") + "/proc/" + std::to_string(getpid()) + "/exe " + kChildFlag;
    double total = 0;
    for (auto _ : state) {
        double t0 = NowMs();
        FILE* child = popen(command.c_str(), "r");
        char line[64] = {};
        bool presented = child && std::fgets(line, sizeof line, child) && std::strcmp(line, "presented\n") == 0;
        double t1 = NowMs();
        int road = -1;
        if (presented && std::fgets(line, sizeof line, child)) road = std::atoi(line);
        int status = child ? pclose(child) : -1;
        if (!presented || status != 0) {
            state.SkipWithError("start-up failed");
            break;
        }
        if (road != (software ? 1 : 0)) {
            state.SkipWithError("not on the asked road");
            break;
        }
        total += t1 - t0;
    }
    state.counters["first_frame_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.SetLabel(software ? "software road" : "default road (3D device)");
    (void)!system((std::string("rm -rf ") + pattern).c_str());
}
BENCHMARK(BM_LaunchToFirstPresentedFrame)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], kChildFlag) == 0) return FirstFrameChild();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
