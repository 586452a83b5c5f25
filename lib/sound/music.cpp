/*
 * Keeps music handles that each hold a private copy of a MIDI image, and plays them one of two
 * ways: as DirectMusic segments when the device is in mode 1 with a performance, or otherwise
 * through the MCI sequencer from a temporary file copy. g_MidiPlayState is shared by both paths
 * and records the current handle, looping, the sequencer device and the temporary file. The
 * sequencer reports its end by window notifications. PostMidiNotification counts them per device
 * under a mutex before forwarding them, and HandleMidiNotify uses that count to either restart
 * looping music or close the device. PlayMusicFile falls back to a sound handle when the file
 * cannot be played as music.
 */
#include "sound/music.h"

#include <cstring>
#include <mutex>

#include "core/handle_table.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/shell_calls.h"
#include "file/file_access.h"
#include "file/file_helpers.h"
#include "platform/dsound/audio_output.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "platform/mci/mci.h"
#include "platform/window/window.h"
#include "sound/sound_device.h"
#include "sound/sound_handle.h"

MidiPlayState g_MidiPlayState;

namespace {

// Records are placed through AddMusicData and looked up by handle; the table rejects handles that
// fail MusicRecord::Check or have another kind.
HandleTable<MusicRecord, kMaxMusicHandles, &MusicRecord::Check, kMusicHandleKind> g_Music;

// Notifications the sequencer posted for its newest device and not yet taken in. Device ids
// are never reused, so one pair is enough; written on the audio thread.
struct NotifyTally {
    std::mutex Mutex;
    uint32_t Device = 0;
    int Count = 0;
};
NotifyTally& Tally()
{
    // Allocated once and never freed, so the tally stays usable even while static objects are
    // being destroyed.
    static NotifyTally* tally = new NotifyTally;
    return *tally;
}

// Every public entry except StopMusicFile refuses to work until DirectSound exists.
bool DeviceStarted() { return g_SoundDevice.DirectSound != nullptr; }

bool MusicMode() { return g_SoundDevice.Mode == 1 && g_SoundDevice.MusicPerformance; }

void DeleteTempCopy()
{
    plat::DeleteFileA(g_MidiPlayState.TempPath);
    g_MidiPlayState.TempMade = 0;
}

// Restarts looping music from the start, or closes the device of music that has ended.
void ActOnMidiNotify()
{
    MidiPlayState& m = g_MidiPlayState;
    // Loop is set only for play type 3; the sequencer replays on the same device and notifies the
    // library window again. Non-looping music closes the device only if it still counts as
    // playing, so a second call does nothing.
    if (m.Loop == 1) {
        plat::MciPlay(m.DeviceId, reinterpret_cast<uintptr_t>(GetLibraryWindow()));
        m.Playing = 1;
    } else if (m.Playing == 1) {
        plat::MciClose(m.DeviceId);
        m.Playing = 0;
    }
}

// Writes the image to a new temporary file; its path is kept in the play state.
int WriteTempCopy(const MusicRecord* r)
{
    MidiPlayState& m = g_MidiPlayState;
    // CreateTempFile fills TempPath; both a null handle and the invalid-handle value count as
    // failure.
    plat::HANDLE file = CreateTempFile(m.TempPath);
    if (file == nullptr || file == plat::D_INVALID_HANDLE_VALUE) return -1;
    uint32_t written = 0;
    // A short write counts as failure, and the partial file is deleted.
    bool ok = plat::WriteFile(file, r->Image, static_cast<uint32_t>(r->ImageSize), &written) &&
              written == static_cast<uint32_t>(r->ImageSize);
    plat::CloseHandle(file);
    if (!ok) {
        plat::DeleteFileA(m.TempPath);
        return -1;
    }
    return 0;
}

// The end shared by both modes: the play state, and the wait of play type 0.
int FinishPlay(int handle, MusicRecord* r, int play_type)
{
    MidiPlayState& m = g_MidiPlayState;
    m.Playing = 1;
    m.CurrentHandle = handle;
    // Play type 3 loops. Play type 0 blocks until message processing reports nonzero or the handle
    // stops playing. IsMusicHandlePlaying reads r->Playing in segment mode and m.Playing
    // otherwise, so the wait ends when whichever flag the mode uses drops.
    m.Loop = play_type == 3;
    r->Playing = 1;
    r->SeenPlaying = 0;
    if (play_type == 0) {
        for (;;) {
            if (ProcessMessage() != 0) break;
            if (IsMusicHandlePlaying(handle) != 1) break;
            plat::CurrentAudioOutput().BusyWaitTurn();
        }
        if (m.TempMade) DeleteTempCopy();
    }
    return 0;
}

int PlaySegment(int handle, MusicRecord* r, int play_type)
{
    if (!r->Segment) return -1;
    plat::DirectMusicPerformance8* performance = g_SoundDevice.MusicPerformance;
    // Play type 3 repeats the segment without end; every other type plays it once.
    r->Segment->SetRepeats(play_type == 3 ? plat::D_DMUS_SEG_REPEAT_INFINITE : 0);
    if (performance->PlaySegmentEx(r->Segment, plat::D_DMUS_SEGF_DEFAULT, 0) != plat::D_S_OK) return -1;
    int64_t now = 0;
    performance->GetTime(&now);
    // The performance time is scaled by 1/10000: 50000000 becomes 5000.
    r->StartTime = static_cast<int>(now * 0.0001);
    // Segment playback makes no temporary file, so none is to be deleted afterwards.
    g_MidiPlayState.TempMade = 0;
    return FinishPlay(handle, r, play_type);
}

}  // namespace

