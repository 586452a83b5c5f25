/*
 * Keeps sound records in the handle table of g_SoundDevice and loads, plays, stops and deletes
 * them. A record of Kind 0 holds a whole file decoded to PCM and copied into up to ten buffers.
 * These play in turn, so one sound can overlap itself. A record of Kind 1 is a stream sound, and
 * every call on it is passed to the stream functions. CreateSoundDataType decides which kind a
 * load makes, and the public functions return -1 while the device is not started.
 */
#include "sound/sound_handle.h"

#include <algorithm>
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/shell_calls.h"
#include "file/file_access.h"
#include "file/file_helpers.h"
#include "file/stream.h"
#include "platform/dsound/audio_output.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync.h"
#include "sound/sound_decoder.h"
#include "sound/sound_device.h"

namespace {

bool DeviceStarted() { return g_SoundDevice.DirectSound != nullptr; }

// Terminates only buffers marked Created, so it also serves records whose buffers were set up only
// in part.
void ReleaseBuffers(SoundRecord* r)
{
    for (int i = 0; i < kMaxSoundBuffers; ++i) {
        if (r->Buffers[i].Created) TerminateSoundBuffer(&r->Buffers[i]);
    }
}

}  // namespace

int MakeSoundHandle(int slot, int check) { return MakeLibraryHandle(kSoundHandleKind, slot, check); }

SoundRecord* GetSoundRecord(int handle) { return g_SoundDevice.Table.Find(handle); }

// Returns a new handle for a zeroed record, so a fresh record has Kind 0 and no buffers or
// entries. It returns -1 when the table is full, the wanted slot is invalid or taken, or memory
// runs out. The slot is filled only after the allocation succeeds.
int AddSoundData(int wanted_handle)
{
    SoundDeviceState& s = g_SoundDevice;
    if (s.Table.Full()) {
        WriteLogString("サウンドの数が許容量を越えました\n");
        return -1;
    }
    int slot;
    int check;
    if (wanted_handle != -1) {
        // A wanted handle is honoured only when it is a sound handle whose slot is free.
        slot = s.Table.SlotOf(wanted_handle);
        if (slot < 0 || s.Table.InSlot(slot)) return -1;
        // Keeping the wanted handle's check value makes the same handle number come back.
        check = LibraryHandleCheck(wanted_handle);
    } else {
        slot = s.Table.NextSlot();
        check = -1;
    }
    auto* r = static_cast<SoundRecord*>(AllocMemoryBlock(sizeof(SoundRecord), "", 0));
    if (!r) {
        WriteLogString("メモリ領域の確保に失敗しました in AddSoundData");
        return -1;
    }
    std::memset(r, 0, sizeof *r);
    return check < 0 ? s.Table.Place(slot, r) : s.Table.PlaceWithCheck(slot, r, check);
}

// Reads a whole file into a new block that the caller frees with FreeMemoryBlock; the size comes
// from seeking to the end and reading the position. At least one byte is allocated, so an empty
// file still gives a block of size 0. The size is clamped to the range from 0 to the file length,
// so a short read shrinks it.
int ReadFileToMemory(const char* file_name, void** image, int* size)
{
    FileAccessHandle file = OpenFileForRead(file_name, 0, 1);
    if (file == 0) {
        WriteLogFormat("右記のファイルのオープンに失敗しました：%s", file_name);
        return -1;
    }
    SeekReadFile(file, 0, 2);
    int bytes = TellReadFile(file);
    SeekReadFile(file, 0, 0);
    void* block = bytes >= 0 ? AllocMemoryBlock(std::max(bytes, 1), "", 0) : nullptr;
    if (!block) {
        WriteLogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", file_name);
        CloseReadFile(file);
        return -1;
    }
    int got = bytes > 0 ? ReadFileData(block, 1, static_cast<unsigned>(bytes), file) : 0;
    CloseReadFile(file);
    *image = block;
    *size = std::clamp(got, 0, bytes);
    return 0;
}

int LoadSoundFile(const char* file_name, int buffer_count, int borrowed_ring_handle)
{
    return LoadSoundFileToHandle(file_name, buffer_count, borrowed_ring_handle);
}

// Counts above ten are cut to ten; negative ones go on and are refused by LoadSoundMemByMemImage.
// In mode 0 the file image is freed after the load because the record keeps only the decoded PCM.
// Otherwise the file becomes the first stream entry, and the handle is deleted on failure so no
// empty record is left.
int LoadSoundFileToHandle(const char* file_name, int buffer_count, int borrowed_ring_handle)
{
    if (!DeviceStarted()) return -1;
    if (buffer_count > kMaxSoundBuffers) buffer_count = kMaxSoundBuffers;
    if (g_SoundDevice.CreateSoundDataType == 0) {
        void* image = nullptr;
        int size = 0;
        if (ReadFileToMemory(file_name, &image, &size) != 0) {
            WriteLogFormat("右記の音声ファイルのロードに失敗しました_1：%s", file_name);
            return -1;
        }
        int handle = LoadSoundMemByMemImage(image, size, buffer_count, -1);
        FreeMemoryBlock(image);
        if (handle == -1) WriteLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", file_name);
        return handle;
    }
    int handle = AddSoundData(-1);
    if (handle == -1) return -1;
    if (AddStreamSoundFile(file_name, 0, handle, g_SoundDevice.CreateSoundDataType, borrowed_ring_handle) != 0 ||
        SetupStreamSound(handle) != 0) {
        DeleteSoundHandle(handle);
        return -1;
    }
    return handle;
}

