// The dds loader over arbitrary bytes in a memory stream.
#include "image_loader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzImageLoader(DecodeDdsToGraphImage, data, size);
}
