/*
 * Opens a sound stream by trying each format in turn from the stream's start: plain PCM WAVE, ACM
 * WAVE, Ogg Vorbis, then MP3. Step, seek, size and close calls dispatch on Kind, which the PCM
 * open sets to 0 and the Ogg open to 2. Reads go through a shared step buffer: each step of the
 * chosen format fills Buffer with up to BufferSize bytes of PCM in OutputFormat, and
 * ReadSoundDecoder copies it out while counting OutputPosition in bytes. The stream is reached
 * only through the copied access functions. The file also builds in-memory WAVE images from a
 * format and PCM data.
 */
#include "sound/sound_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/file_helpers.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"

namespace {

// A negative stream result becomes 0 and an over-long one is cut to bytes, so callers can compare
// the result with the count they asked for.
int StreamRead(SoundDecoder* d, void* buffer, int bytes)
{
    if (bytes <= 0) return 0;
    int n = d->Stream.Functions.Read(buffer, 1, static_cast<unsigned>(bytes), d->Stream.Handle);
    return n < 0 ? 0 : std::min(n, bytes);
}
// Origins are the C library codes; 0 (start) and 2 (end) are used here.
int StreamSeek(SoundDecoder* d, int offset, int origin)
{
    return d->Stream.Functions.Seek(d->Stream.Handle, offset, origin);
}
int StreamTell(SoundDecoder* d) { return d->Stream.Functions.Tell(d->Stream.Handle); }

// The top byte is widened before its shift so the shift cannot overflow int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Kind 0 is PCM WAVE, 1 is ACM WAVE and 2 is Ogg. Any other kind fails the step, which
// ReadSoundDecoder treats as the end.
int RunStep(SoundDecoder* d)
{
    switch (d->Kind) {
        case 0:
            return DecodePcmStep(d);
        case 1:
            return DecodeAcmStep(d);
        case 2:
            return DecodeOggStep(d);
        default:
            return -1;
    }
}

int RunClose(SoundDecoder* d)
{
    switch (d->Kind) {
        case 0:
            return ClosePcmDecoder(d);
        case 1:
            return CloseAcmDecoder(d);
        case 2:
            return CloseOggDecoder(d);
        default:
            return -1;
    }
}

}  // namespace

// Reads "RIFF", "WAVE" and the "fmt " chunk (which must come first), then skips chunks up to
// "data". The fmt chunk is copied into a block of at least fmt_copy_min bytes (zero-filled
// beyond the chunk). The data size is cut to what the stream really holds. 0 or -1.
int FindWaveChunks(SoundDecoder* d, uint8_t** fmt_copy, int fmt_copy_min)
{
    *fmt_copy = nullptr;
    // The file size comes from seeking to the end; every chunk bound below is checked against it.
    StreamSeek(d, 0, 2);
    const int64_t file_size = StreamTell(d);
    StreamSeek(d, 0, 0);
    uint8_t head[20];
    // These twenty bytes hold the RIFF id and size, WAVE, and the fmt id and its size.
    if (StreamRead(d, head, 20) != 20) return -1;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
        std::memcmp(head + 12, "fmt ", 4) != 0) {
        return -1;
    }
    const uint32_t fmt_size = Le32(head + 16);
    // An fmt chunk shorter than the 16 bytes of a PCM format says nothing usable.
    if (fmt_size < 16 || fmt_size > file_size - 20) return -1;
    d->FmtPosition = 20;
    d->FmtSize = static_cast<int>(fmt_size);
    // The copy is at least fmt_copy_min bytes, so a caller can read a full format struct even from
    // a 16-byte chunk, with the missing fields left zero.
    int copy_size = std::max<int>(d->FmtSize, fmt_copy_min);
    auto* fmt = static_cast<uint8_t*>(AllocMemoryBlock(copy_size, "", 0));
    if (!fmt) return -1;
    std::memset(fmt, 0, copy_size);
    if (StreamRead(d, fmt, d->FmtSize) != d->FmtSize) {
        FreeMemoryBlock(fmt);
        return -1;
    }
    // Chunks are word aligned, with a pad byte after an odd size. Example: fmt size 17 or 18 both
    // put the next chunk at 38.
    int64_t pos = 20 + static_cast<int64_t>(fmt_size) + (fmt_size & 1);
    for (;;) {
        uint8_t chunk[8];
        // A chunk header that would run past the end, or a short read, ends the search without a
        // data chunk, which is a failure.
        if (pos + 8 > file_size) break;
        StreamSeek(d, static_cast<int>(pos), 0);
        if (StreamRead(d, chunk, 8) != 8) break;
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            d->DataPosition = static_cast<int>(pos + 8);
            // A size beyond the file gives what the file holds, never unread memory.
            int64_t left = file_size - (pos + 8);
            // Example: in a 1000-byte file with data starting at 44, a claimed size of 5000 gives
            // DataSize 956.
            d->DataSize = static_cast<int>(std::min<int64_t>(size, left));
            *fmt_copy = fmt;
            return 0;
        }
        pos += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    FreeMemoryBlock(fmt);
    return -1;
}

