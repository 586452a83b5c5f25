#include "platform/mci/mci.h"

#include "platform/mci/fluidsynth_calls.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/mixer.h"
#include "platform/kernel/file_system.h"
#include "platform/mci/midi_synth.h"

namespace plat {
namespace {

constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr long kMaxMidiFileBytes = 64L << 20;
constexpr size_t kSynthBlockFrames = 64;  // the synthesiser renders in blocks of this many frames

// Everything below is touched under the mixer mutex: the audio thread renders the synth and
// advances the player inside the mixer.
struct MciState {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::string loaded_font;
    std::string font_path;
    bool font_path_set = false;
    bool source_installed = false;
    uint32_t next_id = 1;
    uint32_t open_id = 0;
    std::vector<uint8_t> midi;
    fluid_player_t* player = nullptr;
    uintptr_t notify_window = 0;
    bool notify_pending = false;
    MciNotifySink sink = nullptr;
    MidiSegmentHook segment_hook = nullptr;  // the performance's player, when one plays
    std::vector<int16_t> scratch;
    bool fail[static_cast<int>(MciFailPoint::Count)] = {};
    uint32_t reported_port = D_MIDI_MAPPER;
    bool preloading = false;    // the preload thread has not ended yet
    bool play_pending = false;  // a play waits for the preload
    MidiSynthLoadedHook loaded_hook = nullptr;
};

// Serialises loading the synthesiser: the start-up preload and a first open may overlap.
std::mutex& LoadMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::thread& PreloadThread()
{
    static std::thread* t = new std::thread;
    return *t;
}

struct PreloadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
};
PreloadGate& Gate()
{
    static PreloadGate* gate = new PreloadGate;
    return *gate;
}

MciState& S()
{
    static MciState* state = new MciState;  // the audio thread may outlive static destruction
    return *state;
}

void Post(MciState& s, uint32_t reason)
{
    s.notify_pending = false;
    if (s.sink) s.sink(s.notify_window, D_MM_MCINOTIFY, reason, static_cast<intptr_t>(s.open_id));
}

// The player's own status does not always reach DONE when it runs on the sample timer, so
// the tick position past the last event counts as the end too.
bool PlayerFinished(fluid_player_t* player)
{
    if (fluid_player_get_status(player) == FLUID_PLAYER_DONE) return true;
    int total = fluid_player_get_total_ticks(player);
    return total >= 0 && fluid_player_get_current_tick(player) >= total;
}

void RenderMusic(void*, int32_t* acc, size_t frames)
{
    MciState& s = S();
    if (!s.synth || (s.open_id == 0 && !s.segment_hook)) return;
    if (s.scratch.size() < frames * 2) s.scratch.resize(frames * 2);
    int16_t* buf = s.scratch.data();
    fluid_synth_write_s16(s.synth, static_cast<int>(frames), buf, 0, 2, buf, 1, 2);
    for (size_t i = 0; i < frames * 2; ++i) acc[i] += buf[i];
    if (s.player && s.notify_pending && PlayerFinished(s.player)) Post(s, D_MCI_NOTIFY_SUCCESSFUL);
    if (s.segment_hook) s.segment_hook(frames);
}

std::string WantedFont(const MciState& s)
{
    if (s.font_path_set) return s.font_path;
    const char* env = std::getenv("TARVO_SOUNDFONT");
    return env && *env ? env : kDefaultSoundFont;
}

// A readable RIFF file: what can be told of a sound font without the synthesiser's library,
// which the preload thread may be opening.
bool FontLooksUsable(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[12] = {};
    bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "RIFF", 4) == 0;
    std::fclose(f);
    return ok;
}

// The preload would replace the synthesiser under a player started now.
bool PlayWaitsForPreload(const MciState& s) { return s.preloading && !(s.synth && s.loaded_font == WantedFont(s)); }

// A new player per play: it starts from the beginning and resets the synthesiser.
uint32_t StartPlayer(MciState& s)
{
    fluid_player_t* player = new_fluid_player(s.synth);
    if (!player) return D_MCIERR_HARDWARE;
    if (fluid_player_add_mem(player, s.midi.data(), s.midi.size()) != FLUID_OK ||
        fluid_player_play(player) != FLUID_OK) {
        delete_fluid_player(player);
        return D_MCIERR_INVALID_FILE;
    }
    s.player = player;
    return 0;
}

