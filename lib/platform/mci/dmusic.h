// Music performance services: a loader that makes segments of standard MIDI files, a
// performance that plays them on the same software synthesiser as the sequencer, and the
// music object whose port list names that synthesiser. The performance owns a sound device
// of its own, handed out by InitAudio.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/kernel/com.h"  // D_S_OK

namespace plat {

constexpr int32_t D_S_FALSE = 1;
constexpr int32_t D_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t D_DMUS_E_UNSUPPORTED_STREAM = static_cast<int32_t>(0x88781209u);

constexpr uint32_t D_DMUS_PC_INPUTCLASS = 0;
constexpr uint32_t D_DMUS_PC_OUTPUTCLASS = 1;
constexpr uint32_t D_DMUS_APATH_SHARED_STEREOPLUSREVERB = 1;
constexpr uint32_t D_DMUS_AUDIOF_ALL = 0x3F;
constexpr uint32_t D_DMUS_AUDIOPARAMS_FEATURES = 0x1;
constexpr uint32_t D_DMUS_AUDIOPARAMS_SAMPLERATE = 0x4;
constexpr uint32_t D_DMUS_SEG_REPEAT_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t D_DMUS_SEGF_DEFAULT = 0x40;

struct DmusPortCaps {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint8_t guidPort[16];
    uint32_t dwClass;
    uint32_t dwType;
    uint32_t dwMemorySize;
    uint32_t dwMaxChannelGroups;
    uint32_t dwMaxVoices;
    uint32_t dwMaxAudioChannels;
    uint32_t dwEffectFlags;
    char16_t wszDescription[128];
};

struct DmusAudioParams {
    uint32_t dwSize;
    int32_t fInitNow;
    uint32_t dwValidData;
    uint32_t dwFeatures;
    uint32_t dwVoices;
    uint32_t dwSampleRate;
};

class DirectMusicPerformance8;

class DirectMusicSegment8 {
public:
    int32_t SetRepeats(uint32_t repeats);
    // Marks the segment a standard MIDI file (the only kind the loader makes).
    int32_t SetStandardMidiFile();
    int32_t Download(DirectMusicPerformance8* performance);
    int32_t Unload(DirectMusicPerformance8* performance);
    void Release();

private:
    friend class DirectMusicLoader8;
    friend class DirectMusicPerformance8;
    DirectMusicSegment8() = default;
    std::vector<uint8_t> midi_;
    uint32_t repeats_ = 0;
    int refs_ = 1;
};

class DirectMusicLoader8 {
public:
    static int32_t Create(DirectMusicLoader8** out);
    // A segment from a MIDI file image in memory (standard MIDI file or RIFF RMID); the loader
    // keeps it in its cache until ReleaseObjectByUnknown.
    int32_t LoadSegmentFromMemory(const void* image, size_t size, DirectMusicSegment8** out);
    int32_t ReleaseObjectByUnknown(DirectMusicSegment8* segment);
    void Release();

private:
    DirectMusicLoader8() = default;
    std::vector<DirectMusicSegment8*> cache_;
};

class DirectMusic8 {
public:
    // The music object, then its newer interface; either can fail in tests.
    static int32_t Create(DirectMusic8** out);
    int32_t QueryDirectMusic8(DirectMusic8** out);
    // Port index 0 is the software synthesiser; S_FALSE past the last port.
    int32_t EnumPort(uint32_t index, DmusPortCaps* caps);
    void Release();

private:
    DirectMusic8() = default;
    int refs_ = 1;
};

class DirectMusicPerformance8 {
public:
    static int32_t Create(DirectMusicPerformance8** out);
    // Opens the sound device the performance plays through and hands it out (one reference).
    int32_t InitAudio(DirectMusic8** music, DirectSound** sound, void* window, uint32_t path_type, uint32_t channels,
                      uint32_t flags, DmusAudioParams* params);
    int32_t SetAutoDownload(int32_t value);
    // Plays the segment as the primary segment from its start, replacing the one playing.
    int32_t PlaySegmentEx(DirectMusicSegment8* segment, uint32_t flags, int64_t start_time);
    int32_t StopEx(DirectMusicSegment8* segment, int64_t time, uint32_t flags);
    // Stops every segment.
    int32_t Stop();
    // S_OK while the segment sounds, S_FALSE when not.
    int32_t IsPlaying(DirectMusicSegment8* segment);
    // Reference time in 100 ns units, following the rendered output.
    int32_t GetTime(int64_t* reference_time);
    int32_t CloseDown();
    void Release();

private:
    DirectMusicPerformance8() = default;
    bool audio_ = false;
};

// Converts at most max_chars UTF-16 characters to the ANSI code page (CP932) into out, always
// terminated; returns the bytes written without the terminator.
size_t WideToAnsiCodePage(const char16_t* text, size_t max_chars, char* out, size_t out_size);

enum class DmFailPoint : int { Loader, Performance, DirectMusic, DirectMusic8, InitAudio, Segment, Count };
void DmSetFailure(DmFailPoint point, bool fail);
void DmResetTestHooks();
// The automatic download value the performance was given last (-1 before any).
int32_t DmAutoDownloadValue();
// Live segments (for leak checks in tests).
int DmLiveSegmentCount();

}  // namespace plat
