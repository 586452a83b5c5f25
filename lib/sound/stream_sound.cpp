/*
 * Plays stream sounds: a list of entries, each a decoder over its own source, written piece by
 * piece into a ring of six seconds of audio. AddSreamSound adds entries. The first entry fixes the
 * format and either creates the ring or borrows another handle's ring of identical format.
 * SetupStreamSound primes four seconds, and RefillAllStreamSounds keeps about three seconds
 * written ahead of the play cursor. The refill steps through repetitions and entries, and at the
 * end of a one-shot it writes silence and stops. A ring is used by one handle at a time, the
 * RingUser of its owner.
 */
#include "sound/stream_sound.h"

#include <algorithm>
#include <cstdio>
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
#include "sound/sound_handle.h"

namespace {

// WritePosition holds this value from setup until the first fill, the only moment
// RefillStreamSound writes into a stopped ring.
constexpr int kNotPrimed = -800;
// Passes over entries that gave no byte, within one refill, before the rest of the span is
// filled with silence: enough for three entries of 127 repetitions, and an end to an empty
// entry that would otherwise repeat without end under the API lock.
constexpr int kMaxEmptyAdvances = 3 * 129 + 3;

bool DeviceStarted() { return g_SoundDevice.DirectSound != nullptr; }

SoundRecord* StreamRecord(int handle)
{
    SoundRecord* r = GetSoundRecord(handle);
    return r && r->Kind == 1 ? r : nullptr;
}

// Rewinds to the start of the first entry and clears the played count; Finishing and Ended are
// left for the callers.
void ResetPlayState(SoundRecord* r)
{
    r->CurrentEntry = 0;
    r->CurrentRepetition = 0;
    r->EntryBytePosition = 0;
    r->PlayedBytes = 0;
    r->LoopRestarted = 0;
    r->Started = 0;
}

// A zero block size counts as 1, so the divisions that use it never divide by zero.
int BlockAlign(const SoundRecord* r) { return r->Format.nBlockAlign ? r->Format.nBlockAlign : 1; }

// The ring plays, and for this handle.
bool RingPlaysFor(int handle, SoundRecord* r, SoundBuffer* ring)
{
    // The owner is the record itself or the one whose ring it borrows, and it must have this
    // handle as its user.
    SoundRecord* owner = r->BorrowedRing == -1 ? r : GetSoundRecord(r->BorrowedRing);
    if (!owner || owner->RingUser != handle) return false;
    uint32_t status = 0;
    return GetSoundBufferStatus(ring, &status) == 0 && (status & plat::D_DSBSTATUS_PLAYING);
}

int PlayCursor(SoundBuffer* ring)
{
    uint32_t play = 0;
    GetSoundBufferPosition(ring, &play, nullptr);
    return static_cast<int>(play);
}

// Inside the ring interval that runs forward from w to g (both ends excluded).
bool InsideGuard(int w, int g, int c)
{
    if (g > w) return w < c && c < g;
    return c > w || c < g;
}

// Refuses zero or negative sizes. A lock that wraps the ring returns two regions; the second
// starts at ring offset 0. Left1 and Left2 count what remains to be filled, and Length2 is 0 when
// there is no second region.
int LockSpan(SoundBuffer* ring, int start, int bytes, StreamWriteSpan* span)
{
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    if (bytes <= 0 ||
        LockSoundBuffer(ring, static_cast<uint32_t>(start), static_cast<uint32_t>(bytes), &p1, &n1, &p2, &n2) != 0) {
        return -1;
    }
    span->Start = start;
    span->Region1 = static_cast<uint8_t*>(p1);
    span->Region2 = static_cast<uint8_t*>(p2);
    span->Length1 = static_cast<int>(n1);
    span->Length2 = p2 ? static_cast<int>(n2) : 0;
    span->Written1 = span->Written2 = 0;
    span->Left1 = span->Length1;
    span->Left2 = span->Length2;
    return 0;
}

void UnlockSpan(SoundBuffer* ring, StreamWriteSpan* span)
{
    UnlockSoundBuffer(ring, span->Region1, static_cast<uint32_t>(span->Length1), span->Region2,
                      static_cast<uint32_t>(span->Length2));
}

// Wraps once, so amount must stay below the ring size. The guard trails by four seconds: with 1000
// bytes a second, a 6000-byte ring and a write position of 5500, adding 1000 gives 500 and a guard
// of 500 - 4000 + 6000 = 2500.
int AdvanceWrite(SoundRecord* r, int amount)
{
    const int a = static_cast<int>(r->Format.nAvgBytesPerSec);
    r->WritePosition += amount;
    if (r->WritePosition >= r->RingBytes) r->WritePosition -= r->RingBytes;
    r->GuardPosition = r->WritePosition - 4 * a;
    if (r->GuardPosition < 0) r->GuardPosition += r->RingBytes;
    return 0;
}

// These texts end their own line, so they are formatted here rather than by WriteLogFormat,
// which would add a second line feed.
void LogWithName(const char* format, const char* name)
{
    char line[1024];
    std::snprintf(line, sizeof line, format, name ? name : "");
    WriteLogString(line);
}

// Undoes a partly built entry: the decoder closes before the memory stream it reads, and the
// copied data is freed last.
void CloseEntry(StreamEntry* e)
{
    if (e->Decoder.Open) CloseSoundDecoder(&e->Decoder);
    if (e->Stream.Handle) {
        e->Stream.Functions.Close(e->Stream.Handle);
        e->Stream.Handle = 0;
    }
    FreeMemoryBlock(e->Data);
    e->Data = nullptr;
}

}  // namespace

