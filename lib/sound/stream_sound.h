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

// Links a stream record into the device's list of streams refilled by the message loop.
struct StreamChainNode {
  int Handle;
  void* Data;
  StreamChainNode* Prev;
  StreamChainNode* Next;
};

struct SoundRecord;

void InitStreamSoundList();
void LinkStreamSound(int handle, SoundRecord* record);
int AddStreamSoundFile(const char* file_name, int repetitions, int handle, int source_type,
                       int borrowed_ring_handle);
int AddStreamSoundMem(const void* image, int size, int repetitions, int handle, int source_type,
                      int borrowed_ring_handle);
int SetupStreamSound(int handle);
int StartStreamPlayback(int handle, int play_type, int top);
int IsStreamSoundPlaying(int handle);
int StopStreamSound(int handle);
int RefillAllStreamSounds();
// Releases what a stream record holds when its handle is deleted; 1 when the record must stay
// because other streams still play through its ring.
int ReleaseStreamSound(int handle, SoundRecord* record);
