// WAVE files in compressed formats through the conversion layer.
#include "fuzz_sound_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneDecoder(data, size, OpenAcmWaveDecoder, CloseAcmDecoder);
    return 0;
}