int OpenPcmWaveDecoder(SoundDecoder* d)
{
    uint8_t* fmt = nullptr;
    // 18 bytes cover the format fields up to and including cbSize.
    if (FindWaveChunks(d, &fmt, 18) != 0) return -1;
    plat::WaveFormatEx f{};
    std::memcpy(&f, fmt, sizeof f);
    const bool short_fmt = d->FmtSize == 16;
    FreeMemoryBlock(fmt);
    if (f.wFormatTag != plat::D_WAVE_FORMAT_PCM || f.nChannels == 0) return -1;
    // For a 16-byte chunk the bit depth comes from block align per channel; for example, block
    // align 4 with 2 channels gives 16 bits.
    if (short_fmt) {
        f.wBitsPerSample = static_cast<uint16_t>(8 * (f.nBlockAlign / f.nChannels));
    }
    f.cbSize = 0;
    // Only what the mixer plays; block align and bytes per second follow from the rest rather
    // than from the file, so neither can be 0 or disagree.
    if (f.nChannels > 2 || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) ||
        f.nSamplesPerSec < plat::D_DSBFREQUENCY_MIN || f.nSamplesPerSec > plat::D_DSBFREQUENCY_MAX) {
        return -1;
    }
    f.nBlockAlign = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    d->OutputFormat = f;
    // DataSize is cut to whole frames; for example, 1001 bytes at block align 4 become 1000.
    d->DataSize -= d->DataSize % f.nBlockAlign;
    StreamSeek(d, d->DataPosition, 0);
    d->Kind = 0;
    // Each step buffer holds one second of audio, for example 176400 bytes for 16-bit stereo at
    // 44100 Hz.
    d->BufferSize = static_cast<int>(f.nAvgBytesPerSec);
    return 0;
}

int DecodePcmStep(SoundDecoder* d)
{
    // Progress is read from the stream position, so nothing else may move the stream between
    // steps.
    int done = StreamTell(d) - d->DataPosition;
    if (done < 0 || done >= d->DataSize) return -1;
    int n = StreamRead(d, d->Buffer, std::min(d->DataSize - done, d->BufferSize));
    if (n <= 0) return -1;  // the stream ended early: stop rather than spin
    d->Available = n;
    d->ReadOffset = 0;
    return 0;
}

int SeekPcmDecoder(SoundDecoder* d, int sample)
{
    int64_t offset = static_cast<int64_t>(sample) * d->OutputFormat.nBlockAlign;
    // An offset past the data clamps to its end and a negative one to its start; OutputPosition
    // takes the clamped value.
    offset = std::clamp<int64_t>(offset, 0, d->DataSize);
    StreamSeek(d, d->DataPosition + static_cast<int>(offset), 0);
    d->Available = 0;
    d->ReadOffset = 0;
    d->OutputPosition = static_cast<int>(offset);
    return 0;
}

int GetPcmDecodedSize(SoundDecoder* d) { return d->DataSize; }
int ClosePcmDecoder(SoundDecoder*) { return 0; }

int OpenSoundDecoder(const StreamAccess* stream, SoundDecoder* d)
{
    // The decoder starts zeroed, so any failed open leaves Open at 0.
    std::memset(d, 0, sizeof *d);
    d->Stream = *stream;
    StreamSeek(d, 0, 0);
    // Each attempt starts again from the stream's start, because the attempt before it may have
    // read into the stream; the first that succeeds is kept.
    if (OpenPcmWaveDecoder(d) != 0) {
        StreamSeek(d, 0, 0);
        if (OpenAcmWaveDecoder(d) != 0) {
            StreamSeek(d, 0, 0);
            if (OpenOggDecoder(d) != 0) {
                StreamSeek(d, 0, 0);
                if (OpenMp3Decoder(d) != 0) return -1;
            }
        }
    }
    d->AtEnd = 0;
    // Allocates a step buffer of at least one byte. If it cannot be had, the opened format is
    // closed again.
    d->Buffer = static_cast<uint8_t*>(AllocMemoryBlock(std::max(d->BufferSize, 1), "", 0));
    if (!d->Buffer) {
        RunClose(d);
        return -1;
    }
    d->Available = 0;
    d->ReadOffset = 0;
    d->OutputPosition = 0;
    d->Open = 1;
    return 0;
}

