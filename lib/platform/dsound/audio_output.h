// The mixer's output back ends: one object each, chosen from a driver table at the first device open.
#pragma once
#include <cstddef>

namespace plat {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual const char* Name() const = 0;
    // False when there is no device to play on.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Frames of output latency the device asked for (0 when it has none).
    virtual int BufferFrames() const { return 0; }
    // A blocking play's 1 ms wait while its sound goes on playing.
    virtual void WaitOneMillisecond() = 0;
    // One turn of a wait that does not sleep: an output that plays by itself needs nothing.
    virtual void BusyWaitTurn() {}
};

// The back end in use (from TARVO_AUDIO, or the last AudioSetBackend, until one is chosen).
AudioOutput& CurrentAudioOutput();

// Internal to the sound platform: opening and closing the chosen output back end.
bool OpenAudioOutput();
void CloseAudioOutput();
bool IsHeadlessOutputOpen();
// Some output (a device or the headless one) consumes the mixer's frames.
bool IsAudioOutputOpen();
// Keeps the ALSA library's own error lines off stderr (SDL opens it behind our back).
void QuietAlsaErrors();
}  // namespace plat
