// Uncompressed DirectDraw surface files: the top-level surface of a file whose layout is
// given by channel masks or by a FourCC holding a Direct3D format number of a mask format.
// 16- to 32-bit pixels are kept as stored; 8-bit mask pixels are widened to 32 bits, since an
// 8-bit image would be taken for palette indices.
#include <cstring>

#include "core/helpers.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "image/image_stream.h"
#include "softrender/pixel_format.h"

namespace {

constexpr uint32_t kHeaderPitchGiven = 0x8;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRgb = 0x40;

struct DdsFormatRow {
    uint32_t Format;
    uint8_t Bits;
    uint32_t Red, Green, Blue, Alpha;
};

const DdsFormatRow DdsFormatTable[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {0xFFFFFFFF, 0, 0, 0, 0, 0},
};

// 8-bit mask pixels as 32-bit ones, each channel widened to 8 bits (the full range kept: the
// largest value of a channel becomes 255). Alpha only when the file has it; else the spare
// byte is set, as packing sets bits no channel covers.
uint8_t* WidenEightBitPixels(const uint8_t* pixels, int64_t pitch, uint32_t width, uint32_t height,
                             const uint32_t masks[4], PixelFormatInfo* format)
{
    auto* out = static_cast<uint8_t*>(AllocImageBlock(uint64_t(width) * height * 4));
    if (out == nullptr) return nullptr;
    PixelFormatInfo source{};
    SetupPixelFormatInfoFromMasks(&source, 8, masks[0], masks[1], masks[2], masks[3]);
    uint8_t* to = out;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + uint64_t(y) * uint64_t(pitch);
        for (uint32_t x = 0; x < width; ++x, to += 4) {
            int r, g, b, a;
            UnpackPixelRGBA(&source, row[x], &r, &g, &b, &a);
            to[0] = uint8_t(b);
            to[1] = uint8_t(g);
            to[2] = uint8_t(r);
            to[3] = masks[3] != 0 ? uint8_t(a) : 0xFF;
        }
    }
    SetupPixelFormatInfoFromMasks(format, 32, 0xFF0000, 0xFF00, 0xFF, masks[3] != 0 ? 0xFF000000 : 0);
    return out;
}

}  // namespace

int DecodeDdsToGraphImage(StreamAccess* stream, GraphImage* image)
{
    uint8_t at[128];  // magic and header, offsets from the start of the file
    if (!ReadStreamExact(stream, at, 4)) return -1;
    if (CompareMemoryBytes(at, "DDS", 3) != 0) return -1;
    if (!ReadStreamExact(stream, at + 4, 124)) return -1;
    const uint32_t headerFlags = ReadLE32(at + 8);
    const uint32_t height = ReadLE32(at + 12);
    const uint32_t width = ReadLE32(at + 16);
    const int32_t storedPitch = static_cast<int32_t>(ReadLE32(at + 20));
    const uint32_t pixelFlags = ReadLE32(at + 80);
    const uint32_t fourCC = ReadLE32(at + 84);
    const uint32_t rgbBits = ReadLE32(at + 88);

    int bits = 0;
    uint32_t masks[4] = {};
    if (pixelFlags == kPixelFourCC) {
        for (const DdsFormatRow* row = DdsFormatTable; row->Format != 0xFFFFFFFF; ++row) {
            if (row->Format == fourCC) {
                bits = row->Bits;
                masks[0] = row->Red;
                masks[1] = row->Green;
                masks[2] = row->Blue;
                masks[3] = row->Alpha;
                break;
            }
        }
    } else if (pixelFlags & kPixelRgb) {  // with or without the alpha-pixels flag
        bits = static_cast<int>(rgbBits);
        for (int i = 0; i < 4; ++i) masks[i] = ReadLE32(at + 92 + 4 * i);
    }
    if (bits == 0) return -1;
    // Whole bytes per pixel.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
    // Masks must describe a pixel: red, green and blue present, no two channels sharing a
    // bit, nothing above the bit count.
    const uint64_t pixelBits = (uint64_t(1) << bits) - 1;
    if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0) return -1;
    uint32_t seen = 0;
    for (uint32_t m : masks) {
        if ((seen & m) != 0 || (m & ~pixelBits) != 0) return -1;
        seen |= m;
    }
    if (!ImageSizeAllowed(width, height)) return -1;
    // FourCC files are written with an RGB bit count of 0: the format's own bits size their rows.
    const uint32_t rowBits = rgbBits != 0 ? rgbBits : uint32_t(bits);
    const uint64_t rowBytes = uint64_t(rowBits / 8) * width;
    int64_t pitch = (headerFlags & kHeaderPitchGiven) ? int64_t(storedPitch) : int64_t(rowBytes);
    // A row must hold width pixels of the format.
    if (pitch < int64_t(uint64_t(bits / 8) * width) || pitch > 0x7FFFFFFF) return -1;
    const uint64_t size = uint64_t(pitch) * height;
    // The header's size is taken only when the file holds that much.
    const int64_t left = StreamBytesLeft(stream);
    if (left < 0 || uint64_t(left) < size) return -1;
    auto* pixels = static_cast<uint8_t*>(AllocImageBlock(size));
    if (pixels == nullptr) return -1;
    if (!ReadStreamExact(stream, pixels, size)) {
        FreeImageBlock(pixels);
        return -1;
    }
    GraphImage result{};
    if (bits == 8) {
        uint8_t* wide = WidenEightBitPixels(pixels, pitch, width, height, masks, &result.Format);
        FreeImageBlock(pixels);
        if (wide == nullptr) return -1;
        pixels = wide;
        pitch = int64_t(width) * 4;
    } else {
        SetupPixelFormatInfoFromMasks(&result.Format, bits, masks[0], masks[1], masks[2], masks[3]);
    }
    result.Width = int(width);
    result.Height = int(height);
    result.Pitch = int(pitch);
    result.Pixels = pixels;
    *image = result;
    return 0;
}
