/*
 * Implements memory streams over a caller's block, and exposes them and file-access reading as two
 * static function tables of the same shape. A memory stream's handle is its record's address cast
 * to intptr_t; Rec casts it back with no check, so every memory-stream function needs a live
 * record from OpenMemoryStream.
 */
#include <cstring>

#include "core/memory.h"
#include "file/file_access.h"
#include "file/stream.h"

namespace {
MemoryStreamRecord* Rec(intptr_t handle) { return reinterpret_cast<MemoryStreamRecord*>(handle); }
}  // namespace

MemoryStreamRecord* OpenMemoryStream(const void* data, int size)
{
    auto* rec = static_cast<MemoryStreamRecord*>(AllocMemoryBlock(sizeof(MemoryStreamRecord), nullptr, -1));
    if (rec == nullptr) return nullptr;
    std::memset(rec, 0, sizeof(*rec));
    rec->Data = data;
    // A negative size gives an empty stream.
    rec->Size = size < 0 ? 0 : size;
    return rec;
}

int CloseMemoryStream(intptr_t record)
{
    FreeMemoryBlock(Rec(record));
    return 0;
}

int TellMemoryStream(intptr_t record) { return Rec(record)->Position; }

int SeekMemoryStream(intptr_t record, int offset, int origin)
{
    MemoryStreamRecord* rec = Rec(record);
    int64_t pos = offset;
    if (origin == 1)
        pos += rec->Position;
    else if (origin == 2)
        pos += rec->Size;
    // Seeks clamp into 0..Size instead of failing: with Size 50 and position 40, origin 1 and
    // offset 20 give 50.
    if (pos > rec->Size) pos = rec->Size;
    if (pos < 0) pos = 0;
    rec->Position = static_cast<int>(pos);
    rec->EndFlag = 0;
    return 0;
}

int ReadMemoryStream(void* buffer, unsigned elementSize, unsigned count, intptr_t record)
{
    MemoryStreamRecord* rec = Rec(record);
    // At or past the end, the read sets EndFlag; every read that gets further clears it, even one
    // with zero elements.
    if (rec->Position >= rec->Size) {
        rec->EndFlag = 1;
        return 0;
    }
    const uint64_t left = static_cast<uint64_t>(rec->Size - rec->Position);
    const auto* src = static_cast<const unsigned char*>(rec->Data) + rec->Position;
    if (elementSize == 0 || count == 0) {
        rec->EndFlag = 0;
        return 0;
    }
    uint64_t n = count;
    // With Size 10, position 8 and elementSize 4, 2 bytes are left, so n becomes 0 and the tail
    // branch copies those 2 bytes and returns 1.
    if (static_cast<uint64_t>(elementSize) * n > left) n = left / elementSize;
    if (n == 0) {
        // Fewer bytes left than one element: the tail counts as one element.
        std::memcpy(buffer, src, left);
        rec->Position = rec->Size;
        rec->EndFlag = 0;
        return 1;
    }
    std::memcpy(buffer, src, n * elementSize);
    rec->Position += static_cast<int>(n * elementSize);
    rec->EndFlag = 0;
    return static_cast<int>(n);
}

int WriteMemoryStream(const void* buffer, unsigned elementSize, unsigned count, intptr_t record)
{
    MemoryStreamRecord* rec = Rec(record);
    // Writes never grow the block: at the end they set EndFlag and write nothing.
    if (rec->Position >= rec->Size) {
        rec->EndFlag = 1;
        return 0;
    }
    if (elementSize == 0 || count == 0) return 0;
    const uint64_t left = static_cast<uint64_t>(rec->Size - rec->Position);
    uint64_t n = count;
    if (static_cast<uint64_t>(elementSize) * n > left) n = left / elementSize;
    // Unlike reads, a tail shorter than one element is not written.
    if (n == 0) return 0;
    // The block is the caller's; writing into it is what the caller asked for.
    std::memcpy(const_cast<unsigned char*>(static_cast<const unsigned char*>(rec->Data)) + rec->Position, buffer,
                n * elementSize);
    rec->Position += static_cast<int>(n * elementSize);
    rec->EndFlag = 0;
    return static_cast<int>(n);
}

int CheckMemoryStreamEof(intptr_t record) { return Rec(record)->EndFlag; }
// Memory streams are never busy.
int CheckMemoryStreamIdle(intptr_t) { return 1; }

const StreamFunctionTable* GetMemoryStreamFunctions()
{
    static const StreamFunctionTable table = {TellMemoryStream,     SeekMemoryStream,      ReadMemoryStream,
                                              CheckMemoryStreamEof, CheckMemoryStreamIdle, CloseMemoryStream};
    return &table;
}

const StreamFunctionTable* GetFileStreamFunctions()
{
    // The entries must follow StreamFunctionTable's field order: Tell, Seek, Read, CheckEof,
    // CheckIdle, Close.
    static const StreamFunctionTable table = {TellReadFile,     SeekReadFile,      ReadFileData,
                                              CheckReadFileEof, CheckReadFileIdle, CloseReadFile};
    return &table;
}
