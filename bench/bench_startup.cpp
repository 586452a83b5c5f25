// Start-up to the first ApiProcessMessage return, and the shut-down, of the whole library on
// the headless window back end (the real clock: the start-up's own waits are included).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>
#include <string>

#include "platform/window/window.h"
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
    char pattern[] = "/tmp/tarvo-bench-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    double startMs = 0, stopMs = 0;
    for (auto _ : state) {
        double t0 = NowMs();
        ApiChangeWindowMode(1);
        ApiSetScreenMode(480, 480, 16, 60);
        if (ApiInitializeLibrary() != 0) {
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
    (void)!system((std::string("rm -rf ") + pattern).c_str());
}
BENCHMARK(BM_StartToFirstMessageAndShutDown)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
