// Fonts, text metrics and glyph bitmaps over FreeType and fontconfig.
//
// Face names arrive as CP932 bytes. The Windows faces that programs name ("ＭＳ ゴシック",
// "MS Gothic") and a NULL face are looked up in our own alias table of installed CJK monospace
// faces; every face must cover the character set's language (U+3042 for Japanese, U+AC00 for
// Korean), else the face is matched again by language alone. CreateFontA returns NULL only
// when no face file can be opened.
//
// Metrics: the height is the cell height; scale = height / (OS/2 winAscent + winDescent)
// (hhea ascender - descender without an OS/2 table); tmAscent = round(winAscent x scale),
// tmHeight = tmAscent + round(winDescent x scale), tmMaxCharWidth = round(advanceWidthMax x
// scale). A weight of 600 or more on a regular face is emboldened: each glyph bitmap grows one
// pixel to the right (a pixel takes the larger of itself and its left neighbour), the advance
// and tmMaxCharWidth grow by one.
//
// Glyphs: the code is a byte, or lead x 256 + trail, decoded through iconv (CP932 for the
// default and Shift-JIS character sets, CP949 for Hangeul). GGO_BITMAP gives a top-down, most
// significant bit first bitmap with rows padded to 4 bytes; GGO_GRAY4_BITMAP one byte of level
// (coverage x 16 + 127) / 255 per pixel, rows padded to 4. A glyph with no pixels (space,
// U+3000, tab, a character the face lacks or that does not decode) has size 0 and a 1 x 1 box.
#pragma once
#include <cstdint>
#include <string>

#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi.h"

namespace plat {

inline constexpr int kFontKind = 2;

inline constexpr uint32_t D_DEFAULT_CHARSET = 1;
inline constexpr uint32_t D_SHIFTJIS_CHARSET = 128;
inline constexpr uint32_t D_HANGEUL_CHARSET = 129;
inline constexpr uint32_t D_OUT_DEFAULT_PRECIS = 0;
inline constexpr uint32_t D_CLIP_DEFAULT_PRECIS = 0;
inline constexpr uint32_t D_NONANTIALIASED_QUALITY = 3;
inline constexpr uint32_t D_FIXED_PITCH = 1;
inline constexpr uint32_t D_GGO_BITMAP = 1;
inline constexpr uint32_t D_GGO_GRAY4_BITMAP = 5;
inline constexpr uint32_t D_GDI_ERROR = 0xFFFFFFFFu;

struct TEXTMETRICA {
    int32_t tmHeight;
    int32_t tmAscent;
    int32_t tmDescent;
    int32_t tmInternalLeading;
    int32_t tmExternalLeading;
    int32_t tmAveCharWidth;
    int32_t tmMaxCharWidth;
    int32_t tmWeight;
    int32_t tmOverhang;
    int32_t tmDigitizedAspectX;
    int32_t tmDigitizedAspectY;
    uint8_t tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
    uint8_t tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};

struct GlyphPoint {
    int32_t x, y;
};

struct GLYPHMETRICS {
    uint32_t gmBlackBoxX;
    uint32_t gmBlackBoxY;
    GlyphPoint gmptGlyphOrigin;
    int16_t gmCellIncX;
    int16_t gmCellIncY;
};

struct FIXED {
    uint16_t fract;
    int16_t value;
};

struct MAT2 {
    FIXED eM11, eM12, eM21, eM22;
};

struct FontObject;
using HFONT = FontObject*;

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* faceName);
// Fails (false) when no font is selected into the DC.
bool GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
// With no buffer (or size 0): the bytes the bitmap needs. With a buffer: fills it and returns
// the same size; D_GDI_ERROR for an unknown format, no selected font or a buffer too small.
// Only the identity matrix is supported (the matrix is not read).
uint32_t GetGlyphOutlineA(HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* metrics, uint32_t bufferSize,
                          void* buffer, const MAT2* matrix);

// What face a font was made from (for logs and tests).
struct FontFaceInfo {
    std::string File;          // the face file
    int FaceIndex = 0;         // the face within the file
    std::string Family;        // UTF-8
    std::string Requested;     // the face asked for, UTF-8; empty for NULL
    bool Substituted = false;  // the requested face (or its aliases) was not installed
    bool Emboldened = false;
    double PixelsPerEm = 0;  // the size the outlines are scaled to
};
bool GetFontFaceInfo(HFONT font, FontFaceInfo* out);

// Reading fontconfig's configuration and caches takes tens of milliseconds: a starting program has
// it done on a thread of its own while it does other work, and the first font waits for it.
void PrewarmFontMatching();

// Failure injection for tests: the next n face files fail to open.
void FailNextFontFileOpens(int n);

// Internal to the platform layer: SelectObject, DeleteObject and DeleteDC forward fonts here.
HGDIOBJ SelectFontObject(HDC dc, GdiObject* font);
bool DeleteFontObject(GdiObject* font);

}  // namespace plat
