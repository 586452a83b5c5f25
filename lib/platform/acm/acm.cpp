/*
 * Decodes compressed wave audio (MS and IMA ADPCM, A-law, mu-law, GSM 6.10, MPEG layer III) to
 * 16-bit PCM through FFmpeg behind ACM-style calls. acmFormatSuggest and acmStreamOpen accept only
 * sources Convertible passes, with output at the same rate and channel count. acmStreamOpen builds
 * an AcmStream holding the decoder, packet and frame; acmStreamSize bounds the output for a source
 * size, and acmStreamConvert cuts the source into whole units (blocks, sample runs or MPEG frames)
 * and decodes each through DecodeUnit while output room lasts. acmStreamClose frees the stream.
 */
#include "platform/acm/acm.h"

#include "platform/movie/ffmpeg_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace plat {

// Lives from acmStreamOpen to acmStreamClose, which frees the three FFmpeg objects it owns.
struct AcmStream {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The source wFormatTag; it picks how acmStreamSize and acmStreamConvert cut the input.
    uint16_t tag = 0;
    int channels = 0;
    int rate = 0;
    int block_align = 0;
    // 0 for A-law, mu-law and MPEG layer III, which SamplesPerBlock does not size.
    int samples_per_block = 0;  // block codecs
    // Stays 0 when the format's extra bytes are too short.
    int mp3_block_size = 0;     // from the MPEG layer III format block
    // Reused copy of each unit followed by AV_INPUT_BUFFER_PADDING_SIZE zero bytes, which FFmpeg
    // requires after packet data.
    std::vector<uint8_t> padded;
};

namespace {

// Samples per channel in one block of a block codec; 0 when the block cannot hold one.
int SamplesPerBlock(uint16_t tag, int block_align, int channels)
{
    switch (tag) {
        case D_WAVE_FORMAT_ADPCM:
            // MS ADPCM mono with block_align 256: (256-7)*2/1+2 = 500.
            return block_align > 7 * channels ? (block_align - 7 * channels) * 2 / channels + 2 : 0;
        case D_WAVE_FORMAT_IMA_ADPCM:
            // IMA ADPCM mono with block_align 256: (256-4)*2/1+1 = 505; the block must be a
            // multiple of 4*channels.
            return block_align > 4 * channels && block_align % (4 * channels) == 0
                       ? (block_align - 4 * channels) * 2 / channels + 1
                       : 0;
        case D_WAVE_FORMAT_GSM610:
            return block_align == 65 ? 320 : 0;
        default:
            return 0;
    }
}

AVCodecID CodecFor(uint16_t tag)
{
    switch (tag) {
        case D_WAVE_FORMAT_ADPCM:
            return AV_CODEC_ID_ADPCM_MS;
        case D_WAVE_FORMAT_IMA_ADPCM:
            return AV_CODEC_ID_ADPCM_IMA_WAV;
        case D_WAVE_FORMAT_ALAW:
            return AV_CODEC_ID_PCM_ALAW;
        case D_WAVE_FORMAT_MULAW:
            return AV_CODEC_ID_PCM_MULAW;
        case D_WAVE_FORMAT_GSM610:
            return AV_CODEC_ID_GSM_MS;
        case D_WAVE_FORMAT_MPEGLAYER3:
            return AV_CODEC_ID_MP3;
        default:
            return AV_CODEC_ID_NONE;
    }
}

// Mono or stereo within the D_DSBFREQUENCY range with a known codec; A-law and mu-law need one
// byte per sample per channel, GSM only mono, block codecs a block holding a sample, MPEG layer
// III no block check.
bool Convertible(const WaveFormatEx* s)
{
    if (!s || CodecFor(s->wFormatTag) == AV_CODEC_ID_NONE) return false;
    if (s->nChannels < 1 || s->nChannels > 2) return false;
    if (s->nSamplesPerSec < D_DSBFREQUENCY_MIN || s->nSamplesPerSec > D_DSBFREQUENCY_MAX) return false;
    switch (s->wFormatTag) {
        case D_WAVE_FORMAT_ALAW:
        case D_WAVE_FORMAT_MULAW:
            return s->nBlockAlign == s->nChannels;
        case D_WAVE_FORMAT_MPEGLAYER3:
            return true;
        case D_WAVE_FORMAT_GSM610:
            if (s->nChannels != 1) return false;
            [[fallthrough]];
        default:
            return SamplesPerBlock(s->wFormatTag, s->nBlockAlign, s->nChannels) > 0;
    }
}

void QuietLogs()
{
    static std::once_flag once;
    // call_once lowers the level a single time even when streams open on several threads.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

inline int16_t ToS16(float v)
{
    // 0.5 gives 16384; 1.0 gives 32768, clamped to 32767.
    float x = v * 32768.0f;
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrintf(x));
}

// One decoded sample of channel c at index i, as 16 bits.
int16_t SampleOf(const AVFrame* f, int c, int i)
{
    const int channels = f->ch_layout.nb_channels;
    switch (f->format) {
        case AV_SAMPLE_FMT_S16:
            // Interleaved formats keep channels together in data[0] at i*channels+c; planar ones
            // keep channel c in data[c].
            return reinterpret_cast<const int16_t*>(f->data[0])[i * channels + c];
        case AV_SAMPLE_FMT_S16P:
            return reinterpret_cast<const int16_t*>(f->data[c])[i];
        case AV_SAMPLE_FMT_FLT:
            return ToS16(reinterpret_cast<const float*>(f->data[0])[i * channels + c]);
        case AV_SAMPLE_FMT_FLTP:
            return ToS16(reinterpret_cast<const float*>(f->data[c])[i]);
        case AV_SAMPLE_FMT_S32:
            // 32-bit samples keep their upper 16 bits; unhandled formats give 0.
            return static_cast<int16_t>(reinterpret_cast<const int32_t*>(f->data[0])[i * channels + c] >> 16);
        case AV_SAMPLE_FMT_S32P:
            return static_cast<int16_t>(reinterpret_cast<const int32_t*>(f->data[c])[i] >> 16);
        default:
            return 0;
    }
}

// Decodes one unit into out (at most max_frames frames of the stream's channel count);
// returns the frames written.
int DecodeUnit(AcmStream* s, const uint8_t* data, int size, int16_t* out, int max_frames)
{
    s->padded.assign(data, data + size);
    s->padded.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    s->packet->data = s->padded.data();
    s->packet->size = size;
    int written = 0;
    // A rejected packet gives 0 frames, which acmStreamConvert turns into silence.
    if (avcodec_send_packet(s->ctx, s->packet) < 0) return 0;
    while (avcodec_receive_frame(s->ctx, s->frame) == 0) {
        const AVFrame* f = s->frame;
        const int fc = f->ch_layout.nb_channels;
        // Frames past max_frames are dropped, but every frame the decoder returns is still drained
        // before the next unit.
        for (int i = 0; i < f->nb_samples && written < max_frames; ++i, ++written) {
            for (int c = 0; c < s->channels; ++c) {
                int16_t v;
                // Equal counts copy; a mono decode repeats on each channel; otherwise the first
                // two channels average, summed as int, so 30000 and 30000 give 30000.
                if (fc == s->channels)
                    v = SampleOf(f, c, i);
                else if (fc == 1)
                    v = SampleOf(f, 0, i);
                else
                    v = static_cast<int16_t>((SampleOf(f, 0, i) + SampleOf(f, 1, i)) / 2);
                out[written * s->channels + c] = v;
            }
        }
        av_frame_unref(s->frame);
    }
    return written;
}

}  // namespace

