// The MPEG audio frame scanner and its conversion.
#include "fuzz_sound_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneDecoder(data, size, OpenMp3Decoder, CloseAcmDecoder);
    return 0;
}
