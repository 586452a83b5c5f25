/*
 * Allocates, fills, reads and frees GraphImage records. Allocation zeroes the record, applies a
 * format preset and sizes 4-byte-aligned rows. Writes go through WriteValue for 2- to 4-byte
 * pixels. Reads go through ReadValue, which looks up the palette for 1-byte pixels.
 * GetGraphImagePixelColor then moves each channel into its own byte with Place.
 */
#include "image/graph_image.h"

#include <cstring>

#include "image/image_memory.h"

namespace {

int AllocWithPreset(int width, int height, GraphImage* image, int (*preset)(PixelFormatInfo*))
{
    // Zeroed before anything else, so a failed call still leaves Pixels null and the record can go
    // to FreeGraphImage.
    std::memset(image, 0, sizeof(*image));
    preset(&image->Format);
    image->Width = width;
    image->Height = height;
    // Rounded up to a multiple of 4 in 64 bits so width times bytes cannot wrap: width 5 at 3
    // bytes gives 15 + 3 = 18, masked to 16.
    const int64_t pitch = (int64_t(width) * image->Format.PixelByte + 3) & ~int64_t(3);
    if (width < 0 || height < 0 || pitch > 0x7FFFFFFF) return -1;
    image->Pitch = static_cast<int>(pitch);
    // A zero width or height gives pitch or size 0, which AllocImageBlock refuses, so that request
    // also returns -1.
    image->Pixels = static_cast<uint8_t*>(AllocImageBlock(uint64_t(pitch) * uint64_t(height)));
    return image->Pixels == nullptr ? -1 : 0;
}

// Raw pixel value of a 2-, 3- or 4-byte pixel; for 1-byte pixels the palette colour as
// red << RL | green << GL | blue << BL.
uint32_t ReadValue(const GraphImage* image, int x, int y)
{
    const PixelFormatInfo& f = image->Format;
    // The row offset is widened to 64 bits before the multiply.
    const uint8_t* p = image->Pixels + int64_t(y) * image->Pitch + int64_t(x) * f.PixelByte;
    switch (f.PixelByte) {
        case 1: {
            const PixelPaletteEntry& e = f.Palette[*p];
            return (uint32_t(e.Red) << f.RL) | (uint32_t(e.Green) << f.GL) | (uint32_t(e.Blue) << f.BL);
        }
        case 2:
            // Pixels are stored little-endian, lowest byte first.
            return p[0] | (uint32_t(p[1]) << 8);
        case 3:
            return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

// 1-byte pixels fall to the default and are left unchanged; the callers reject them before getting
// here.
void WriteValue(GraphImage* image, uint8_t* p, uint32_t v)
{
    switch (image->Format.PixelByte) {
        case 2:
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            break;
        case 3:
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
            break;
        case 4:
            std::memcpy(p, &v, 4);
            break;
        default:
            break;
    }
}

// For a 5-bit red at 11 (mask 0xF800) placed with top 23: to is 23 + 1 - 5 = 19, so the channel
// fills bits 19 to 23 and bits 16 to 18 stay 0.
uint32_t Place(uint32_t v, uint32_t mask, int shift, int width, int top)
{
    // A channel the format lacks contributes nothing.
    if (width == 0) return 0;
    const uint32_t c = (v & mask) >> shift;
    const int to = top + 1 - width;  // bit position of the channel's lowest bit
    // A channel wider than 8 bits keeps its top 8 bits, inside its own byte.
    const uint32_t placed = to >= 0 ? (c << to) : (c >> -to);
    // Keeps the result inside bits top-7 to top, so no channel spills into its neighbour's byte.
    return placed & (0xFFu << (top - 7));
}

}  // namespace

int AllocGraphImageARGB32(int width, int height, GraphImage* image)
{
    return AllocWithPreset(width, height, image, SetupPixelFormatInfoARGB32);
}

int AllocGraphImageRGB24(int width, int height, GraphImage* image)
{
    return AllocWithPreset(width, height, image, SetupPixelFormatInfoRGB24);
}

int FreeGraphImage(GraphImage* image)
{
    // The block comes from the image allocator, so the image allocator frees it.
    if (image->Pixels != nullptr) FreeImageBlock(image->Pixels);
    std::memset(image, 0, sizeof(*image));
    return 0;
}

int FreeLoadedGraphImage(GraphImage* image) { return FreeGraphImage(image); }

int FillGraphImage(GraphImage* image, int red, int green, int blue, int alpha)
{
    // Paletted or unallocated images are left as they are, and the call still reports 0.
    if (image->Format.PixelByte < 2 || image->Format.PixelByte > 4 || image->Pixels == nullptr) return 0;
    const uint32_t v = PackPixelRGBA(&image->Format, unsigned(red), unsigned(green), unsigned(blue), unsigned(alpha));
    const int bytes = image->Format.PixelByte;
    for (int y = 0; y < image->Height; ++y) {
        uint8_t* row = image->Pixels + int64_t(y) * image->Pitch;
        for (int x = 0; x < image->Width; ++x) WriteValue(image, row + int64_t(x) * bytes, v);
    }
    return 0;
}

int SetGraphImagePixel(GraphImage* image, int x, int y, int red, int green, int blue, int alpha)
{
    // Only 2- to 4-byte formats are written; a paletted image is left unchanged and still reports
    // 0.
    if (image->Format.PixelByte < 2 || image->Format.PixelByte > 4) return 0;
    const uint32_t v = PackPixelRGBA(&image->Format, unsigned(red), unsigned(green), unsigned(blue), unsigned(alpha));
    WriteValue(image, image->Pixels + int64_t(y) * image->Pitch + int64_t(x) * image->Format.PixelByte, v);
    return 0;
}

int GetGraphImagePixel(const GraphImage* image, int x, int y, int* red, int* green, int* blue, int* alpha)
{
    UnpackPixelRGBA(&image->Format, ReadValue(image, x, y), red, green, blue, alpha);
    return 0;
}

uint32_t GetGraphImagePixelColor(const GraphImage* image, int x, int y)
{
    if (image->Pixels == nullptr) return 0;
    const PixelFormatInfo& f = image->Format;
    const uint32_t v = ReadValue(image, x, y);
    uint32_t color = Place(v, f.RM, f.RL, f.RW, 23) | Place(v, f.GM, f.GL, f.GW, 15) | Place(v, f.BM, f.BL, f.BW, 7);
    // The palette carries no alpha here, so paletted images keep alpha 0.
    if (f.AW != 0 && f.PixelByte > 1) color |= Place(v, f.AM, f.AL, f.AW, 31);
    return color;
}
