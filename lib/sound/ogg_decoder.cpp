// Ogg Vorbis through libvorbisfile, reading through the decoder's stream access.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/file_helpers.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "sound/sound_decoder.h"
#include "sound/sound_device.h"

// Holds the libvorbisfile reader state in a single memory block; the decoder's Ogg fields point to
// it.
struct OggVorbisState {
    OggVorbis_File File;
};

namespace {

// Bytes of decoded PCM asked of each ov_read call; it is also the size of the decoder's step
// buffer for this kind.
constexpr int kOggBufferSize = 4096;
// Holes in a row skipped within one step before the data counts as ended.
constexpr int kMaxHolesPerStep = 64;

// libvorbisfile passes each callback the datasource given to ov_open_callbacks, and here that
// datasource is the decoder itself.
SoundDecoder* Source(void* datasource) { return static_cast<SoundDecoder*>(datasource); }

}  // namespace

// Adapts the decoder's stream read to the fread-style callback. A negative stream result becomes
// 0, which libvorbisfile reads as the end of data.
size_t OggStreamRead(void* buffer, size_t size, size_t count, void* source)
{
    SoundDecoder* d = Source(source);
    if (!d) return static_cast<size_t>(-1);
    int n =
        d->Stream.Functions.Read(buffer, static_cast<unsigned>(size), static_cast<unsigned>(count), d->Stream.Handle);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// Passes whence through unchanged, so the stream's seek uses the C library origin codes (0 start,
// 1 current, 2 end), as the rest of the decoder also does.
int OggStreamSeek(void* source, ogg_int64_t offset, int whence)
{
    SoundDecoder* d = Source(source);
    if (!d) return -1;
    return d->Stream.Functions.Seek(d->Stream.Handle, static_cast<int>(offset & 0xFFFFFFFF), whence);
}

int OggStreamClose(void*) { return 0; }  // the stream belongs to the caller

long OggStreamTell(void* source)
{
    SoundDecoder* d = Source(source);
    if (!d) return -1;
    return d->Stream.Functions.Tell(d->Stream.Handle);
}

// Total PCM frames of all logical streams times bytes per frame. A negative total (failure or
// unseekable stream) gives 0. Example: 44100 frames of 16-bit stereo give 176400 bytes.
int GetOggDataSize(SoundDecoder* d)
{
    if (!d->Ogg.OpenFlag) return 0;
    ogg_int64_t total = ov_pcm_total(&d->Ogg.Reader->File, -1);
    if (total < 0) return 0;
    return static_cast<int>(static_cast<uint32_t>(total * d->OutputFormat.nBlockAlign));
}

int OpenOggDecoder(SoundDecoder* d)
{
    d->Ogg.OpenFlag = 0;
    // Output sample width is 1 byte only when the device state asks for 8-bit Ogg output;
    // otherwise it is 2 bytes.
    d->Ogg.BytesPerSample = g_SoundDevice.OggBytesPerSample == 1 ? 1 : 2;
    auto* state = static_cast<OggVorbisState*>(AllocMemoryBlock(sizeof(OggVorbisState), "", 0));
    if (!state) return -1;
    std::memset(state, 0, sizeof *state);
    ov_callbacks callbacks{OggStreamRead, OggStreamSeek, OggStreamClose, OggStreamTell};
    // A failed open frees the state block and leaves the decoder closed, with OpenFlag still 0.
    if (ov_open_callbacks(d, &state->File, nullptr, 0, callbacks) != 0) {
        FreeMemoryBlock(state);
        return -1;
    }
    // OpenFlag is set before the format check, so the rejection path through CloseOggDecoder
    // clears the reader as well as freeing the block.
    d->Ogg.Reader = state;
    d->Ogg.OpenFlag = 1;
    vorbis_info* vi = ov_info(&state->File, -1);
    // Only what the mixer plays: more channels or an odd rate would fail the play buffer.
    if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate < static_cast<long>(plat::D_DSBFREQUENCY_MIN) ||
        vi->rate > static_cast<long>(plat::D_DSBFREQUENCY_MAX)) {
        CloseOggDecoder(d);
        return -1;
    }
    // The output format follows from the stream: stereo at 16 bits gives block align 4, and at
    // 44100 Hz that is 176400 bytes per second.
    const int bps = d->Ogg.BytesPerSample;
    plat::WaveFormatEx& f = d->OutputFormat;
    std::memset(&f, 0, sizeof f);
    f.wFormatTag = plat::D_WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(vi->channels);
    f.nSamplesPerSec = static_cast<uint32_t>(vi->rate);
    f.wBitsPerSample = static_cast<uint16_t>(8 * bps);
    f.nBlockAlign = static_cast<uint16_t>(vi->channels * bps);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    d->BufferSize = kOggBufferSize;
    d->DataSize = GetOggDataSize(d);
    // Kind 2 sends the shared step, seek, size and close dispatch to the Ogg functions.
    d->Kind = 2;
    return 0;
}