// Decodes the image fully to PCM through a memory stream and refuses results shorter than the
// minimum buffer size or one block. It then creates the buffers and copies the PCM into each. The
// caller keeps the image; the record owns the PCM until DeleteSoundHandle frees it.
int LoadSoundMemByMemImage(const void* image, int size, int buffer_count, int borrowed_ring_handle)
{
    if (!DeviceStarted()) return -1;
    // A negative count would index past the ten buffers when played.
    if (buffer_count > kMaxSoundBuffers || buffer_count < 0) return -1;
    int handle = AddSoundData(-1);
    if (handle == -1) return -1;
    if (g_SoundDevice.CreateSoundDataType != 0) {
        if (AddStreamSoundMem(image, size, 0, handle, g_SoundDevice.CreateSoundDataType, borrowed_ring_handle) != 0 ||
            SetupStreamSound(handle) != 0) {
            DeleteSoundHandle(handle);
            return -1;
        }
        return handle;
    }

    MemoryStreamRecord* memory = OpenMemoryStream(image, size);
    if (!memory) {
        DeleteSoundHandle(handle);
        return -1;
    }
    StreamAccess access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(memory));
    SoundDecoder decoder;
    void* pcm = nullptr;
    int pcm_size = 0;
    plat::WaveFormatEx format{};
    bool ok = false;
    if (OpenSoundDecoder(&access, &decoder) != 0) {
        WriteLogString("音声ファイルのＰＣＭへの変換に失敗しました");
    } else {
        if (DecodeSoundAll(&decoder, &format, &pcm, &pcm_size) != 0) {
            WriteLogString("音声ファイルを格納するメモリ領域の確保に失敗しました");
        } else if (pcm_size < static_cast<int>(plat::D_DSBSIZE_MIN) || pcm_size < format.nBlockAlign) {
            // Too little sound for a play buffer: refused here instead of ending the program.
            WriteLogString("音声ファイルのＰＣＭへの変換に失敗しました");
        } else {
            ok = true;
        }
        CloseSoundDecoder(&decoder);
    }
    CloseMemoryStream(reinterpret_cast<intptr_t>(memory));
    if (!ok) {
        FreeMemoryBlock(pcm);
        DeleteSoundHandle(handle);
        return -1;
    }

    // Fewer buffers than asked may exist when duplicates fail, so the copy loop goes by
    // BufferCount.
    CreateSoundBuffers(&format, pcm_size, 0, buffer_count, handle);
    SoundRecord* r = GetSoundRecord(handle);
    r->Format = format;
    r->PcmData = static_cast<uint8_t*>(pcm);
    r->PcmSize = pcm_size;
    for (int i = 0; i < r->BufferCount; ++i) {
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        // The whole PCM is locked from offset 0; when two regions come back, the second continues
        // at byte n1 of the PCM.
        if (LockSoundBuffer(&r->Buffers[i], 0, static_cast<uint32_t>(pcm_size), &p1, &n1, &p2, &n2) != 0) {
            WriteLogString("サウンドデータの転送に失敗しました_1");
            DeleteSoundHandle(handle);
            return -1;
        }
        std::memcpy(p1, r->PcmData, n1);
        if (p2) std::memcpy(p2, r->PcmData + n1, n2);
        if (UnlockSoundBuffer(&r->Buffers[i], p1, n1, p2, n2) != 0) {
            WriteLogString("サウンドデータの転送に失敗しました_2");
            DeleteSoundHandle(handle);
            return -1;
        }
    }
    return handle;
}