void InitStreamSoundList() { InitHandleChain(&g_SoundDevice.StreamHead, &g_SoundDevice.StreamTail); }

void LinkStreamSound(int handle, SoundRecord* record)
{
    InsertHandleChainNode(&g_SoundDevice.StreamHead, &record->ChainNode, handle, record);
}

// With a 4-byte block, 1001 bytes become 1000.
int TruncateToBlockAlign(int bytes, const SoundRecord* record)
{
    int a = BlockAlign(record);
    return bytes / a * a;
}

int TruncateToFormatBlockAlign(int bytes, const void* format)
{
    const auto* f = static_cast<const plat::WaveFormatEx*>(format);
    int a = f->nBlockAlign ? f->nBlockAlign : 1;
    return bytes / a * a;
}

// Same rules as ReadFileToMemory, but for a StreamAccess. The stream is left where the read ended,
// so callers that need it again rewind it.
int ReadStreamToMemory(const StreamAccess* stream, void** image, int* size)
{
    stream->Functions.Seek(stream->Handle, 0, 2);
    int bytes = stream->Functions.Tell(stream->Handle);
    stream->Functions.Seek(stream->Handle, 0, 0);
    void* block = bytes >= 0 ? AllocMemoryBlock(std::max(bytes, 1), "", 0) : nullptr;
    if (!block) {
        WriteLogString("ストリームの読み込みに必要なメモリの確保に失敗しました");
        return -1;
    }
    int got = bytes > 0 ? stream->Functions.Read(block, 1, static_cast<unsigned>(bytes), stream->Handle) : 0;
    *image = block;
    *size = std::clamp(got, 0, bytes);
    return 0;
}

// Gives the ring of the record or of its owner. Non-stream records get it without claiming it. A
// free ring, or one this handle already holds, is claimed. Otherwise the call fails, unless force
// is set; then the current user is stopped and the ring taken over.
int AcquireStreamBuffer(int handle, SoundRecord* record, SoundBuffer** buffer, int force)
{
    SoundRecord* ring_record = record;
    if (record->BorrowedRing != -1) {
        ring_record = GetSoundRecord(record->BorrowedRing);
        if (!ring_record) return -1;
    }
    *buffer = &ring_record->Buffers[0];
    if (record->Kind != 1) return 0;
    if (ring_record->RingUser == -1 || ring_record->RingUser == handle) {
        ring_record->RingUser = handle;
        return 0;
    }
    if (!force) return -1;
    StopStreamSound(ring_record->RingUser);
    ring_record->RingUser = handle;
    return 0;
}

