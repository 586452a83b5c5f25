/*
 * Emulates a DirectSound device and its sound buffers on top of the shared mixer. There is one
 * device at a time, and the call order is Create, then Initialize (which opens the chosen audio
 * output), then buffer creation. Each secondary buffer owns a VoiceState that is registered with
 * the mixer under the mixer mutex; duplicates share the sample store but keep their own cursor and
 * controls. Lock and Unlock go through a staging copy so that the playing voice is not written to
 * directly. Test hooks can force each step to fail, and a token address stands in for the loaded
 * library during enumeration.
 */
#include "platform/dsound/dsound.h"
#include "platform/mci/mci.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/dsound/audio_output.h"
#include "platform/dsound/mixer.h"

namespace plat {
namespace {

// fail is indexed by DsFailPoint; a failing_flags of 0 turns the flag match off; caps is used only
// while custom_caps is set.
struct TestHooks {
    bool fail[static_cast<int>(DsFailPoint::Count)] = {};
    uint32_t failing_flags = 0;
    bool custom_caps = false;
    DsCaps caps{};
};

// A function-local static, so the hooks exist on the first use from any caller.
TestHooks& Hooks()
{
    static TestHooks hooks;
    return hooks;
}

bool Fails(DsFailPoint p) { return Hooks().fail[static_cast<int>(p)]; }

// Counts buffers that own a mixer voice; primary buffers are never counted.
std::atomic<int> g_live_buffers{0};
DirectSound* g_device = nullptr;  // one device object at a time

// Reports every primary and secondary mono/stereo and 8/16-bit capability, the full frequency
// range and one primary buffer.
DsCaps DefaultCaps()
{
    DsCaps c{};
    c.dwSize = D_DSCAPS_SIZE;
    c.dwFlags = D_DSCAPS_PRIMARYMONO | D_DSCAPS_PRIMARYSTEREO | D_DSCAPS_PRIMARY8BIT | D_DSCAPS_PRIMARY16BIT |
                D_DSCAPS_SECONDARYMONO | D_DSCAPS_SECONDARYSTEREO | D_DSCAPS_SECONDARY8BIT | D_DSCAPS_SECONDARY16BIT;
    c.dwMinSecondarySampleRate = D_DSBFREQUENCY_MIN;
    c.dwMaxSecondarySampleRate = D_DSBFREQUENCY_MAX;
    c.dwPrimaryBuffers = 1;
    return c;
}

// A format the mixer can play: PCM, 1-2 channels, 8 or 16 bits, a rate in the frequency range,
// and block align and bytes per second that agree with them.
bool ValidPcmFormat(const WaveFormatEx* f)
{
    if (!f || f->wFormatTag != D_WAVE_FORMAT_PCM) return false;
    if (f->nChannels < 1 || f->nChannels > 2) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
    if (f->nSamplesPerSec < D_DSBFREQUENCY_MIN || f->nSamplesPerSec > D_DSBFREQUENCY_MAX) return false;
    // For example, stereo 16-bit gives 2 * (16 / 8) = 4, so at 22050 Hz nAvgBytesPerSec must be
    // exactly 88200.
    uint32_t block = f->nChannels * (f->wBitsPerSample / 8u);
    return f->nBlockAlign == block && f->nAvgBytesPerSec == block * f->nSamplesPerSec;
}

}  // namespace

// ---- DirectSound --------------------------------------------------------------------------

int32_t DirectSound::Create(DirectSound** out)
{
    // A null out is rejected before anything is written; on every later failure *out is left null.
    if (!out) return D_DSERR_INVALIDPARAM;
    *out = nullptr;
    // The fail point is tested before the single-device check, so a forced failure reports
    // NODRIVER even while a device exists.
    if (Fails(DsFailPoint::Create)) return D_DSERR_NODRIVER;
    // A second Create fails until Release clears g_device.
    if (g_device) return D_DSERR_ALREADYINITIALIZED;
    g_device = new (std::nothrow) DirectSound;
    if (!g_device) return D_DSERR_OUTOFMEMORY;
    *out = g_device;
    return D_DS_OK;
}

// initialized_ is set only after the output opens, so a failed Initialize can be retried on the
// same object.
int32_t DirectSound::Initialize(const void*)
{
    if (initialized_) return D_DSERR_ALREADYINITIALIZED;
    if (Fails(DsFailPoint::Initialize)) return D_DSERR_NODRIVER;
    if (!OpenAudioOutput()) return D_DSERR_NODRIVER;
    initialized_ = true;
    // The sound font takes up to half a second to load: not on the first music play. Tests on
    // the headless output, which start and stop the device all the time, load it when used.
    if (!IsHeadlessOutputOpen()) MciPreloadSynth();
    return D_DS_OK;
}

int32_t DirectSound::SetCooperativeLevel(void*, uint32_t)
{
    if (!initialized_) return D_DSERR_UNINITIALIZED;
    return Fails(DsFailPoint::CooperativeLevel) ? D_DSERR_INVALIDPARAM : D_DS_OK;
}

int32_t DirectSound::GetCaps(DsCaps* caps)
{
    if (!initialized_) return D_DSERR_UNINITIALIZED;
    // The caller must fill dwSize. It is written back after the copy, so hook caps with any dwSize
    // still return the right size.
    if (!caps || caps->dwSize != D_DSCAPS_SIZE) return D_DSERR_INVALIDPARAM;
    *caps = Hooks().custom_caps ? Hooks().caps : DefaultCaps();
    caps->dwSize = D_DSCAPS_SIZE;
    return D_DS_OK;
}

int32_t DirectSound::CreateSoundBuffer(const DsBufferDesc* desc, DirectSoundBuffer** out, void*)
{
    if (!out) return D_DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!initialized_) return D_DSERR_UNINITIALIZED;
    if (!desc || desc->dwSize != D_DSBUFFERDESC_SIZE) return D_DSERR_INVALIDPARAM;
    // A primary buffer takes no size or format, gets a fixed 22050 Hz stereo 16-bit format and has
    // no voice, so it is not mixed and not counted. A second one on the same device fails.
    if (desc->dwFlags & D_DSBCAPS_PRIMARYBUFFER) {
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return D_DSERR_INVALIDPARAM;
        if (have_primary_) return D_DSERR_INVALIDCALL;
        if (Fails(DsFailPoint::PrimaryBuffer)) return D_DSERR_GENERIC;
        auto* b = new (std::nothrow) DirectSoundBuffer;
        if (!b) return D_DSERR_OUTOFMEMORY;
        b->primary_ = true;
        b->flags_ = desc->dwFlags;
        b->format_ = WaveFormatEx{D_WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
        have_primary_ = true;
        *out = b;
        return D_DS_OK;
    }
    // The format is checked before the sizes, because the size check reads nBlockAlign.
    if (!ValidPcmFormat(desc->lpwfxFormat)) return D_DSERR_BADFORMAT;
    // For example, a block align of 4 with dwBufferBytes of 2 is rejected even when 2 lies inside
    // the size limits.
    if (desc->dwBufferBytes < D_DSBSIZE_MIN || desc->dwBufferBytes > D_DSBSIZE_MAX ||
        desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign) {
        return D_DSERR_INVALIDPARAM;
    }
    // failing_flags fails only a request whose dwFlags equals it exactly, not one that merely
    // shares some of its bits.
    if (Fails(DsFailPoint::SecondaryBuffer) || (Hooks().failing_flags != 0 && desc->dwFlags == Hooks().failing_flags)) {
        return D_DSERR_GENERIC;
    }
    auto* b = new (std::nothrow) DirectSoundBuffer;
    if (!b) return D_DSERR_OUTOFMEMORY;
    auto voice = std::make_unique<VoiceState>();
    voice->store = std::make_shared<SampleStore>();
    // If allocating the samples throws, the buffer object is deleted here and the voice is freed
    // by its unique_ptr.
    try {
        voice->store->bytes.assign(desc->dwBufferBytes, 0);
    } catch (const std::bad_alloc&) {
        delete b;
        return D_DSERR_OUTOFMEMORY;
    }
    b->flags_ = desc->dwFlags;
    b->format_ = *desc->lpwfxFormat;
    b->format_.cbSize = 0;
    voice->format = b->format_;
    // Whole frames only: 1002 bytes at a block of 4 gives 250 frames, and the last 2 bytes are
    // never played.
    voice->frames = desc->dwBufferBytes / b->format_.nBlockAlign;
    {
        // Step and gains are computed before AddVoice, all under the mutex, so the mixer never
        // sees a voice that is half set up.
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        mixer::UpdateStep(voice.get());
        mixer::UpdateGains(voice.get());
        mixer::AddVoice(voice.get());
    }
    // The buffer owns the voice, while the mixer keeps only a pointer to it until Release removes
    // it.
    b->voice_ = std::move(voice);
    ++g_live_buffers;
    *out = b;
    return D_DS_OK;
}

int32_t DirectSound::DuplicateSoundBuffer(DirectSoundBuffer* source, DirectSoundBuffer** out)
{
    if (!out) return D_DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!initialized_) return D_DSERR_UNINITIALIZED;
    if (!source || source->primary_ || !source->voice_) return D_DSERR_INVALIDCALL;
    if (Fails(DsFailPoint::Duplicate)) return D_DSERR_GENERIC;
    auto* b = new (std::nothrow) DirectSoundBuffer;
    if (!b) return D_DSERR_OUTOFMEMORY;
    auto voice = std::make_unique<VoiceState>();
    b->flags_ = source->flags_;
    b->format_ = source->format_;
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        // The source is read under the mutex; its volume, pan and frequency are copied, but not
        // its play state or position.
        const VoiceState& src = *source->voice_;
        voice->store = src.store;  // the samples are shared, cursor and status are not
        voice->format = src.format;
        voice->frames = src.frames;
        voice->volume = src.volume;
        voice->pan = src.pan;
        voice->frequency = src.frequency;
        mixer::UpdateStep(voice.get());
        mixer::UpdateGains(voice.get());
        mixer::AddVoice(voice.get());
    }
    b->voice_ = std::move(voice);
    ++g_live_buffers;
    *out = b;
    return D_DS_OK;
}

