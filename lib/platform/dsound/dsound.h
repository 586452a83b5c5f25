// Sound output services: a device, a primary buffer whose format is recorded,
// and secondary buffers mixed in software into one 44100 Hz stereo 16-bit output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

// Result codes (the values callers compare against).
constexpr int32_t D_DS_OK = 0;
constexpr int32_t D_DSERR_GENERIC = static_cast<int32_t>(0x80004005u);
constexpr int32_t D_DSERR_INVALIDPARAM = static_cast<int32_t>(0x80070057u);
constexpr int32_t D_DSERR_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t D_DSERR_INVALIDCALL = static_cast<int32_t>(0x88780032u);
constexpr int32_t D_DSERR_CONTROLUNAVAIL = static_cast<int32_t>(0x8878001Eu);
constexpr int32_t D_DSERR_BADFORMAT = static_cast<int32_t>(0x88780064u);
constexpr int32_t D_DSERR_NODRIVER = static_cast<int32_t>(0x88780078u);
constexpr int32_t D_DSERR_ALREADYINITIALIZED = static_cast<int32_t>(0x88780082u);
constexpr int32_t D_DSERR_UNINITIALIZED = static_cast<int32_t>(0x887800AAu);

constexpr uint32_t D_DSSCL_PRIORITY = 2;

constexpr uint32_t D_DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr uint32_t D_DSBCAPS_STATIC = 0x2;
constexpr uint32_t D_DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr uint32_t D_DSBCAPS_CTRLPAN = 0x40;
constexpr uint32_t D_DSBCAPS_CTRLVOLUME = 0x80;
constexpr uint32_t D_DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr uint32_t D_DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

constexpr uint32_t D_DSBPLAY_LOOPING = 0x1;
constexpr uint32_t D_DSBSTATUS_PLAYING = 0x1;
constexpr uint32_t D_DSBSTATUS_LOOPING = 0x4;

constexpr uint32_t D_DSCAPS_PRIMARYMONO = 0x1;
constexpr uint32_t D_DSCAPS_PRIMARYSTEREO = 0x2;
constexpr uint32_t D_DSCAPS_PRIMARY8BIT = 0x4;
constexpr uint32_t D_DSCAPS_PRIMARY16BIT = 0x8;
constexpr uint32_t D_DSCAPS_SECONDARYMONO = 0x100;
constexpr uint32_t D_DSCAPS_SECONDARYSTEREO = 0x200;
constexpr uint32_t D_DSCAPS_SECONDARY8BIT = 0x400;
constexpr uint32_t D_DSCAPS_SECONDARY16BIT = 0x800;

constexpr int32_t D_DSBVOLUME_MIN = -10000;
constexpr int32_t D_DSBVOLUME_MAX = 0;
constexpr int32_t D_DSBPAN_LEFT = -10000;
constexpr int32_t D_DSBPAN_RIGHT = 10000;
constexpr uint32_t D_DSBFREQUENCY_ORIGINAL = 0;
constexpr uint32_t D_DSBFREQUENCY_MIN = 100;
constexpr uint32_t D_DSBFREQUENCY_MAX = 100000;
constexpr uint32_t D_DSBSIZE_MIN = 4;
constexpr uint32_t D_DSBSIZE_MAX = 0x0FFFFFFF;

constexpr uint16_t D_WAVE_FORMAT_PCM = 1;
// Size the callers put in a buffer description and a capabilities record.
constexpr uint32_t D_DSBUFFERDESC_SIZE = 36;
constexpr uint32_t D_DSCAPS_SIZE = 96;

#pragma pack(push, 1)
// 18 bytes, stored as such inside records and files.
struct WaveFormatEx {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);

struct DsBufferDesc {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwBufferBytes;
    uint32_t dwReserved;
    const WaveFormatEx* lpwfxFormat;
};

