/*
 * Provides DirectMusic-style loader, segment, music and performance objects that play standard
 * MIDI data through the synthesiser the mixer renders. The loader pulls the MIDI bytes out of a
 * file image into a reference-counted segment and keeps one reference in its cache. The
 * performance's InitAudio installs mixer hooks that count rendered frames and start a play that
 * waited for the sound font. One process-wide DmState records the playing segment and its player;
 * every change takes the mixer mutex because the audio thread renders the player.
 */
#include "platform/mci/dmusic.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/dsound/mixer.h"
#include "platform/mci/midi_synth.h"

namespace plat {
namespace {

constexpr const char16_t kSynthPortName[] = u"FluidSynth Software Synthesizer";

// The performance's player and clock, touched under the mixer mutex (the audio thread
// renders them).
struct DmState {
    fluid_player_t* player = nullptr;
    const DirectMusicSegment8* playing = nullptr;
    bool looping = false;
    bool pending = false;  // the play waits for the sound font preload
    int pending_loop = 0;
    const std::vector<uint8_t>* pending_midi = nullptr;  // the playing segment's
    uint64_t frames = 0;                                 // rendered since the performance opened its audio
    bool fail[static_cast<int>(DmFailPoint::Count)] = {};
    // Stored by SetAutoDownload and read back only by DmAutoDownloadValue; -1 until set.
    int32_t auto_download = -1;
    // Segments loaded and not yet freed, counted under the mixer mutex.
    int live_segments = 0;
};

DmState& S()
{
    static DmState* state = new DmState;  // the audio thread may outlive static destruction
    return *state;
}

bool Fails(DmFailPoint point) { return S().fail[static_cast<int>(point)]; }

// Installed as the mixer's segment hook by InitAudio; the count feeds GetTime.
void CountFrames(size_t frames) { S().frames += frames; }

// Requires the mixer mutex.
void DropPlayer(DmState& s)
{
    if (s.player) {
        fluid_player_stop(s.player);
        delete_fluid_player(s.player);
        s.player = nullptr;
    }
    // Channel -1 silences every channel, cutting notes the stopped player left sounding; this
    // happens only when a segment was playing.
    if (s.playing && MidiSynth()) fluid_synth_all_sounds_off(MidiSynth(), -1);
    s.playing = nullptr;
    s.pending = false;
}

// Builds a player on the shared synthesiser for the given MIDI bytes; a loop of -1 repeats without
// end. On any failure the new player is freed and the state is left without one.
bool StartPlayer(DmState& s, const std::vector<uint8_t>& midi, int loop)
{
    fluid_player_t* player = new_fluid_player(MidiSynth());
    if (!player) return false;
    fluid_player_set_loop(player, loop);
    if (fluid_player_add_mem(player, midi.data(), midi.size()) != FLUID_OK || fluid_player_play(player) != FLUID_OK) {
        delete_fluid_player(player);
        return false;
    }
    s.player = player;
    return true;
}

// On the preload thread, under the mixer mutex, when the sound font is in (or failed).
void StartPendingSegment(bool loaded)
{
    DmState& s = S();
    // A Stop, a new play or a freed segment clears pending first, so a preload that finishes late
    // starts nothing.
    if (!s.pending) return;
    s.pending = false;
    // On failure, playing is cleared so IsPlaying reports the segment as stopped.
    if (!loaded || !StartPlayer(s, *s.pending_midi, s.pending_loop)) s.playing = nullptr;
}

// Little-endian. The top byte is widened first, so shifting it by 24 stays unsigned.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The standard MIDI file inside an image: the whole of it, or the "data" chunk of RIFF RMID.
bool ExtractMidi(const uint8_t* file, size_t size, std::vector<uint8_t>* midi)
{
    // A bare file needs at least the 14-byte MThd header.
    if (size >= 14 && std::memcmp(file, "MThd", 4) == 0) {
        midi->assign(file, file + size);
        return true;
    }
    if (size < 12 || std::memcmp(file, "RIFF", 4) != 0 || std::memcmp(file + 8, "RMID", 4) != 0) return false;
    size_t pos = 12;
    // Walks the RIFF chunks: each has a 4-byte id and a 4-byte size, and bodies are padded to even
    // length. For example, a 5-byte chunk at 12 puts its body at 20 and the next chunk at 26.
    while (pos + 8 <= size) {
        uint32_t chunk = Le32(file + pos + 4);
        size_t body = pos + 8;
        // Written as a subtraction so a huge chunk size cannot wrap past the end of the image.
        if (chunk > size - body) return false;
        if (std::memcmp(file + pos, "data", 4) == 0) {
            if (chunk < 14 || std::memcmp(file + body, "MThd", 4) != 0) return false;
            midi->assign(file + body, file + body + chunk);
            return true;
        }
        pos = body + chunk + (chunk & 1);
    }
    return false;
}

}  // namespace

// ---- Segment ---------------------------------------------------------------------------------

int32_t DirectMusicSegment8::SetRepeats(uint32_t repeats)
{
    // Kept until play, when PlaySegmentEx turns it into a loop count.
    repeats_ = repeats;
    return D_S_OK;
}

int32_t DirectMusicSegment8::SetStandardMidiFile() { return D_S_OK; }

// Succeeds whenever the synthesiser is not unavailable; no instruments are copied.
int32_t DirectMusicSegment8::Download(DirectMusicPerformance8* performance)
{
    // The instruments come from the synthesiser's sound font.
    return performance && MidiSynthWithoutWaiting() != SynthState::Unavailable ? D_S_OK : D_E_FAIL;
}

int32_t DirectMusicSegment8::Unload(DirectMusicPerformance8* performance) { return performance ? D_S_OK : D_E_FAIL; }

void DirectMusicSegment8::Release()
{
    // The count starts at 2 in LoadSegmentFromMemory, so only the last release frees the segment.
    if (--refs_ > 0) return;
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        DmState& s = S();
        // Dropping the player under the lock stops the audio thread and a pending preload from
        // reading this segment's MIDI after it is deleted.
        if (s.playing == this) DropPlayer(s);
        --s.live_segments;
    }
    delete this;
}

