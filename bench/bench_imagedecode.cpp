// Decoding a large PNG and JPEG through the library (loader table, stream layer, conversion)
// against the PNG and JPEG libraries' own simplest decode of the same bytes.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/graph_image.h"
#include "image/image_loaders.h"

namespace {

// The picture is 2048 x 1536, so each decode makes 3,145,728 pixels, the count every benchmark
// reports as items processed.
constexpr int kWidth = 2048;
constexpr int kHeight = 1536;

// A picture with gradients and some texture, so both codecs do real work.
std::vector<uint8_t> MakeRgb()
{
    // Three bytes per pixel in R, G, B order, row after row with no padding: 9,437,184 bytes in
    // all.
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // A 32-bit linear congruential step that wraps modulo 2^32; starting from 1 it gives
            // the same noise on every run, so both encoders always get the same picture.
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            // Red is a left-to-right ramp plus the top three bits of the noise (0 to 7); the sum
            // wraps in the byte, so at x = 2047 the ramp of 254 plus 7 becomes 5.
            p[0] = uint8_t(x * 255 / kWidth + (seed >> 29));
            // Green is a top-to-bottom ramp plus two bits of noise (0 to 3).
            p[1] = uint8_t(y * 255 / kHeight + ((seed >> 26) & 3));
            // Blue mixes a 64-step XOR pattern with a product term that grows toward the far
            // corner, 191 at the last pixel, so the sum stays at most 254 and never wraps.
            p[2] = uint8_t(((x ^ y) & 0x3F) + (x * y >> 14));
        }
    return rgb;
}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only reports in size the bytes needed; the second writes
    // into a buffer of that size and the resize keeps what was really written. A row stride of 0
    // means packed rows of width times three bytes.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer itself; mem and size hold it after the finish,
    // which is why the bytes are copied out and the buffer released with free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // Quality 90, with baseline-compatible tables forced.
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows but only reads them when compressing; each row starts
        // next_scanline times 6144 bytes in.
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * kWidth * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

struct Files {
    std::vector<uint8_t> Png, Jpeg;
    std::string PngPath, JpegPath;
    // Encodes the picture once and keeps the bytes in memory and copies on disk, so the memory and
    // file benchmarks decode identical data.
    Files()
    {
        const std::vector<uint8_t> rgb = MakeRgb();
        Png = EncodePng(rgb);
        Jpeg = EncodeJpeg(rgb);
        const char* tmp = std::getenv("TMPDIR");
        // The process id in the name keeps two runs at the same time from sharing files.
        const std::string base =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_imagedecode_" + std::to_string(getpid());
        PngPath = base + ".png";
        JpegPath = base + ".jpg";
        Write(PngPath, Png);
        Write(JpegPath, Jpeg);
    }
    // Removes both files when the static object is destroyed at exit.
    ~Files()
    {
        std::remove(PngPath.c_str());
        std::remove(JpegPath.c_str());
    }
    static void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

const Files& Data()
{
    // Built on first use; every benchmark calls this before its timed loop, so the encoding is
    // never timed.
    static const Files files;
    return files;
}

void LibraryFromMemory(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    for (auto _ : state) {
        GraphImage image{};
        // A null path with a buffer and its length decodes from memory; a nonzero return ends the
        // run as an error instead of timing a failed decode.
        if (DecodeImageToGraphImage(nullptr, bytes.data(), int(bytes.size()), 1, &image, 0) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        // Reading the first pixel keeps the decode from being optimised away; freeing the image
        // each time makes every iteration allocate afresh.
        benchmark::DoNotOptimize(image.Pixels[0]);
        FreeGraphImage(&image);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void LibraryFromFile(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        GraphImage image{};
        // Here the path is given and the buffer left empty, so the time includes opening and
        // reading the file.
        if (DecodeImageToGraphImage(path.c_str(), nullptr, 0, 0, &image, 0) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image.Pixels[0]);
        FreeGraphImage(&image);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_PngLibraryMemory(benchmark::State& state) { LibraryFromMemory(state, Data().Png); }
void BM_PngLibraryFile(benchmark::State& state) { LibraryFromFile(state, Data().PngPath); }
void BM_JpegLibraryMemory(benchmark::State& state) { LibraryFromMemory(state, Data().Jpeg); }
void BM_JpegLibraryFile(benchmark::State& state) { LibraryFromFile(state, Data().JpegPath); }

// libpng's simplified API straight to B, G, R rows.
void BM_PngLibpngSimplest(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Data().Png;
    for (auto _ : state) {
        // A decode hands back a new image each time, as the library's does.
        auto* out = static_cast<uint8_t*>(std::malloc(size_t(kWidth) * kHeight * 3));
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        // begin_read parses the header and fills in format; setting format afterwards asks
        // finish_read for B, G, R output, and a stride of 0 means packed rows.
        png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
        image.format = PNG_FORMAT_BGR;
        png_image_finish_read(&image, nullptr, out, 0, nullptr);
        benchmark::DoNotOptimize(out[0]);
        std::free(out);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// libjpeg from memory, one scan line at a time into R, G, B rows.
void BM_JpegLibjpegSimplest(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Data().Jpeg;
    for (auto _ : state) {
        auto* out = static_cast<uint8_t*>(std::malloc(size_t(kWidth) * kHeight * 3));
        jpeg_decompress_struct d{};
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        // One row per call, into the buffer at output_scanline times 6144 bytes, until all 1536
        // rows are out.
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = &out[size_t(d.output_scanline) * kWidth * 3];
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(out[0]);
        std::free(out);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

}  // namespace

BENCHMARK(BM_PngLibpngSimplest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibraryMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibraryFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibjpegSimplest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibraryMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibraryFile)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
