// The Ogg Vorbis opener and reader over the stream callbacks.
#include "fuzz_sound_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneDecoder(data, size, OpenOggDecoder, CloseOggDecoder);
    return 0;
}
