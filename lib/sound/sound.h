// What the rest of the library calls of the sound subsystem.
#pragma once

int InitializeSoundDevice();
int TerminateSoundDevice();
int StopMusicFile();
int RefillAllStreamSounds();
int UpdateMusicPlayState();
int HandleMidiNotify();
int LoadSoundFile(const char* file_name, int buffer_count, int borrowed_ring_handle);
int PlaySoundHandle(int handle, int play_type, int top);
int PlayMusicFile(const char* file_name, int play_type);
