// Pixel and working blocks of the image code: sizes are computed in 64 bits and capped
// before anything is allocated, so a header cannot ask for a wrapped or absurd size.
#pragma once
#include <cstdint>

// Largest block an image loader allocates (256 MiB: a 8192 x 8192 32-bit image).
inline constexpr uint64_t kMaxImageBlockBytes = uint64_t(1) << 28;

// A decoded image becomes a graph, whose sides are 16-bit: no loader accepts a side above this
// or more pixels than the budget (64 M), and each checks before it allocates or decodes.
inline constexpr uint64_t kMaxImageSide = 32767;
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;
inline constexpr bool ImageSizeAllowed(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// NULL when size is 0 or above the cap, or when the allocator fails.
void* AllocImageBlock(uint64_t size);
void* AllocZeroedImageBlock(uint64_t size);
void FreeImageBlock(void* block);
