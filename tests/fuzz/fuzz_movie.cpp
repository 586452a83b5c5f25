// Opening a movie from memory and decoding every frame into each bound pixel format.
#include <cstdint>
#include <vector>

#include "platform/movie/movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string why;
    auto movie = plat::MovieStream::OpenMemory(data, size, &why);
    if (!movie) return 0;
    const plat::MovieFormat formats[] = {plat::MovieFormat::RGB565, plat::MovieFormat::BGR24,
                                         plat::MovieFormat::XRGB8888, plat::MovieFormat::UYVY};
    const int w = movie->Width(), h = movie->Height();
    // Every bound buffer lives as long as the stream: a seek or update may still write the last one.
    std::vector<uint8_t> pixels[4];
    for (int round = 0; round < 4; ++round) {
        const plat::MovieFormat f = formats[round];
        const int pitch = (w * plat::MovieBytesPerPixel(f) + 3) & ~3;
        pixels[round].resize(size_t(pitch) * h);
        movie->Bind(pixels[round].data(), pitch, f);
        for (int i = 0; i < 16; ++i)
            if (movie->DecodeNextFrame() != plat::kMovieOk) break;
        movie->Seek(0);
    }
    movie->Run();
    movie->Update();
    return 0;
}
