/*
 * Mixes every registered secondary-buffer voice, plus an optional music source, into one 44100 Hz
 * stereo 16-bit stream. Voices are raw pointers kept in a shared list; UpdateGains and UpdateStep
 * turn a voice's volume, pan and frequency into Q16 gains and a 32.32 step that MixVoiceT reads.
 * Render zeroes a 32-bit accumulator, adds each playing voice through a template picked by bit
 * depth and channel count, lets the music source add its frames, then saturates to 16 bits. Render
 * takes the one mutex itself; AddVoice, RemoveVoice and the Update functions expect the caller to
 * hold it.
 */
#include "platform/dsound/mixer.h"

#include <algorithm>
#include <cmath>

namespace plat::mixer {
namespace {

struct MixerState {
    std::mutex mutex;
    std::vector<VoiceState*> voices;
    SourceFn music = nullptr;
    void* music_context = nullptr;
    std::vector<int32_t> accumulator;
};

MixerState& State()
{
    static MixerState* state = new MixerState;  // outlives the audio thread at exit
    return *state;
}

// Hundredths of a decibel to Q16 amplitude, 10^(h/2000): -600 (-6 dB) gives 65536 * 0.5012,
// rounded to 32846. Zero or above is unity and D_DSBVOLUME_MIN or below is silence.
int32_t AmplitudeQ16(int32_t hundredths_db)
{
    if (hundredths_db >= 0) return 65536;
    if (hundredths_db <= D_DSBVOLUME_MIN) return 0;
    return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, hundredths_db / 2000.0)));
}

template <int Bits>
inline int32_t SampleAt(const uint8_t* p)
{
    // 16-bit samples are signed little-endian; 8-bit ones are unsigned around 128 and move to the
    // 16-bit scale, so 0x00 becomes -32768, 0x80 zero and 0xFF 32512.
    if constexpr (Bits == 16) {
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    } else {
        return (static_cast<int32_t>(p[0]) - 128) << 8;
    }
}

// Adds one voice into the accumulator. Same-rate voices take each frame as it is; other
// rates interpolate linearly between a frame and the next (the first one when looping,
// the same one at the end of a one-shot, so nothing past the end is read).
template <int Bits, int Channels>
void MixVoiceT(VoiceState& v, int32_t* acc, size_t frames)
{
    const uint8_t* data = v.store->bytes.data();
    const uint32_t block = v.format.nBlockAlign;
    const uint32_t length = v.frames;
    // Unity, the result of volume 0 and pan 0, skips the gain multiply.
    const bool unity = v.gain_l == 65536 && v.gain_r == 65536;
    const int32_t gl = v.gain_l, gr = v.gain_r;
    uint64_t pos = v.pos;
    for (size_t i = 0; i < frames; ++i) {
        uint32_t index = static_cast<uint32_t>(pos >> 32);
        uint32_t frac = static_cast<uint32_t>(pos);
        const uint8_t* p = data + static_cast<size_t>(index) * block;
        int32_t l = SampleAt<Bits>(p);
        // A mono voice feeds the same sample to both sides.
        int32_t r = Channels == 2 ? SampleAt<Bits>(p + Bits / 8) : l;
        if (frac != 0) {
            uint32_t next = index + 1;
            if (next >= length) next = v.looping ? 0 : index;
            const uint8_t* q = data + static_cast<size_t>(next) * block;
            int32_t nl = SampleAt<Bits>(q);
            int32_t nr = Channels == 2 ? SampleAt<Bits>(q + Bits / 8) : nl;
            // The top 16 bits of the fraction weight the next frame: a fraction of 0x80000000
            // gives 0x8000, the midpoint of the two samples.
            int32_t f = static_cast<int32_t>(frac >> 16);
            l += static_cast<int32_t>((static_cast<int64_t>(nl - l) * f) >> 16);
            r += static_cast<int32_t>((static_cast<int64_t>(nr - r) * f) >> 16);
        }
        if (!unity) {
            l = static_cast<int32_t>((static_cast<int64_t>(l) * gl) >> 16);
            r = static_cast<int32_t>((static_cast<int64_t>(r) * gr) >> 16);
        }
        // The 32-bit interleaved accumulator lets voices sum past the 16-bit range until Render
        // clamps.
        acc[2 * i] += l;
        acc[2 * i + 1] += r;
        pos += v.step;
        // The loop below removes whole lengths until the index is back in range, needed when one
        // step spans more than the buffer, as a one-frame voice played above 44100 Hz does.
        if ((pos >> 32) >= length) {
            if (v.looping) {
                pos -= static_cast<uint64_t>(length) << 32;
                while ((pos >> 32) >= length) pos -= static_cast<uint64_t>(length) << 32;
            } else {
                // A one-shot that ran out stops with its cursor back at the start.
                v.playing = false;
                pos = 0;
                break;
            }
        }
    }
    v.pos = pos;
}

