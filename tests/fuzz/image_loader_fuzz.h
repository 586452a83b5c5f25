// One image loader over arbitrary bytes in a memory stream: the body every loader target shares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/library_state.h"
#include "file/stream.h"
#include "image/image_loaders.h"

inline int FuzzImageLoader(int (*decode)(StreamAccess*, GraphImage*), const uint8_t* data, size_t size)
{
    if (size > (1u << 24)) return 0;
    const int blocksBefore = gLibraryState.BlockList.BlockCount;
    MemoryStreamRecord* record = OpenMemoryStream(data, static_cast<int>(size));
    if (record == nullptr) return 0;
    StreamAccess stream = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(record));
    GraphImage image{};
    if (decode(&stream, &image) == 0) {
        // Touch every byte of every row so a short block shows.
        volatile uint8_t sink = 0;
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width * image.Format.PixelByte; ++x)
                sink = sink ^ image.Pixels[int64_t(y) * image.Pitch + x];
        FreeGraphImage(&image);
    } else if (image.Pixels != nullptr) {
        std::abort();  // a refusing loader must leave no pixel block
    }
    CloseMemoryStream(reinterpret_cast<intptr_t>(record));
    // Nothing the loader allocated may outlive the call.
    if (gLibraryState.BlockList.BlockCount != blocksBefore) std::abort();
    return 0;
}
