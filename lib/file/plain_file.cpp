/*
 * Reads ordinary files in one of two modes chosen at open: directly through a platform handle, or
 * through a worker thread that owns its own handle and keeps up to 128 KB read ahead. The record
 * holds the logical position and size. Each read, seek or close first waits on DoneEvent, then
 * writes one command into the shared ReadAheadPart and sets RequestEvent, and the thread answers
 * by setting DoneEvent. Between commands the thread wakes every 100 ms to top up its buffer. Find
 * and current-directory calls pass straight to the platform.
 */
#include "file/plain_file.h"

#include <cstring>
#include <new>

#include "core/log.h"
#include "core/memory.h"
#include "file/find_result.h"
#include "platform/kernel/file_system.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sync.h"

namespace {

// The read-ahead buffer size, and the most bytes the thread holds ahead of BufferPosition.
constexpr int kReadAheadBufferSize = 131072;
constexpr int kNameSize = 260;

// The caller writes these to Command before setting RequestEvent; the thread only signals
// DoneEvent for any other value.
enum ReadAheadCommand { kCommandOpen = 0, kCommandRead = 2, kCommandSeek = 3, kCommandEnd = 4 };

// The part of a record the read-ahead thread works on. Only read-ahead files
// carry it, so a plain open does not cost the 128 KB buffer.
struct ReadAheadPart {
    uint32_t ThreadId = 0;
    plat::HANDLE Thread = nullptr;
    plat::HANDLE ThreadFile = nullptr;
    plat::HANDLE RequestEvent = nullptr;  // manual reset, set when a command waits
    plat::HANDLE DoneEvent = nullptr;     // manual reset, set when the last command is done
    int Command = kCommandOpen;
    // The thread sets ThreadEnded and OpenFailed before its final DoneEvent, so they are read only
    // after waiting on it.
    int ThreadEnded = 0;
    int OpenFailed = 0;
    // OpenPlainFile copies the name here because the open command opens the file on the thread; a
    // name must fit with its terminator.
    char Name[kNameSize] = {};
    void* ReadDestination = nullptr;
    int ReadPosition = 0;
    int ReadSize = 0;
    int ReadResult = 0;  // bytes the last read command delivered
    int SeekPosition = 0;
    // File offset of Buffer[0]; the BufferedBytes bytes from there are valid.
    int BufferPosition = 0;
    int BufferedBytes = 0;
    unsigned char Buffer[kReadAheadBufferSize];
};

// Appends from the offset just after the valid bytes until the buffer is full; got starts at 0, so
// a short or failed read adds fewer bytes or none.
void PrefetchReadAhead(ReadAheadPart* t)
{
    if (t->BufferedBytes >= kReadAheadBufferSize) return;
    plat::SetFilePointer(t->ThreadFile, t->BufferPosition + t->BufferedBytes, plat::D_FILE_BEGIN);
    uint32_t got = 0;
    plat::ReadFile(t->ThreadFile, t->Buffer + t->BufferedBytes, kReadAheadBufferSize - t->BufferedBytes, &got);
    t->BufferedBytes += static_cast<int>(got);
}

// Uses the buffer only when the request starts exactly at BufferPosition. For example, with the
// buffer at 1000 holding 4096 bytes, a 100-byte read at 1000 copies 100 bytes, slides the
// remaining 3996 down and moves BufferPosition to 1100. Whatever is still wanted comes straight
// from the file.
void ServeRead(ReadAheadPart* t)
{
    auto* dest = static_cast<unsigned char*>(t->ReadDestination);
    int left = t->ReadSize;
    int delivered = 0;
    if (t->ReadPosition == t->BufferPosition && t->BufferedBytes > 0) {
        const int k = left < t->BufferedBytes ? left : t->BufferedBytes;
        std::memcpy(dest, t->Buffer, k);
        dest += k;
        t->ReadPosition += k;
        t->BufferPosition += k;
        left -= k;
        delivered += k;
        t->BufferedBytes -= k;
        // Keeps Buffer[0] at BufferPosition, so the next sequential read hits the buffer again.
        std::memmove(t->Buffer, t->Buffer + k, t->BufferedBytes);
    }
    if (left > 0) {
        uint32_t got = 0;
        if (plat::SetFilePointer(t->ThreadFile, t->ReadPosition, plat::D_FILE_BEGIN) !=
            plat::D_INVALID_SET_FILE_POINTER) {
            plat::ReadFile(t->ThreadFile, dest, static_cast<uint32_t>(left), &got);
        }
        delivered += static_cast<int>(got);
        // A direct read empties the buffer and restarts it where the read stopped, so prefetching
        // continues from there.
        t->BufferPosition = t->ReadPosition + static_cast<int>(got);
        t->BufferedBytes = 0;
    }
    t->ReadResult = delivered;
}

void ReadAheadThread(void* arg)
{
    auto* t = static_cast<ReadAheadPart*>(arg);
    for (;;) {
        // A 100 ms timeout with no command is idle time and is spent prefetching, once the file is
        // open.
        if (plat::WaitForSingleObject(t->RequestEvent, 100) != plat::D_WAIT_OBJECT_0) {
            if (t->ThreadFile != nullptr) PrefetchReadAhead(t);
            continue;
        }
        // Both events are manual reset, so the thread clears them itself. DoneEvent stays clear
        // until the command finishes, and that is what callers wait on.
        plat::ResetEvent(t->RequestEvent);
        plat::ResetEvent(t->DoneEvent);
        switch (t->Command) {
            case kCommandOpen:
                t->ThreadFile = plat::CreateFileA(t->Name, plat::D_GENERIC_READ, plat::D_OPEN_EXISTING);
                // On failure the thread flags it, signals and returns, so the opener sees
                // OpenFailed after its wait.
                if (t->ThreadFile == plat::D_INVALID_HANDLE_VALUE) {
                    t->ThreadFile = nullptr;
                    t->OpenFailed = 1;
                    t->ThreadEnded = 1;
                    plat::SetEvent(t->DoneEvent);
                    return;
                }
                break;
            case kCommandRead:
                ServeRead(t);
                break;
            case kCommandSeek:
                plat::SetFilePointer(t->ThreadFile, t->SeekPosition, plat::D_FILE_BEGIN);
                // A seek only moves the buffer origin and drops the buffered bytes; unless a
                // prefetch refills the buffer first, the next read at this offset goes to the
                // file.
                t->BufferPosition = t->SeekPosition;
                t->BufferedBytes = 0;
                break;
            case kCommandEnd:
                if (t->ThreadFile != nullptr) plat::CloseHandle(t->ThreadFile);
                t->ThreadFile = nullptr;
                t->ThreadEnded = 1;
                plat::SetEvent(t->DoneEvent);
                return;
            default:
                break;
        }
        // Only a failed open and the end command return instead of looping back here.
        plat::SetEvent(t->DoneEvent);
    }
}

// Hands one command to the thread; waits for it to finish unless told not to.
void SendCommand(ReadAheadPart* t, bool wait)
{
    // DoneEvent is cleared before RequestEvent is set, so a wait cannot return on the previous
    // command's signal.
    plat::ResetEvent(t->DoneEvent);
    plat::SetEvent(t->RequestEvent);
    if (wait) plat::WaitForSingleObject(t->DoneEvent, plat::D_INFINITE);
}

ReadAheadPart* NewReadAheadPart()
{
    // Uses the core allocator plus placement new; DeleteReadAheadPart runs the destructor and then
    // frees the block.
    void* mem = AllocMemoryBlock(sizeof(ReadAheadPart), nullptr, -1);
    if (mem == nullptr) return nullptr;
    auto* t = new (mem) ReadAheadPart;
    t->RequestEvent = plat::CreateEvent(true, false);
    // DoneEvent starts set, so the part counts as idle before any command is sent.
    t->DoneEvent = plat::CreateEvent(true, true);
    return t;
}

// Waits for the thread (when there is one) to leave, then frees everything.
void DeleteReadAheadPart(ReadAheadPart* t)
{
    if (t->Thread) {
        // Each caller has either no thread, one that has already returned after a failed open, or
        // one that has been sent the end command; this wait keeps the part alive until the thread
        // stops touching it.
        plat::WaitForSingleObject(t->Thread, plat::D_INFINITE);
        plat::CloseHandle(t->Thread);
    }
    if (t->RequestEvent) plat::CloseHandle(t->RequestEvent);
    if (t->DoneEvent) plat::CloseHandle(t->DoneEvent);
    t->~ReadAheadPart();
    FreeMemoryBlock(t);
}

}  // namespace

