// Decoders of the conversion kind: WAVE files in any format the compression layer converts,
// and MPEG audio located frame by frame.
#include <algorithm>
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/file_helpers.h"
#include "platform/acm/acm.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "sound/sound_decoder.h"

namespace {

// Source bytes handed to one conversion: small pieces keep a refill cheap; a block larger
// than that is handed whole, or it would never convert.
constexpr int kAcmStepBytes = 2048;

// Reads through the stream's own read function and clamps the count to 0..bytes, so a negative
// error result reads as nothing read and a count above the request never reaches the caller.
int StreamRead(SoundDecoder* d, void* buffer, int bytes)
{
    if (bytes <= 0) return 0;
    int n = d->Stream.Functions.Read(buffer, 1, static_cast<unsigned>(bytes), d->Stream.Handle);
    return n < 0 ? 0 : std::min(n, bytes);
}

// Frees the format and the copied data and closes whichever of the two conversion streams is open,
// then nulls each pointer; the open paths call it after any failure, so it must cope with a
// half-built state.
void ReleaseAcm(SoundDecoder* d)
{
    FreeMemoryBlock(d->Acm.SourceFormat);
    d->Acm.SourceFormat = nullptr;
    if (d->Acm.MainStream) plat::acmStreamClose(d->Acm.MainStream, 0);
    if (d->Acm.SpareStream) plat::acmStreamClose(d->Acm.SpareStream, 0);
    d->Acm.MainStream = d->Acm.SpareStream = nullptr;
    FreeMemoryBlock(d->Acm.SourceData);
    d->Acm.SourceData = nullptr;
}

// TotalFrames of -1 means the frame count is unknown, and GetAcmDecodedSize then asks the
// conversion layer for the size; only the MPEG opener sets it to a real count.
void ClearAcm(SoundDecoder* d)
{
    std::memset(&d->Acm, 0, sizeof d->Acm);
    d->Acm.TotalFrames = -1;
}

const plat::WaveFormatEx* SourceFormat(const SoundDecoder* d)
{
    return reinterpret_cast<const plat::WaveFormatEx*>(d->Acm.SourceFormat);
}

// Copies the data into memory, opens the two conversion streams. 0 or -1 (nothing released).
int FinishAcmOpen(SoundDecoder* d)
{
    // At least one byte is allocated, so an empty data chunk still yields a buffer; SourceSize is
    // what was actually read and may be less than DataSize on a short file.
    d->Acm.SourceData = static_cast<uint8_t*>(AllocMemoryBlock(std::max(d->DataSize, 1), "", 0));
    if (!d->Acm.SourceData) return -1;
    d->Stream.Functions.Seek(d->Stream.Handle, d->DataPosition, 0);
    d->Acm.SourceSize = StreamRead(d, d->Acm.SourceData, d->DataSize);
    d->Acm.SourcePosition = 0;
    // The stream is left at the start of the data again after the copy.
    d->Stream.Functions.Seek(d->Stream.Handle, d->DataPosition, 0);
    // Two identical streams are opened: the main one converts and the spare stays unused, so that
    // SeekAcmDecoder can restart from the beginning. A failure here returns -1 without closing
    // anything; the caller's ReleaseAcm closes whichever stream did open.
    if (plat::acmStreamOpen(&d->Acm.MainStream, nullptr, SourceFormat(d), &d->OutputFormat, nullptr, 0, 0,
                            plat::D_ACM_STREAMOPENF_NONREALTIME) != plat::D_MMSYSERR_NOERROR ||
        plat::acmStreamOpen(&d->Acm.SpareStream, nullptr, SourceFormat(d), &d->OutputFormat, nullptr, 0, 0,
                            plat::D_ACM_STREAMOPENF_NONREALTIME) != plat::D_MMSYSERR_NOERROR) {
        return -1;
    }
    return 0;
}

void MoveWithinBuffer(SoundDecoder* d, int target)
{
    // OutputPosition is the byte offset in the decoded output of Buffer[ReadOffset], so moving it
    // by step moves the read point by the same amount. For example, OutputPosition 3000, Available
    // 2000 and target 4000 give step 1000: ReadOffset grows by 1000 and 1000 bytes stay available.
    int step = target - d->OutputPosition;
    d->ReadOffset += step;
    d->Available -= step;
    d->OutputPosition = target;
}

}  // namespace