int ReadSoundDecoder(SoundDecoder* d, void* destination, int bytes)
{
    if (!d->Open) return -1;
    if (d->AtEnd) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    int delivered = 0;
    while (bytes > 0) {
        if (d->Available == 0) {
            d->ReadOffset = 0;
            if (RunStep(d) == -1) break;
            // A step that succeeds but yields no bytes is simply run again.
            if (d->Available <= 0) continue;
        }
        int n = std::min(bytes, d->Available);
        std::memcpy(out + delivered, d->Buffer + d->ReadOffset, n);
        d->Available -= n;
        d->ReadOffset += n;
        d->OutputPosition += n;
        delivered += n;
        bytes -= n;
    }
    // Falling short of the request marks the end, so later reads return 0 until a seek clears it.
    if (bytes != 0) d->AtEnd = 1;
    return delivered;
}

int SeekSoundDecoder(SoundDecoder* d, int sample)
{
    if (!d->Open) return -1;
    int64_t target = static_cast<int64_t>(sample) * d->OutputFormat.nBlockAlign;
    // A target within 16 bytes of the current output position counts as already reached; nothing
    // is sought and AtEnd is left as it is.
    if (std::llabs(target - d->OutputPosition) < 16) return 0;
    int result = 0;
    switch (d->Kind) {
        case 0:
            result = SeekPcmDecoder(d, sample);
            break;
        case 1:
            result = SeekAcmDecoder(d, sample);
            break;
        case 2:
            result = SeekOggDecoder(d, sample);
            break;
    }
    d->AtEnd = 0;
    return result;
}

int CloseSoundDecoder(SoundDecoder* d)
{
    if (!d->Open) return -1;
    // Frees the buffer before the format close, then clears Open so a second close fails.
    FreeMemoryBlock(d->Buffer);
    d->Buffer = nullptr;
    RunClose(d);
    d->Open = 0;
    return 0;
}

int GetSoundDecoderFormat(SoundDecoder* d, plat::WaveFormatEx* format)
{
    *format = d->OutputFormat;
    return 0;
}

// Bytes of PCM the whole sound decodes to; a kind with no case here reports 0.
int GetSoundDecoderSize(SoundDecoder* d)
{
    switch (d->Kind) {
        case 0:
            return GetPcmDecodedSize(d);
        case 1:
            return GetAcmDecodedSize(d);
        case 2:
            return GetOggDecodedSize(d);
        default:
            return 0;
    }
}

// Decodes the whole sound into one new block that the caller owns, sized by GetSoundDecoderSize;
// size receives the bytes actually produced, which may be fewer.
int DecodeSoundAll(SoundDecoder* d, plat::WaveFormatEx* format, void** data, int* size)
{
    int total = GetSoundDecoderSize(d);
    if (total < 0) return -1;
    auto* block = static_cast<uint8_t*>(AllocMemoryBlock(std::max(total, 1), "", 0));
    if (!block) return -1;
    SeekSoundDecoder(d, 0);
    int got;
    if (d->Kind == 0) {
        // Only the bytes the stream really gave count as sound.
        StreamSeek(d, d->DataPosition, 0);
        got = StreamRead(d, block, total);
        // A trailing partial frame is dropped; for example, 1003 bytes read at block align 4 leave
        // 1000.
        got -= got % d->OutputFormat.nBlockAlign;
        d->Available = 0;
        d->OutputPosition = got;
    } else {
        // Other kinds go through the step buffer, and ReadSoundDecoder stops at total or at the
        // end of the sound.
        got = ReadSoundDecoder(d, block, total);
        if (got < 0) got = 0;
    }
    *format = d->OutputFormat;
    *data = block;
    *size = got;
    return 0;
}

// Writes a header of 28 + format_size bytes. The RIFF size counts everything after its own 8
// bytes: 20 + format_size + pcm_size. Example: format_size 16 and pcm_size 1000 give a RIFF size
// of 1036 in a 1044-byte image.
void WriteWaveHeader(uint8_t* out, const void* format, int format_size, uint32_t pcm_size)
{
    std::memcpy(out, "RIFF", 4);
    Put32(out + 4, 20u + static_cast<uint32_t>(format_size) + pcm_size);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Put32(out + 16, static_cast<uint32_t>(format_size));
    std::memcpy(out + 20, format, format_size);
    std::memcpy(out + 20 + format_size, "data", 4);
    Put32(out + 24 + format_size, pcm_size);
}

int BuildWaveImage(void** image, int* size, const void* format, int format_size, const void* pcm, int pcm_size)
{
    int64_t total = 28 + static_cast<int64_t>(format_size) + pcm_size;
    // Negative sizes, or an image over 0x7FFFFFFF bytes, fail before anything is allocated; on
    // success the new block belongs to the caller.
    if (format_size < 0 || pcm_size < 0 || total > 0x7FFFFFFF) return -1;
    auto* out = static_cast<uint8_t*>(AllocMemoryBlock(static_cast<int>(total), "", 0));
    if (!out) return -1;
    WriteWaveHeader(out, format, format_size, static_cast<uint32_t>(pcm_size));
    if (pcm_size) std::memcpy(out + 28 + format_size, pcm, pcm_size);
    *image = out;
    *size = static_cast<int>(total);
    return 0;
}