// Kind 0 makes one buffer of the given size, retrying once with a second flag set and ending the
// program if both fail. It then duplicates that buffer until buffer_count or ten exist, or a
// duplicate fails. Kind 1 makes one ring of six seconds (6 * 176400 = 1058400 bytes for 16-bit
// stereo at 44100 Hz) and links the handle into the stream chain.
int CreateSoundBuffers(const plat::WaveFormatEx* format, int bytes, int kind, int buffer_count, int handle)
{
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (kind == 0) {
        int made = 0;
        if (buffer_count > 0) {
            plat::DsBufferDesc desc{plat::D_DSBUFFERDESC_SIZE, 0x80E2, static_cast<uint32_t>(bytes), 0, format};
            if (SetupSoundBuffer(&r->Buffers[0], &desc) != 0) {
                desc.dwFlags = 0xC2;
                if (SetupSoundBuffer(&r->Buffers[0], &desc) != 0) {
                    ReleaseBuffers(r);
                    ExitWithFatalError("DirectSoundBuffer の作成に失敗しました");
                }
            }
            made = 1;
            while (made < buffer_count && made < kMaxSoundBuffers &&
                   SetupDuplicateSoundBuffer(&r->Buffers[made], &r->Buffers[0]) == 0) {
                ++made;
            }
        }
        r->BufferCount = made;
    } else {
        plat::DsBufferDesc desc{plat::D_DSBUFFERDESC_SIZE, 0x180E2, 6u * format->nAvgBytesPerSec, 0, format};
        if (SetupSoundBuffer(&r->Buffers[0], &desc) != 0) {
            ExitWithFatalError("ストリーム風サウンドバッファの作成に失敗しました");
        }
        r->BufferCount = 1;
    }
    r->Kind = kind;
    if (kind == 1) LinkStreamSound(handle, r);
    return 0;
}

// Plays the buffers in turn: with 3 buffers and NextBuffer 2, the next play uses buffer 0. top 1
// starts from 0, and top 0 leaves an already playing buffer alone. Any other top restarts at the
// position of the buffer used last. play_type 3 loops; play_type 0 waits until the sound stops or
// ProcessMessage returns non-zero.
int PlaySoundHandle(int handle, int play_type, int top)
{
    if (!DeviceStarted()) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->Kind == 1) return StartStreamPlayback(handle, play_type, top);
    uint32_t last_position = 0;
    GetSoundBufferPosition(&r->Buffers[r->NextBuffer], &last_position, nullptr);
    int index = r->NextBuffer + 1;
    if (index >= r->BufferCount) index = 0;
    r->NextBuffer = index;
    SoundBuffer* b = &r->Buffers[index];
    uint32_t status = 0;
    if (GetSoundBufferStatus(b, &status) != 0) return -1;
    if (status & plat::D_DSBSTATUS_PLAYING) {
        if (top == 0) return 0;
        StopSoundBuffer(b);
    }
    SetSoundBufferPosition(b, top == 1 ? 0 : last_position);
    if (PlaySoundBuffer(b, play_type == 3) != 0) return -1;
    if (play_type == 0) {
        for (;;) {
            if (ProcessMessage() != 0) break;
            if (IsSoundHandlePlaying(handle) != 1) break;
            plat::CurrentAudioOutput().WaitOneMillisecond();
        }
    }
    return 0;
}

int StopSoundHandle(int handle)
{
    if (!DeviceStarted()) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->Kind == 1) return StopStreamSound(handle);
    for (int i = 0; i < r->BufferCount; ++i) {
        uint32_t status = 0;
        // A failed status query returns at once, leaving the later buffers as they are.
        if (GetSoundBufferStatus(&r->Buffers[i], &status) != 0) return -1;
        if (status & plat::D_DSBSTATUS_PLAYING) StopSoundBuffer(&r->Buffers[i]);
    }
    return 0;
}

int IsSoundHandlePlaying(int handle)
{
    if (!DeviceStarted()) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->Kind == 1) return IsStreamSoundPlaying(handle);
    for (int i = 0; i < r->BufferCount; ++i) {
        uint32_t status = 0;
        if (GetSoundBufferStatus(&r->Buffers[i], &status) == 0 && (status & plat::D_DSBSTATUS_PLAYING)) {
            return 1;
        }
    }
    return 0;
}

// Stops the sound, then lets the stream code release its part. When other handles still play
// through this record's ring, ReleaseStreamSound returns 1 and the record stays, marked for
// deletion, though the call still returns 0.
int DeleteSoundHandle(int handle)
{
    if (!DeviceStarted()) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->Kind == 1) {
        StopStreamSound(handle);
    } else if (r->Buffers[0].Created) {
        StopSoundHandle(handle);
    }
    if (r->Kind == 1 || r->EntryCount > 0) {
        if (ReleaseStreamSound(handle, r) == 1) return 0;
    }
    ReleaseBuffers(r);
    FreeMemoryBlock(r->PcmData);
    FreeMemoryBlock(r);
    g_SoundDevice.Table.Remove(LibraryHandleSlot(handle));
    return 0;
}

// Each slot is tested when it is reached, so a ring owner deleted earlier in the walk by its last
// borrower is not deleted twice.
int DeleteAllSoundHandles()
{
    if (!DeviceStarted()) return -1;
    for (int slot = 0; slot < kMaxSoundHandles; ++slot) {
        if (g_SoundDevice.Table.InSlot(slot)) DeleteSoundHandle(g_SoundDevice.Table.HandleOf(slot));
    }
    return 0;
}