void MixVoice(VoiceState& v, int32_t* acc, size_t frames)
{
    if (v.frames == 0 || !v.store) return;
    // Any channel count but 2 is read as mono, and any depth but 16 as 8-bit.
    bool stereo = v.format.nChannels == 2;
    if (v.format.wBitsPerSample == 16) {
        stereo ? MixVoiceT<16, 2>(v, acc, frames) : MixVoiceT<16, 1>(v, acc, frames);
    } else {
        stereo ? MixVoiceT<8, 2>(v, acc, frames) : MixVoiceT<8, 1>(v, acc, frames);
    }
}

}  // namespace

std::mutex& Mutex() { return State().mutex; }

void AddVoice(VoiceState* voice) { State().voices.push_back(voice); }

void RemoveVoice(VoiceState* voice)
{
    auto& v = State().voices;
    v.erase(std::remove(v.begin(), v.end(), voice), v.end());
}

void UpdateGains(VoiceState* v)
{
    // Volume scales both sides, then pan attenuates only the far one: pan 10000 multiplies left by
    // AmplitudeQ16(-10000) = 0, silencing it; pan -500 scales right by about 0.56.
    int64_t base = AmplitudeQ16(v->volume);
    int64_t left = base, right = base;
    // A positive pan attenuates the left side, a negative one the right.
    if (v->pan > 0) left = left * AmplitudeQ16(-v->pan) >> 16;
    if (v->pan < 0) right = right * AmplitudeQ16(v->pan) >> 16;
    v->gain_l = static_cast<int32_t>(left);
    v->gain_r = static_cast<int32_t>(right);
}

void UpdateStep(VoiceState* v)
{
    // Frequency 0 means the format's rate. 22050 Hz gives (22050 << 32) / 44100 = 2^31, half a
    // source frame per output frame; the floor of 1 keeps the cursor moving.
    uint64_t rate = v->frequency ? v->frequency : v->format.nSamplesPerSec;
    v->step = (rate << 32) / kMixerRate;
    if (v->step == 0) v->step = 1;
}

void SetMusicSource(SourceFn fn, void* context)
{
    // Both are set under the lock, so Render never pairs the new function with the old context.
    std::lock_guard<std::mutex> lock(Mutex());
    State().music = fn;
    State().music_context = context;
}

void Render(int16_t* out, size_t frames)
{
    MixerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The accumulator only grows and is reused between calls.
    if (s.accumulator.size() < frames * 2) s.accumulator.resize(frames * 2);
    int32_t* acc = s.accumulator.data();
    std::fill(acc, acc + frames * 2, 0);
    for (VoiceState* v : s.voices) {
        if (v->playing) MixVoice(*v, acc, frames);
    }
    if (s.music) s.music(s.music_context, acc, frames);
    for (size_t i = 0; i < frames * 2; ++i) {
        // Out-of-range sums saturate rather than wrap.
        out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    }
}

}  // namespace plat::mixer
