// Stream sounds: entries decoded piece by piece into a refilled ring.
#pragma once
#include <cstdint>

#include "file/stream.h"
#include "sound/sound_decoder.h"

constexpr int kMaxStreamEntries = 3;

struct StreamEntry {
    int8_t Repetitions;  // more passes after the first; -1 = without end
    int SourceType;      // 0 decoded image, 2 file image, 3 the stream itself
    uint8_t* Data;
    int DataSize;
    StreamAccess Stream;
    int LoopStart;
    SoundDecoder Decoder;
};

struct SoundRecord;
struct SoundBuffer;

// The span of the ring locked for one refill.
struct StreamWriteSpan {
    int Start;
    uint8_t* Region1;
    uint8_t* Region2;
    int Length1;
    int Length2;
    int Written1;
    int Written2;
    int Left1;
    int Left2;
};

void InitStreamSoundList();
void LinkStreamSound(int handle, SoundRecord* record);
int AddSreamSound(const StreamAccess* stream, int repetitions, int handle, int source_type, int* close_source,
                  int borrowed_ring_handle);
int AddStreamSoundFile(const char* file_name, int repetitions, int handle, int source_type, int borrowed_ring_handle);
int AddStreamSoundMem(const void* image, int size, int repetitions, int handle, int source_type,
                      int borrowed_ring_handle);
int ReadStreamToMemory(const StreamAccess* stream, void** image, int* size);
int AcquireStreamBuffer(int handle, SoundRecord* record, SoundBuffer** buffer, int force);
int SetupStreamSound(int handle);
int StartStreamPlayback(int handle, int play_type, int top);
int IsStreamSoundPlaying(int handle);
int StopStreamSound(int handle);
int UpdateStreamPlayedBytes(int handle, int cursor);
int RefillStreamSound(int handle);
int RefillAllStreamSounds();
int TruncateToBlockAlign(int bytes, const SoundRecord* record);
int TruncateToFormatBlockAlign(int bytes, const void* format);
int WriteStreamData(StreamWriteSpan* span, SoundDecoder* decoder, int bytes);
int WriteStreamSilence(const SoundRecord* record, StreamWriteSpan* span, int bytes);
int AdvanceStreamEntry(SoundRecord* record, StreamWriteSpan* span, int cursor);
// Releases what a stream record holds when its handle is deleted; 1 when the record must stay
// because other streams still play through its ring.
int ReleaseStreamSound(int handle, SoundRecord* record);