MusicRecord* GetMusicRecord(int handle) { return g_Music.Find(handle); }

// Runs on the audio thread, and lparam carries the device id. A new device restarts the count, so
// counts from an earlier device never reach HandleMidiNotify. The lock is released before the
// message is forwarded.
void PostMidiNotification(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    {
        NotifyTally& t = Tally();
        std::lock_guard<std::mutex> lock(t.Mutex);
        uint32_t device = static_cast<uint32_t>(lparam);
        if (t.Device != device) {
            t.Device = device;
            t.Count = 0;
        }
        ++t.Count;
    }
    plat::PostMessageA(reinterpret_cast<plat::HWND>(window), message, wparam, lparam);
}

void DeleteMidiTempFile()
{
    if (g_MidiPlayState.TempMade) DeleteTempCopy();
}

int AddMusicData()
{
    // A full table is refused with a log line; otherwise a zeroed record takes the next slot, and
    // Place returns its handle.
    if (g_Music.Full()) {
        WriteLogString("ミュージックデータの数が許容量を越えました終了します");
        return -1;
    }
    int slot = g_Music.NextSlot();
    auto* r = static_cast<MusicRecord*>(AllocMemoryBlock(sizeof(MusicRecord), "", 0));
    if (!r) {
        WriteLogString("メモリ領域の確保に失敗しました in AddMusicData");
        return -1;
    }
    std::memset(r, 0, sizeof *r);
    return g_Music.Place(slot, r);
}

int LoadMusicMem(const char* file_name)
{
    if (!DeviceStarted()) return -1;
    FileAccessHandle file = OpenFileForRead(file_name, 0, 1);
    if (file == 0) {
        WriteLogFormat("ミュージックファイル %s の読み込みに失敗しました in LoadMusicMem", file_name);
        return -1;
    }
    SeekReadFile(file, 0, 2);
    int size = TellReadFile(file);
    SeekReadFile(file, 0, 0);
    // A negative size fails as an allocation failure, and a size of 0 still allocates one byte.
    // The read count is clamped to 0..size.
    void* image = size >= 0 ? AllocMemoryBlock(size > 0 ? size : 1, "", 0) : nullptr;
    if (!image) {
        WriteLogFormat("ミュージックファイル %s を読み込むメモリ領域の確保に失敗しました in LoadMusicMem", file_name);
        CloseReadFile(file);
        return -1;
    }
    int got = size > 0 ? ReadFileData(image, 1, static_cast<unsigned>(size), file) : 0;
    CloseReadFile(file);
    if (got < 0) got = 0;
    if (got > size) got = size;
    int handle = LoadMusicMemByMemImage(image, got);
    // LoadMusicMemByMemImage keeps its own copy, so this buffer is freed right away.
    FreeMemoryBlock(image);
    return handle;
}

