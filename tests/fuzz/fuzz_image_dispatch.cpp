// The loader table over arbitrary bytes, from a memory block or from a file (the first byte
// chooses), with mirroring and DIB sections.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/dib_image.h"
#include "image/image_loaders.h"
#include "platform/gdi/gdi.h"

namespace {
// Builds the path under TMPDIR, or /tmp when TMPDIR is unset or empty. The pid keeps parallel fuzz
// processes from sharing one file.
const std::string& TempPath()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_image_dispatch_" + std::to_string(getpid()) + ".img";
    }();
    // Because the static is set once, the atexit removal is registered only once per process.
    static const bool cleanup = [] { return std::atexit([] { std::remove(TempPath().c_str()); }) == 0; }();
    (void)cleanup;
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The 16 MiB cap keeps size - 1 within int for bodySize.
    if (size < 1 || size > (1u << 24)) return 0;
    // Mode bits: 0 reads from a file instead of memory, 1 mirrors, 2 also builds a DIB section,
    // and 3 gives it a 16-bit hint.
    const uint8_t mode = data[0];
    const uint8_t* body = data + 1;
    const int bodySize = static_cast<int>(size - 1);
    const int mirror = (mode >> 1) & 1;
    GraphImage image{};
    int result;
    if (mode & 1) {
        FILE* f = std::fopen(TempPath().c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(body, 1, size_t(bodySize), f);
        std::fclose(f);
        result = DecodeImageToGraphImage(TempPath().c_str(), nullptr, 0, 0, &image, mirror);
    } else {
        result = DecodeImageToGraphImage(nullptr, body, bodySize, 1, &image, mirror);
    }
    if (result == 0) {
        // The image is only touched and freed when decoding returned 0.
        uint32_t colour = GetGraphImagePixelColor(&image, 0, 0);
        (void)colour;
        FreeGraphImage(&image);
    }
    if (mode & 4) {
        PixelFormatInfo hint{};
        // Sets up 16-bit 5-6-5 masks: red 0xF800, green 0x7E0, blue 0x1F, no alpha.
        SetupPixelFormatInfoFromMasks(&hint, 16, 0xF800, 0x7E0, 0x1F, 0);
        plat::HBITMAP bitmap = CreateDIBGraph(nullptr, body, bodySize, 1, mirror, (mode & 8) ? &hint : nullptr);
        if (bitmap != nullptr) plat::DeleteObject(bitmap);
    }
    return 0;
}
