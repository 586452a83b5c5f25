// Shared driver of the sound decoder fuzz targets: open with one opener, read everything in
// odd pieces, seek back and forth, close.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/stream.h"
#include "sound/sound_decoder.h"

template <typename Open>
void FuzzOneDecoder(const uint8_t* data, size_t size, Open open, int (*close)(SoundDecoder*))
{
    if (size > (1u << 20)) return;
    MemoryStreamRecord* record = OpenMemoryStream(data, static_cast<int>(size));
    if (!record) return;
    SoundDecoder d{};
    d.Stream = MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(record));
    if (open(&d) == 0) {
        // What the front end does after an opener accepted the data.
        d.Buffer = new uint8_t[d.BufferSize > 0 ? d.BufferSize : 1];
        d.Open = 1;
        std::vector<uint8_t> out(3001);
        int total = 0;
        for (int i = 0; i < 4000; ++i) {
            int n = ReadSoundDecoder(&d, out.data(), 1 + (i * 53) % 3001);
            if (n <= 0) break;
            total += n;
        }
        GetSoundDecoderSize(&d);
        if (d.OutputFormat.nBlockAlign) {
            SeekSoundDecoder(&d, total / d.OutputFormat.nBlockAlign / 2);
            ReadSoundDecoder(&d, out.data(), 777);
            SeekSoundDecoder(&d, 0);
            ReadSoundDecoder(&d, out.data(), 777);
        }
        delete[] d.Buffer;
        d.Buffer = nullptr;
        d.Open = 0;
        close(&d);
    }
    CloseMemoryStream(reinterpret_cast<intptr_t>(record));
}
