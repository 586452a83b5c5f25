/*
 * A debug allocator: each block is a 96-byte tracking header followed by the caller's data, and
 * the headers form one doubly linked list running from the never-allocated Head in the library
 * state to Newest. Each header's first 48 bytes are mirrored into its CheckCopy, refreshed after
 * every change to its fields or links, so CheckMemoryBlocks can compare the two from newest to
 * oldest. Allocation and release keep byte and block totals and, as the list's flags ask, trace
 * blocks, log totals or check every header.
 */
#include "core/memory.h"

#include <cstdlib>
#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"

namespace {

MemoryBlockList& List() { return gLibraryState.BlockList; }

void* AllocProcessHeap(size_t size) { return std::malloc(size); }
void FreeProcessHeap(void* memory) { std::free(memory); }

void RefreshBlockHeaderCopy(MemoryBlockHeader* header)
{
    // Copies the whole first half, Padding included; it must follow any write to that half, or the
    // next check reports the header as damaged.
    std::memcpy(header->CheckCopy, header, kMemoryBlockHeaderHalf);
}

unsigned char* DataOf(MemoryBlockHeader* header)
{
    return reinterpret_cast<unsigned char*>(header) + kMemoryBlockHeaderSize;
}

void LogMemoryBlockInfo(MemoryBlockHeader* header)
{
    char line[256];
    // The name is printed with a bound: a damaged header may have lost its terminator.
    int length =
        FormatStringBounded(line, sizeof line, "\tsize:%d(%.3fkb)  file:%.15s  line:%d  ID:%d  data:<", header->Size,
                            header->Size * (1.0 / 1024.0), header->Name, header->Line, header->Id);
    // At most 16 data bytes are shown and none for a negative size: Size 5 shows 5 bytes, Size 40
    // shows 16.
    const int n = header->Size < 16 ? (header->Size < 0 ? 0 : header->Size) : 16;
    const unsigned char* data = DataOf(header);
    for (int i = 0; i < n; ++i) line[length++] = (data[i] < 0x20 || data[i] >= 0x80) ? '.' : char(data[i]);
    line[length++] = '>';
    line[length++] = ' ';
    line[length++] = '[';
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < n; ++i) {
        line[length++] = hex[data[i] >> 4];
        line[length++] = hex[data[i] & 15];
        line[length++] = ' ';
    }
    // The last character written (the final space, or "[" when there are no bytes) becomes "]\n".
    line[length - 1] = ']';
    line[length++] = '\n';
    line[length] = '\0';
    WriteLogString(line);
}

void LogMemoryTotals()
{
    const MemoryBlockList& list = List();
    WriteLogFormat("\tTotal size:%d(%.3fkb)  Alloc num:%d", list.TotalBytes, list.TotalBytes * (1.0 / 1024.0),
                   list.BlockCount);
}

int CheckBlockHeader(MemoryBlockHeader* header)
{
    if (std::memcmp(header, header->CheckCopy, kMemoryBlockHeaderHalf) == 0) return 0;
    WriteLogString("以下のメモリ確保情報が破損しました");
    LogMemoryBlockInfo(header);
    return -1;
}

bool Traced(int size)
{
    const MemoryBlockList& list = List();
    // A negative TraceSize traces every block; otherwise only blocks of exactly that size are
    // traced, or all of them when TraceAll is 1.
    return list.TraceSize < 0 || list.TraceSize == size || list.TraceAll == 1;
}

}  // namespace

void* AllocMemoryBlock(int size, const char* name, int line)
{
    MemoryBlockList& list = List();
    // A negative size is refused like an exhausted heap.
    MemoryBlockHeader* header =
        size < 0 ? nullptr : static_cast<MemoryBlockHeader*>(AllocProcessHeap(size_t(size) + kMemoryBlockHeaderSize));
    if (header == nullptr) {
        // A refused size or a failed allocation first writes every live block to the log, then
        // returns null.
        DumpMemoryBlocks();
        return nullptr;
    }
    // Zeroing the checked half leaves Padding zero and ends Name with a zero byte, since at most
    // 15 of its 16 bytes are filled.
    std::memset(header, 0, kMemoryBlockHeaderHalf);
    header->Size = size;
    if (name != nullptr) {
        size_t length = std::strlen(name);
        // Only the tail of a long name is kept: a 20-character name keeps its characters 5 to 19.
        std::memcpy(header->Name, length >= 15 ? name + length - 15 : name, length >= 15 ? 15 : length);
    }
    header->Line = static_cast<uint16_t>(line);
    header->Id = list.NextId;
    list.NextId = static_cast<uint16_t>(list.NextId + 1);

    // The first allocation anchors the list at Head, so Head's Next is the oldest block; the walks
    // below stop when they reach Head.
    if (list.Newest == nullptr) list.Newest = &list.Head;
    MemoryBlockHeader* previous = list.Newest;
    previous->Next = header;
    header->Previous = previous;
    header->Next = nullptr;
    list.Newest = header;
    RefreshBlockHeaderCopy(header);
    RefreshBlockHeaderCopy(previous);

    list.TotalBytes += size;
    list.BlockCount += 1;
    if (Traced(size)) {
        WriteLogString("mem alloc  ");
        LogMemoryBlockInfo(header);
    }
    if (list.LogTotals == 1) LogMemoryTotals();
    if (list.CheckOnChange == 1) CheckMemoryBlocks();
    return DataOf(header);
}

void* AllocZeroedMemoryBlock(int size, const char* name, int line)
{
    void* memory = AllocMemoryBlock(size, name, line);
    if (memory != nullptr && size > 0) std::memset(memory, 0, size_t(size));
    return memory;
}

void FreeMemoryBlock(void* memory)
{
    if (memory == nullptr) return;
    MemoryBlockList& list = List();
    MemoryBlockHeader* header =
        reinterpret_cast<MemoryBlockHeader*>(static_cast<unsigned char*>(memory) - kMemoryBlockHeaderSize);
    list.TotalBytes -= header->Size;
    list.BlockCount -= 1;
    // The check runs before unlinking, so the block being freed is still among those checked.
    if (list.CheckOnChange == 1) CheckMemoryBlocks();

    MemoryBlockHeader* previous = header->Previous;
    MemoryBlockHeader* next = header->Next;
    if (previous != nullptr) previous->Next = next;
    if (next != nullptr) next->Previous = previous;
    // Freeing the newest block moves Newest back to its predecessor, which is Head once the list
    // is empty.
    if (list.Newest == header) list.Newest = previous;
    if (next != nullptr) RefreshBlockHeaderCopy(next);
    if (previous != nullptr) RefreshBlockHeaderCopy(previous);

    if (Traced(header->Size)) {
        WriteLogString("mem free  ");
        LogMemoryBlockInfo(header);
    }
    if (list.LogTotals == 1) LogMemoryTotals();
    FreeProcessHeap(header);
}

void DumpMemoryBlocks()
{
    MemoryBlockList& list = List();
    WriteLogString("\n");
    WriteLogString("Alloc memory dump");
    for (MemoryBlockHeader* block = list.Newest; block != nullptr && block != &list.Head; block = block->Previous) {
        LogMemoryBlockInfo(block);
    }
    LogMemoryTotals();
    WriteLogString("\n");
}

int CheckMemoryBlocks()
{
    MemoryBlockList& list = List();
    for (MemoryBlockHeader* block = list.Newest; block != nullptr && block != &list.Head; block = block->Previous) {
        if (CheckBlockHeader(block) != 0) return -1;
    }
    return 0;
}
