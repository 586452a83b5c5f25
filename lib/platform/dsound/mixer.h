// The one software mixer behind every secondary buffer. Its state is touched only under
// MixerMutex(): by the buffer operations on the caller's thread and by the audio thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dsound/dsound.h"

namespace plat {

constexpr uint32_t kMixerRate = 44100;

struct SampleStore {
    std::vector<uint8_t> bytes;  // shared by a buffer and its duplicates
};

struct VoiceState {
    std::shared_ptr<SampleStore> store;
    WaveFormatEx format{};
    uint32_t frames = 0;  // length in sample frames
    uint64_t pos = 0;     // 32.32 fixed-point frame position
    uint64_t step = 0;    // 32.32 source frames per output frame
    bool playing = false;
    bool looping = false;
    int32_t volume = 0;  // hundredths of a decibel
    int32_t pan = 0;
    uint32_t frequency = 0;  // 0 = the format's own rate
    int32_t gain_l = 65536;  // Q16 amplitude, from volume and pan
    int32_t gain_r = 65536;
};

namespace mixer {
std::mutex& Mutex();
// Both require the mutex to be held.
void AddVoice(VoiceState* voice);
void RemoveVoice(VoiceState* voice);
void UpdateGains(VoiceState* voice);
void UpdateStep(VoiceState* voice);

// A source rendered after the voices (the MIDI synthesiser): it adds frames into the
// 32-bit stereo accumulator. Called with the mutex held.
using SourceFn = void (*)(void* context, int32_t* accumulator, size_t frames);
void SetMusicSource(SourceFn fn, void* context);

// Mixes every playing voice and the music source into out (stereo 16-bit), saturating.
void Render(int16_t* out, size_t frames);
}  // namespace mixer

}  // namespace plat
