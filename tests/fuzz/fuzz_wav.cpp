// The WAVE decoders over arbitrary bytes: open, read everything in odd pieces, seek, decode
// whole, and build a WAVE image from the result.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "file/stream.h"
#include "sound/sound_decoder.h"

// Runs one decoder over `data` through a memory stream, then tears everything down in reverse
// order of opening.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 1 MiB are skipped, which also keeps the size cast to int below from overflowing.
    if (size > (1u << 20)) return 0;
    MemoryStreamRecord* record = OpenMemoryStream(data, static_cast<int>(size));
    if (!record) return 0;
    StreamAccess access = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(record));
    SoundDecoder decoder;
    if (OpenSoundDecoder(&access, &decoder) == 0) {
        std::vector<uint8_t> out(4099);
        int total = 0;
        // Read lengths cycle through 1 + (i * 37) % 4099, so 1, 38, 75, ..., never more than the
        // 4099-byte buffer; the loop ends at the first read returning zero or less, or after 10000
        // reads.
        for (int i = 0; i < 10000; ++i) {
            int n = ReadSoundDecoder(&decoder, out.data(), 1 + (i * 37) % 4099);
            if (n <= 0) break;
            total += n;
        }
        // Seeks back to a third of the bytes read and reads again, so a seek after the end has
        // been reached is exercised.
        SeekSoundDecoder(&decoder, total / 3);
        ReadSoundDecoder(&decoder, out.data(), 100);
        plat::WaveFormatEx format{};
        void* pcm = nullptr;
        int pcm_size = 0;
        if (DecodeSoundAll(&decoder, &format, &pcm, &pcm_size) == 0) {
            void* image = nullptr;
            int image_size = 0;
            // The image block is freed only when building succeeded; the PCM block is freed
            // whenever the whole decode succeeded.
            if (BuildWaveImage(&image, &image_size, &format, 18, pcm, pcm_size) == 0) FreeMemoryBlock(image);
            FreeMemoryBlock(pcm);
        }
        CloseSoundDecoder(&decoder);
    }
    CloseMemoryStream(reinterpret_cast<intptr_t>(record));
    return 0;
}