// ---- Loader ----------------------------------------------------------------------------------

int32_t DirectMusicLoader8::Create(DirectMusicLoader8** out)
{
    if (!out) return D_E_FAIL;
    *out = nullptr;
    if (Fails(DmFailPoint::Loader)) return D_E_FAIL;
    *out = new DirectMusicLoader8;
    return D_S_OK;
}

int32_t DirectMusicLoader8::LoadSegmentFromMemory(const void* image, size_t size, DirectMusicSegment8** out)
{
    if (!out) return D_E_FAIL;
    *out = nullptr;
    if (Fails(DmFailPoint::Segment) || !image) return D_E_FAIL;
    std::vector<uint8_t> midi;
    if (!ExtractMidi(static_cast<const uint8_t*>(image), size, &midi)) return D_DMUS_E_UNSUPPORTED_STREAM;
    auto* segment = new DirectMusicSegment8;
    segment->midi_ = std::move(midi);
    segment->refs_ = 2;  // the caller's and the cache's
    cache_.push_back(segment);
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        ++S().live_segments;
    }
    *out = segment;
    return D_S_OK;
}

int32_t DirectMusicLoader8::ReleaseObjectByUnknown(DirectMusicSegment8* segment)
{
    auto it = std::find(cache_.begin(), cache_.end(), segment);
    // Returns D_S_FALSE when the loader holds no reference. Otherwise the cache's reference is
    // dropped, which frees the segment if the caller has released it too.
    if (it == cache_.end()) return D_S_FALSE;
    cache_.erase(it);
    segment->Release();
    return D_S_OK;
}

void DirectMusicLoader8::Release()
{
    // Drops the cache's reference to each segment; segments the caller still holds stay alive.
    for (DirectMusicSegment8* segment : cache_) segment->Release();
    delete this;
}

