// Pixel and working blocks of the image code: sizes are computed in 64 bits and capped
// before anything is allocated, so a header cannot ask for a wrapped or absurd size.
#pragma once
#include <cstdint>

// Largest block an image loader allocates (256 MiB: a 8192 x 8192 32-bit image).
inline constexpr uint64_t kMaxImageBlockBytes = uint64_t(1) << 28;

// NULL when size is 0 or above the cap, or when the allocator fails.
void* AllocImageBlock(uint64_t size);
void* AllocZeroedImageBlock(uint64_t size);
void FreeImageBlock(void* block);
