// Fixtures for the image tests: byte builders, memory streams, temp directories and pixel
// reads. (Plain POSIX: the tests are built with the Shift-JIS execution charset.)
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/temp_directory.h"
#include "file/stream.h"
#include "image/graph_image.h"
#include "image/image_loaders.h"

namespace imagetest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void PutText(Bytes& b, const char* s)
{
    while (*s) b.push_back(uint8_t(*s++));
}

// A memory stream over bytes, closed when the object goes.
class MemStream {
public:
    explicit MemStream(const Bytes& bytes)
        : access_(MakeStreamAccess(GetMemoryStreamFunctions(),
                                   reinterpret_cast<intptr_t>(OpenMemoryStream(bytes.data(), int(bytes.size())))))
    {}
    ~MemStream() { CloseMemoryStream(access_.Handle); }
    StreamAccess* get() { return &access_; }

private:
    StreamAccess access_;
};

// Runs one loader over bytes; the image is freed by the caller.
inline int Decode(ImageLoader loader, const Bytes& bytes, GraphImage* image)
{
    MemStream s(bytes);
    *image = GraphImage{};
    return loader(s.get(), image);
}

// 0x00RRGGBB of a pixel, and its alpha.
inline uint32_t Rgb(const GraphImage& image, int x, int y)
{
    int r, g, b, a;
    GetGraphImagePixel(&image, x, y, &r, &g, &b, &a);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
inline int Alpha(const GraphImage& image, int x, int y)
{
    int r, g, b, a;
    GetGraphImagePixel(&image, x, y, &r, &g, &b, &a);
    return a;
}

// A deterministic RGBA picture.
struct Picture {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Argb;  // 0xAARRGGBB, rows top to bottom
    uint32_t At(int x, int y) const { return Argb[size_t(y) * Width + x]; }
};

inline Picture MakePicture(int w, int h, int colours, bool grey, bool alpha)
{
    Picture p;
    p.Width = w;
    p.Height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t seed = uint32_t(x * 7 + y * 13 + x * y * 3);
            uint32_t r = (seed * 37) & 0xFF, g = (seed * 91 + 17) & 0xFF, b = (seed * 53 + 101) & 0xFF;
            if (colours > 0) {
                const uint32_t k = seed % uint32_t(colours);
                r = (k * 255 / (colours > 1 ? colours - 1 : 1)) & 0xFF;
                g = (k * 97 + 30) & 0xFF;
                b = 255 - r;
            }
            if (grey) g = b = r;
            const uint32_t a = alpha ? ((x + y) % 3 == 0 ? 0u : ((x * 40 + y * 20) & 0xFF)) : 255u;
            p.Argb.push_back((a << 24) | (r << 16) | (g << 8) | b);
        }
    return p;
}

using testsupport::CurrentDir;

// A fresh directory, current while the object lives.
class TempDirectory : public testsupport::TempDirectory {
public:
    TempDirectory() : testsupport::TempDirectory("tarvo_image") {}
};

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline Bytes ReadFile(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
    std::fclose(f);
    return out;
}

// Bytes of a BMP file with a 40-byte header; palette entries or masks go in extra.
inline Bytes MakeBmp(int width, int height, int bits, uint32_t compression, const Bytes& extra, const Bytes& data)
{
    Bytes b;
    PutText(b, "BM");
    Put32(b, uint32_t(54 + extra.size() + data.size()));
    Put32(b, 0);
    Put32(b, uint32_t(54 + extra.size()));
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, uint32_t(bits));
    Put32(b, compression);
    Put32(b, uint32_t(data.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline bool HaveConvert() { return std::system("convert -version >/dev/null 2>&1") == 0; }

}  // namespace imagetest