int OpenAcmWaveDecoder(SoundDecoder* d)
{
    ClearAcm(d);
    uint8_t* fmt = nullptr;
    // On success fmt holds the format chunk; from the next line d->Acm.SourceFormat owns it and
    // ReleaseAcm frees it.
    if (FindWaveChunks(d, &fmt, 18) != 0) return -1;
    d->Acm.SourceFormat = fmt;
    auto* src = reinterpret_cast<plat::WaveFormatEx*>(fmt);
    // A 16-byte PCM chunk has no cbSize field, so it is set to 0, and the bit depth is derived
    // from the block: block align 4 over 2 channels gives 16 bits.
    if (src->wFormatTag == plat::D_WAVE_FORMAT_PCM && d->FmtSize == 16) {
        if (src->nChannels) src->wBitsPerSample = static_cast<uint16_t>(8 * (src->nBlockAlign / src->nChannels));
        src->cbSize = 0;
    }
    // The codec data never reaches past the chunk.
    if (d->FmtSize <= 18)
        src->cbSize = 0;
    else
        src->cbSize = static_cast<uint16_t>(std::min<int>(src->cbSize, d->FmtSize - 18));
    std::memset(&d->OutputFormat, 0, sizeof d->OutputFormat);
    d->OutputFormat.wFormatTag = plat::D_WAVE_FORMAT_PCM;
    // Only the format tag is fixed as PCM; the conversion layer fills in rate, channels and depth
    // to match the source, and the buffer size below follows from its result.
    if (plat::acmFormatSuggest(nullptr, src, &d->OutputFormat, 18, plat::D_ACM_FORMATSUGGESTF_WFORMATTAG) !=
            plat::D_MMSYSERR_NOERROR ||
        FinishAcmOpen(d) != 0) {
        ReleaseAcm(d);
        return -1;
    }
    // The decode buffer holds one second of converted output.
    d->BufferSize = static_cast<int>(d->OutputFormat.nAvgBytesPerSec);
    d->Kind = 1;
    return 0;
}

int DecodeAcmStep(SoundDecoder* d)
{
    // Returns -1 once all copied source bytes are consumed; callers treat that as the end.
    if (d->Acm.SourcePosition >= d->Acm.SourceSize) return -1;
    // A block larger than 2048 bytes is handed over whole. For example, a block align of 4096
    // gives a unit of 4096.
    const int unit = std::max(kAcmStepBytes, static_cast<int>(SourceFormat(d)->nBlockAlign));
    plat::AcmStreamHeader h{};
    h.cbStruct = sizeof h;
    h.pbSrc = d->Acm.SourceData + d->Acm.SourcePosition;
    h.cbSrcLength = static_cast<uint32_t>(std::min(unit, d->Acm.SourceSize - d->Acm.SourcePosition));
    h.pbDst = d->Buffer;
    h.cbDstLength = static_cast<uint32_t>(d->BufferSize);
    if (plat::acmStreamPrepareHeader(d->Acm.MainStream, &h, 0) != plat::D_MMSYSERR_NOERROR) return -1;
    // Block-aligned conversion consumes only whole source blocks; cbSrcLengthUsed below advances
    // the source by exactly what was taken, which may be less than cbSrcLength.
    plat::acmStreamConvert(d->Acm.MainStream, &h, plat::D_ACM_STREAMCONVERTF_BLOCKALIGN);
    d->Available = static_cast<int>(h.cbDstLengthUsed);
    d->ReadOffset = 0;
    d->Acm.SourcePosition += static_cast<int>(h.cbSrcLengthUsed);
    plat::acmStreamUnprepareHeader(d->Acm.MainStream, &h, 0);
    // A conversion that produces nothing would repeat forever, so it is treated as the end: the
    // source is marked exhausted and -1 is returned.
    if (h.cbDstLengthUsed == 0) {
        d->Available = 0;
        d->Acm.SourcePosition = d->Acm.SourceSize;
        return -1;
    }
    return 0;
}