// On the preload thread when it ends: the play that waited for it starts now, or its end is
// posted as a failure.
void FinishPreload(bool loaded)
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    MciState& s = S();
    s.preloading = false;
    if (s.play_pending) {
        s.play_pending = false;
        if ((!loaded || StartPlayer(s) != 0) && s.notify_pending) Post(s, D_MCI_NOTIFY_FAILURE);
    }
    if (s.loaded_hook) s.loaded_hook(loaded);
}

}  // namespace

// Creates the synthesiser with the sound font on first use (and again after the path changed).
bool EnsureMidiSynth()
{
    std::lock_guard<std::mutex> load(LoadMutex());
    MciState& s = S();
    std::string font;
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        font = WantedFont(s);
        if (s.synth && s.loaded_font == font) return true;
    }
    if (!FluidSynthAvailable() || !fluid_is_soundfont(font.c_str())) return false;
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) return false;
    fluid_settings_setnum(settings, "synth.sample-rate", static_cast<double>(kMixerRate));
    // The player advances with the rendered samples, so music stays in step with the mixer.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth || fluid_synth_sfload(synth, font.c_str(), 1) == FLUID_FAILED) {
        if (synth) delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return false;
    }
    fluid_synth_t* old_synth = nullptr;
    fluid_settings_t* old_settings = nullptr;
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        old_synth = s.synth;
        old_settings = s.settings;
        s.synth = synth;
        s.settings = settings;
        s.loaded_font = font;
    }
    if (old_synth) delete_fluid_synth(old_synth);
    if (old_settings) delete_fluid_settings(old_settings);
    if (!s.source_installed) {
        mixer::SetMusicSource(RenderMusic, nullptr);
        s.source_installed = true;
    }
    return true;
}

fluid_synth_t* MidiSynth() { return S().synth; }

void SilenceIdleMidiSynth()
{
    MciState& s = S();
    if (!s.synth || s.open_id != 0 || s.segment_hook) return;
    // A reset leaves the notes to their release (and quiets the effects); they are cut only
    // after it.
    fluid_synth_system_reset(s.synth);
    fluid_synth_all_sounds_off(s.synth, -1);
    // So is the rest of the block it rendered last: one more block renders it away.
    if (s.scratch.size() < kSynthBlockFrames * 2) s.scratch.resize(kSynthBlockFrames * 2);
    int16_t* buf = s.scratch.data();
    fluid_synth_write_s16(s.synth, static_cast<int>(kSynthBlockFrames), buf, 0, 2, buf, 1, 2);
}

SynthState MidiSynthWithoutWaiting()
{
    MciState& s = S();
    std::string font;
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        font = WantedFont(s);
        if (s.synth && s.loaded_font == font) return SynthState::Ready;
        if (!s.preloading) font.clear();
    }
    if (font.empty()) return EnsureMidiSynth() ? SynthState::Ready : SynthState::Unavailable;
    return FontLooksUsable(font) ? SynthState::Loading : SynthState::Unavailable;
}

bool MidiPlayWaitsForPreload() { return PlayWaitsForPreload(S()); }

void SetMidiSynthLoadedHook(MidiSynthLoadedHook hook) { S().loaded_hook = hook; }

bool MidiPlayerFinished(fluid_player_t* player) { return PlayerFinished(player); }

void SetMidiSegmentHook(MidiSegmentHook hook) { S().segment_hook = hook; }

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The standard MIDI file inside the data: the whole file, or the "data" chunk of RIFF RMID.
bool ExtractMidi(const std::vector<uint8_t>& file, std::vector<uint8_t>* midi)
{
    if (file.size() >= 14 && std::memcmp(file.data(), "MThd", 4) == 0) {
        *midi = file;
        return true;
    }
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "RMID", 4) != 0) {
        return false;
    }
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        uint32_t size = Le32(file.data() + pos + 4);
        size_t body = pos + 8;
        if (size > file.size() - body) return false;
        if (std::memcmp(file.data() + pos, "data", 4) == 0) {
            if (size < 14 || std::memcmp(file.data() + body, "MThd", 4) != 0) return false;
            midi->assign(file.begin() + body, file.begin() + body + size);
            return true;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

}  // namespace