// Only the device that Create recorded clears g_device. The output is closed only if Initialize
// succeeded, and only after the synth preload has finished. Buffers are not released here.
void DirectSound::Release()
{
    if (g_device == this) g_device = nullptr;
    if (initialized_) {
        MciWaitForPreload();
        CloseAudioOutput();
    }
    delete this;
}

// ---- DirectSoundBuffer --------------------------------------------------------------------

DirectSoundBuffer::~DirectSoundBuffer() = default;

// The voice is removed from the mixer under the mutex before the delete frees it, so the mixer
// stops using it first.
void DirectSoundBuffer::Release()
{
    if (voice_) {
        {
            std::lock_guard<std::mutex> lock(mixer::Mutex());
            mixer::RemoveVoice(voice_.get());
        }
        --g_live_buffers;
    }
    delete this;
}

// Does nothing on the primary buffer; a secondary buffer plays from its current position.
int32_t DirectSoundBuffer::Play(uint32_t, uint32_t, uint32_t flags)
{
    if (primary_) return D_DS_OK;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    // From the current position; on a playing buffer only the loop flag changes.
    voice_->looping = (flags & D_DSBPLAY_LOOPING) != 0;
    voice_->playing = true;
    return D_DS_OK;
}

int32_t DirectSoundBuffer::Stop()
{
    if (primary_) return D_DS_OK;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    voice_->playing = false;  // the position stays at the next unplayed frame
    return D_DS_OK;
}

