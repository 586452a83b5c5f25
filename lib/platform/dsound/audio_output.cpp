// Output back ends of the mixer: SDL audio on its own thread, a headless one that mixes only
// when asked (tests), and none (a machine without an audio device).
#include <SDL.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dsound/audio_output.h"
#include "platform/dsound/headless_audio.h"
#include "platform/dsound/mixer.h"
#include "platform/kernel/driver_table.h"

namespace plat {
namespace {

// <chrono> cannot be compiled with the Shift-JIS execution charset. A real device plays in real
// time, so this sleep does not go through the (possibly fake) clock.
void SleepOneMillisecond()
{
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

void SDLCALL SdlCallback(void*, Uint8* stream, int len)
{
    mixer::Render(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 4);
}

// 1024 frames at 44.1 kHz is 23 ms per period: low enough for effects, and SDL keeps
// about two periods queued, well inside 50 ms.
constexpr int kSdlPeriodFrames = 1024;

class SdlAudioOutput : public AudioOutput {
public:
    const char* Name() const override { return "sdl"; }
    bool Open() override
    {
        if (device_ != 0) return true;
        QuietAlsaErrors();
        // SIGINT and SIGTERM are the window layer's: SDL would turn them into an event only the
        // real window reads.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = static_cast<int>(kMixerRate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = kSdlPeriodFrames;
        want.callback = SdlCallback;
        // No changes allowed: SDL converts if the hardware wants another format.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        bufferFrames_ = have.samples;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }
    void Close() override
    {
        if (device_ == 0) return;
        // Waits for the callback to finish; the mixer mutex must not be held here.
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        bufferFrames_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool IsOpen() const override { return device_ != 0; }
    int BufferFrames() const override { return bufferFrames_; }
    void WaitOneMillisecond() override { SleepOneMillisecond(); }

private:
    SDL_AudioDeviceID device_ = 0;
    int bufferFrames_ = 0;
};

// A machine without an audio device: the library then runs silently.
class NoAudioOutput : public AudioOutput {
public:
    const char* Name() const override { return "none"; }
    bool Open() override { return false; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    void WaitOneMillisecond() override { SleepOneMillisecond(); }
};

AudioOutput& SdlOutput()
{
    static SdlAudioOutput output;
    return output;
}

AudioOutput& HeadlessOutput() { return HeadlessAudio(); }

AudioOutput& NoOutput()
{
    static NoAudioOutput output;
    return output;
}

const Driver<AudioOutput& (*)()> kAudioDrivers[] = {
    {"sdl", SdlOutput},
    {"headless", HeadlessOutput},
    {"none", NoOutput},
};

AudioOutput* g_chosen = nullptr;

}  // namespace

AudioOutput& CurrentAudioOutput()
{
    if (!g_chosen) g_chosen = &ChooseDriver(kAudioDrivers, "TARVO_AUDIO").create();
    return *g_chosen;
}

const char* AudioBackendName() { return CurrentAudioOutput().Name(); }

bool AudioSetBackend(const char* name)
{
    if (CurrentAudioOutput().IsOpen()) return false;
    const auto* driver = FindDriver(kAudioDrivers, name);
    if (!driver) return false;
    g_chosen = &driver->create();
    return true;
}

int AudioOutputBufferFrames() { return CurrentAudioOutput().BufferFrames(); }

bool OpenAudioOutput() { return CurrentAudioOutput().Open(); }
void CloseAudioOutput() { CurrentAudioOutput().Close(); }

bool IsHeadlessOutputOpen() { return HeadlessAudio().IsOpen(); }
bool IsAudioOutputOpen() { return CurrentAudioOutput().IsOpen(); }

HeadlessAudioOutput& HeadlessAudio()
{
    static HeadlessAudioOutput output;
    return output;
}

bool HeadlessAudioOutput::Open()
{
    open_ = true;
    waitRemainder_ = 0;
    return true;
}

size_t HeadlessAudioOutput::Render(int16_t* out, size_t frames)
{
    if (!open_) return 0;
    mixer::Render(out, frames);
    return frames;
}

bool HeadlessAudioOutput::RenderToWav(const char* path, size_t frames)
{
    if (!open_) return false;
    std::vector<int16_t> pcm(frames * 2);
    mixer::Render(pcm.data(), frames);
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    auto put32 = [&](uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto put16 = [&](uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
    std::fwrite("RIFF", 1, 4, f);
    put32(36 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(2);
    put32(kMixerRate);
    put32(kMixerRate * 4);
    put16(4);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(data_bytes);
    for (int16_t v : pcm) put16(static_cast<uint16_t>(v));
    return std::fclose(f) == 0;
}

void HeadlessAudioOutput::Advance(int milliseconds)
{
    if (!open_) return;
    int16_t scratch[2 * 64];
    for (int i = 0; i < milliseconds; ++i) {
        // 44.1 frames per millisecond, carried so that 1000 waits make exactly one second.
        uint32_t total = waitRemainder_ + kMixerRate;
        waitRemainder_ = total % 1000;
        mixer::Render(scratch, total / 1000);
    }
}

}  // namespace plat
