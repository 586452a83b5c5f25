/*
 * Implements a sound handle's play buffer over two back ends, chosen by the device's
 * software-buffer flag: a platform sound buffer whose calls are passed straight through, or a
 * memory block of sample frames whose play state, position, volume and pan live in the SoundBuffer
 * fields. Every public call except setup requires Created, and setup refuses a buffer that is
 * already created, so each setup must be paired with TerminateSoundBuffer. In software mode
 * nothing plays on its own: MixSoundBuffer must be called to add the buffer's frames into a stereo
 * 16-bit mix and to move its position on, and it stops a one-shot buffer at its length. Volume and
 * pan arrive in the platform's hundredth-of-a-decibel ranges and are turned into 1/256 levels for
 * mixing.
 */
#include "sound/sound_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/file_helpers.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "sound/sound_device.h"

namespace {

// Read at each call: setup picks the back end by this flag, and MixSoundBuffer adds nothing unless
// it is set.
bool Software() { return g_SoundDevice.SoftwareBufferFlag != 0; }

// Maps -10000..0 to a 0..256 level through 10^(volume/1000). Example: -1000 gives about 0.1 * 256,
// or 25. Values of 0 or more give the full 256; values of -10000 or less give silence.
int SoftwareVolumeLevel(int volume)
{
    if (volume <= -10000) return 0;
    if (volume >= 0) return 256;
    return static_cast<int>(std::pow(10.0, volume / 1000.0) / (1.0 - 1e-10) * 256.0);
}

// One side attenuated in 1/256 steps, growing with the size of the pan (same decibel scale as
// the software volume); the ends and the centre are exact.
int SoftwarePanLevel(int pan)
{
    // Example: a pan of 1000 gives 256 * (1 - 0.1), or 230, so the left side is then scaled by
    // 26/256.
    if (pan <= -10000) return -256;
    if (pan >= 10000) return 256;
    if (pan == 0) return 0;
    int level = static_cast<int>(256.0 * (1.0 - std::pow(10.0, -std::abs(pan) / 1000.0)));
    return pan < 0 ? -level : level;
}

inline int SampleValue(const uint8_t* p, int bits)
{
    // 16-bit samples are signed little-endian. 8-bit samples are unsigned, widened by 257 and
    // recentred, so 0 maps to -32768 and 255 to 32767.
    if (bits == 16) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    return p[0] * 257 - 32768;
}

// A mono frame feeds both sides. The index must be below Length, because nothing here checks it.
inline void FrameAt(const SoundBuffer* b, int index, int* left, int* right)
{
    const int bits = b->Format.wBitsPerSample;
    const uint8_t* p = b->Samples + static_cast<size_t>(index) * b->Format.nBlockAlign;
    *left = SampleValue(p, bits);
    *right = b->Format.nChannels == 2 ? SampleValue(p + bits / 8, bits) : *left;
}

// Clamps a mixed sum back into 16 bits, so loud overlapping sounds clip instead of wrapping.
inline int16_t Saturate(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

int SetupSoundBuffer(SoundBuffer* buffer, const plat::DsBufferDesc* desc)
{
    // A buffer that is already set up is refused; it must be terminated first.
    if (buffer->Created) return -1;
    if (!Software()) {
        if (!g_SoundDevice.DirectSound) return -1;
        plat::DirectSoundBuffer* b = nullptr;
        if (g_SoundDevice.DirectSound->CreateSoundBuffer(desc, &b, nullptr) != plat::D_DS_OK) return -1;
        buffer->DSBuffer = b;
    } else {
        const plat::WaveFormatEx* f = desc->lpwfxFormat;
        // Rejects a missing format, a zero block align (the divisor for Length below) and a size
        // above the platform maximum.
        if (!f || f->nBlockAlign == 0 || desc->dwBufferBytes > plat::D_DSBSIZE_MAX) return -1;
        buffer->Samples = static_cast<uint8_t*>(AllocMemoryBlock(static_cast<int>(desc->dwBufferBytes), "", 0));
        if (!buffer->Samples) return -1;  // a failed allocation is a failed create
        // Fresh software state: stopped at frame 0, not looping, centred, volume 255 (unscaled)
        // and the format's own rate.
        buffer->Playing = buffer->Position = buffer->Loop = buffer->PanLevel = 0;
        buffer->VolumeLevel = 255;
        buffer->Frequency = -1;
        // Length counts whole frames, so a trailing partial frame is never mixed. Example: 1000
        // bytes at block align 4 give 250 frames.
        buffer->Length = static_cast<int>(desc->dwBufferBytes / f->nBlockAlign);
        buffer->Format = *f;
    }
    buffer->Created = 1;
    return 0;
}

int SetupDuplicateSoundBuffer(SoundBuffer* buffer, SoundBuffer* source)
{
    if (buffer->Created || !source->Created) return -1;
    if (!Software()) {
        plat::DirectSoundBuffer* b = nullptr;
        if (!g_SoundDevice.DirectSound ||
            g_SoundDevice.DirectSound->DuplicateSoundBuffer(source->DSBuffer, &b) != plat::D_DS_OK) {
            return -1;
        }
        buffer->DSBuffer = b;
    } else {
        // The new block is sized from the source's frame count; the copy takes the source's length
        // and format with fresh play state.
        int bytes = source->Format.nBlockAlign * source->Length;
        buffer->Samples = static_cast<uint8_t*>(AllocMemoryBlock(bytes, "", 0));
        if (!buffer->Samples) return -1;
        buffer->Playing = buffer->Position = buffer->Loop = buffer->PanLevel = 0;
        buffer->VolumeLevel = 255;
        buffer->Frequency = -1;
        buffer->Length = source->Length;
        buffer->Format = source->Format;
    }
    buffer->Created = 1;
    return 0;
}

int TerminateSoundBuffer(SoundBuffer* buffer)
{
    if (!buffer->Created) return -1;
    // Releases whichever back end's resource is present, then clears Created so the struct can be
    // set up again.
    if (buffer->DSBuffer) {
        buffer->DSBuffer->Release();
        buffer->DSBuffer = nullptr;
    }
    if (buffer->Samples) {
        FreeMemoryBlock(buffer->Samples);
        buffer->Samples = nullptr;
    }
    buffer->Created = 0;
    return 0;
}

// Software play only sets flags and keeps the position. A buffer that ran to its end therefore has
// to be repositioned before it sounds again.
int PlaySoundBuffer(SoundBuffer* buffer, int loop)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) {
        buffer->DSBuffer->Play(0, 0, loop ? plat::D_DSBPLAY_LOOPING : 0);
    } else {
        buffer->Playing = 1;
        buffer->Loop = loop;
    }
    return 0;
}