struct DsCaps {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwMinSecondarySampleRate;
    uint32_t dwMaxSecondarySampleRate;
    uint32_t dwPrimaryBuffers;
    uint32_t dwMaxHwMixingAllBuffers;
    uint32_t dwMaxHwMixingStaticBuffers;
    uint32_t dwMaxHwMixingStreamingBuffers;
    uint32_t dwFreeHwMixingAllBuffers;
    uint32_t dwFreeHwMixingStaticBuffers;
    uint32_t dwFreeHwMixingStreamingBuffers;
    uint32_t dwMaxHw3DAllBuffers;
    uint32_t dwMaxHw3DStaticBuffers;
    uint32_t dwMaxHw3DStreamingBuffers;
    uint32_t dwFreeHw3DAllBuffers;
    uint32_t dwFreeHw3DStaticBuffers;
    uint32_t dwFreeHw3DStreamingBuffers;
    uint32_t dwTotalHwMemBytes;
    uint32_t dwFreeHwMemBytes;
    uint32_t dwMaxContigFreeHwMemBytes;
    uint32_t dwUnlockTransferRateHwBuffers;
    uint32_t dwPlayCpuOverheadSwBuffers;
    uint32_t dwReserved1;
    uint32_t dwReserved2;
};
static_assert(sizeof(DsCaps) == 96);

struct VoiceState;  // mixer side of a secondary buffer

class DirectSoundBuffer {
public:
    int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags);
    int32_t Stop();
    int32_t GetStatus(uint32_t* status);
    int32_t Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2, uint32_t* bytes2,
                 uint32_t flags);
    int32_t Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2);
    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write);
    int32_t SetCurrentPosition(uint32_t offset);
    int32_t SetFrequency(uint32_t hz);
    int32_t GetFrequency(uint32_t* hz);
    int32_t SetPan(int32_t pan);
    int32_t GetPan(int32_t* pan);
    int32_t SetVolume(int32_t volume);
    int32_t GetVolume(int32_t* volume);
    // Primary buffer only: the format is recorded; the mixer always outputs 44100 Hz stereo 16-bit.
    int32_t SetFormat(const WaveFormatEx* format);
    int32_t GetFormat(WaveFormatEx* format);
    void Release();

private:
    friend class DirectSound;
    DirectSoundBuffer() = default;
    ~DirectSoundBuffer();
    bool primary_ = false;
    uint32_t flags_ = 0;
    WaveFormatEx format_{};
    std::unique_ptr<VoiceState> voice_;
    std::vector<uint8_t> staging_;  // what Lock hands out; committed at Unlock
    uint32_t staging_offset_ = 0;
    bool locked_ = false;
};

class DirectSound {
public:
    // Stand-in for creating the device object; fails only when a test injects it.
    static int32_t Create(DirectSound** out);
    // Opens the output device (NULL = the default); fails when there is none.
    int32_t Initialize(const void* device_guid);
    int32_t SetCooperativeLevel(void* window, uint32_t level);
    int32_t CreateSoundBuffer(const DsBufferDesc* desc, DirectSoundBuffer** out, void* outer);
    int32_t DuplicateSoundBuffer(DirectSoundBuffer* source, DirectSoundBuffer** out);
    int32_t GetCaps(DsCaps* caps);
    void Release();

private:
    DirectSound() = default;
    bool initialized_ = false;
    bool have_primary_ = false;
};

// Device enumeration, reached the way a program loads it from the system library.
using DsEnumerateCallback = int (*)(void* guid, const char* description, const char* module, void* context);
using DsEnumerateFn = int32_t (*)(DsEnumerateCallback callback, void* context);
// 0 when the library cannot be loaded.
void* DsLoadLibrary();
// nullptr when the entry point cannot be found.
DsEnumerateFn DsGetEnumerateProc(void* library);
void DsFreeLibrary(void* library);

// ---- Output back ends and test hooks -------------------------------------------------------

// The output back end chosen at the first device open: "sdl" (default) or "headless" from
// TARVO_AUDIO; "none" acts as a machine without an audio device.
const char* AudioBackendName();
// Tests: choose the back end by name ("sdl", "headless", "none") while no device is open.
bool AudioSetBackend(const char* name);
// Frames of output latency the SDL back end asked for (0 before it opened).
int AudioOutputBufferFrames();
// The headless back end, which tests drive, is in headless_audio.h.

enum class DsFailPoint : int {
    Create,
    Initialize,
    CooperativeLevel,
    PrimaryBuffer,
    SetFormat,
    SecondaryBuffer,
    Duplicate,
    Lock,
    Unlock,
    LoadLibrary,
    GetProcAddress,
    Count
};
void DsSetFailure(DsFailPoint point, bool fail);
// Makes the creation of secondary buffers with exactly these flags fail (0 = none).
void DsSetFailingBufferFlags(uint32_t flags);
// Capabilities the device reports; nullptr restores the defaults.
void DsSetCaps(const DsCaps* caps);
void DsResetTestHooks();
// Number of live secondary buffers (for leak checks in tests).
int DsLiveBufferCount();

}  // namespace plat