// Returns the frame length of the 4-byte MPEG audio header at h and stores its samples per frame,
// or returns 0, leaving samples untouched, for a missing sync, reserved layer or rate index, or
// bitrate index 0 or 15.
int AcmMpegFrameSize(const uint8_t* h, int* samples)
{
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    static const int kBitRates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                             {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                             {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                            {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;
    const int version = (h[1] & 0x08) ? 0 : 1;
    const int layer_bits = (h[1] >> 1) & 3;
    if (layer_bits == 0) return 0;
    // Layer bits 3, 2, 1 become indexes 0, 1, 2.
    const int layer = 3 - layer_bits;
    const int bitrate_index = h[2] >> 4;
    const int rate_index = (h[2] >> 2) & 3;
    if (bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    const int bitrate = kBitRates[version][layer][bitrate_index];
    const int rate = kRates[version][rate_index];
    const int padding = (h[2] >> 1) & 1;
    int spf, size;
    if (layer == 0) {
        size = (12000 * bitrate / rate + padding) * 4;
        spf = 384;
    } else if (layer == 2 && version == 1) {
        size = 72000 * bitrate / rate + padding;
        spf = 576;
    } else {
        // An index-0-version, index-2-layer header at 128 kbit/s, 44100 Hz and no padding gives
        // 144000*128/44100 = 417 bytes and 1152 samples.
        size = 144000 * bitrate / rate + padding;
        spf = 1152;
    }
    if (samples) *samples = spf;
    return size;
}

uint32_t acmMetrics(void*, uint32_t metric, void* value)
{
    if (!value) return D_MMSYSERR_INVALPARAM;
    if (metric != D_ACM_METRIC_MAX_SIZE_FORMAT) return D_ACMERR_NOTPOSSIBLE;
    *static_cast<uint32_t*>(value) = 64;
    return D_MMSYSERR_NOERROR;
}

uint32_t acmFormatSuggest(void*, const WaveFormatEx* source, WaveFormatEx* destination, uint32_t destination_size,
                          uint32_t flags)
{
    if (!source || !destination || destination_size < 16) return D_MMSYSERR_INVALPARAM;
    // With D_ACM_FORMATSUGGESTF_WFORMATTAG the caller fixes the tag, and only PCM can be produced.
    if ((flags & D_ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != D_WAVE_FORMAT_PCM) {
        return D_ACMERR_NOTPOSSIBLE;
    }
    if (!Convertible(source)) return D_ACMERR_NOTPOSSIBLE;
    WaveFormatEx f{};
    f.wFormatTag = D_WAVE_FORMAT_PCM;
    f.nChannels = source->nChannels;
    f.nSamplesPerSec = source->nSamplesPerSec;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<uint16_t>(2 * f.nChannels);
    // Stereo at 44100 Hz gives nBlockAlign 4 and nAvgBytesPerSec 176400.
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    std::memcpy(destination, &f, std::min<uint32_t>(destination_size, sizeof f));
    return D_MMSYSERR_NOERROR;
}

uint32_t acmStreamOpen(AcmStream** out, void*, const WaveFormatEx* source, const WaveFormatEx* destination, void*,
                       uintptr_t, uintptr_t, uint32_t)
{
    if (!out || !source || !destination) return D_MMSYSERR_INVALPARAM;
    *out = nullptr;
    if (!Convertible(source) || destination->wFormatTag != D_WAVE_FORMAT_PCM || destination->wBitsPerSample != 16 ||
        destination->nChannels != source->nChannels || destination->nSamplesPerSec != source->nSamplesPerSec) {
        return D_ACMERR_NOTPOSSIBLE;
    }
    if (!FFmpegAvailable()) return D_ACMERR_NOTPOSSIBLE;
    QuietLogs();
    const AVCodec* codec = avcodec_find_decoder(CodecFor(source->wFormatTag));
    if (!codec) return D_ACMERR_NOTPOSSIBLE;
    auto* s = new (std::nothrow) AcmStream;
    if (!s) return D_MMSYSERR_NOMEM;
    s->tag = source->wFormatTag;
    s->channels = source->nChannels;
    s->rate = static_cast<int>(source->nSamplesPerSec);
    s->block_align = source->nBlockAlign;
    s->samples_per_block = SamplesPerBlock(s->tag, s->block_align, s->channels);
    // The cbSize extra format bytes follow the fixed structure.
    const auto* extra = reinterpret_cast<const uint8_t*>(source) + sizeof(WaveFormatEx);
    if (s->tag == D_WAVE_FORMAT_MPEGLAYER3 && source->cbSize >= 12) s->mp3_block_size = extra[6] | (extra[7] << 8);
    s->ctx = avcodec_alloc_context3(codec);
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->ctx || !s->packet || !s->frame) {
        // acmStreamClose frees whichever allocations succeeded; *out stays nullptr.
        acmStreamClose(s, 0);
        return D_MMSYSERR_NOMEM;
    }
    s->ctx->sample_rate = s->rate;
    av_channel_layout_default(&s->ctx->ch_layout, s->channels);
    s->ctx->block_align = s->block_align;
    s->ctx->bits_per_coded_sample = source->wBitsPerSample;
    // Other formats pass their extra bytes to the decoder, zero-padded; a failed allocation just
    // leaves them out.
    if (source->cbSize > 0 && s->tag != D_WAVE_FORMAT_MPEGLAYER3) {
        s->ctx->extradata = static_cast<uint8_t*>(av_mallocz(source->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (s->ctx->extradata) {
            std::memcpy(s->ctx->extradata, extra, source->cbSize);
            s->ctx->extradata_size = source->cbSize;
        }
    }
    if (avcodec_open2(s->ctx, codec, nullptr) < 0) {
        acmStreamClose(s, 0);
        return D_ACMERR_NOTPOSSIBLE;
    }
    *out = s;
    return D_MMSYSERR_NOERROR;
}

// Only source sizing is served; the result bounds the output bytes, clamped to 32 bits.
uint32_t acmStreamSize(AcmStream* s, uint32_t input, uint32_t* output, uint32_t flags)
{
    if (!s || !output) return D_MMSYSERR_INVALHANDLE;
    if (flags != D_ACM_STREAMSIZEF_SOURCE) return D_MMSYSERR_INVALFLAG;
    const uint64_t frame_bytes = 2u * static_cast<uint64_t>(s->channels);
    uint64_t frames;
    switch (s->tag) {
        case D_WAVE_FORMAT_ALAW:
        case D_WAVE_FORMAT_MULAW:
            frames = input / static_cast<uint32_t>(s->channels);
            break;
        case D_WAVE_FORMAT_MPEGLAYER3: {
            // Generous: a frame for every block size less one byte (padding), plus one.
            uint64_t block = s->mp3_block_size > 1 ? s->mp3_block_size - 1 : 1;
            // Block size 418 at 44100 Hz with input 4180: 4180/417 = 10, plus one, times 1152
            // gives 12672 frames, 50688 bytes in stereo.
            frames = (input / block + 1) * (s->rate >= 32000 ? 1152 : 576);
            break;
        }
        default:
            // IMA ADPCM mono, block 256, input 1000: 3 blocks of 505 frames, 3030 bytes.
            frames = static_cast<uint64_t>(input / static_cast<uint32_t>(s->block_align)) * s->samples_per_block;
    }
    *output = static_cast<uint32_t>(std::min<uint64_t>(frames * frame_bytes, 0xFFFFFFFFu));
    return D_MMSYSERR_NOERROR;
}

uint32_t acmStreamPrepareHeader(AcmStream* s, AcmStreamHeader* h, uint32_t)
{
    // No per-header state is kept; only the pointers are checked.
    return s && h ? D_MMSYSERR_NOERROR : D_MMSYSERR_INVALPARAM;
}

uint32_t acmStreamUnprepareHeader(AcmStream* s, AcmStreamHeader* h, uint32_t)
{
    return s && h ? D_MMSYSERR_NOERROR : D_MMSYSERR_INVALPARAM;
}

// Decodes whole units while both the unit and its output fit, then reports bytes taken and written
// in cbSrcLengthUsed and cbDstLengthUsed; the caller passes leftover source again. After the
// pointer check it returns D_MMSYSERR_NOERROR.
uint32_t acmStreamConvert(AcmStream* s, AcmStreamHeader* h, uint32_t)
{
    if (!s || !h || (!h->pbSrc && h->cbSrcLength) || (!h->pbDst && h->cbDstLength)) return D_MMSYSERR_INVALPARAM;
    const int frame_bytes = 2 * s->channels;
    uint32_t src = 0;
    uint32_t dst = 0;
    const uint32_t src_len = h->cbSrcLength;
    const uint32_t dst_len = h->cbDstLength;
    for (;;) {
        const uint32_t left = src_len - src;
        const uint32_t room = dst_len - dst;
        int unit_bytes;
        int unit_frames;
        if (s->tag == D_WAVE_FORMAT_MPEGLAYER3) {
            // Keeps AcmMpegFrameSize within the input; fewer bytes wait for the next call.
            if (left < 4) break;
            int spf = 0;
            int size = AcmMpegFrameSize(h->pbSrc + src, &spf);
            if (size <= 4) {
                ++src;  // not at a frame: step on to the next sync
                continue;
            }
            unit_bytes = size;
            unit_frames = spf;
        } else if (s->tag == D_WAVE_FORMAT_ALAW || s->tag == D_WAVE_FORMAT_MULAW) {
            // Stereo with 1000 bytes left and 3000 bytes of room gives 500 frames: 1000 bytes in,
            // 2000 out.
            uint32_t n = std::min<uint32_t>(
                {left / static_cast<uint32_t>(s->channels), room / static_cast<uint32_t>(frame_bytes), 16384u});
            unit_bytes = static_cast<int>(n) * s->channels;
            unit_frames = static_cast<int>(n);
            if (n == 0) break;
        } else {
            unit_bytes = s->block_align;
            unit_frames = s->samples_per_block;
        }
        // Whole units only, and only when their output fits.
        if (static_cast<uint32_t>(unit_bytes) > left) break;
        const uint32_t out_bytes = static_cast<uint32_t>(unit_frames) * frame_bytes;
        if (out_bytes > room) break;
        auto* out = reinterpret_cast<int16_t*>(h->pbDst + dst);
        int got = DecodeUnit(s, h->pbSrc + src, unit_bytes, out, unit_frames);
        // A unit the decoder rejects still takes its place in time, as silence.
        if (got < unit_frames) std::memset(out + got * s->channels, 0, (unit_frames - got) * frame_bytes);
        src += static_cast<uint32_t>(unit_bytes);
        dst += out_bytes;
    }
    // Bytes skipped while seeking an MPEG sync count as used.
    h->cbSrcLengthUsed = src;
    h->cbDstLengthUsed = dst;
    return D_MMSYSERR_NOERROR;
}

uint32_t acmStreamClose(AcmStream* s, uint32_t)
{
    if (!s) return D_MMSYSERR_INVALHANDLE;
    // These free functions accept null objects and clear the pointers, so a partly built stream
    // closes too.
    avcodec_free_context(&s->ctx);
    av_packet_free(&s->packet);
    av_frame_free(&s->frame);
    delete s;
    return D_MMSYSERR_NOERROR;
}

}  // namespace plat