int StopSoundBuffer(SoundBuffer* buffer)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer)
        buffer->DSBuffer->Stop();
    else
        buffer->Playing = 0;
    return 0;
}

// Software status is only the playing bit (1) or 0.
int GetSoundBufferStatus(SoundBuffer* buffer, uint32_t* status)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) {
        uint32_t s = 0;
        if (buffer->DSBuffer->GetStatus(&s) != plat::D_DS_OK) return -1;
        if (status) *status = s;
    } else if (status) {
        *status = buffer->Playing ? 1 : 0;
    }
    return 0;
}

int LockSoundBuffer(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* len1, void** ptr2,
                    uint32_t* len2)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) {
        return buffer->DSBuffer->Lock(offset, bytes, ptr1, len1, ptr2, len2, 0) == plat::D_DS_OK ? 0 : -1;
    }
    // Byte offsets are mapped to frames. A range running past the end is split, with the second
    // part starting at the buffer's start, as with the platform ring. Example: Length 100, align
    // 4, offset 360, bytes 80 give s 90 and n 20, so 40 bytes at 360 and 40 at 0.
    const uint32_t a = buffer->Format.nBlockAlign;
    const uint32_t length = static_cast<uint32_t>(buffer->Length);
    const uint32_t s = offset / a;
    const uint32_t n = bytes / a;
    // A start at or past the end, or a range longer than the whole buffer, fails.
    if (s >= length || n > length) return -1;
    if (s + n > length) {
        *ptr1 = buffer->Samples + offset;
        *len1 = (length - s) * a;
        *ptr2 = buffer->Samples;
        *len2 = (n - (length - s)) * a;
    } else {
        *ptr1 = buffer->Samples + offset;
        *len1 = bytes;
        *ptr2 = nullptr;
        *len2 = 0;
    }
    return 0;
}

int UnlockSoundBuffer(SoundBuffer* buffer, void* ptr1, uint32_t len1, void* ptr2, uint32_t len2)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) {
        return buffer->DSBuffer->Unlock(ptr1, len1, ptr2, len2) == plat::D_DS_OK ? 0 : -1;
    }
    // Software locks point straight into the samples, so unlocking has nothing to write back.
    return 0;
}

int GetSoundBufferPosition(SoundBuffer* buffer, uint32_t* play, uint32_t* write)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) {
        uint32_t p = 0, w = 0;
        buffer->DSBuffer->GetCurrentPosition(&p, &w);
        if (play) *play = p;
        if (write) *write = w;
    } else {
        // In software mode the play and write cursors are the same value: the frame position in
        // bytes.
        uint32_t v = static_cast<uint32_t>(buffer->Position) * buffer->Format.nBlockAlign;
        if (play) *play = v;
        if (write) *write = v;
    }
    return 0;
}

int SetSoundBufferPosition(SoundBuffer* buffer, uint32_t offset)
{
    // A software offset is truncated to whole frames.
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer)
        buffer->DSBuffer->SetCurrentPosition(offset);
    else
        buffer->Position = static_cast<int>(offset / buffer->Format.nBlockAlign);
    return 0;
}

