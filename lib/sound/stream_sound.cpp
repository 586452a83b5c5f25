// Stream sounds arrive with the stream issue; until then a stream cannot be made.
#include "sound/stream_sound.h"

#include "sound/sound_device.h"
#include "sound/sound_handle.h"

void InitStreamSoundList() {}
void LinkStreamSound(int, SoundRecord*) {}
int AddStreamSoundFile(const char*, int, int, int, int) { return -1; }
int AddStreamSoundMem(const void*, int, int, int, int, int) { return -1; }
int SetupStreamSound(int) { return -1; }
int StartStreamPlayback(int, int, int) { return -1; }
int IsStreamSoundPlaying(int) { return 0; }
int StopStreamSound(int) { return 0; }
int RefillAllStreamSounds() { return g_SoundDevice.DirectSound ? 0 : -1; }
int ReleaseStreamSound(int, SoundRecord*) { return 0; }
