// Memory images: pixel buffers in system memory that the software renderer draws from and into.
#pragma once
#include <cstdint>

#include "softrender/pixel_format.h"
#include "tarvo.h"

struct GraphImage;

constexpr uint32_t MEMIMG_MAGIC = 0x12345678;

// Pixel kinds.
constexpr int MEMIMG_KIND_RGB565 = 0;    // 16-bit 5:6:5 (4 bytes with alpha: colour, alpha, spare)
constexpr int MEMIMG_KIND_XRGB8888 = 1;  // 32-bit X8R8G8B8 / A8R8G8B8
constexpr int MEMIMG_KIND_GRAY8 = 2;     // 8-bit single channel: blend graphs, masks
constexpr int MEMIMG_KIND_DEPTH16 = 3;   // 16-bit depth value

struct MEMIMG {
    uint32_t Magic;  // MEMIMG_MAGIC while initialised
    int32_t Width, Height;
    int32_t Pitch;                // bytes from one row to the next
    int32_t PitchLog2;            // log2 of the pitch, or -1
    PixelFormatInfo* FormatInfo;  // shared descriptor of this kind
    uint32_t ColorKey;            // raw pixel value of this image's format (an index when paletted)
    int32_t Kind;
    int32_t UsePalette;
    int32_t PaletteColors;  // highest index + 1, set when pixels are loaded
    int32_t UseAlpha;
    int32_t PremultValid;
    int32_t RunTableValid;
    int32_t PixelsBorrowed;  // Pixels belongs to the caller
    void* PaletteLookup;     // uint16 5:6:5 (kind 0) or uint32 0x00RRGGBB (kind 1) per index
    void* PaletteLookup2;
    alignas(4) uint8_t PaletteLookupData[1024];
    alignas(4) uint8_t PaletteLookupData2[1024];
    uint8_t* Pixels;
    uint8_t* PremultPixels;
    uint8_t* RunTable;  // MemImgRunTable: per row, run bytes class|(n-1), then 0xC0
};

// Run-table byte classes.
constexpr uint8_t MEMIMG_RUN_SKIP = 0x00;
constexpr uint8_t MEMIMG_RUN_OPAQUE = 0x40;
constexpr uint8_t MEMIMG_RUN_BLEND = 0x80;
constexpr uint8_t MEMIMG_RUN_END = 0xC0;

int InitMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t colorKey, int kind, int paletteFlag,
               int alphaFlag, int tablesFlag);
// kind -1: by the requested screen depth (16 gives kind 0, anything else kind 1).
int InitScreenMemImg(MEMIMG* image, int width, int height, int kind);
int InitZBufferMemImg(MEMIMG* image, int width, int height);
MEMIMG* InitMemImgView(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height);
void ReleaseMemImg(MEMIMG* image);
int MemImgHasPixels(const MEMIMG* image);
int LoadPixelsToMemImg(const GraphImage* source, const GraphImage* alphaSource, MEMIMG* image, int srcX, int srcY,
                       int width, int height, int destX, int destY, int keyToAlphaFlag);
int TransferMemImgRect(MEMIMG* dest, const MEMIMG* source, const RectInt* srcRect, int destX, int destY);
void CopyMemImgToPixels(GraphImage* dest, const MEMIMG* source, int srcX, int srcY, int width, int height, int destX,
                        int destY, uint32_t colorKey, int transFlag);
void FillMemImgRect(MEMIMG* image, const RectInt* rect, uint32_t value);
PixelFormatInfo* GetMemImgPixelFormatInfo(int kind, int alphaFlag, int paletteFlag);
DDPIXELFORMAT* GetMemImgDDPixelFormat(int kind, int alphaFlag, int paletteFlag);
