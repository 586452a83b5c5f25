// The on-screen log's cost per present: a 480 x 480 16-bit screen flipped with the log hidden,
// and with 30 full lines of it shown (the difference is what the log adds to each frame).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench_support.h"
#include "core/api_lock.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "shell/screen_log.h"
#include "tarvo.h"

namespace {

constexpr int kScreen = 480;

struct Library {
    bool Ok = false;
    Library()
    {
        benchsupport::UseHeadlessBackEnds();
        if (benchsupport::EnterFreshFolder("tarvo-bench-log").empty()) return;
        Ok = benchsupport::StartAsTheGame();
        ApiSetDrawTarget(-2);
        gScreenState.VSync = 0;
        // 30 lines filling the width: ASCII and two-byte text.
        for (int i = 0; i < 30; ++i) {
            std::string line = "line " + std::to_string(i) + ": ";
            while (line.size() < 40) line += (i % 2) ? "漢字かな" : "abcdefgh";
            ApiPrintScreenLog((line + (i < 29 ? "\n" : "")).c_str());
        }
    }
};

Library& Lib()
{
    static Library lib;
    return lib;
}

// Drawing the 30 lines alone.
void BM_DrawScreenLog30Lines(benchmark::State& state)
{
    if (!Lib().Ok) return state.SkipWithError("library did not start");
    LockLibraryApi();
    for (auto _ : state) DrawScreenLog();
    UnlockLibraryApi();
}
BENCHMARK(BM_DrawScreenLog30Lines)->Unit(benchmark::kMicrosecond);

// A whole present without vertical-blank pacing, log hidden (0) and shown (1).
void BM_FlipScreen(benchmark::State& state)
{
    if (!Lib().Ok) return state.SkipWithError("library did not start");
    ApiSetScreenLogShowFlag(int(state.range(0)));
    for (auto _ : state) ApiFlipScreen();
    ApiSetScreenLogShowFlag(0);
}
BENCHMARK(BM_FlipScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