// Source type 0 decodes the whole source now and wraps the PCM as a WAVE image in memory. Type 2
// copies the raw source into memory and decodes it while playing. Type 3 decodes straight from the
// caller's stream, which must stay open. EntryCount grows only at the end, so a failed add leaves
// the slot free.
int AddSreamSound(const StreamAccess* stream, int repetitions, int handle, int source_type, int* close_source,
                  int borrowed_ring_handle)
{
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) return -1;
    if (r->EntryCount > 0) {
        if (r->Kind != 1) {
            WriteLogString("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
            return -1;
        }
        SoundBuffer* ring = nullptr;
        // The playing check is made only when this handle can claim the ring; a ring in use by
        // another handle does not block adding.
        if (AcquireStreamBuffer(handle, r, &ring, 0) == 0) {
            uint32_t status = 0;
            if (GetSoundBufferStatus(ring, &status) == 0 && (status & plat::D_DSBSTATUS_PLAYING)) {
                WriteLogString("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
                return -1;
            }
        }
        if (r->EntryCount >= kMaxStreamEntries) {
            WriteLogString("ストリーム風サウンドの制御データ領域がいっぱいです\n");
            return -1;
        }
    }
    if (source_type != 0 && source_type != 2 && source_type != 3) return -1;
    StreamEntry* e = &r->Entries[r->EntryCount];
    std::memset(e, 0, sizeof *e);
    e->SourceType = source_type;
    stream->Functions.Seek(stream->Handle, 0, 0);

    if (source_type == 0) {
        void* image = nullptr;
        int size = 0;
        if (ReadStreamToMemory(stream, &image, &size) != 0) {
            WriteLogFormat("音声データの読み込みに失敗しました");
            return -1;
        }
        MemoryStreamRecord* memory = OpenMemoryStream(image, size);
        void* pcm = nullptr;
        int pcm_size = 0;
        plat::WaveFormatEx format{};
        bool ok = false;
        if (memory) {
            StreamAccess access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(memory));
            SoundDecoder decoder;
            if (OpenSoundDecoder(&access, &decoder) == 0) {
                ok = DecodeSoundAll(&decoder, &format, &pcm, &pcm_size) == 0;
                CloseSoundDecoder(&decoder);
            }
            CloseMemoryStream(reinterpret_cast<intptr_t>(memory));
        }
        FreeMemoryBlock(image);
        if (!ok) {
            WriteLogFormat("音声データの変換に失敗しました");
            return -1;
        }
        void* wave = nullptr;
        int wave_size = 0;
        // The image is 28 + 18 + pcm_size bytes, and the entry keeps it as its data.
        int built = BuildWaveImage(&wave, &wave_size, &format, 18, pcm, pcm_size);
        FreeMemoryBlock(pcm);
        if (built != 0) return -1;
        e->Data = static_cast<uint8_t*>(wave);
        e->DataSize = wave_size;
        MemoryStreamRecord* own = OpenMemoryStream(e->Data, e->DataSize);
        if (own) {
            e->Stream = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(own));
        }
        if (!own || OpenSoundDecoder(&e->Stream, &e->Decoder) != 0) {
            CloseEntry(e);
            WriteLogFormat("音声データの変換に失敗しました");
            return -1;
        }
        *close_source = 1;
    } else if (source_type == 2) {
        void* image = nullptr;
        int size = 0;
        if (ReadStreamToMemory(stream, &image, &size) != 0) {
            WriteLogFormat("音声データの読み込みに失敗しました");
            return -1;
        }
        e->Data = static_cast<uint8_t*>(image);
        e->DataSize = size;
        MemoryStreamRecord* own = OpenMemoryStream(e->Data, e->DataSize);
        if (own) {
            e->Stream = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(own));
        }
        if (!own || OpenSoundDecoder(&e->Stream, &e->Decoder) != 0) {
            CloseEntry(e);
            WriteLogFormat("音声データのオープンに失敗しました");
            return -1;
        }
        *close_source = 1;
    } else {
        // close_source 0 tells the caller to keep its stream open for this decoder.
        if (OpenSoundDecoder(stream, &e->Decoder) != 0) {
            WriteLogFormat("音声データのオープンに失敗しました");
            return -1;
        }
        *close_source = 0;
    }

    plat::WaveFormatEx format{};
    GetSoundDecoderFormat(&e->Decoder, &format);
    if (r->EntryCount == 0) {
        r->Format = format;
        SoundRecord* owner = borrowed_ring_handle != -1 ? GetSoundRecord(borrowed_ring_handle) : nullptr;
        // Borrowing needs an owner that exists, is another record, is a stream with its own ring
        // and has a byte-identical format. Otherwise the record gets its own ring.
        if (owner && owner != r && owner->Kind == 1 && owner->BorrowedRing == -1 &&
            std::memcmp(&owner->Format, &format, sizeof format) == 0) {
            r->Kind = 1;
            r->BufferCount = 1;
            LinkStreamSound(handle, r);
            r->BorrowedRing = borrowed_ring_handle;
            ++owner->BorrowCount;
        } else {
            CreateSoundBuffers(&format, 6 * static_cast<int>(format.nAvgBytesPerSec), 1, 1, handle);
            r->BorrowedRing = -1;
        }
        // Identical formats make this equal to the owner's ring size when the ring is borrowed.
        r->RingBytes = 6 * static_cast<int>(format.nAvgBytesPerSec);
        r->BorrowCount = 0;
        r->RingUser = -1;
        r->DeletePending = 0;
    } else if (std::memcmp(&r->Format, &format, sizeof format) != 0) {
        CloseEntry(e);
        WriteLogFormat("フォーマットの違う音声データは同時に使うことは出来ません");
        return -1;
    }
    // -1 repeats without end; n plays the entry n + 1 times (0 once, 2 three times), as
    // AdvanceStreamEntry counts.
    e->Repetitions = static_cast<int8_t>(repetitions);
    ++r->EntryCount;
    return 0;
}

