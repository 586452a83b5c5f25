// The one global record of the sound subsystem and the start and end of sound output.
#pragma once
#include <cstdint>

#include "core/handle_chain.h"
#include "core/handle_table.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/files.h"
#include "sound/sound_handle.h"

constexpr int kMaxSoundHandles = 4096;

struct SoundDeviceState {
    void* MusicLoader;  // DirectMusic mode, which nothing selects
    void* MusicPerformance;
    plat::DirectSound* DirectSound;  // non-null while the device runs
    plat::DirectSoundBuffer* PrimaryBuffer;
    HandleChainNode StreamHead;  // the stream sounds, between two sentinels
    HandleChainNode StreamTail;
    plat::DirectSoundBuffer* SilentBuffer;
    int Mode;  // 0 DirectSound (MCI music), 1 DirectMusic
    HandleTable<SoundRecord, kMaxSoundHandles, &SoundRecord::Check, kSoundHandleKind> Table;
    int AutoDownload;
    int SoftwareBufferFlag;
    int Capturing;
    int CapturedFrames;
    plat::HANDLE CaptureFile;
    int CreateSoundDataType;
    int OggBytesPerSample;
};

extern SoundDeviceState g_SoundDevice;

int InitializeSoundDevice();
int TerminateSoundDevice();
int EndSoundCapture();
int LogSoundDeviceEntry(void* guid, const char* description, const char* module, void* context);
