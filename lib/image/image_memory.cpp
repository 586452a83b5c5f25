/*
 * Wraps the core allocator for image blocks and refuses size 0 or anything above
 * kMaxImageBlockBytes; freeing null does nothing.
 */
#include "image/image_memory.h"

#include <cstring>

#include "core/memory.h"

void* AllocImageBlock(uint64_t size)
{
    if (size == 0 || size > kMaxImageBlockBytes) return nullptr;
    // The cap fits in an int, so this cast cannot truncate.
    return AllocMemoryBlock(static_cast<int>(size), __FILE__, __LINE__);
}

void* AllocZeroedImageBlock(uint64_t size)
{
    void* block = AllocImageBlock(size);
    if (block != nullptr) std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

void FreeImageBlock(void* block)
{
    if (block != nullptr) FreeMemoryBlock(block);
}