// LOOPING is reported only together with PLAYING; a stopped buffer reports 0.
int32_t DirectSoundBuffer::GetStatus(uint32_t* status)
{
    if (!status) return D_DSERR_INVALIDPARAM;
    if (primary_) {
        *status = 0;
        return D_DS_OK;
    }
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    *status = 0;
    if (voice_->playing) {
        *status |= D_DSBSTATUS_PLAYING;
        if (voice_->looping) *status |= D_DSBSTATUS_LOOPING;
    }
    return D_DS_OK;
}

// Only one lock at a time. A range that runs past the end wraps to the start: with size 1000,
// offset 800 and bytes 300, the first part is 200 bytes and the second is 100 bytes starting at
// byte 0.
int32_t DirectSoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
                                uint32_t* bytes2, uint32_t)
{
    if (primary_ || !ptr1 || !bytes1) return D_DSERR_INVALIDCALL;
    if (locked_) return D_DSERR_INVALIDCALL;
    if (Fails(DsFailPoint::Lock)) return D_DSERR_GENERIC;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    const std::vector<uint8_t>& samples = voice_->store->bytes;
    const uint32_t size = static_cast<uint32_t>(samples.size());
    // The offset must lie inside the buffer, and bytes must be between 1 and the buffer size.
    if (offset >= size || bytes == 0 || bytes > size) return D_DSERR_INVALIDPARAM;
    uint32_t n1 = std::min(bytes, size - offset);
    uint32_t n2 = bytes - n1;
    // A range that wraps needs the second pointer and its count.
    if (n2 != 0 && (!ptr2 || !bytes2)) return D_DSERR_INVALIDPARAM;
    // The caller writes into a staging copy while the voice may be playing; Unlock commits it.
    staging_.resize(bytes);
    std::memcpy(staging_.data(), samples.data() + offset, n1);
    if (n2) std::memcpy(staging_.data() + n1, samples.data(), n2);
    // Remembered so that Unlock writes the first part back at the same place.
    staging_offset_ = offset;
    locked_ = true;
    *ptr1 = staging_.data();
    *bytes1 = n1;
    // ptr2 is set to null when the range does not wrap.
    if (ptr2) *ptr2 = n2 ? staging_.data() + n1 : nullptr;
    if (bytes2) *bytes2 = n2;
    return D_DS_OK;
}

