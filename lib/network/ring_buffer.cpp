/*
 * Keeps a growable circular queue of bytes in a block from AllocMemoryBlock, with DataSize telling
 * a full queue from an empty one when ReadPos equals WritePos. A position that reaches BufferSize
 * after a copy is set back to 0 only on the next call, through WrapRingBuffer. WriteRingBuffer
 * first reserves room: ReserveRingBuffer moves the held bytes to the start of a larger block. The
 * write then copies in one or two pieces around the end. ReadRingBuffer copies out the same way
 * and, with peek set, leaves the queue as it was.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "network/network.h"

int InitRingBuffer(ByteRingBuffer* buffer)
{
    // A zeroed buffer holds no block, so the first write allocates one.
    std::memset(buffer, 0, sizeof *buffer);
    return 0;
}

int ReleaseRingBuffer(ByteRingBuffer* buffer)
{
    if (buffer->Data != nullptr) FreeMemoryBlock(buffer->Data);
    std::memset(buffer, 0, sizeof *buffer);
    return 0;
}

ByteRingBuffer* WrapRingBuffer(ByteRingBuffer* buffer)
{
    if (buffer->ReadPos == buffer->BufferSize) buffer->ReadPos = 0;
    if (buffer->WritePos == buffer->BufferSize) buffer->WritePos = 0;
    return buffer;
}

int GetRingBufferDataLength(const ByteRingBuffer* buffer) { return buffer->DataSize; }
int GetRingBufferFreeLength(const ByteRingBuffer* buffer) { return buffer->BufferSize - buffer->DataSize; }

int ReserveRingBuffer(ByteRingBuffer* buffer, int n)
{
    WrapRingBuffer(buffer);
    if (n < 0) return -1;
    // In 64 bits: held bytes plus a peer's announced length must not wrap.
    const int64_t needed = int64_t(buffer->DataSize) + n;
    // From an empty buffer, n = 10 gives needed 10 > 0, so wanted = max(1010, 0) = 1010. With n =
    // 0 nothing is allocated.
    if (needed <= buffer->BufferSize) return 0;
    // At least doubled: a receiver holding many small messages would otherwise copy all it
    // holds again for every message that arrives.
    const int64_t wanted = std::max<int64_t>(needed + 1000, int64_t(buffer->BufferSize) * 2);
    const int oldSize = buffer->BufferSize;
    unsigned char* block = nullptr;
    if (wanted <= INT32_MAX) block = static_cast<unsigned char*>(AllocMemoryBlock(int(wanted), "", 0));
    // Sizes above INT32_MAX land here too. On failure the block and every held byte are dropped,
    // the buffer is left zeroed, and -1 is returned.
    if (block == nullptr) {
        if (buffer->Data != nullptr) FreeMemoryBlock(buffer->Data);
        std::memset(buffer, 0, sizeof *buffer);
        WriteLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                       static_cast<long long>(wanted));
        return -1;
    }
    if (buffer->DataSize > 0) {
        // The held bytes wrap around the end. With oldSize 100, ReadPos 90 and DataSize 20, bytes
        // 90-99 are copied first and then bytes 0-9, so they stay in order from offset 0.
        if (buffer->ReadPos + buffer->DataSize > oldSize) {
            const int first = oldSize - buffer->ReadPos;
            std::memcpy(block, buffer->Data + buffer->ReadPos, size_t(first));
            std::memcpy(block + first, buffer->Data, size_t(buffer->DataSize - first));
        } else {
            std::memcpy(block, buffer->Data + buffer->ReadPos, size_t(buffer->DataSize));
        }
    }
    if (buffer->Data != nullptr) FreeMemoryBlock(buffer->Data);
    buffer->Data = block;
    buffer->BufferSize = int(wanted);
    buffer->ReadPos = 0;
    // The held bytes now start at 0, so writing resumes right after them.
    buffer->WritePos = buffer->DataSize;
    return 0;
}

int WriteRingBuffer(ByteRingBuffer* buffer, const void* source, int n)
{
    WrapRingBuffer(buffer);
    if (ReserveRingBuffer(buffer, n) != 0) {
        WriteLogFormat("リングバッファへのデータの追加に失敗しました(追加する長さ %d byte)", n);
        return -1;
    }
    if (n == 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(source);
    // With BufferSize 1010, WritePos 1000 and n 30, 10 bytes fill the tail and 20 go to the front,
    // leaving WritePos at 20.
    if (buffer->WritePos + n > buffer->BufferSize) {
        const int first = buffer->BufferSize - buffer->WritePos;
        std::memcpy(buffer->Data + buffer->WritePos, bytes, size_t(first));
        std::memcpy(buffer->Data, bytes + first, size_t(n - first));
        buffer->WritePos = n - first;
    } else {
        std::memcpy(buffer->Data + buffer->WritePos, bytes, size_t(n));
        buffer->WritePos += n;
    }
    buffer->DataSize += n;
    return 0;
}

int ReadRingBuffer(ByteRingBuffer* buffer, void* destination, int n, int peek)
{
    // Asking for more than is held, or a negative count, copies nothing and returns -1.
    if (n < 0 || n > buffer->DataSize) return -1;
    WrapRingBuffer(buffer);
    if (n == 0) return 0;
    auto* bytes = static_cast<unsigned char*>(destination);
    if (buffer->ReadPos + n > buffer->BufferSize) {
        const int first = buffer->BufferSize - buffer->ReadPos;
        std::memcpy(bytes, buffer->Data + buffer->ReadPos, size_t(first));
        std::memcpy(bytes + first, buffer->Data, size_t(n - first));
        // A peek copies the bytes but leaves ReadPos and DataSize unchanged, so the same bytes are
        // read again next time.
        if (!peek) buffer->ReadPos = n - first;
    } else {
        std::memcpy(bytes, buffer->Data + buffer->ReadPos, size_t(n));
        if (!peek) buffer->ReadPos += n;
    }
    if (!peek) buffer->DataSize -= n;
    return 0;
}
