// MIDI music handles played through the sequencer from a temporary copy (or, in DirectMusic
// mode, as segments on the performance), and music by file name with a fall-back to a stream
// sound.
#pragma once
#include <cstdint>

#include "platform/mci/dmusic.h"

constexpr int kMaxMusicHandles = 256;
constexpr int kMusicHandleKind = 11;

struct MusicRecord {
    int Check;
    int Playing;
    int SeenPlaying;
    uint8_t* Image;
    int ImageSize;
    plat::DirectMusicSegment8* Segment;  // DirectMusic mode, else null
    int StartTime;
};

struct MidiPlayState {
    int Playing;
    int CurrentHandle;
    char TempPath[260];
    uint32_t DeviceId;
    int Loop;
    int TempMade;
    int FileMusic;
    int FileMusicIsSound;
};

extern MidiPlayState g_MidiPlayState;

// The record of a valid music handle, else null.
MusicRecord* GetMusicRecord(int handle);
int AddMusicData();
int LoadMusicMem(const char* file_name);
int LoadMusicMemByMemImage(const void* image, int size);
int PlayMusicHandle(int handle, int play_type);
int StopMusicHandle(int handle);
int IsMusicHandlePlaying(int handle);
int DeleteMusicHandle(int handle);
int DeleteAllMusicHandles();
int UpdateMusicPlayState();
// The window procedure's handler of MM_MCINOTIFY. A notification left over from a device that
// has since been closed (or already taken in) does nothing.
int HandleMidiNotify();
int PlayMusicFile(const char* file_name, int play_type);
int StopMusicFile();

// Deletes the temporary MIDI copy when this library made it.
void DeleteMidiTempFile();
// The sequencer's notification sink: notes the device's notification and posts MM_MCINOTIFY
// to the main window. Runs on the audio thread.
void PostMidiNotification(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
