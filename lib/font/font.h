// Fonts and text: font handles over GDI fonts, their glyph caches, string drawing and width.
#pragma once
#include <cstdint>

#include "image/graph_image.h"
#include "platform/gdi/font.h"
#include "softrender/memimg.h"
#include "tarvo.h"

constexpr int kFontHandleKind = 0x20000000;
constexpr int kFontTableSize = 40;
constexpr int kGlyphEntrySlots = 2025;
constexpr int kGlyphEntryMax = 2024;
constexpr int kStringArrayEntries = 512;
constexpr int kRenderListEntries = 256;
// The most bytes one font's glyph cache may take (the memory block, or the cache graph with its
// edge half and the work image); a font whose cache would need more is refused.
constexpr int64_t kFontCacheByteLimit = int64_t(256) << 20;

struct GlyphCodeCell;

struct GlyphCacheEntry {
    int16_t Used;
    int16_t OriginX;
    int16_t TopOffset;
    int16_t Advance;
    int32_t Cell;
    int16_t BoxWidth, BoxHeight;
    GlyphCodeCell* CodeCell;
};

struct GlyphCodeCell {
    int32_t Cached;
    GlyphCacheEntry* Entry;
};

// One character of a string: first byte, second byte (0 for one-byte characters), 0.
struct CharEntry {
    uint8_t Bytes[3];
};

struct FontRecord {
    int CheckValue;
    int* DeletedFlag;
    GlyphCacheEntry Entries[kGlyphEntrySlots];
    GlyphCodeCell CodeTable[65536];
    int RingPosition;
    int EntryCount;
    uint8_t* CachePixels;
    int CachePitch;
    int CacheBitsPerPixel;
    char FaceName[256];
    int Thickness;
    int Size;
    int LineHeight;
    int Italic;
    int CharSpacing;
    int CellSize;
    plat::HFONT Font;
    int Type;
    int CharSetIndex;
    int EdgeSize;
    int CacheWidth, CacheHeight;
    int CellsPerColumn;
    int CompositionSurface;
    int CompositionSurfaceMissing;
    int CacheGraph;
    int EdgeHalfGraph;
    int CacheGraphMissing;
    GraphImage WorkImage;
    int TextureCache;
};

struct FontDefaultsRecord {
    char FaceName[128];
    int Size;
    int Thickness;
    int Type;
    int CharSetIndex;
    int EdgeSize;
    int Italic;
    int CharSpacing;
};
extern FontDefaultsRecord FontDefaults;
extern int StandardFontHandle;
// Font-system settings (no operation of the library changes them; tests do).
extern int FontTextureCacheOff;
extern int FontCacheEntryCountSetting;

// Output goes through DirectDraw but no DirectDraw object exists: font operations refuse then.
bool FontDirectDrawMissing();
// A space (0x20) or the full-width space (0x81 0x40): advances, draws nothing.
inline bool IsSpaceCharEntry(const CharEntry& e)
{
    return e.Bytes[0] == 0x20 || (e.Bytes[0] == 0x81 && e.Bytes[1] == 0x40);
}

// ---- font handles (font_table.cpp) ----
int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int slot, int checkValue);
int DeleteFontHandle(int font);
int PrepareFontCache(int font);
int SetFontCharSpacing(int spacing, int font);
int SetFontDeletedFlag(int font, int* flag);
FontRecord* LookupFontRecord(int font);
int IsValidFontHandle(int font);
int LookupFontSize(int font);
int GetFontFaceAndSize(char* faceOut, int* sizeOut, int* thicknessOut, int font);
int GetStandardFontHandle();
int InitializeFonts();
int TerminateFonts();
int RecreateAllFonts();
int SetStandardFontSize(const char* faceName, int size, int thickness);
int RefreshStandardFont();
// Graphics start-up: forget every font without freeing (all were deleted before) and set the
// standard font's defaults.
void ResetFontSystem();

// Cache geometry from the cell size and the entry-count setting.
struct FontCacheGeometry {
    int Width, Height, EntryCount, CellsPerColumn, Pitch;
};
// Cells are at most this side: a larger one cannot fit kFontCacheByteLimit in any cache kind, and
// the geometry stays within int.
constexpr int kFontCellSizeMax = 65535;
FontCacheGeometry TextureCacheGeometry(int cell, int entrySetting);
FontCacheGeometry MemoryCacheGeometry(int cell, int bitsPerPixel, int entrySetting);

// ---- glyph cache (glyph_cache.cpp) ----
int IsDoubleByteLead(const char* byte, int charSetIndex);
int ClearFontCache(int font);
int PrecacheFontString(int font, const char* string, int length, CharEntry* entries, int* countOut);
GlyphCacheEntry* RenderGlyphsToCache(int count, const CharEntry* entries, int font);
// The 16-bit code of a character entry: first byte + 256 x second byte.
inline int CharEntryCode(const CharEntry& e) { return e.Bytes[0] | e.Bytes[1] << 8; }
// Texture caches: the glyph work image in the given 16-bit texture format (4:4:4:4 for
// anti-aliased fonts, 1:5:5:5 for the others), and one glyph bitmap (GGO rows of rowPitch bytes,
// w x h) turned into white pixels with coverage in alpha there. Pixels beyond the work image
// are not stored.
int SetUpGlyphWorkImage(FontRecord* font, const PixelFormatInfo* format);
void ConvertGlyphToWorkImage(FontRecord* font, const uint8_t* bits, int rowPitch, int w, int h);
// The outline pattern for edge size e (2, 3 or 4): 9 x 9 bytes from the top-left corner.
const uint8_t* EdgePattern(int edgeSize);
// The outline level an outline pixel at level n gets from a glyph pixel at level v (1..16).
inline int AddOutlineLevel(int n, int v) { return (256 - (16 - n) * (16 - v)) >> 4; }

// ---- string drawing and width (font_draw.cpp) ----
int RenderFontText(int mode, int x, int y, uint8_t scaledFlag, double scaleX, double scaleY, const char* string,
                   uint32_t colour, MEMIMG* destImage, const RectInt* clipRect, int glyphPixelsOnly, int font,
                   uint32_t edgeColour, int length, int vertical, int* sizeOut);
int DrawFontString2D(int x, int y, const char* string, uint32_t colour, int font, uint32_t edgeColour, int vertical);
int MeasureFontString(const char* string, int length, int font, int vertical);
// The type-3 composite of a text and an edge colour (0x00RRGGBB or 5:6:5) for a cache value.
uint32_t CompositeEdgePixel32(uint32_t text, uint32_t edge, int value);
uint32_t CompositeEdgePixel16(uint32_t text, uint32_t edge, int value);
