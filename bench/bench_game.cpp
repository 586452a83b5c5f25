// The game's frame time without presentation (logic plus drawing), over its replay from the
// title to the game clear on the headless back ends: median and worst frame of the busiest
// frames and of the boss fights, in microseconds. Both roads in one run: the default one
// (DirectDraw output, the 3D device) and the software one (TARVO_3D=off).
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/random.h"
#include "d3d/d3d.h"
#include "game.h"
#include "platform/dinput/dinput.h"
#include "platform/kernel/clock.h"
#include "replay/replay.h"
#include "screen/screen.h"

namespace {

struct KeyBit {
    int Bit, Dik, Vk;
};
const KeyBit kKeys[] = {{0x1, 0xD0, 0x28}, {0x2, 0xCB, 0x25},  {0x4, 0xCD, 0x27},
                        {0x8, 0xC8, 0x26}, {0x10, 0x2C, 0x5A}, {0x20, 0x2D, 0x58}};

struct Sample {
    double Us;
    int Tasks;
    bool Boss;
};

// steady clock in microseconds (<chrono> does not build with the library's execution charset)
double NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Percentile(std::vector<double> v, int p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * p / 100];
}

double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

std::vector<Sample> PlayThrough()
{
    std::vector<Sample> samples;
    // The other threads really sleep, so the message thread never fights the frames for the lock.
    plat::FakeClock clock;
    clock.SetMilliseconds(4357);
    clock.SetAdvancePerRead(1);
    clock.FakeSleepsOnlyOnThisThread();
    plat::SetClock(&clock);
    plat::input_test::Reset();
    if (GameStartup() != 0) return samples;
    SeedRandomGenerator(4357);
    for (int frame = 0; frame < replay::kClearFrames + 200; ++frame) {
        int keys = replay::ChooseKeys(frame);
        for (const KeyBit& k : kKeys) plat::input_test::SetKey(k.Dik, k.Vk, (keys & k.Bit) != 0);
        double t0 = NowUs();
        int end = GameFrame(false);
        // What the device still holds is drawing of this frame (presentation would send it).
        G_D3D_FlushVertexBatch();
        double t1 = NowUs();
        int tasks = 0;
        bool boss = false;
        for (const Task& t : TaskPool) {
            tasks += t.kind != 0;
            boss |= t.kind != 0 && (t.update == Boss0Update || t.update == Boss1Update || t.update == Boss2Update);
        }
        samples.push_back({t1 - t0, tasks, boss});
        if (end) break;
    }
    GameShutdown();
    plat::SetClock(nullptr);
    return samples;
}

void BM_GameFrameWithoutPresentation(benchmark::State& state)
{
    // Headless back ends, as the replay test runs them (the real window back end would also find
    // any other running game window and refuse a second start).
    setenv("TARVO_VIDEO", "headless", 1);
    setenv("TARVO_INPUT", "headless", 1);
    setenv("TARVO_AUDIO", "headless", 1);
    const bool software = state.range(0) == 1;
    if (software)
        setenv("TARVO_3D", "off", 1);
    else
        unsetenv("TARVO_3D");
    // A switch to software rendering outlives the library's end within one process.
    gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
    auto old = std::filesystem::current_path();
    char tmpl[] = "/tmp/zorvandekift-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    for (const auto& e : std::filesystem::directory_iterator(GAMEDATA_DIR))
        if (e.is_regular_file() && e.path().filename() != "score.b")
            std::filesystem::copy_file(e.path(), dir / e.path().filename());
    std::filesystem::current_path(dir);

    std::vector<Sample> samples;
    for (auto _ : state) samples = PlayThrough();
    state.SetLabel(software ? "software road" : "default road (3D device)");

    std::vector<int> counts;
    for (const Sample& s : samples) counts.push_back(s.Tasks);
    std::sort(counts.begin(), counts.end());
    int busy = counts.empty() ? 0 : counts[counts.size() * 95 / 100];
    std::vector<double> all, busiest, boss;
    for (const Sample& s : samples) {
        all.push_back(s.Us);
        if (s.Tasks >= busy) busiest.push_back(s.Us);
        if (s.Boss) boss.push_back(s.Us);
    }
    state.counters["frames"] = (double)samples.size();
    state.counters["median_us"] = Median(all);
    state.counters["busiest_tasks"] = busy;
    state.counters["busiest_median_us"] = Median(busiest);
    state.counters["busiest_worst_us"] = Worst(busiest);
    state.counters["boss_median_us"] = Median(boss);
    state.counters["boss_p99_us"] = Percentile(boss, 99);
    state.counters["boss_worst_us"] = Worst(boss);
    state.counters["p99_us"] = Percentile(all, 99);

    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_GameFrameWithoutPresentation)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
