// Output back ends of the mixer: SDL audio on its own thread, or a headless one that
// mixes only when asked (tests).
#include <SDL.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dsound/audio_output.h"
#include "platform/dsound/mixer.h"
#include "platform/kernel/driver_table.h"

namespace plat {
namespace {

enum class Kind { Unchosen, Sdl, Headless, None };

struct OutputState {
    Kind kind = Kind::Unchosen;
    bool open = false;
    SDL_AudioDeviceID device = 0;
    int buffer_frames = 0;
    uint32_t wait_remainder = 0;  // sub-frame carry of the 1 ms waits (in 1/1000 frames)
};

// "none" acts as a machine without an audio device: the library then runs silently.
const Driver<Kind> kAudioDrivers[] = {
    {"sdl", Kind::Sdl},
    {"headless", Kind::Headless},
    {"none", Kind::None},
};

OutputState& Out()
{
    static OutputState state;
    return state;
}

Kind ChosenKind()
{
    OutputState& s = Out();
    if (s.kind == Kind::Unchosen) s.kind = ChooseDriver(kAudioDrivers, "TARVO_AUDIO").create;
    return s.kind;
}

void SDLCALL SdlCallback(void*, Uint8* stream, int len)
{
    mixer::Render(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 4);
}

// 1024 frames at 44.1 kHz is 23 ms per period: low enough for effects, and SDL keeps
// about two periods queued, well inside 50 ms.
constexpr int kSdlPeriodFrames = 1024;

}  // namespace

const char* AudioBackendName()
{
    Kind kind = ChosenKind();
    for (const auto& d : kAudioDrivers) {
        if (d.create == kind) return d.name;
    }
    return "sdl";
}

bool AudioSetBackend(const char* name)
{
    OutputState& s = Out();
    if (s.open) return false;
    const auto* driver = FindDriver(kAudioDrivers, name);
    if (!driver) return false;
    s.kind = driver->create;
    return true;
}

int AudioOutputBufferFrames() { return Out().buffer_frames; }

bool OpenAudioOutput()
{
    OutputState& s = Out();
    if (s.open) return true;
    switch (ChosenKind()) {
        case Kind::None:
            return false;
        case Kind::Headless:
            s.open = true;
            s.buffer_frames = 0;
            s.wait_remainder = 0;
            return true;
        default: {
            QuietAlsaErrors();
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
            SDL_AudioSpec want{};
            SDL_AudioSpec have{};
            want.freq = static_cast<int>(kMixerRate);
            want.format = AUDIO_S16SYS;
            want.channels = 2;
            want.samples = kSdlPeriodFrames;
            want.callback = SdlCallback;
            // No changes allowed: SDL converts if the hardware wants another format.
            s.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (s.device == 0) {
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
                return false;
            }
            s.buffer_frames = have.samples;
            s.open = true;
            SDL_PauseAudioDevice(s.device, 0);
            return true;
        }
    }
}

void CloseAudioOutput()
{
    OutputState& s = Out();
    if (!s.open) return;
    if (s.device != 0) {
        // Waits for the callback to finish; the mixer mutex must not be held here.
        SDL_CloseAudioDevice(s.device);
        s.device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    s.open = false;
    s.buffer_frames = 0;
}

bool IsHeadlessOutputOpen() { return Out().open && Out().kind == Kind::Headless; }
bool IsAudioOutputOpen() { return Out().open && Out().kind != Kind::None; }

size_t AudioRenderManual(int16_t* out, size_t frames)
{
    if (!IsHeadlessOutputOpen()) return 0;
    mixer::Render(out, frames);
    return frames;
}

bool AudioRenderManualToWav(const char* path, size_t frames)
{
    if (!IsHeadlessOutputOpen()) return false;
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

namespace {
void RenderOneMillisecond()
{
    OutputState& s = Out();
    // 44.1 frames per millisecond, carried so that 1000 waits make exactly one second.
    uint32_t total = s.wait_remainder + kMixerRate;
    size_t frames = total / 1000;
    s.wait_remainder = total % 1000;
    int16_t scratch[2 * 64];
    mixer::Render(scratch, frames);
}
}  // namespace

void AudioAdvanceManualOutput()
{
    if (IsHeadlessOutputOpen()) RenderOneMillisecond();
}

void AudioWaitOneMillisecond()
{
    if (IsHeadlessOutputOpen()) {
        RenderOneMillisecond();
        return;
    }
    // <chrono> cannot be compiled with the Shift-JIS execution charset.
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

}  // namespace plat