// ---- Music object ----------------------------------------------------------------------------

int32_t DirectMusic8::Create(DirectMusic8** out)
{
    if (!out) return D_E_FAIL;
    *out = nullptr;
    if (Fails(DmFailPoint::DirectMusic)) return D_E_FAIL;
    *out = new DirectMusic8;
    return D_S_OK;
}

int32_t DirectMusic8::QueryDirectMusic8(DirectMusic8** out)
{
    if (!out) return D_E_FAIL;
    *out = nullptr;
    if (Fails(DmFailPoint::DirectMusic8)) return D_E_FAIL;
    // Hands back the same object with one more reference, so each returned pointer needs its own
    // Release.
    ++refs_;
    *out = this;
    return D_S_OK;
}

int32_t DirectMusic8::EnumPort(uint32_t index, DmusPortCaps* caps)
{
    if (!caps) return D_E_FAIL;
    // There is only one port, the synthesiser, at index 0; any later index ends the enumeration.
    if (index > 0) return D_S_FALSE;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwClass = D_DMUS_PC_OUTPUTCLASS;
    caps->dwMaxChannelGroups = 1;
    caps->dwMaxAudioChannels = 2;
    // Copies the name along with its terminating null.
    std::copy(std::begin(kSynthPortName), std::end(kSynthPortName), caps->wszDescription);
    return D_S_OK;
}

void DirectMusic8::Release()
{
    if (--refs_ <= 0) delete this;
}

// ---- Performance -----------------------------------------------------------------------------

int32_t DirectMusicPerformance8::Create(DirectMusicPerformance8** out)
{
    if (!out) return D_E_FAIL;
    *out = nullptr;
    if (Fails(DmFailPoint::Performance)) return D_E_FAIL;
    *out = new DirectMusicPerformance8;
    return D_S_OK;
}

int32_t DirectMusicPerformance8::InitAudio(DirectMusic8** music, DirectSound** sound, void*, uint32_t, uint32_t,
                                           uint32_t, DmusAudioParams* params)
{
    if (music) *music = nullptr;
    if (sound) *sound = nullptr;
    // A second InitAudio on the same performance fails until CloseDown clears audio_.
    if (audio_ || Fails(DmFailPoint::InitAudio)) return D_E_FAIL;
    if (params && (params->dwValidData & D_DMUS_AUDIOPARAMS_SAMPLERATE) && params->dwSampleRate != kMixerRate) {
        return D_E_FAIL;  // the synthesiser renders at the mixer's rate only
    }
    DirectSound* ds = nullptr;
    if (DirectSound::Create(&ds) != D_DS_OK) return D_E_FAIL;
    if (ds->Initialize(nullptr) != D_DS_OK) {
        ds->Release();
        return D_E_FAIL;
    }
    if (music && DirectMusic8::Create(music) != D_S_OK) {
        ds->Release();
        return D_E_FAIL;
    }
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        // The frame count restarts, so GetTime measures from this call.
        S().frames = 0;
        SetMidiSegmentHook(CountFrames);
        SetMidiSynthLoadedHook(StartPendingSegment);
    }
    audio_ = true;
    // The DirectSound object goes to the caller when asked for; otherwise its reference is
    // dropped.
    if (sound)
        *sound = ds;
    else
        ds->Release();
    return D_S_OK;
}

int32_t DirectMusicPerformance8::SetAutoDownload(int32_t value)
{
    S().auto_download = value;
    return D_S_OK;
}

