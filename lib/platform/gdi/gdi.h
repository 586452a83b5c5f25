// Device contexts and device-independent bitmaps: memory DCs, DIB sections and the two
// calls that draw DIB bits into a selected section (SetDIBitsToDevice, StretchDIBits).
//
// Colour conversion: a channel narrower than 8 bits is widened by repeating its bits from
// the top (5-bit 31 -> 255, 5-bit 16 -> 132, 6-bit 63 -> 255), so white stays white and
// black stays black; a channel wider than 8 bits keeps its top 8 bits. Writing into a
// narrower channel keeps the top bits of the 8-bit value. A paletted section takes the
// nearest palette entry (squared distance, lowest index on ties).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gdi/device_context.h"
#include "platform/kernel/handles.h"

namespace plat {

inline constexpr uint32_t D_BI_RGB = 0;
inline constexpr uint32_t D_BI_RLE8 = 1;
inline constexpr uint32_t D_BI_RLE4 = 2;
inline constexpr uint32_t D_BI_BITFIELDS = 3;
inline constexpr uint32_t D_DIB_RGB_COLORS = 0;
inline constexpr uint32_t D_SRCCOPY = 0x00CC0020;

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // negative: rows stored top to bottom
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;  // for RLE sources: the number of bytes of coded data
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

// Room for the largest colour table (256 entries); with BI_BITFIELDS the first three
// entries hold the red, green and blue masks. A caller may pass a shorter block as long
// as it holds what its header describes: 2^bits entries for 8 bits or fewer, three masks
// for BI_BITFIELDS, nothing otherwise.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(BITMAPINFO) == 40 + 256 * 4);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);

struct BITMAP {
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;  // bytes per row, a multiple of 4 for a DIB section
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    void* bmBits;
};
// 24 bytes with 32-bit pointers; the pointer grows it on 64 bits.
static_assert(offsetof(BITMAP, bmBits) == (sizeof(void*) == 8 ? 24 : 20));
static_assert(sizeof(BITMAP) == (sizeof(void*) == 8 ? 32 : 24));

// A channel of a 16- or 32-bit layout: mask, lowest bit and width of its lowest run of bits.
struct ChannelMask {
    uint32_t Mask = 0;
    int Shift = 0;
    int Width = 0;
};

inline constexpr int kBitmapKind = 1;

struct GdiObject {
    int Kind = 0;
    int SelectCount = 0;  // DCs it is selected into
};

// A DIB section: rows stored top to bottom whatever the BITMAPINFO's height sign was.
struct BitmapObject : GdiObject {
    int Width = 0;
    int Height = 0;
    int BitCount = 0;
    int Stride = 0;
    uint8_t* Bits = nullptr;
    bool Stock = false;
    ChannelMask R, G, B;
    RGBQUAD Palette[256] = {};
    int PaletteCount = 0;
};

using HGDIOBJ = GdiObject*;

// A memory DC; the reference DC is not used (NULL is the screen). It starts with a 1 x 1
// stock bitmap selected.
HDC CreateCompatibleDC(HDC reference);
bool DeleteDC(HDC dc);
// Returns the object that was selected before, or NULL for an unknown object.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Refused (false) for a bitmap still selected into a DC and for the stock bitmap.
bool DeleteObject(HGDIOBJ object);
// For a bitmap: fills a BITMAP (size must be at least sizeof(BITMAP)); bytes written or 0.
int GetObjectA(HGDIOBJ object, int size, void* out);

// 1, 4, 8, 16, 24 or 32 bits; BI_RGB, or BI_BITFIELDS for 16 and 32 bits; planes 1.
// Bits are zero-filled, rows padded to 4 bytes. NULL (and *bits NULL) on failure.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits, HANDLE section, uint32_t offset);

// Draws source scan lines into the bitmap selected into dc, converting to its format.
// Handles 1/4/8 bits with palettes, 16 bits (BI_RGB 5:5:5 or BI_BITFIELDS), 24 bits,
// 32 bits (BI_RGB B,G,R,X or BI_BITFIELDS), BI_RLE8 and BI_RLE4 (biSizeImage bytes of
// coded data), bottom-up or top-down. ySrc counts from the DIB's origin (the lower-left
// corner of a bottom-up DIB). Returns the number of scan lines drawn, 0 on failure.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, uint32_t width, uint32_t height, int xSrc, int ySrc,
                      uint32_t startScan, uint32_t lineCount, const void* bits, const BITMAPINFO* info, uint32_t usage);

// Nearest-neighbour stretch of a source rectangle into a destination rectangle. A negative
// width or height mirrors: the source rectangle (x, w < 0) covers columns x, x - 1, ...,
// x + w + 1. Only D_SRCCOPY. Returns the number of destination scan lines, 0 on failure.
// One row of 16-bit pixels with the given channel masks widened into X8R8G8B8 by the rule above.
// Each output is the OR of one table entry per source byte (the widening only shifts and ORs
// a channel's bits, so a channel split across the two bytes widens part by part).
void WidenRow16ToX888(const uint16_t* source, uint32_t* destination, int count, uint32_t redMask, uint32_t greenMask,
                      uint32_t blueMask);

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, uint32_t usage, uint32_t rop);

// Row size in bytes of a DIB: bits x width rounded up to a multiple of 32 bits, in 64 bits.
inline uint64_t DibRowBytes(uint32_t bitCount, uint32_t width)
{
    return ((static_cast<uint64_t>(bitCount) * width + 31) / 32) * 4;
}

// Failure injection for tests: the next n DIB sections fail to be created.
void FailNextDIBSections(int n);

}  // namespace plat