int DecodeOggStep(SoundDecoder* d)
{
    if (!d->Ogg.OpenFlag) return -1;
    const int bps = d->Ogg.BytesPerSample;
    // Each step makes up to kMaxHolesPerStep + 1 reads. Every OV_HOLE uses one of them, and
    // running out ends the data the same way a read error does.
    for (int holes = 0; holes <= kMaxHolesPerStep; ++holes) {
        int section = 0;
        // Arguments are little-endian (0), word size bps, and signed samples only for 16-bit,
        // since 8-bit PCM is unsigned.
        long n = ov_read(&d->Ogg.Reader->File, reinterpret_cast<char*>(d->Buffer), d->BufferSize, 0, bps,
                         bps != 1 ? 1 : 0, &section);
        if (n == OV_HOLE) continue;  // a gap in the data: go on after it
        if (n <= 0) return -1;       // the end, or a reader error
        // The clamp keeps Available within the step buffer whatever ov_read returns.
        d->Available = static_cast<int>(std::min<long>(n, d->BufferSize));
        d->ReadOffset = 0;
        return 0;
    }
    return -1;
}

int SeekOggDecoder(SoundDecoder* d, int sample)
{
    if (!d->Ogg.OpenFlag) return -1;
    // Buffered output is dropped and OutputPosition is set to sample frames in bytes whatever
    // ov_pcm_seek returns, so the next read refills from there.
    ov_pcm_seek(&d->Ogg.Reader->File, sample);
    d->Available = 0;
    d->ReadOffset = 0;
    d->OutputPosition = sample * d->OutputFormat.nBlockAlign;
    return 0;
}

int GetOggDecodedSize(SoundDecoder* d)
{
    if (!d->Ogg.OpenFlag) return 0;
    ogg_int64_t total = ov_pcm_total(&d->Ogg.Reader->File, -1);
    if (total < 0) total = 0;
    // 44100 frames of room beyond what the stream says, whatever its rate; bounded, since
    // the length comes from the file.
    int64_t bytes = (static_cast<int64_t>(total) + 44100) * d->OutputFormat.nBlockAlign;
    // Example: 44100 frames of 16-bit stereo give (44100 + 44100) * 4 = 352800 bytes.
    return static_cast<int>(std::min<int64_t>(bytes, plat::D_DSBSIZE_MAX));
}

int CloseOggDecoder(SoundDecoder* d)
{
    // ov_clear runs only for an opened reader. The block is freed and the fields are reset in
    // every case, so a second close finds OpenFlag 0.
    if (d->Ogg.OpenFlag) ov_clear(&d->Ogg.Reader->File);
    FreeMemoryBlock(d->Ogg.Reader);
    d->Ogg.Reader = nullptr;
    d->Ogg.OpenFlag = 0;
    return 0;
}
