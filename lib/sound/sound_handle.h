// Sound handles: the table of sound records, loading, playing, stopping and deleting.
#pragma once
#include <cstdint>

#include "core/handle_chain.h"
#include "platform/dsound/dsound.h"
#include "sound/sound_buffer.h"
#include "sound/stream_sound.h"

constexpr int kMaxSoundBuffers = 10;
constexpr int kSoundHandleKind = 2;

struct SoundRecord {
    int Check;
    SoundBuffer Buffers[kMaxSoundBuffers];
    plat::WaveFormatEx Format;
    int Kind;  // 0 normal, 1 stream
    int PlayType;
    int BorrowedRing;  // handle whose ring this stream plays through; -1 = own ring
    int BorrowCount;
    int RingUser;
    int DeletePending;
    int RingBytes;
    int WritePosition;
    int GuardPosition;
    StreamEntry Entries[kMaxStreamEntries];
    uint8_t SourceOpened[kMaxStreamEntries];
    int EntryCount;
    int CurrentEntry;
    int CurrentRepetition;
    int EntryBytePosition;
    int PlayedBytes;
    int LastPlayCursor;
    uint8_t Started;
    uint8_t Finishing;
    uint8_t LoopRestarted;
    uint8_t Ended;
    int EndPosition;
    int EndCursor;
    int LoopRestartPosition;
    HandleChainNode ChainNode;
    uint8_t* PcmData;
    int PcmSize;
    int BufferCount;
    int NextBuffer;
};

// The record of a valid sound handle, or nullptr (wrong kind, slot, occupancy or check value).
SoundRecord* GetSoundRecord(int handle);
int MakeSoundHandle(int slot, int check);

int AddSoundData(int wanted_handle);
int LoadSoundFile(const char* file_name, int buffer_count, int borrowed_ring_handle);
int LoadSoundFileToHandle(const char* file_name, int buffer_count, int borrowed_ring_handle);
int LoadSoundMemByMemImage(const void* image, int size, int buffer_count, int borrowed_ring_handle);
int ReadFileToMemory(const char* file_name, void** image, int* size);
int CreateSoundBuffers(const plat::WaveFormatEx* format, int bytes, int kind, int buffer_count, int handle);
int PlaySoundHandle(int handle, int play_type, int top);
int StopSoundHandle(int handle);
int IsSoundHandlePlaying(int handle);
int DeleteSoundHandle(int handle);
int DeleteAllSoundHandles();