int LoadMusicMemByMemImage(const void* image, int size)
{
    if (!DeviceStarted() || size < 0) return -1;
    int handle = AddMusicData();
    if (handle == -1) return -1;
    MusicRecord* r = GetMusicRecord(handle);
    // The record keeps its own copy of the image. Every failure after the handle exists goes
    // through DeleteMusicHandle, which frees whatever was built so far.
    r->Image = static_cast<uint8_t*>(AllocMemoryBlock(size > 0 ? size : 1, "", 0));
    if (!r->Image) {
        WriteLogString("ミュージックデータを一時的に保存しておくメモリ領域の確保に失敗しました\n");
        DeleteMusicHandle(handle);
        return -1;
    }
    if (size) std::memcpy(r->Image, image, size);
    r->ImageSize = size;
    if (MusicMode()) {
        plat::DirectMusicSegment8* segment = nullptr;
        // In segment mode the segment is loaded from the record's copy, marked as a standard MIDI
        // file, then downloaded to the performance; any failure deletes the handle.
        if (g_SoundDevice.MusicLoader->LoadSegmentFromMemory(r->Image, static_cast<size_t>(size), &segment) !=
            plat::D_S_OK) {
            WriteLogString("ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n");
            DeleteMusicHandle(handle);
            return -1;
        }
        r->Segment = segment;
        segment->SetStandardMidiFile();
        if (segment->Download(g_SoundDevice.MusicPerformance) != plat::D_S_OK) {
            WriteLogString("ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n");
            DeleteMusicHandle(handle);
            return -1;
        }
    }
    return handle;
}

int PlayMusicHandle(int handle, int play_type)
{
    if (!DeviceStarted()) return -1;
    MusicRecord* r = GetMusicRecord(handle);
    if (!r) return -1;
    MidiPlayState& m = g_MidiPlayState;
    // Whatever plays now is stopped first; an invalid CurrentHandle just makes the stop return -1.
    StopMusicHandle(m.CurrentHandle);
    if (MusicMode()) return PlaySegment(handle, r, play_type);
    // The copy left by an earlier play goes only when this library made it: the kept path may
    // by now name somebody else's file.
    DeleteMidiTempFile();
    if (WriteTempCopy(r) != 0) return -1;
    uint32_t device = 0;
    // The steps run in order: the file is copied, the sequencer opened, its port required to be
    // the MIDI mapper, and playback started. Each failure closes the device if it is open and
    // deletes the copy. TempMade is set only after playback succeeds.
    if (plat::MciOpenSequencer(m.TempPath, &device) != 0) {
        DeleteTempCopy();
        return -1;
    }
    m.DeviceId = device;
    uint32_t port = 0;
    if (plat::MciStatusPort(device, &port) != 0) {
        plat::MciClose(device);
        WriteLogString("ＭＩＤＩ演奏開始処理でエラーが起きました１\n");
        DeleteTempCopy();
        return -1;
    }
    if (port != plat::D_MIDI_MAPPER) {
        plat::MciClose(device);
        WriteLogString("ＭＩＤＩ演奏開始処理でエラーが起きました２\n");
        DeleteTempCopy();
        return -1;
    }
    if (plat::MciPlay(device, reinterpret_cast<uintptr_t>(GetLibraryWindow())) != 0) {
        plat::MciClose(device);
        WriteLogString("ＭＩＤＩ演奏に失敗しました\n");
        DeleteTempCopy();
        return -1;
    }
    m.TempMade = 1;
    return FinishPlay(handle, r, play_type);
}

int StopMusicHandle(int handle)
{
    if (!DeviceStarted()) return -1;
    MusicRecord* r = GetMusicRecord(handle);
    if (!r) return -1;
    MidiPlayState& m = g_MidiPlayState;
    // Loop is cleared first, so in sequencer mode ActOnMidiNotify closes the device instead of
    // restarting it. Then Playing is 0, and a notification that arrives later is dropped as stale
    // by HandleMidiNotify. This path acts on the shared sequencer whichever handle is passed.
    m.Loop = 0;
    if (MusicMode()) {
        if (r->Segment) g_SoundDevice.MusicPerformance->StopEx(r->Segment, 0, 0);
    } else {
        ActOnMidiNotify();
        for (int i = 0; i < 5; ++i) ProcessMessage();
    }
    if (m.TempMade) DeleteTempCopy();
    r->Playing = 0;
    r->SeenPlaying = 0;
    return 0;
}

int IsMusicHandlePlaying(int handle)
{
    if (!DeviceStarted()) return -1;
    MusicRecord* r = GetMusicRecord(handle);
    if (!r) return -1;
    // In sequencer mode any valid handle reports the one shared sequencer flag.
    return MusicMode() ? r->Playing : g_MidiPlayState.Playing;
}

