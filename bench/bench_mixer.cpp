// Mixing cost: microseconds of mixing per second of 44.1 kHz stereo output, for 1, 8 and 32
// voices of mixed formats (one in four at 22050 Hz, so the resampling path is included).
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/headless_audio.h"

namespace {

void BM_MixOneSecond(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    plat::AudioSetBackend("headless");
    plat::DirectSound* ds = nullptr;
    if (plat::DirectSound::Create(&ds) != plat::D_DS_OK || ds->Initialize(nullptr) != plat::D_DS_OK) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<plat::DirectSoundBuffer*> buffers;
    for (int i = 0; i < voices; ++i) {
        uint32_t rate = (i % 4 == 3) ? 22050 : 44100;
        plat::WaveFormatEx f{1, 2, rate, rate * 4, 4, 16, 0};
        plat::DsBufferDesc d{plat::D_DSBUFFERDESC_SIZE, 0x80E2, rate * 4, 0, &f};
        plat::DirectSoundBuffer* b = nullptr;
        ds->CreateSoundBuffer(&d, &b, nullptr);
        void *p1, *p2;
        uint32_t n1, n2;
        b->Lock(0, rate * 4, &p1, &n1, &p2, &n2, 0);
        auto* s = static_cast<int16_t*>(p1);
        for (uint32_t k = 0; k < n1 / 2; ++k) s[k] = static_cast<int16_t>((k * 37 + i * 1000) & 0x3FFF);
        b->Unlock(p1, n1, p2, n2);
        if (i % 2) b->SetVolume(-600);
        b->Play(0, 0, plat::D_DSBPLAY_LOOPING);
        buffers.push_back(b);
    }
    std::vector<int16_t> out(44100 * 2);
    for (auto _ : state) {
        // One second in 1024-frame periods, as the SDL back end asks for it.
        for (size_t done = 0; done < 44100; done += 1024) {
            size_t n = std::min<size_t>(1024, 44100 - done);
            plat::HeadlessAudio().Render(out.data() + done * 2, n);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["us_per_output_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto* b : buffers) b->Release();
    ds->Release();
}

}  // namespace

BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
