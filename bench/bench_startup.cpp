// Start-up to the first ApiProcessMessage return, and the shut-down, of the whole library on
// the headless window back end (the real clock: the start-up's own waits are included).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>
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

// Start-up to the first presented frame (a clear and a flip, as the game's title starts), on the
// default road (DirectDraw output with the 3D device) and the software road (TARVO_3D=off).
void BM_StartToFirstPresentedFrame(benchmark::State& state)
{
    const bool software = state.range(0) == 1;
    benchsupport::UseHeadlessBackEnds();
    if (software)
        setenv("TARVO_3D", "off", 1);
    else
        unsetenv("TARVO_3D");
    const std::string folder = benchsupport::EnterFreshFolder("tarvo-bench");
    if (folder.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        // A switch to software rendering outlives the library's end within one process.
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        double t0 = NowMs();
        if (!benchsupport::StartAsTheGame()) {
            state.SkipWithError("start-up failed");
            break;
        }
        ApiSetDrawTarget(-2);
        ApiClearDrawTarget();
        ApiDrawRectangle(320, 0, 480, 480, ApiMakeScreenColor(0, 127, 255), 1);
        ApiFlipScreen();
        double t1 = NowMs();
        if (IsSoftwareRenderMode() != (software ? 1 : 0)) {
            state.SkipWithError("not on the asked road");
            ApiTerminateLibrary();
            break;
        }
        ApiTerminateLibrary();
        total += t1 - t0;
    }
    state.counters["first_frame_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.SetLabel(software ? "software road" : "default road (3D device)");
    unsetenv("TARVO_3D");
    (void)!system(("rm -rf " + folder).c_str());
}
BENCHMARK(BM_StartToFirstPresentedFrame)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