// The entry index is taken before AddSreamSound increments EntryCount. The file stays open only
// for type 3, where close_source comes back 0. SourceOpened tells ReleaseStreamSound to close that
// stream.
int AddStreamSoundFile(const char* file_name, int repetitions, int handle, int source_type, int borrowed_ring_handle)
{
    FileAccessHandle file = OpenFileForRead(file_name, 0, 1);
    if (file == 0) {
        LogWithName("右記のＷＡＶファイルのロードに失敗しました：%s \n", file_name);
        return -1;
    }
    StreamAccess access = MakeStreamAccess(GetFileStreamFunctions(), file);
    int close_source = 1;
    SoundRecord* r = GetSoundRecord(handle);
    int index = r ? r->EntryCount : 0;
    if (AddSreamSound(&access, repetitions, handle, source_type, &close_source, borrowed_ring_handle) != 0) {
        CloseReadFile(file);
        LogWithName("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", file_name);
        return -1;
    }
    if (close_source) CloseReadFile(file);
    r->SourceOpened[index] = 1;
    return 0;
}

int AddStreamSoundMem(const void* image, int size, int repetitions, int handle, int source_type,
                      int borrowed_ring_handle)
{
    if (source_type == 3) source_type = 2;  // an image in memory is always copied
    MemoryStreamRecord* memory = OpenMemoryStream(image, size);
    if (!memory) {
        WriteLogString("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    StreamAccess access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(memory));
    int close_source = 1;
    SoundRecord* r = GetSoundRecord(handle);
    int index = r ? r->EntryCount : 0;
    if (AddSreamSound(&access, repetitions, handle, source_type, &close_source, borrowed_ring_handle) != 0) {
        CloseMemoryStream(reinterpret_cast<intptr_t>(memory));
        WriteLogString("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        return -1;
    }
    if (close_source) CloseMemoryStream(reinterpret_cast<intptr_t>(memory));
    r->SourceOpened[index] = 1;
    return 0;
}

// Returns 0 without priming when another handle holds the ring, or when this handle is already
// playing or started. Otherwise it rewinds the ring, marks it unprimed and seeks the current entry
// to its saved position. The first refill then writes four seconds from offset 0.
int SetupStreamSound(int handle)
{
    if (!DeviceStarted()) return -1;
    SoundRecord* r = StreamRecord(handle);
    if (!r) return -1;
    SoundBuffer* ring = nullptr;
    if (AcquireStreamBuffer(handle, r, &ring, 0) != 0) return 0;
    if (RingPlaysFor(handle, r, ring) || r->Started) return 0;
    SetSoundBufferPosition(ring, 0);
    r->WritePosition = kNotPrimed;
    r->GuardPosition = -1;
    r->Finishing = 0;
    if (r->CurrentEntry < r->EntryCount) {
        // Bytes become frames: 8820 bytes with a 4-byte block is frame 2205.
        SeekSoundDecoder(&r->Entries[r->CurrentEntry].Decoder, r->EntryBytePosition / BlockAlign(r));
    }
    r->Started = 1;
    RefillStreamSound(handle);
    return 0;
}

// Takes the ring by force. With top 0 it does nothing while this handle already plays. top 1
// starts from the first entry, and a one-shot that has fully played out restarts. A ring always
// plays looped; the end of a one-shot is handled by RefillStreamSound stopping it. play_type 0
// waits until playback stops.
int StartStreamPlayback(int handle, int play_type, int top)
{
    if (!DeviceStarted()) return -1;
    SoundRecord* r = StreamRecord(handle);
    if (!r) return -1;
    SoundBuffer* ring = nullptr;
    if (AcquireStreamBuffer(handle, r, &ring, 1) != 0) return -1;
    if (top == 0 && RingPlaysFor(handle, r, ring)) return 0;
    StopStreamSound(handle);
    // Switching between play types that differ in the bit of value 2, such as 0 and 3, after the
    // sound has ended restarts it from the top.
    if (play_type != r->PlayType && ((play_type ^ r->PlayType) & 2) && r->Ended) {
        r->Ended = 0;
        ResetPlayState(r);
    }
    if (top == 1) {
        r->Ended = 0;
        if (r->PlayedBytes != 0) ResetPlayState(r);
    }
    // A one-shot whose run has ended (all written and played out) starts over from its first
    // entry; one stopped while its end was still queued goes on to that end.
    if (r->CurrentEntry >= r->EntryCount && !r->Finishing) ResetPlayState(r);
    r->PlayType = play_type;
    SetupStreamSound(handle);
    // Taken again with force so that this handle holds the ring at the moment it starts.
    AcquireStreamBuffer(handle, r, &ring, 1);
    PlaySoundBuffer(ring, 1);
    if (play_type == 0) {
        for (;;) {
            if (ProcessMessage() != 0) break;
            if (IsSoundHandlePlaying(handle) != 1) break;
            plat::CurrentAudioOutput().BusyWaitTurn();
        }
    }
    return 0;
}

// Returns 0 while another handle holds the ring, even if the ring itself plays.
int IsStreamSoundPlaying(int handle)
{
    SoundRecord* r = StreamRecord(handle);
    if (!r) return -1;
    SoundBuffer* ring = nullptr;
    if (AcquireStreamBuffer(handle, r, &ring, 0) != 0) return 0;
    uint32_t status = 0;
    return GetSoundBufferStatus(ring, &status) == 0 && (status & plat::D_DSBSTATUS_PLAYING) ? 1 : 0;
}

// PlayedBytes is brought up to date first so the position survives the stop. A borrower gives the
// owner's ring back. The ring is stopped only when this handle could claim it, so another user's
// sound goes on.
int StopStreamSound(int handle)
{
    SoundRecord* r = StreamRecord(handle);
    if (!r) return -1;
    UpdateStreamPlayedBytes(handle, -1);
    SoundBuffer* ring = nullptr;
    if (AcquireStreamBuffer(handle, r, &ring, 0) != 0) return 0;
    if (r->BorrowedRing != -1) {
        if (SoundRecord* owner = GetSoundRecord(r->BorrowedRing)) owner->RingUser = -1;
    }
    uint32_t status = 0;
    if (GetSoundBufferStatus(ring, &status) != 0) return -1;
    if (status & plat::D_DSBSTATUS_PLAYING) StopSoundBuffer(ring);
    return 0;
}

// Adds the distance the cursor moved since the last call, taken modulo the ring: a move from 5000
// to 1000 in a 6000-byte ring adds 2000. After a loop restart at x, the count starts over once the
// cursor passes x. From 5000 to 500 with x at 5800, it becomes 6000 - 5800 + 500 = 700.
int UpdateStreamPlayedBytes(int handle, int cursor)
{
    SoundRecord* r = StreamRecord(handle);
    if (!r || !r->Started) return 0;
    SoundBuffer* ring = nullptr;
    if (AcquireStreamBuffer(handle, r, &ring, 0) != 0) return 0;
    const int c = cursor == -1 ? PlayCursor(ring) : cursor;
    const int p = r->LastPlayCursor;
    const int x = r->LoopRestartPosition;
    if (c == p) return 0;
    bool set = false;
    if (r->LoopRestarted) {
        if (p < c) {
            if (p < x && x <= c) {
                r->PlayedBytes = c - x;
                set = true;
            }
        } else if (x > p) {
            r->PlayedBytes = r->RingBytes - x + c;
            set = true;
        } else if (x < c) {
            r->PlayedBytes = c - x;
            set = true;
        }
        if (set) r->LoopRestarted = 0;
    }
    if (!set) r->PlayedBytes += p < c ? c - p : r->RingBytes - p + c;
    r->LastPlayCursor = c;
    return 0;
}

// Fills the first region, then the second, and stops when both are full or the decoder gives
// nothing. It returns the bytes written, which may be fewer than asked.
int WriteStreamData(StreamWriteSpan* span, SoundDecoder* decoder, int bytes)
{
    int total = 0;
    while (bytes > 0) {
        bool first = span->Left1 > 0;
        if (!first && span->Left2 <= 0) break;
        uint8_t* at = first ? span->Region1 + span->Written1 : span->Region2 + span->Written2;
        int n = std::min(bytes, first ? span->Left1 : span->Left2);
        int got = ReadSoundDecoder(decoder, at, n);
        if (got <= 0) break;
        if (first) {
            span->Written1 += got;
            span->Left1 -= got;
        } else {
            span->Written2 += got;
            span->Left2 -= got;
        }
        total += got;
        bytes -= got;
    }
    return total;
}

// 8-bit samples are filled with 127 and 16-bit ones with 0. Only what fits in the span is written.
int WriteStreamSilence(const SoundRecord* record, StreamWriteSpan* span, int bytes)
{
    const uint8_t value = record->Format.wBitsPerSample == 8 ? 127 : 0;
    int n = std::min(bytes, span->Left1);
    if (n > 0) {
        std::memset(span->Region1 + span->Written1, value, n);
        span->Written1 += n;
        span->Left1 -= n;
        bytes -= n;
    }
    n = std::min(bytes, span->Left2);
    if (n > 0) {
        std::memset(span->Region2 + span->Written2, value, n);
        span->Written2 += n;
        span->Left2 -= n;
    }
    return 0;
}

// Called when the current decoder gives no bytes. It counts one repetition more and moves to the
// next entry when the repetitions are used up. Past the last entry, a looping sound (play type 3)
// goes back to entry 0. Any other sound is marked finishing, gets an eighth of a second of silence
// and returns -1, which ends the refill loop.
int AdvanceStreamEntry(SoundRecord* r, StreamWriteSpan* span, int cursor)
{
    ++r->CurrentRepetition;
    StreamEntry* e = &r->Entries[r->CurrentEntry];
    if (!(e->Repetitions == -1 || e->Repetitions >= r->CurrentRepetition)) {
        r->CurrentRepetition = 0;
        ++r->CurrentEntry;
        if (r->CurrentEntry >= r->EntryCount) {
            r->Ended = 1;
            // The ring offset of the next byte. It is Start plus the bytes written in the first
            // region, or the bytes written in the second, which starts at 0: Start 5000, Length1
            // 1000 and Left1 400 give 5600.
            int p = span->Left1 > 0 ? span->Start + span->Length1 - span->Left1 : span->Length2 - span->Left2;
            if (r->PlayType == 3) {
                r->CurrentEntry = 0;
                r->LoopRestarted = 1;
                r->LoopRestartPosition = p;
            } else {
                r->Finishing = 1;
                r->EndPosition = p;
                r->EndCursor = cursor;
                // At 176400 bytes a second, 176400 >> 3 = 22050, cut to 4-byte blocks, gives 22048
                // bytes.
                WriteStreamSilence(r, span, TruncateToBlockAlign(static_cast<int>(r->Format.nAvgBytesPerSec >> 3), r));
                return -1;
            }
        }
    }
    e = &r->Entries[r->CurrentEntry];
    // A repeated entry resumes at its LoopStart frame; a new entry starts at byte 0.
    r->EntryBytePosition = r->CurrentRepetition == 0 ? 0 : e->LoopStart * BlockAlign(r);
    SeekSoundDecoder(&e->Decoder, r->EntryBytePosition / BlockAlign(r));
    return 0;
}

// Does nothing for a record that is not started or whose ring another handle holds. It returns -1
// only when the cursor has passed the write position.
int RefillStreamSound(int handle)
{
    SoundRecord* r = StreamRecord(handle);
    if (!r) return 0;
    SoundBuffer* ring = nullptr;
    if (AcquireStreamBuffer(handle, r, &ring, 0) != 0 || !r->Started) return 0;
    UpdateStreamPlayedBytes(handle, -1);
    const int a = static_cast<int>(r->Format.nAvgBytesPerSec);
    const int ring_bytes = r->RingBytes;
    StreamWriteSpan span{};

    if (r->Finishing) {
        const uint32_t c = static_cast<uint32_t>(PlayCursor(ring));
        const uint32_t e = static_cast<uint32_t>(r->EndPosition);
        const uint32_t e0 = static_cast<uint32_t>(r->EndCursor);
        // The end is reached once the cursor, from EndCursor, has passed EndPosition. With
        // EndCursor 1000, end 3000 and cursor 3500 it stops. With EndCursor 5000, end 200 and
        // cursor 400 the cursor has wrapped and it stops too; at cursor 2000 it goes on writing
        // silence.
        if ((e0 < e && e < c) || (e < c && c < e0)) {
            StopSoundBuffer(ring);
            r->Finishing = 0;
            return 0;
        }
        int amount = TruncateToBlockAlign(a >> 3, r);
        if (InsideGuard(r->WritePosition, r->GuardPosition, static_cast<int>(c))) return -1;
        if (LockSpan(ring, r->WritePosition, amount, &span) == 0) {
            WriteStreamSilence(r, &span, amount);
            UnlockSpan(ring, &span);
            AdvanceWrite(r, amount);
        }
        return 0;
    }

    uint32_t status = 0;
    GetSoundBufferStatus(ring, &status);
    const bool playing = (status & plat::D_DSBSTATUS_PLAYING) != 0;
    int amount;
    int start;
    int cursor;
    const bool first_fill = !playing;
    // A stopped ring is written only for its first fill: four seconds from offset 0.
    if (!playing) {
        if (r->WritePosition != kNotPrimed) return 0;  // a stopped stream is not refilled
        amount = TruncateToBlockAlign(4 * a, r);
        start = 0;
        cursor = 0;
    } else {
        cursor = PlayCursor(ring);
        if (r->WritePosition == kNotPrimed) return 0;
        if (InsideGuard(r->WritePosition, r->GuardPosition, cursor)) return -1;
        int lead = ((r->WritePosition - cursor) % ring_bytes + ring_bytes) % ring_bytes;
        // lead128 is the lead in 128ths of a second, and 384 is three seconds. At 176400 bytes a
        // second, a lead of 264600 bytes gives 192. The amount is then (384 - 192) * 176400 >> 7 =
        // 264600, topping the lead up to three seconds; a longer lead adds one eighth of a second.
        uint32_t lead128 = static_cast<uint32_t>(lead) * 128u / static_cast<uint32_t>(a);
        if (lead128 < 384) {
            amount = static_cast<int>((static_cast<uint64_t>(384 - lead128) * static_cast<uint64_t>(a)) >> 7);
        } else {
            amount = a >> 3;
        }
        amount = TruncateToBlockAlign(amount, r);
        start = r->WritePosition;
    }
    // A span the ring refuses is not written.
    if (LockSpan(ring, start, amount, &span) != 0) return 0;
    int left = amount;
    int empty_advances = 0;
    // When an entry gives nothing, the loop moves on to the next repetition or entry. The loop
    // ends once AdvanceStreamEntry sets Finishing or the empty-pass limit fills the rest with
    // silence.
    while (left > 0 && !r->Finishing) {
        int n = WriteStreamData(&span, &r->Entries[r->CurrentEntry].Decoder, left);
        if (n > 0) {
            r->EntryBytePosition += n;
            left -= n;
            empty_advances = 0;
        } else {
            if (++empty_advances > kMaxEmptyAdvances) {
                WriteStreamSilence(r, &span, left);
                break;
            }
            AdvanceStreamEntry(r, &span, cursor);
        }
    }
    UnlockSpan(ring, &span);
    // After the first fill, writing goes on at four seconds with the guard at 0, the value
    // AdvanceWrite would give.
    if (first_fill) {
        r->WritePosition = 4 * a;
        r->GuardPosition = 0;
    } else {
        AdvanceWrite(r, amount);
    }
    return 0;
}

// Walks the chain between its two sentinels; a node without Next is the tail. next is read before
// each refill.
int RefillAllStreamSounds()
{
    if (!DeviceStarted()) return -1;
    HandleChainNode* node = g_SoundDevice.StreamHead.Next;
    while (node && node->Next) {
        HandleChainNode* next = node->Next;
        RefillStreamSound(node->Handle);
        node = next;
    }
    return 0;
}

// A borrower first drops its count on its owner, and deletes an owner waiting for deletion once no
// borrower remains. A record whose ring is still borrowed is marked DeletePending and returns 1,
// so DeleteSoundHandle keeps it. Otherwise the record is unlinked and each entry's decoder, data
// and streams are released.
int ReleaseStreamSound(int handle, SoundRecord* r)
{
    if (r->BorrowedRing != -1) {
        if (SoundRecord* owner = GetSoundRecord(r->BorrowedRing)) {
            --owner->BorrowCount;
            if (owner->DeletePending && owner->BorrowCount <= 0) DeleteSoundHandle(r->BorrowedRing);
        }
        r->BorrowedRing = -1;
    }
    if (r->BorrowCount != 0) {
        r->DeletePending = 1;
        return 1;
    }
    if (r->Kind == 1) UnlinkHandleChainNode(&r->ChainNode);
    for (int i = 0; i < r->EntryCount; ++i) {
        StreamEntry* e = &r->Entries[i];
        // The decoder's stream is copied out before the decoder closes; for type 3 it is the
        // caller's stream, closed below.
        StreamAccess source = e->Decoder.Stream;
        if (e->Decoder.Open) CloseSoundDecoder(&e->Decoder);
        FreeMemoryBlock(e->Data);
        e->Data = nullptr;
        if (r->SourceOpened[i] && e->SourceType == 3 && source.Functions.Close) {
            source.Functions.Close(source.Handle);
        }
        if (e->Stream.Handle) {
            e->Stream.Functions.Close(e->Stream.Handle);
            e->Stream.Handle = 0;
        }
    }
    r->EntryCount = 0;
    (void)handle;
    return 0;
}