uint32_t MciOpenSequencer(const char* path, uint32_t* device_id)
{
    if (!path || !device_id) return D_MCIERR_FILE_NOT_FOUND;
    *device_id = 0;
    MciState& s = S();
    if (s.fail[static_cast<int>(MciFailPoint::Open)]) return D_MCIERR_HARDWARE;
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        if (s.open_id != 0) return D_MCIERR_DEVICE_OPEN;
    }
    FILE* f = std::fopen(ResolvePath(path).c_str(), "rb");
    if (!f) return D_MCIERR_FILE_NOT_FOUND;
    std::vector<uint8_t> file;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0 && size <= kMaxMidiFileBytes) {
            file.resize(static_cast<size_t>(size));
            std::fseek(f, 0, SEEK_SET);
            if (std::fread(file.data(), 1, file.size(), f) != file.size()) file.clear();
        }
    }
    std::fclose(f);
    std::vector<uint8_t> midi;
    if (!ExtractMidi(file, &midi)) return D_MCIERR_INVALID_FILE;
    // While the preload still loads the synthesiser the open goes on; the play waits for it.
    if (MidiSynthWithoutWaiting() == SynthState::Unavailable) return D_MCIERR_CANNOT_LOAD_DRIVER;
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    s.midi = std::move(midi);
    s.open_id = s.next_id++;
    s.notify_pending = false;
    *device_id = s.open_id;
    return 0;
}

uint32_t MciStatusPort(uint32_t device_id, uint32_t* port)
{
    MciState& s = S();
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    if (device_id == 0 || device_id != s.open_id) return D_MCIERR_INVALID_DEVICE_ID;
    if (s.fail[static_cast<int>(MciFailPoint::StatusPort)]) return D_MCIERR_HARDWARE;
    if (port) *port = s.reported_port;
    return 0;
}

uint32_t MciPlay(uint32_t device_id, uintptr_t notify_window)
{
    MciState& s = S();
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    if (device_id == 0 || device_id != s.open_id) return D_MCIERR_INVALID_DEVICE_ID;
    if (s.fail[static_cast<int>(MciFailPoint::Play)]) return D_MCIERR_HARDWARE;
    if (s.player) {
        fluid_player_stop(s.player);
        delete_fluid_player(s.player);
        s.player = nullptr;
    }
    s.play_pending = false;
    if (PlayWaitsForPreload(s)) {
        s.play_pending = true;  // started by the preload thread when the sound font is in
    } else if (!s.synth) {
        return D_MCIERR_HARDWARE;
    } else if (uint32_t error = StartPlayer(s)) {
        return error;
    }
    s.notify_window = notify_window;
    s.notify_pending = notify_window != 0;
    return 0;
}

uint32_t MciClose(uint32_t device_id)
{
    MciState& s = S();
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    if (device_id == 0 || device_id != s.open_id) return D_MCIERR_INVALID_DEVICE_ID;
    if (s.player) {
        fluid_player_stop(s.player);
        delete_fluid_player(s.player);
        s.player = nullptr;
    }
    s.play_pending = false;
    if (s.synth) fluid_synth_system_reset(s.synth);
    if (s.notify_pending) Post(s, D_MCI_NOTIFY_ABORTED);
    s.open_id = 0;
    s.midi.clear();
    SilenceIdleMidiSynth();
    return 0;
}

uint32_t MciOpenDeviceId()
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    return S().open_id;
}

void MciPreloadSynth()
{
    std::thread& t = PreloadThread();
    if (t.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mixer::Mutex());
        S().preloading = true;
    }
    t = std::thread([] {
        {
            PreloadGate& gate = Gate();
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.changed.wait(lock, [&] { return !gate.held; });
        }
        FinishPreload(EnsureMidiSynth());
    });
}

void MciWaitForPreload()
{
    std::thread& t = PreloadThread();
    if (t.joinable()) t.join();
}

bool MciSynthLoaded()
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    return S().synth != nullptr && S().loaded_font == WantedFont(S());
}

void MciSetSoundFontPath(const char* path)
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    S().font_path_set = path != nullptr;
    S().font_path = path ? path : "";
}

void MciSetNotifySink(MciNotifySink sink)
{
    std::lock_guard<std::mutex> lock(mixer::Mutex());
    S().sink = sink;
}

void MciSetFailure(MciFailPoint point, bool fail)
{
    if (point < MciFailPoint::Count) S().fail[static_cast<int>(point)] = fail;
}

void MciSetReportedPort(uint32_t port) { S().reported_port = port; }

void MciHoldPreload(bool hold)
{
    PreloadGate& gate = Gate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.held = hold;
    }
    gate.changed.notify_all();
}

void MciResetTestHooks()
{
    MciState& s = S();
    for (bool& f : s.fail) f = false;
    s.reported_port = D_MIDI_MAPPER;
}

}  // namespace plat
