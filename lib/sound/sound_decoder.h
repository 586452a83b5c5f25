// Reads any supported sound file through a StreamAccess and delivers 8-bit or 16-bit PCM.
#pragma once
#include <cstdint>

#include "file/stream.h"
#include "platform/dsound/dsound.h"

struct OggVorbisState;  // the Ogg reader, defined with the Ogg decoder
namespace plat {
struct AcmStream;  // a conversion stream of the compression layer
}

struct SoundDecoder {
    int Open;
    int AtEnd;
    int Kind;  // 0 PCM WAVE, 1 ACM conversion (ACM WAVE or MP3), 2 Ogg Vorbis
    StreamAccess Stream;
    int FmtPosition;
    int FmtSize;
    int DataPosition;
    int DataSize;
    plat::WaveFormatEx OutputFormat;
    struct {
        uint8_t* SourceFormat;
        plat::AcmStream* MainStream;
        plat::AcmStream* SpareStream;
        uint8_t* SourceData;
        int SourceSize;
        int SourcePosition;
        int TotalFrames;  // -1 = not counted
    } Acm;
    struct {
        int OpenFlag;
        OggVorbisState* Reader;
        int BytesPerSample;
    } Ogg;
    uint8_t* Buffer;
    int BufferSize;
    int Available;
    int ReadOffset;
    int OutputPosition;
};

int OpenSoundDecoder(const StreamAccess* stream, SoundDecoder* decoder);
int ReadSoundDecoder(SoundDecoder* decoder, void* destination, int bytes);
int SeekSoundDecoder(SoundDecoder* decoder, int sample);
int CloseSoundDecoder(SoundDecoder* decoder);
int GetSoundDecoderFormat(SoundDecoder* decoder, plat::WaveFormatEx* format);
int GetSoundDecoderSize(SoundDecoder* decoder);
int DecodeSoundAll(SoundDecoder* decoder, plat::WaveFormatEx* format, void** data, int* size);
// The RIFF WAVE file image: 28 + F + D bytes; the caller frees it with FreeMemoryBlock.
int BuildWaveImage(void** image, int* size, const void* format, int format_size, const void* pcm, int pcm_size);
// The 28 + F header bytes of such an image (also the capture file's header).
void WriteWaveHeader(uint8_t* out, const void* format, int format_size, uint32_t pcm_size);

int OpenPcmWaveDecoder(SoundDecoder* decoder);
int DecodePcmStep(SoundDecoder* decoder);
int SeekPcmDecoder(SoundDecoder* decoder, int sample);
int GetPcmDecodedSize(SoundDecoder* decoder);
int ClosePcmDecoder(SoundDecoder* decoder);

int OpenAcmWaveDecoder(SoundDecoder* decoder);
int DecodeAcmStep(SoundDecoder* decoder);
int SeekAcmDecoder(SoundDecoder* decoder, int sample);
int GetAcmDecodedSize(SoundDecoder* decoder);
int CloseAcmDecoder(SoundDecoder* decoder);

// An MPEG audio frame header as parsed.
struct Mp3FrameHeader {
    uint8_t Layer;    // 0 layer I, 1 layer II, 2 layer III
    uint8_t Version;  // 0 MPEG-1, 1 MPEG-2
    uint8_t BitRateIndex;
    uint8_t SampleRateIndex;
    uint8_t Padding;
    uint8_t Channels;
    int SampleRate;
    int BitRate;    // kbit/s
    int FrameSize;  // bytes
    int SamplesPerFrame;
};
// 0; -2 when the bytes are no frame sync; -1 for a reserved layer, a bit-rate index of 0
// (free format, whose frames have no size here) or 15, or sample-rate index 3.
int ParseMp3FrameHeader(const uint8_t* bytes, Mp3FrameHeader* header);
int OpenMp3Decoder(SoundDecoder* decoder);
// The fmt chunk search shared by the two WAVE decoders.
int FindWaveChunks(SoundDecoder* decoder, uint8_t** fmt_copy, int fmt_copy_min);
int OpenOggDecoder(SoundDecoder* decoder);
int DecodeOggStep(SoundDecoder* decoder);
int SeekOggDecoder(SoundDecoder* decoder, int sample);
int GetOggDecodedSize(SoundDecoder* decoder);
int GetOggDataSize(SoundDecoder* decoder);
int CloseOggDecoder(SoundDecoder* decoder);
