// Pixel-format descriptors: how a pixel value is laid out, and single-pixel packing,
// unpacking and conversion between two layouts.
#pragma once
#include <cstdint>

#include "tarvo.h"

// One palette entry as stored in a PixelFormatInfo: blue, green, red, then a spare byte (0).
struct PixelPaletteEntry {
    uint8_t Blue, Green, Red, Reserved;
};

struct PixelFormatInfo {
    int16_t ColorBitDepth;    // 8, 16, 24 or 32
    int16_t PixelByte;        // bytes per pixel
    uint8_t RW, GW, BW, AW;   // channel widths in bits; 0 = channel absent
    uint8_t RL, GL, BL, AL;   // channel shifts (bit number of the lowest bit)
    uint32_t RM, GM, BM, AM;  // channel masks
    uint32_t NM;              // bits of the pixel that belong to no channel
    PixelPaletteEntry Palette[256];
    uint8_t NL;  // shift of the none-mask
    uint8_t NW;  // width of the lowest run of none-mask bits
};

// DirectDraw's 32-byte pixel-format record (only the fields this library reads are named as such).
struct DDPIXELFORMAT {
    uint32_t DwSize;
    uint32_t DwFlags;
    uint32_t DwFourCc;
    uint32_t DwRgbBitCount;
    uint32_t DwRBitMask;
    uint32_t DwGBitMask;
    uint32_t DwBBitMask;
    uint32_t DwRgbAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT is 32 bytes");

constexpr uint32_t D_DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t D_DDPF_FOURCC = 0x4;
constexpr uint32_t D_DDPF_PALETTEINDEXED8 = 0x20;
constexpr uint32_t D_DDPF_RGB = 0x40;

// Fill every field but the palette from a depth and four channel masks.
int SetupPixelFormatInfoFromMasks(PixelFormatInfo* info, int bits, uint32_t redMask, uint32_t greenMask,
                                  uint32_t blueMask, uint32_t alphaMask);
// Fill every field but the palette from a DirectDraw record (its alpha mask counts whatever the flags say).
int SetupPixelFormatInfoFromDD(const DDPIXELFORMAT* format, PixelFormatInfo* info);
int SetupPixelFormatInfoPal8(PixelFormatInfo* info);
int SetupPixelFormatInfoGray8(PixelFormatInfo* info);  // also writes a grey-ramp palette
int SetupPixelFormatInfoRGB24(PixelFormatInfo* info);
int SetupPixelFormatInfoARGB32(PixelFormatInfo* info);
PixelFormatInfo* RecalcPixelFormatNoneMask(PixelFormatInfo* info);
int SetupDDPixelFormat(DDPIXELFORMAT* format, int bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                       uint32_t alphaMask);
// 1 when depth and the four masks agree (none-mask, widths and palette are not compared).
int EqualPixelFormatInfo(const PixelFormatInfo* a, const PixelFormatInfo* b);
// Packs 0..255 channels; the none-mask bits are always set in the result.
uint32_t PackPixelRGBA(const PixelFormatInfo* info, unsigned int red, unsigned int green, unsigned int blue,
                       unsigned int alpha);
// Splits a value into 0..255 channels; any output may be null.
int UnpackPixelRGBA(const PixelFormatInfo* info, uint32_t value, int* red, int* green, int* blue, int* alpha);
uint32_t ConvertPixelBetweenFormats(const PixelFormatInfo* dest, const PixelFormatInfo* src, uint32_t value);

// Colour value in the screen's current format (nearest palette index on an 8-bit display).
uint32_t MakeScreenColor(unsigned int red, unsigned int green, unsigned int blue);
int GetScreenColorRGB(uint32_t value, int* red, int* green, int* blue);