// locked_ is cleared before the Unlock fail point, so a forced failure still ends the lock but
// throws away the caller's writes.
int32_t DirectSoundBuffer::Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2)
{
    if (primary_ || !locked_) return D_DSERR_INVALIDCALL;
    if (ptr1 != staging_.data()) return D_DSERR_INVALIDPARAM;
    locked_ = false;
    if (Fails(DsFailPoint::Unlock)) return D_DSERR_GENERIC;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    std::vector<uint8_t>& samples = voice_->store->bytes;
    const uint32_t size = static_cast<uint32_t>(samples.size());
    // The first part is clipped both to the room before the end of the buffer and to the staging
    // size.
    uint32_t n1 = std::min<uint32_t>(bytes1, size - staging_offset_);
    n1 = std::min<uint32_t>(n1, static_cast<uint32_t>(staging_.size()));
    std::memcpy(samples.data() + staging_offset_, staging_.data(), n1);
    // The second part is found by its distance into the staging copy and written at byte 0. It is
    // clipped to staging_offset_ so it never reaches the first part's bytes; with offset 800 it
    // writes at most bytes 0 to 799.
    if (ptr2 && bytes2) {
        uint8_t* second = static_cast<uint8_t*>(ptr2);
        size_t start = static_cast<size_t>(second - staging_.data());
        if (start <= staging_.size()) {
            uint32_t n2 = std::min<uint32_t>(bytes2, static_cast<uint32_t>(staging_.size() - start));
            n2 = std::min<uint32_t>(n2, staging_offset_);
            std::memcpy(samples.data(), staging_.data() + start, n2);
        }
    }
    return D_DS_OK;
}

int32_t DirectSoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write)
{
    if (primary_) {
        if (play) *play = 0;
        if (write) *write = 0;
        return D_DS_OK;
    }
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    // pos is a 32.32 fixed-point frame position: the top half is the whole frame. Frame 250 at a
    // block of 4 gives 1000, and the write cursor equals the play cursor.
    uint32_t cursor = static_cast<uint32_t>(voice_->pos >> 32) * voice_->format.nBlockAlign;
    if (play) *play = cursor;
    if (write) *write = cursor;
    return D_DS_OK;
}

int32_t DirectSoundBuffer::SetCurrentPosition(uint32_t offset)
{
    if (primary_) return D_DSERR_INVALIDCALL;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    if (offset >= voice_->store->bytes.size()) return D_DSERR_INVALIDPARAM;
    // Rounds down to a whole frame and clears the fraction: offset 1003 at a block of 4 becomes
    // frame 250.
    voice_->pos = static_cast<uint64_t>(offset / voice_->format.nBlockAlign) << 32;
    return D_DS_OK;
}

int32_t DirectSoundBuffer::SetFrequency(uint32_t hz)
{
    // Available only if CTRLFREQUENCY was set at creation. ORIGINAL is accepted even though it
    // lies outside the range.
    if (primary_ || !(flags_ & D_DSBCAPS_CTRLFREQUENCY)) return D_DSERR_CONTROLUNAVAIL;
    if (hz != D_DSBFREQUENCY_ORIGINAL && (hz < D_DSBFREQUENCY_MIN || hz > D_DSBFREQUENCY_MAX)) {
        return D_DSERR_INVALIDPARAM;
    }
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    voice_->frequency = hz;
    mixer::UpdateStep(voice_.get());
    return D_DS_OK;
}

int32_t DirectSoundBuffer::GetFrequency(uint32_t* hz)
{
    if (!hz) return D_DSERR_INVALIDPARAM;
    if (primary_ || !(flags_ & D_DSBCAPS_CTRLFREQUENCY)) return D_DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    *hz = voice_->frequency ? voice_->frequency : voice_->format.nSamplesPerSec;
    return D_DS_OK;
}

