// Compressed WAVE and MP3 arrive with the conversion layer; until then they are not accepted.
#include "sound/sound_decoder.h"

int OpenAcmWaveDecoder(SoundDecoder*) { return -1; }
int DecodeAcmStep(SoundDecoder*) { return -1; }
int SeekAcmDecoder(SoundDecoder*, int) { return -1; }
int GetAcmDecodedSize(SoundDecoder*) { return 0; }
int CloseAcmDecoder(SoundDecoder*) { return 0; }
int OpenMp3Decoder(SoundDecoder*) { return -1; }