int SeekAcmDecoder(SoundDecoder* d, int sample)
{
    // Seeks work in output bytes: sample 1000 at a block align of 4 is byte 4000.
    const int target = sample * d->OutputFormat.nBlockAlign;
    // A target inside the bytes still buffered, its end included, needs no conversion.
    if (d->OutputPosition <= target && target <= d->OutputPosition + d->Available) {
        MoveWithinBuffer(d, target);
        return 0;
    }
    if (target < d->OutputPosition) {
        // No seeking backwards in a conversion: start again with the fresh spare stream.
        plat::acmStreamClose(d->Acm.MainStream, 0);
        // The spare stream has not converted anything, so it takes over as the main stream and a
        // new spare is opened for the next backward seek. The result of that open is not checked.
        d->Acm.MainStream = d->Acm.SpareStream;
        d->Acm.SpareStream = nullptr;
        plat::acmStreamOpen(&d->Acm.SpareStream, nullptr, SourceFormat(d), &d->OutputFormat, nullptr, 0, 0,
                            plat::D_ACM_STREAMOPENF_NONREALTIME);
        d->Acm.SourcePosition = 0;
        d->OutputPosition = 0;
        d->Available = 0;
        d->ReadOffset = 0;
    }
    // Each pass discards the buffered output and converts the next piece until the target falls
    // within the buffer. Running out of source sets AtEnd and still returns 0.
    while (d->OutputPosition + d->Available < target) {
        d->OutputPosition += d->Available;
        d->Available = 0;
        d->ReadOffset = 0;
        if (DecodeAcmStep(d) != 0) {
            d->AtEnd = 1;
            d->Available = 0;
            return 0;
        }
    }
    MoveWithinBuffer(d, target);
    return 0;
}

int GetAcmDecodedSize(SoundDecoder* d)
{
    // TotalFrames counts sample frames, so the size is frames times block align; it is computed in
    // 64 bits and capped at D_DSBSIZE_MAX.
    if (d->Acm.TotalFrames >= 0) {
        int64_t bytes = static_cast<int64_t>(d->Acm.TotalFrames) * d->OutputFormat.nBlockAlign;
        return static_cast<int>(std::min<int64_t>(bytes, plat::D_DSBSIZE_MAX));
    }
    uint32_t out = 0;
    // Without a known count, the conversion layer estimates the output size of DataSize source
    // bytes. 0 is returned when no stream is open or the estimate fails.
    if (!d->Acm.MainStream || plat::acmStreamSize(d->Acm.MainStream, static_cast<uint32_t>(d->DataSize), &out,
                                                  plat::D_ACM_STREAMSIZEF_SOURCE) != plat::D_MMSYSERR_NOERROR) {
        return 0;
    }
    return static_cast<int>(std::min<uint32_t>(out, plat::D_DSBSIZE_MAX));
}

int CloseAcmDecoder(SoundDecoder* d)
{
    ReleaseAcm(d);
    return 0;
}

// ---- MPEG audio ------------------------------------------------------------------------------

