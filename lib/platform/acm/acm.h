// Audio compression services: compressed WAVE formats and MPEG layer III to 16-bit PCM.
// Formats are WaveFormatEx blocks followed by cbSize bytes of codec data.
#pragma once
#include <cstdint>

#include "platform/dsound/dsound.h"

namespace plat {

constexpr uint32_t D_MMSYSERR_NOERROR = 0;
constexpr uint32_t D_MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t D_MMSYSERR_NOMEM = 7;
constexpr uint32_t D_MMSYSERR_INVALFLAG = 10;
constexpr uint32_t D_MMSYSERR_INVALPARAM = 11;
constexpr uint32_t D_ACMERR_NOTPOSSIBLE = 512;

constexpr uint32_t D_ACM_METRIC_MAX_SIZE_FORMAT = 50;
constexpr uint32_t D_ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr uint32_t D_ACM_STREAMOPENF_NONREALTIME = 0x00000004;
constexpr uint32_t D_ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr uint32_t D_ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;

constexpr uint16_t D_WAVE_FORMAT_ADPCM = 0x0002;
constexpr uint16_t D_WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t D_WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t D_WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t D_WAVE_FORMAT_GSM610 = 0x0031;
constexpr uint16_t D_WAVE_FORMAT_MPEGLAYER3 = 0x0055;

struct AcmStreamHeader {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
};

struct AcmStream;  // a conversion stream with its decoder state

uint32_t acmMetrics(void* object, uint32_t metric, void* value);
// Fills a PCM format (the source's channels and rate, 16 bits) for a source it can convert.
uint32_t acmFormatSuggest(void* driver, const WaveFormatEx* source, WaveFormatEx* destination,
                          uint32_t destination_size, uint32_t flags);
uint32_t acmStreamOpen(AcmStream** stream, void* driver, const WaveFormatEx* source, const WaveFormatEx* destination,
                       void* filter, uintptr_t callback, uintptr_t instance, uint32_t flags);
// An estimate of the output bytes for input bytes (whole blocks).
uint32_t acmStreamSize(AcmStream* stream, uint32_t input, uint32_t* output, uint32_t flags);
uint32_t acmStreamPrepareHeader(AcmStream* stream, AcmStreamHeader* header, uint32_t flags);
// Converts whole blocks (or MPEG frames) while their output fits; the decoder state carries
// over to the next call.
uint32_t acmStreamConvert(AcmStream* stream, AcmStreamHeader* header, uint32_t flags);
uint32_t acmStreamUnprepareHeader(AcmStream* stream, AcmStreamHeader* header, uint32_t flags);
uint32_t acmStreamClose(AcmStream* stream, uint32_t flags);

// Bytes of the MPEG audio frame starting with these 4 header bytes, and its samples per
// channel; 0 when they are no usable frame header (free format included).
int AcmMpegFrameSize(const uint8_t* header, int* samples);

}  // namespace plat