int DeleteMusicHandle(int handle)
{
    if (!DeviceStarted()) return -1;
    MusicRecord* r = GetMusicRecord(handle);
    if (!r) return -1;
    // Playback is stopped before the segment is unloaded and released. The image is zeroed before
    // it is freed, then the slot is emptied.
    if (IsMusicHandlePlaying(handle) == 1) StopMusicHandle(handle);
    if (r->Segment) {
        if (g_SoundDevice.MusicPerformance) r->Segment->Unload(g_SoundDevice.MusicPerformance);
        if (g_SoundDevice.MusicLoader) g_SoundDevice.MusicLoader->ReleaseObjectByUnknown(r->Segment);
        r->Segment->Release();
        r->Segment = nullptr;
    }
    if (r->Image) {
        std::memset(r->Image, 0, r->ImageSize);
        FreeMemoryBlock(r->Image);
    }
    FreeMemoryBlock(r);
    g_Music.Remove(LibraryHandleSlot(handle));
    return 0;
}

int DeleteAllMusicHandles()
{
    for (int slot = 0; slot < kMaxMusicHandles; ++slot) {
        if (g_Music.InSlot(slot)) DeleteMusicHandle(g_Music.HandleOf(slot));
    }
    return 0;
}

int UpdateMusicPlayState()
{
    if (!DeviceStarted()) return -1;
    if (!MusicMode()) return 0;  // the sequencer reports its end by notification
    // A newly started segment may not report playing yet. Playing is therefore cleared only after
    // the segment has been seen playing once and later stops.
    for (int slot = 0; slot < g_Music.HighWater(); ++slot) {
        MusicRecord* r = g_Music.InSlot(slot);
        if (!r || !r->Playing || !r->Segment) continue;
        bool plays = g_SoundDevice.MusicPerformance->IsPlaying(r->Segment) == plat::D_S_OK;
        if (r->SeenPlaying) {
            if (!plays) r->Playing = 0;
        } else if (plays) {
            r->SeenPlaying = 1;
        }
    }
    return 0;
}

int HandleMidiNotify()
{
    if (!DeviceStarted()) return -1;
    MidiPlayState& m = g_MidiPlayState;
    {
        NotifyTally& t = Tally();
        std::lock_guard<std::mutex> lock(t.Mutex);
        // A notification is acted on only if one is counted for the current device while it still
        // plays; any other is stale and consumed without action.
        if (t.Count == 0 || t.Device != m.DeviceId || m.Playing != 1) return 0;  // stale
        --t.Count;
    }
    ActOnMidiNotify();
    return 0;
}

int PlayMusicFile(const char* file_name, int play_type)
{
    if (!DeviceStarted()) return -1;
    MidiPlayState& m = g_MidiPlayState;
    // The previous file's handle is deleted according to its kind before the new file is loaded.
    if (m.FileMusic) {
        if (m.FileMusicIsSound)
            DeleteSoundHandle(m.FileMusic);
        else
            DeleteMusicHandle(m.FileMusic);
        m.FileMusic = 0;
    }
    int h = LoadMusicMem(file_name);
    if (h == -1) {
        m.FileMusic = 0;
        return -1;
    }
    m.FileMusic = h;
    m.FileMusicIsSound = 0;
    if (PlayMusicHandle(h, play_type) == 0) return 0;
    DeleteMusicHandle(h);
    // When playing as music fails, the file is loaded as a sound with CreateSoundDataType set to 2
    // only for this load and then restored. The result of PlaySoundHandle is not checked, and 0 is
    // returned.
    int old_type = g_SoundDevice.CreateSoundDataType;
    g_SoundDevice.CreateSoundDataType = 2;
    int sound = LoadSoundFile(file_name, 1, -1);
    g_SoundDevice.CreateSoundDataType = old_type;
    if (sound == -1) {
        m.FileMusic = 0;
        return -1;
    }
    m.FileMusic = sound;
    m.FileMusicIsSound = 1;
    PlaySoundHandle(sound, play_type, 1);
    return 0;
}

int StopMusicFile()
{
    MidiPlayState& m = g_MidiPlayState;
    if (m.FileMusic) {
        // A sound is stopped before deletion, and music the same way.
        if (m.FileMusicIsSound) {
            StopSoundHandle(m.FileMusic);
            DeleteSoundHandle(m.FileMusic);
        } else {
            StopMusicHandle(m.FileMusic);
            DeleteMusicHandle(m.FileMusic);
        }
        m.FileMusic = 0;
    }
    return 0;
}