int32_t DirectMusicPerformance8::PlaySegmentEx(DirectMusicSegment8* segment, uint32_t, int64_t)
{
    if (!audio_ || !segment || MidiSynthWithoutWaiting() == SynthState::Unavailable) return D_E_FAIL;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    DmState& s = S();
    // Only one segment plays at a time, so any current one is stopped first.
    DropPlayer(s);
    // repeats counts extra plays: repeats 2 gives loop 3, three plays in all, and the infinite
    // value gives -1.
    int loop = segment->repeats_ == D_DMUS_SEG_REPEAT_INFINITE ? -1 : static_cast<int>(segment->repeats_) + 1;
    if (MidiPlayWaitsForPreload()) {
        s.pending = true;  // started by the preload thread when the sound font is in
        s.pending_loop = loop;
        // A pointer into the segment, valid until Release, which clears pending when it frees the
        // playing segment.
        s.pending_midi = &segment->midi_;
    } else if (!MidiSynth() || !StartPlayer(s, segment->midi_, loop)) {
        return D_E_FAIL;
    }
    s.playing = segment;
    s.looping = loop == -1;
    return D_S_OK;
}

int32_t DirectMusicPerformance8::StopEx(DirectMusicSegment8* segment, int64_t, uint32_t)
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    DmState& s = S();
    if (segment && s.playing == segment) DropPlayer(s);
    return D_S_OK;
}

int32_t DirectMusicPerformance8::Stop()
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    DropPlayer(S());
    return D_S_OK;
}

int32_t DirectMusicPerformance8::IsPlaying(DirectMusicSegment8* segment)
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    DmState& s = S();
    // A play still waiting for the sound font counts as playing.
    if (segment && s.playing == segment && s.pending) return D_S_OK;
    if (!segment || s.playing != segment || !s.player) return D_S_FALSE;
    // A looping player never finishes, so only its status is checked.
    if (s.looping) return fluid_player_get_status(s.player) == FLUID_PLAYER_PLAYING ? D_S_OK : D_S_FALSE;
    return MidiPlayerFinished(s.player) ? D_S_FALSE : D_S_OK;
}

int32_t DirectMusicPerformance8::GetTime(int64_t* reference_time)
{
    // Reports rendered frames in 100-nanosecond units: one second's worth of frames at kMixerRate
    // gives 10,000,000.
    if (!reference_time) return D_E_FAIL;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    *reference_time = static_cast<int64_t>(S().frames * 10000000ull / kMixerRate);
    return D_S_OK;
}

int32_t DirectMusicPerformance8::CloseDown()
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    DropPlayer(S());
    // Hooks are removed only if this performance installed them.
    if (audio_) {
        SetMidiSegmentHook(nullptr);
        SetMidiSynthLoadedHook(nullptr);
        SilenceIdleMidiSynth();
    }
    audio_ = false;
    return D_S_OK;
}

void DirectMusicPerformance8::Release()
{
    // Closes the audio first so the mixer hooks do not outlive the object.
    if (audio_) CloseDown();
    delete this;
}

size_t WideToAnsiCodePage(const char16_t* text, size_t max_chars, char* out, size_t out_size)
{
    // Returns the bytes written, not counting the terminating null; once out has room, every path
    // writes that null.
    if (!out || out_size == 0) return 0;
    out[0] = 0;
    if (!text) return 0;
    size_t chars = 0;
    while (chars < max_chars && text[chars]) ++chars;
    iconv_t cd = iconv_open("CP932", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    // Builds the UTF-16LE bytes by hand, so the byte order does not depend on the host.
    std::vector<char> in(chars * 2);
    for (size_t i = 0; i < chars; ++i) {
        in[2 * i] = static_cast<char>(text[i] & 0xFF);
        in[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out;
    // One byte is held back for the terminating null.
    size_t dst_left = out_size - 1;
    // A character that does not fit or has no form stops the conversion there.
    iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    *dst = 0;
    return static_cast<size_t>(dst - out);
}

// ---- Test hooks ------------------------------------------------------------------------------

void DmSetFailure(DmFailPoint point, bool fail)
{
    // Out-of-range points are ignored.
    if (point < DmFailPoint::Count) S().fail[static_cast<int>(point)] = fail;
}

void DmResetTestHooks()
{
    // Clears only the failure flags; the auto-download value and the segment count are kept.
    for (bool& f : S().fail) f = false;
}

int32_t DmAutoDownloadValue() { return S().auto_download; }

int DmLiveSegmentCount()
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    return S().live_segments;
}

}  // namespace plat
