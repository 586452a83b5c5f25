// Compressed formats arrive with the ACM, Ogg Vorbis and MP3 decoders; until then no opener
// accepts them.
#include "sound/sound_decoder.h"

int OpenAcmWaveDecoder(SoundDecoder*) { return -1; }
int DecodeAcmStep(SoundDecoder*) { return -1; }
int SeekAcmDecoder(SoundDecoder*, int) { return -1; }
int GetAcmDecodedSize(SoundDecoder*) { return 0; }
int CloseAcmDecoder(SoundDecoder*) { return 0; }
int OpenMp3Decoder(SoundDecoder*) { return -1; }
int OpenOggDecoder(SoundDecoder*) { return -1; }
int DecodeOggStep(SoundDecoder*) { return -1; }
int SeekOggDecoder(SoundDecoder*, int) { return -1; }
int GetOggDecodedSize(SoundDecoder*) { return 0; }
int GetOggDataSize(SoundDecoder*) { return 0; }
int CloseOggDecoder(SoundDecoder*) { return 0; }
