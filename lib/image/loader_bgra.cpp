// The library's own raw format: "BGRA", a channel-depth code, width, height, then blue,
// green, red, alpha pixels of 8 or 16 bits per channel (only the high byte of a 16-bit
// channel counts).
#include <cstring>

#include "core/helpers.h"
#include "file/file_access.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "image/image_stream.h"
#include "softrender/convert.h"

namespace {
constexpr uint32_t kDepth8 = 0x08080808;
constexpr uint32_t kDepth16 = 0x10101010;
}  // namespace

int DecodeBgraToGraphImage(StreamAccess* stream, GraphImage* image)
{
    uint8_t header[16];
    if (!ReadStreamExact(stream, header, sizeof(header))) return -1;
    if (CompareMemoryBytes(header, "BGRA", 4) != 0) return -1;
    const uint32_t depth = ReadLE32(header + 4);
    const uint32_t width = ReadLE32(header + 8);
    const uint32_t height = ReadLE32(header + 12);
    if (depth != kDepth8 && depth != kDepth16) return -1;
    // Width and height are unsigned in the file; the image keeps them as ints.
    if (!ImageSizeAllowed(width, height)) return -1;
    const uint64_t size = uint64_t(width) * height * 4;
    // The header's size is taken only when the file holds the pixels (8 bytes each at 16 bits).
    const int64_t left = StreamBytesLeft(stream);
    if (left < 0 || uint64_t(left) < (depth == kDepth8 ? size : size * 2)) return -1;
    auto* pixels = static_cast<uint8_t*>(AllocImageBlock(size));
    if (pixels == nullptr) return -1;
    if (depth == kDepth8) {
        if (!ReadStreamExact(stream, pixels, size)) {
            FreeImageBlock(pixels);
            return -1;
        }
    } else {
        auto* row = static_cast<uint8_t*>(AllocImageBlock(uint64_t(width) * 8));
        if (row == nullptr) {
            FreeImageBlock(pixels);
            return -1;
        }
        for (uint32_t y = 0; y < height; ++y) {
            if (!ReadStreamExact(stream, row, uint64_t(width) * 8)) {
                FreeImageBlock(row);
                FreeImageBlock(pixels);
                return -1;
            }
            uint8_t* out = pixels + uint64_t(y) * width * 4;
            for (uint32_t x = 0; x < width * 4; ++x) out[x] = row[x * 2 + 1];
        }
        FreeImageBlock(row);
    }
    GraphImage result{};
    SetupPixelFormatInfoARGB32(&result.Format);
    result.Width = int(width);
    result.Height = int(height);
    result.Pitch = int(width * 4);
    result.Pixels = pixels;
    *image = result;
    return 0;
}

void SkipFileBlanks(intptr_t fileHandle, int* endFlag)
{
    if (endFlag) *endFlag = 0;
    for (;;) {
        char c;
        if (ReadFileData(&c, 1, 1, fileHandle) == 0) {
            if (endFlag) *endFlag = 1;
            return;
        }
        if (c != ' ' && c != '\n' && c != '\r') {
            SeekReadFile(fileHandle, -1, 1);
            return;
        }
    }
}