int SetSoundBufferFrequency(SoundBuffer* buffer, uint32_t frequency)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) return buffer->DSBuffer->SetFrequency(frequency) == plat::D_DS_OK ? 0 : -1;
    // A frequency of zero is stored as -1, meaning the format's own rate.
    buffer->Frequency = frequency == 0 ? -1 : static_cast<int>(frequency);
    return 0;
}

int SetSoundBufferPan(SoundBuffer* buffer, int pan)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) return buffer->DSBuffer->SetPan(pan) == plat::D_DS_OK ? 0 : -1;
    buffer->PanLevel = SoftwarePanLevel(pan);
    return 0;
}

int SetSoundBufferVolume(SoundBuffer* buffer, int volume)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) return buffer->DSBuffer->SetVolume(volume) == plat::D_DS_OK ? 0 : -1;
    buffer->VolumeLevel = SoftwareVolumeLevel(volume);
    return 0;
}

int GetSoundBufferVolume(SoundBuffer* buffer, int* volume)
{
    if (!buffer->Created) return -1;
    if (buffer->DSBuffer) {
        int32_t v = 0;
        if (buffer->DSBuffer->GetVolume(&v) != plat::D_DS_OK) return -1;
        *volume = v;
        return 0;
    }
    // Inverts the software volume mapping: 0 gives -10000, 256 gives 0, and level 128 gives 1000 *
    // log10(0.5), about -301.
    int level = buffer->VolumeLevel;
    if (level <= 0)
        *volume = -10000;
    else if (level == 256)
        *volume = 0;
    else
        *volume = static_cast<int>(1000.0 * std::log10(level / 256.0));
    return 0;
}

int MixSoundBuffer(SoundBuffer* buffer, int frames, int16_t* destination)
{
    if (!buffer->Created) return -1;
    // The platform mixes its own buffers, so nothing is added here.
    if (!Software()) return 0;
    const plat::WaveFormatEx& f = buffer->Format;
    const int length = buffer->Length;
    // Only 44100 Hz and 22050 Hz sources are mixed. A 22050 Hz frame fills two output frames, and
    // the second of them is taken halfway towards the next frame.
    const bool half = f.nSamplesPerSec == 22050;
    // A buffer that cannot be mixed (other rate or format, no destination) still has its position
    // moved on below, so it keeps time and ends as if it had played.
    const bool mixable = destination && (f.nSamplesPerSec == 44100 || half) &&
                         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && (f.nChannels == 1 || f.nChannels == 2) &&
                         length > 0 && frames > 0;
    if (mixable) {
        int index = buffer->Position;
        // At half rate, the starting half-step comes from the parity of Position.
        int phase = half ? (buffer->Position & 1) : 0;
        for (int i = 0; i < frames && index < length; ++i) {
            int l, r;
            FrameAt(buffer, index, &l, &r);
            if (half && phase == 1) {
                // The next frame wraps only for a looping buffer; at the end of a one-shot the last
                // frame is held rather than reading past the samples.
                int next = index + 1 < length ? index + 1 : (buffer->Loop ? 0 : index);
                int nl, nr;
                FrameAt(buffer, next, &nl, &nr);
                l += (nl - l) / 2;
                r += (nr - r) / 2;
            }
            // 255 is the unscaled marker; any other level, 256 included, scales the sample by
            // level/256.
            if (buffer->VolumeLevel != 255) {
                l = l * buffer->VolumeLevel >> 8;
                r = r * buffer->VolumeLevel >> 8;
            }
            // A pan to the right (positive) attenuates the left side, as the platform mixer does.
            if (buffer->PanLevel > 0) l = l * (256 - buffer->PanLevel) >> 8;
            if (buffer->PanLevel < 0) r = r * (256 + buffer->PanLevel) >> 8;
            destination[2 * i] = Saturate(destination[2 * i] + l);
            destination[2 * i + 1] = Saturate(destination[2 * i + 1] + r);
            if (half) {
                phase ^= 1;
                if (phase == 0) ++index;
            } else {
                ++index;
            }
            // A looping buffer wraps within the call. A one-shot stops adding once index reaches
            // length, leaving the rest of destination untouched.
            if (index >= length && buffer->Loop) index = 0;
        }
    }
    // The position advance is worked out apart from the mix loop: c source frames, which at 22050
    // Hz is half the output frames. Example: Length 1000, Position 900, 200 frames at 44100 Hz.
    // Looping gives (900 + 200 - 1000) % 1000 = 100; a one-shot stops at 1000 and clears Playing.
    int c = half ? frames / 2 : frames;
    if (buffer->Position + c < length) {
        buffer->Position += c;
    } else if (buffer->Loop && length > 0) {
        buffer->Position = (buffer->Position + c - length) % length;
    } else {
        buffer->Position = length;
        buffer->Playing = 0;
    }
    return 0;
}
