// One play buffer of a sound handle: a device buffer, or (with the software-buffer flag of the
// device state) a block of memory mixed by MixSoundBuffer.
#pragma once
#include <cstdint>

#include "platform/dsound/dsound.h"

struct SoundBuffer {
    int Created;
    plat::DirectSoundBuffer* DSBuffer;
    uint8_t* Samples;
    int Playing;
    int Position;  // sample frames
    int Loop;
    int PanLevel;     // -256..256
    int VolumeLevel;  // 0..256; 255 leaves samples unscaled
    int Frequency;    // -1 = the format's own rate (stored only)
    int Length;       // sample frames
    plat::WaveFormatEx Format;
};

int SetupSoundBuffer(SoundBuffer* buffer, const plat::DsBufferDesc* desc);
int SetupDuplicateSoundBuffer(SoundBuffer* buffer, SoundBuffer* source);
int TerminateSoundBuffer(SoundBuffer* buffer);
int PlaySoundBuffer(SoundBuffer* buffer, int loop);
int StopSoundBuffer(SoundBuffer* buffer);
int GetSoundBufferStatus(SoundBuffer* buffer, uint32_t* status);
int LockSoundBuffer(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* len1, void** ptr2,
                    uint32_t* len2);
int UnlockSoundBuffer(SoundBuffer* buffer, void* ptr1, uint32_t len1, void* ptr2, uint32_t len2);
int GetSoundBufferPosition(SoundBuffer* buffer, uint32_t* play, uint32_t* write);
int SetSoundBufferPosition(SoundBuffer* buffer, uint32_t offset);
int SetSoundBufferFrequency(SoundBuffer* buffer, uint32_t frequency);
int SetSoundBufferPan(SoundBuffer* buffer, int pan);
int SetSoundBufferVolume(SoundBuffer* buffer, int volume);
int GetSoundBufferVolume(SoundBuffer* buffer, int* volume);
// Adds the buffer's samples to frames stereo 16-bit frames of destination (software side).
int MixSoundBuffer(SoundBuffer* buffer, int frames, int16_t* destination);