struct PlainFileRecord {
    plat::HANDLE File;  // kNoFile in read-ahead mode
    int ReadAheadFlag;
    int EndFlag;
    // The logical offset; both modes read from it, not from the system file pointer.
    int Position;
    // Taken once at open; reads never go beyond it.
    int Size;
    ReadAheadPart* Thread;  // read-ahead mode only
};

PlainFileRecord* OpenPlainFile(const char* name, int readAheadFlag, int)
{
    if (name == nullptr) return nullptr;
    auto* rec = static_cast<PlainFileRecord*>(AllocMemoryBlock(sizeof(PlainFileRecord), nullptr, -1));
    if (rec == nullptr) return nullptr;
    std::memset(rec, 0, sizeof(*rec));
    // Only exactly 1 selects read-ahead.
    rec->ReadAheadFlag = readAheadFlag == 1 ? 1 : 0;
    const plat::HANDLE f = plat::CreateFileA(name, plat::D_GENERIC_READ, plat::D_OPEN_EXISTING);
    if (f == plat::D_INVALID_HANDLE_VALUE) {
        FreeMemoryBlock(rec);
        return nullptr;
    }
    // The size comes from this first handle even in read-ahead mode, where the handle is then
    // closed.
    rec->Size = static_cast<int>(plat::GetFileSize(f));
    if (rec->ReadAheadFlag == 0) {
        rec->File = f;
        return rec;
    }
    plat::CloseHandle(f);
    // The thread opens the file itself; it needs the name whole.
    if (std::strlen(name) >= static_cast<size_t>(kNameSize)) {
        FreeMemoryBlock(rec);
        // A fixed log message is written on this failure and on the two below.
        WriteLogString("ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    ReadAheadPart* t = NewReadAheadPart();
    if (t == nullptr) {
        FreeMemoryBlock(rec);
        return nullptr;
    }
    // Command and name are set before the thread starts, so the first request it sees is the open.
    t->Command = kCommandOpen;
    std::strcpy(t->Name, name);
    if (t->RequestEvent == nullptr || t->DoneEvent == nullptr) {
        DeleteReadAheadPart(t);
        FreeMemoryBlock(rec);
        return nullptr;
    }
    t->Thread = plat::CreateThread(ReadAheadThread, t, &t->ThreadId);
    if (t->Thread == nullptr) {
        DeleteReadAheadPart(t);
        FreeMemoryBlock(rec);
        WriteLogString("ファイルアクセス専用スレッドの作成に失敗しました\n");
        return nullptr;
    }
    // Waits until the thread has tried the open; after a failure it has already returned, so the
    // thread wait in DeleteReadAheadPart ends at once.
    SendCommand(t, true);
    if (t->OpenFailed) {
        DeleteReadAheadPart(t);
        FreeMemoryBlock(rec);
        WriteLogString("ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    rec->Thread = t;
    return rec;
}

int ClosePlainFile(PlainFileRecord* file)
{
    if (file == nullptr) return -1;
    int result = 0;
    if (file->ReadAheadFlag) {
        ReadAheadPart* t = file->Thread;
        // Waits out any command still running, since a seek does not wait, before Command is
        // overwritten.
        plat::WaitForSingleObject(t->DoneEvent, plat::D_INFINITE);
        t->Command = kCommandEnd;
        SendCommand(t, true);
        DeleteReadAheadPart(t);
    } else {
        // The result reflects CloseHandle only in plain mode; closing in read-ahead mode returns
        // 0.
        result = plat::CloseHandle(file->File) ? 0 : -1;
    }
    FreeMemoryBlock(file);
    return result;
}

int TellPlainFile(PlainFileRecord* file) { return file ? file->Position : -1; }

int SeekPlainFile(PlainFileRecord* file, int offset, int origin)
{
    if (file == nullptr) return -1;
    // Computed in 64 bits so that adding the position or size cannot overflow before the range
    // check; for example, Size 100, origin 2 and offset -30 give 70.
    int64_t pos = offset;
    if (origin == 1)
        pos += file->Position;
    else if (origin == 2)
        pos += file->Size;
    // Positions past Size are accepted; a later read then sets EndFlag.
    if (pos < 0 || pos > 0x7FFFFFFF) return -1;
    if (file->ReadAheadFlag) {
        ReadAheadPart* t = file->Thread;
        plat::WaitForSingleObject(t->DoneEvent, plat::D_INFINITE);
        t->Command = kCommandSeek;
        t->SeekPosition = static_cast<int>(pos);
        // The seek is not waited for; the next command's wait on DoneEvent orders that command
        // after it.
        SendCommand(t, false);
    } else if (plat::SetFilePointer(file->File, static_cast<int32_t>(pos), plat::D_FILE_BEGIN) ==
               plat::D_INVALID_SET_FILE_POINTER) {
        return -1;
    }
    file->Position = static_cast<int>(pos);
    file->EndFlag = 0;
    return 0;
}

int ReadPlainFile(void* buffer, unsigned elementSize, unsigned count, PlainFileRecord* file)
{
    if (file == nullptr) return 0;
    if (elementSize == 0) return 0;
    // EndFlag is set only when a read finds nothing to deliver, not when a read reaches the last
    // byte.
    if (file->Position >= file->Size) {
        file->EndFlag = 1;
        return 0;
    }
    const uint64_t left = static_cast<uint64_t>(file->Size - file->Position);
    uint64_t n = count;
    // The count is cut to the whole elements left: Size 10, Position 4, elementSize 4 and count 3
    // leave 6 bytes, so n is 1.
    if (static_cast<uint64_t>(elementSize) * n > left) n = left / elementSize;
    if (n == 0) {
        file->EndFlag = 1;
        return 0;
    }
    // Fits in 32 bits because it is at most Size minus Position.
    const uint32_t bytes = static_cast<uint32_t>(n * elementSize);
    uint32_t got = 0;
    bool ok;
    if (file->ReadAheadFlag) {
        ReadAheadPart* t = file->Thread;
        plat::WaitForSingleObject(t->DoneEvent, plat::D_INFINITE);
        t->Command = kCommandRead;
        t->ReadDestination = buffer;
        t->ReadPosition = file->Position;
        t->ReadSize = static_cast<int>(bytes);
        SendCommand(t, true);
        got = static_cast<uint32_t>(t->ReadResult);
        ok = true;
    } else {
        // The record keeps the position; the system's follows it.
        ok = plat::SetFilePointer(file->File, file->Position, plat::D_FILE_BEGIN) != plat::D_INVALID_SET_FILE_POINTER &&
             plat::ReadFile(file->File, buffer, bytes, &got);
    }
    // Position advances by the bytes requested, not by those delivered.
    file->Position += static_cast<int>(bytes);
    if (!ok) return 0;
    // Counts whole elements delivered; a partial trailing element is not counted.
    return static_cast<int>(got / elementSize);
}

int CheckPlainFileEof(PlainFileRecord* file)
{
    if (file == nullptr) return -1;
    return file->EndFlag ? -1 : 0;
}

int CheckPlainFileIdle(PlainFileRecord* file)
{
    if (file == nullptr || !file->ReadAheadFlag) return 1;
    // Polls DoneEvent with zero timeout: 1 once the last command has finished.
    return plat::WaitForSingleObject(file->Thread->DoneEvent, 0) == plat::D_WAIT_OBJECT_0 ? 1 : 0;
}

int SetPlainCurrentDir(const char* path) { return plat::SetCurrentDirectoryA(path) ? 1 : 0; }

int GetPlainCurrentDir(char* buffer)
{
    // A return of 260 or more is treated as not fitting, so the buffer is emptied while the count
    // is still returned.
    const uint32_t n = plat::GetCurrentDirectoryA(260, buffer);
    if (n >= 260) buffer[0] = 0;
    return static_cast<int>(n);
}

intptr_t FindFirstPlainFile(const char* pattern, FindResultRecord* result)
{
    plat::WIN32_FIND_DATAA data;
    const intptr_t find = plat::FindFirstFileA(pattern, &data);
    // The failed-find value -1 is passed back as it is; result is filled only on success.
    if (find == -1) return -1;
    if (result) FillFindResultRecord(result, data);
    return find;
}

int FindNextPlainFile(intptr_t find, FindResultRecord* result)
{
    plat::WIN32_FIND_DATAA data;
    if (!plat::FindNextFileA(find, &data)) return -1;
    if (result) FillFindResultRecord(result, data);
    return 0;
}

int FindClosePlainFile(intptr_t find) { return plat::FindClose(find) ? 0 : -1; }
