// The headless output back end: no device; the mixer runs only when this object is told to, so
// tests see every sample. Tests choose it with AudioSetBackend("headless") or TARVO_AUDIO=headless.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dsound/audio_output.h"

namespace plat {

class HeadlessAudioOutput : public AudioOutput {
public:
    const char* Name() const override { return "headless"; }
    bool Open() override;
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    // The device's time passes by mixing: 1 ms per wait, and per turn of a busy wait.
    void WaitOneMillisecond() override { Advance(1); }
    void BusyWaitTurn() override { Advance(1); }

    // Mixes the next frames (stereo 16-bit interleaved); the frames rendered, 0 while closed.
    size_t Render(int16_t* out, size_t frames);
    bool RenderToWav(const char* path, size_t frames);
    // Mixes milliseconds' worth of frames and drops them (44.1 a millisecond, carried exactly).
    void Advance(int milliseconds);

private:
    bool open_ = false;
    uint32_t waitRemainder_ = 0;  // sub-frame carry of Advance, in 1/1000 frames
};

HeadlessAudioOutput& HeadlessAudio();

}  // namespace plat