// Needs CTRLPAN; the new pan takes effect through recomputed gains.
int32_t DirectSoundBuffer::SetPan(int32_t pan)
{
    if (primary_ || !(flags_ & D_DSBCAPS_CTRLPAN)) return D_DSERR_CONTROLUNAVAIL;
    if (pan < D_DSBPAN_LEFT || pan > D_DSBPAN_RIGHT) return D_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    voice_->pan = pan;
    mixer::UpdateGains(voice_.get());
    return D_DS_OK;
}

int32_t DirectSoundBuffer::GetPan(int32_t* pan)
{
    if (!pan) return D_DSERR_INVALIDPARAM;
    if (primary_ || !(flags_ & D_DSBCAPS_CTRLPAN)) return D_DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    *pan = voice_->pan;
    return D_DS_OK;
}

// Needs CTRLVOLUME; the range is checked before the mutex is taken.
int32_t DirectSoundBuffer::SetVolume(int32_t volume)
{
    if (primary_ || !(flags_ & D_DSBCAPS_CTRLVOLUME)) return D_DSERR_CONTROLUNAVAIL;
    if (volume < D_DSBVOLUME_MIN || volume > D_DSBVOLUME_MAX) return D_DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    voice_->volume = volume;
    mixer::UpdateGains(voice_.get());
    return D_DS_OK;
}

int32_t DirectSoundBuffer::GetVolume(int32_t* volume)
{
    if (!volume) return D_DSERR_INVALIDPARAM;
    if (primary_ || !(flags_ & D_DSBCAPS_CTRLVOLUME)) return D_DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    *volume = voice_->volume;
    return D_DS_OK;
}

// Accepted only on the primary buffer, validated like a secondary format, and stored with cbSize
// cleared.
int32_t DirectSoundBuffer::SetFormat(const WaveFormatEx* format)
{
    if (!primary_) return D_DSERR_INVALIDCALL;
    if (Fails(DsFailPoint::SetFormat)) return D_DSERR_GENERIC;
    if (!ValidPcmFormat(format)) return D_DSERR_BADFORMAT;
    format_ = *format;
    format_.cbSize = 0;
    return D_DS_OK;
}

// Works on both kinds: a primary buffer returns its fixed format or the last one set.
int32_t DirectSoundBuffer::GetFormat(WaveFormatEx* format)
{
    if (!format) return D_DSERR_INVALIDPARAM;
    *format = format_;
    return D_DS_OK;
}

// ---- Enumeration --------------------------------------------------------------------------

namespace {
// Its address serves as the library handle; DsGetEnumerateProc accepts no other value.
int dsound_library_token;

// Reports the primary driver first; if the callback returns false, it stops there. Otherwise the
// second entry is named after the current output back end.
int32_t EnumerateDevices(DsEnumerateCallback callback, void* context)
{
    if (!callback) return D_DSERR_INVALIDPARAM;
    if (!callback(nullptr, "Primary Sound Driver", "", context)) return D_DS_OK;
    callback(nullptr, AudioBackendName(), "tarvo-mixer", context);
    return D_DS_OK;
}
}  // namespace

// Loading fails only through the hook; otherwise it returns the token's address.
void* DsLoadLibrary() { return Fails(DsFailPoint::LoadLibrary) ? nullptr : &dsound_library_token; }

DsEnumerateFn DsGetEnumerateProc(void* library)
{
    if (library != &dsound_library_token || Fails(DsFailPoint::GetProcAddress)) return nullptr;
    return EnumerateDevices;
}

// Nothing was loaded, so there is nothing to free.
void DsFreeLibrary(void*) {}

// ---- Test hooks ---------------------------------------------------------------------------

void DsSetFailure(DsFailPoint point, bool fail)
{
    // Points at or past Count are ignored.
    if (point < DsFailPoint::Count) Hooks().fail[static_cast<int>(point)] = fail;
}

// Passing 0 turns the flag match off.
void DsSetFailingBufferFlags(uint32_t flags) { Hooks().failing_flags = flags; }

// A null pointer goes back to DefaultCaps.
void DsSetCaps(const DsCaps* caps)
{
    Hooks().custom_caps = caps != nullptr;
    if (caps) Hooks().caps = *caps;
}

// Replaces every hook value; the live buffer count and the current device are left as they are.
void DsResetTestHooks() { Hooks() = TestHooks{}; }

// Tests can read this to check that every created or duplicated buffer has been released.
int DsLiveBufferCount() { return g_live_buffers.load(); }

}  // namespace plat