int ParseMp3FrameHeader(const uint8_t* h, Mp3FrameHeader* out)
{
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    static const int kBitRates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                             {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                             {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                            {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    // Returns -2 when the bytes are not a frame sync and -1 for a sync with invalid fields.
    // Requiring all four high bits of the second byte admits only MPEG-1 (Version 0) and MPEG-2
    // (Version 1).
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return -2;
    Mp3FrameHeader r{};
    r.Version = (h[1] & 0x08) ? 0 : 1;
    const int layer_bits = (h[1] >> 1) & 3;
    if (layer_bits == 0) return -1;
    // Layer becomes 0 for Layer I, 1 for Layer II and 2 for Layer III, and it indexes kBitRates
    // directly.
    r.Layer = static_cast<uint8_t>(3 - layer_bits);
    r.BitRateIndex = h[2] >> 4;
    // Free format (index 0) has no frame size to step by: refused like the reserved 15.
    if (r.BitRateIndex == 0 || r.BitRateIndex == 15) return -1;
    r.BitRate = kBitRates[r.Version][r.Layer][r.BitRateIndex];
    r.SampleRateIndex = (h[2] >> 2) & 3;
    if (r.SampleRateIndex == 3) return -1;
    r.SampleRate = kRates[r.Version][r.SampleRateIndex];
    r.Padding = (h[2] >> 1) & 1;
    // Channel mode 3 is mono; every other mode is two channels.
    r.Channels = (h[3] >> 6) == 3 ? 1 : 2;
    if (r.Layer == 0) {
        r.FrameSize = (12000 * r.BitRate / r.SampleRate + r.Padding) * 4;
        r.SamplesPerFrame = 384;
    } else if (r.Layer == 2 && r.Version == 1) {
        r.FrameSize = 72000 * r.BitRate / r.SampleRate + r.Padding;
        r.SamplesPerFrame = 576;
    } else {
        // For example, MPEG-1 Layer III at bit rate index 9 gives 128 kbit/s; 144000 * 128 / 44100
        // = 417, plus the padding bit.
        r.FrameSize = 144000 * r.BitRate / r.SampleRate + r.Padding;
        r.SamplesPerFrame = 1152;
    }
    *out = r;
    return 0;
}

int OpenMp3Decoder(SoundDecoder* d)
{
    ClearAcm(d);
    d->Acm.TotalFrames = 0;
    auto& fn = d->Stream.Functions;
    const intptr_t handle = d->Stream.Handle;
    // Origin 2 seeks to the end, so Tell gives the file size.
    fn.Seek(handle, 0, 2);
    const int64_t file_size = fn.Tell(handle);
    if (file_size <= 0) return -1;

    int64_t tag_size = 0;
    uint8_t id3[10];
    fn.Seek(handle, 0, 0);
    if (StreamRead(d, id3, 10) == 10 && std::memcmp(id3, "ID3", 3) == 0) {
        // The tag size is stored as four 7-bit digits, and the 10-byte header is added. For
        // example, the bytes 0, 0, 2, 1 give 2 * 128 + 1 + 10 = 267.
        tag_size = (int64_t{id3[6]} << 21) + (int64_t{id3[7]} << 14) + (int64_t{id3[8]} << 7) + id3[9] + 10;
        if (id3[3] == 4 && (id3[5] & 0x10)) tag_size += 10;  // a footer follows the tag
    }
    int64_t trailing = 0;
    // A trailing 128-byte tag starting with "TAG" is kept out of the scanned region.
    if (file_size > 128) {
        uint8_t tag[3];
        fn.Seek(handle, static_cast<int>(file_size - 128), 0);
        if (StreamRead(d, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0) trailing = 128;
    }
    const int64_t limit = file_size - trailing;
    if (tag_size >= limit) return -1;

    // The frames are scanned in a copy of the region that may hold them.
    const int region = static_cast<int>(limit - tag_size);
    auto* bytes = static_cast<uint8_t*>(AllocMemoryBlock(region, "", 0));
    if (!bytes) return -1;
    fn.Seek(handle, static_cast<int>(tag_size), 0);
    const int have = StreamRead(d, bytes, region);
    int64_t pos = 0;
    int64_t first = -1;
    int64_t data_end = 0;
    int64_t total = 0;
    bool failed = false;
    // The scan skips bytes up to a sync, then steps from frame to frame by FrameSize. Any sync
    // whose header does not parse fails the whole open. Each frame found adds its sample count to
    // total.
    while (pos + 4 <= have) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        if ((bytes[pos + 1] & 0xF0) != 0xF0) {
            pos += 2;
            continue;
        }
        Mp3FrameHeader h;
        if (ParseMp3FrameHeader(bytes + pos, &h) != 0) {
            failed = true;
            break;
        }
        if (first < 0) first = pos;
        total += h.SamplesPerFrame;
        const int64_t end = pos + h.FrameSize;
        // The last frame may run past the bytes read, so the data end is clipped to have.
        data_end = std::min<int64_t>(end, have);
        if (end >= have) break;
        pos = end;
    }
    FreeMemoryBlock(bytes);
    // total is stored as an int frame count, so larger totals are refused.
    if (failed || first < 0 || total > 0x7FFFFFFF) return -1;

    uint8_t head[4];
    fn.Seek(handle, static_cast<int>(tag_size + first), 0);
    Mp3FrameHeader h;
    // The first frame's header, read again from the file, supplies the channels, rate and bit rate
    // for the whole format.
    if (StreamRead(d, head, 4) != 4 || ParseMp3FrameHeader(head, &h) != 0) return -1;

    uint32_t format_size = 0;
    // The buffer must hold at least the 30 bytes written below, so sizes under 32 are raised to
    // 32.
    if (plat::acmMetrics(nullptr, plat::D_ACM_METRIC_MAX_SIZE_FORMAT, &format_size) != plat::D_MMSYSERR_NOERROR ||
        format_size < 32) {
        format_size = 32;
    }
    auto* fmt = static_cast<uint8_t*>(AllocMemoryBlock(static_cast<int>(format_size), "", 0));
    if (!fmt) return -1;
    std::memset(fmt, 0, format_size);
    auto put16 = [&](int at, uint32_t v) {
        fmt[at] = uint8_t(v);
        fmt[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](int at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // The little-endian layout is the wave format header (tag, channels, rate, bytes per second,
    // block align 1, bits 0, 12 extra bytes), followed by the 12 bytes of MPEG layer-3 fields.
    put16(0, plat::D_WAVE_FORMAT_MPEGLAYER3);
    put16(2, h.Channels);
    put32(4, static_cast<uint32_t>(h.SampleRate));
    put32(8, static_cast<uint32_t>(h.BitRate * 1000 / 8));
    put16(12, 1);
    put16(14, 0);
    put16(16, 12);
    put16(18, 1);
    put32(20, h.Padding);
    put16(24, static_cast<uint32_t>(h.FrameSize));
    put16(26, 1);
    put16(28, 700);
    d->Acm.SourceFormat = fmt;
    d->Acm.TotalFrames = static_cast<int>(total);
    d->DataPosition = static_cast<int>(tag_size + first);
    // The data runs from the first frame to the end of the last one scanned.
    d->DataSize = static_cast<int>(data_end - first);

    std::memset(&d->OutputFormat, 0, sizeof d->OutputFormat);
    d->OutputFormat.wFormatTag = plat::D_WAVE_FORMAT_PCM;
    if (plat::acmFormatSuggest(nullptr, SourceFormat(d), &d->OutputFormat, 18, plat::D_ACM_FORMATSUGGESTF_WFORMATTAG) !=
            plat::D_MMSYSERR_NOERROR ||
        FinishAcmOpen(d) != 0) {
        ReleaseAcm(d);
        return -1;
    }
    // The buffer holds four thirds of a second of output: 176400 bytes per second gives 235200.
    d->BufferSize = static_cast<int>(static_cast<uint32_t>(d->OutputFormat.nAvgBytesPerSec) * 4u / 3u);
    d->Kind = 1;
    return 0;
}
