// String drawing and width: walking a string through the glyph cache, the software text
// renderer that writes memory-cache glyphs into memory images, and the 2D back end's string.
#include <cstring>
#include <type_traits>

#include "core/log.h"
#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "screen/screen.h"
#include "softrender/draw_state.h"
#include "softrender/pixel_format.h"

namespace {

// Draws or measures a string one glyph at a time. RenderFontText gets each character's cache entry
// through CachedEntry and moves a pen by the glyph advance plus the font's spacing. Memory-cache
// fonts copy cache pixels into a memory image through DrawMemoryGlyph, using a loop that PickLoop
// chooses from the image depth, the alpha flag and the font type. Texture-cache fonts draw pieces
// of the cache graph through DrawTextureGlyph, which saves and restores the shared draw state it
// changes. DrawFontString2D chooses between composing in the font's surface, drawing straight into
// the software target, or locking the device surfaces. g_stringArray is shared scratch that
// PrecacheFontString fills on each call.
CharEntry g_stringArray[kStringArrayEntries];

// Looks the character up by its code cell and, when the cell is not marked cached, renders only
// that one character into the cache. A failed render goes to ExitWithFatalError, so the callers do
// not test the result for null.
GlyphCacheEntry* CachedEntry(FontRecord* f, int font, const CharEntry& c)
{
    GlyphCodeCell& cell = f->CodeTable[CharEntryCode(c)];
    if (cell.Cached) return cell.Entry;
    GlyphCacheEntry* e = RenderGlyphsToCache(1, &c, font);
    if (!e) ExitWithFatalError("テキストキャッシュの作成に失敗しました");
    return e;
}

// A colour scaled by the draw brightness, rebuilt as a screen colour value.
uint32_t BrightColour(uint32_t colour)
{
    int r, g, b;
    GetScreenColorRGB(colour, &r, &g, &b);
    // Index 2 of the brightness scales red and index 0 scales blue, with integer division. For
    // example, red 200 at brightness 128 gives 200 * 128 / 255 = 100.
    r = r * DrawBrightness[2] / 255;
    g = g * DrawBrightness[1] / 255;
    b = b * DrawBrightness[0] / 255;
    // Any bit that MakeScreenColor sets for black is masked off, so the result carries only the
    // scaled channels.
    return MakeScreenColor(unsigned(r), unsigned(g), unsigned(b)) & ~MakeScreenColor(0, 0, 0);
}

// ---- the software text renderer ----

// Destination depth of a memory image: 8, 16 or 32 bits (0 = none of them).
int ImageBits(const MEMIMG* image)
{
    // A palette image counts as 8 bits whatever its kind.
    if (image->UsePalette) return 8;
    switch (image->Kind) {
        case MEMIMG_KIND_RGB565:
            return 16;
        case MEMIMG_KIND_XRGB8888:
            return 32;
        case MEMIMG_KIND_GRAY8:
            return 8;
        // Other kinds give 0, and PickLoop has no loop for 0, so nothing is drawn into such an
        // image.
        default:
            return 0;
    }
}

// Everything one copy loop needs: a clipped source rectangle inside a cache cell and a destination
// start with signed steps. With these the same loop writes horizontal text (steps of pixel bytes
// and image pitch) and turned text (steps of pitch and minus pixel bytes).
struct GlyphJob {
    const uint8_t* Cell;  // the cell's top-left byte
    int Pitch;            // cache bytes per row
    int Sx0, Sy0;         // first source column and row
    int Cols, Rows;       // source columns and rows to copy
    uint8_t* Dest;        // destination of source (sx0, sy0)
    int ColStep;          // destination bytes from one source column to the next
    int RowStep;          // destination bytes from one source row to the next
    // Text and edge colours, which RenderFontText has already converted and masked for the
    // destination depth.
    uint32_t Colour, Edge;
};

// Cache value -> pixel: returns false for a value left unwritten.
template <int Bits, int Type, bool Alpha>
struct Pixel;

// At 8 bits, type 0 writes the text colour for a set bit. Type 1 writes the text colour for value
// 1 and the edge colour for any other nonzero value. Types 2 and 3 write nothing.
template <int Type, bool Alpha>
struct Pixel<8, Type, Alpha> {
    using T = uint8_t;
    static bool Map(int v, const GlyphJob& j, T* out)
    {
        if (Type == 0 && v) return *out = T(j.Colour), true;
        if (Type == 1 && v) return *out = T(v == 1 ? j.Colour : j.Edge), true;
        return false;
    }
};

// Types 0 and 1 behave as at 8 bits, plus full alpha when alpha is on. Type 2 keeps the text
// colour and makes alpha value * 16, so value 8 gives 128. Type 3 composites text and edge through
// CompositeEdgePixel16.
template <int Type, bool Alpha>
struct Pixel<16, Type, Alpha> {
    // With alpha: 4 bytes, the colour in the low two, alpha in the third.
    using T = std::conditional_t<Alpha, uint32_t, uint16_t>;
    static bool Map(int v, const GlyphJob& j, T* out)
    {
        if (!v) return false;
        if (Type == 0) return *out = T(j.Colour | (Alpha ? 0xFF0000u : 0)), true;
        if (Type == 1) return *out = T((v == 1 ? j.Colour : j.Edge) | (Alpha ? 0xFF0000u : 0)), true;
        if (Type == 2) return *out = T(j.Colour | (Alpha ? uint32_t(v * 16) << 16 : 0)), true;
        uint32_t p = CompositeEdgePixel16(j.Colour, j.Edge, v);
        // Without alpha, the third byte that CompositeEdgePixel16 fills is dropped to fit two
        // bytes.
        return *out = T(Alpha ? p : p & 0xFFFF), true;
    }
};

// The same cases at 32 bits, with alpha in the top byte: full alpha for types 0 and 1, value * 16
// for type 2, and the composite for type 3.
template <int Type, bool Alpha>
struct Pixel<32, Type, Alpha> {
    using T = uint32_t;
    static bool Map(int v, const GlyphJob& j, T* out)
    {
        if (!v) return false;
        if (Type == 0) return *out = j.Colour | 0xFF000000u, true;
        if (Type == 1) return *out = (v == 1 ? j.Colour : j.Edge & 0xFFFFFF) | 0xFF000000u, true;
        if (Type == 2) return *out = j.Colour | uint32_t(v * 16) << 24, true;
        return *out = CompositeEdgePixel32(j.Colour, j.Edge, v), true;
    }
};

// One loop per depth, type and glyph-only flag; orientation is in the steps of the job.
template <int Bits, int Type, bool Alpha, bool GlyphOnly>
void DrawGlyph(const GlyphJob& j)
{
    using P = Pixel<Bits, Type, Alpha>;
    using T = typename P::T;
    for (int r = 0; r < j.Rows; ++r) {
        // The destination row start moves by RowStep. RowStep is negative for turned text, which
        // is why the offsets are signed ptrdiff_t.
        const uint8_t* src = j.Cell + (j.Sy0 + r) * j.Pitch;
        uint8_t* d = j.Dest + ptrdiff_t(r) * j.RowStep;
        if (Type == 0) {
            // One bit per pixel, most significant first; a byte is tested eight pixels at a time.
            int x = j.Sx0, end = j.Sx0 + j.Cols;
            while (x < end) {
                // x >> 3 picks the byte that holds pixel x, and stop is the next byte boundary or
                // the end. For example, x = 5 and end = 20 run 5..7, then 8..15, then 16..19.
                uint8_t byte = src[x >> 3];
                int stop = ((x >> 3) + 1) << 3;
                if (stop > end) stop = end;
                // In glyph-only mode an all-zero byte writes nothing, so up to eight pixels are
                // passed over by moving d alone. In the other mode they still have to be cleared.
                if (!byte && GlyphOnly) {
                    d += ptrdiff_t(stop - x) * j.ColStep;
                    x = stop;
                    continue;
                }
                for (; x < stop; ++x, d += j.ColStep) {
                    T px;
                    if (P::Map((byte >> (7 - (x & 7))) & 1, j, &px))
                        std::memcpy(d, &px, sizeof px);
                    else if (!GlyphOnly)
                        std::memset(d, 0, sizeof(T));
                }
            }
        } else {
            // Types 1 to 3 hold one byte per pixel, which is read directly at column Sx0 + c.
            for (int c = 0; c < j.Cols; ++c, d += j.ColStep) {
                T px;
                if (P::Map(src[j.Sx0 + c], j, &px))
                    std::memcpy(d, &px, sizeof px);
                else if (!GlyphOnly)
                    std::memset(d, 0, sizeof(T));
            }
        }
    }
}

using GlyphLoop = void (*)(const GlyphJob&);

// Turns font type 0 to 3 into a loop instance. An 8-bit destination has no loop for types 2 and 3,
// and any other type gives null; RenderFontText treats null as "draw nothing".
template <int Bits, bool Alpha, bool GlyphOnly>
GlyphLoop PickByType(int type)
{
    switch (type) {
        case 0:
            return DrawGlyph<Bits, 0, Alpha, GlyphOnly>;
        case 1:
            return DrawGlyph<Bits, 1, Alpha, GlyphOnly>;
        case 2:
            return Bits == 8 ? nullptr : DrawGlyph<Bits, 2, Alpha, GlyphOnly>;
        case 3:
            return Bits == 8 ? nullptr : DrawGlyph<Bits, 3, Alpha, GlyphOnly>;
        default:
            return nullptr;
    }
}

// The alpha variant exists only for 16 bits, where alpha widens the pixel from two to four bytes.
// A depth other than 8, 16 or 32 gives null.
GlyphLoop PickLoop(int bits, bool alpha, bool glyphOnly, int type)
{
    if (bits == 8) return glyphOnly ? PickByType<8, false, true>(type) : PickByType<8, false, false>(type);
    if (bits == 32) return glyphOnly ? PickByType<32, false, true>(type) : PickByType<32, false, false>(type);
    if (bits == 16 && alpha) return glyphOnly ? PickByType<16, true, true>(type) : PickByType<16, true, false>(type);
    if (bits == 16) return glyphOnly ? PickByType<16, false, true>(type) : PickByType<16, false, false>(type);
    return nullptr;
}

// Draws one glyph of a memory cache with its box's top-left at (gx, gy) (horizontal) or, for
// vertical text, its box in columns bx - box height .. bx - 1 and rows by .. by + box width - 1.
void DrawMemoryGlyph(const FontRecord* f, const GlyphCacheEntry* e, MEMIMG* image, const RectInt& clip, GlyphLoop loop,
                     int bytes, uint32_t colour, uint32_t edge, int gx, int gy, bool vertical)
{
    // A vertical box is the glyph turned a quarter: its height runs across columns and its width
    // down rows. For example, a 10-wide, 14-high glyph with gx = 100 and gy = 50 covers columns
    // 86..99 and rows 50..59.
    RectInt box = vertical ? RectInt{gx - e->BoxHeight, gy, gx, gy + e->BoxWidth}
                           : RectInt{gx, gy, gx + e->BoxWidth, gy + e->BoxHeight};
    RectInt c = box;
    ClipRect(&c, &clip);
    // A glyph wholly outside the clip draws nothing.
    if (c.right <= c.left || c.bottom <= c.top) return;
    GlyphJob j;
    // A memory cache is one column of cells, so the cell's first byte is its index within the
    // column times the cell height times the pitch.
    j.Cell = f->CachePixels + size_t(e->Cell % f->CellsPerColumn) * f->CellSize * f->CachePitch;
    j.Pitch = f->CachePitch;
    j.Colour = colour;
    j.Edge = edge;
    if (!vertical) {
        // The amounts clipped away on the left and top become the first source column and row.
        j.Sx0 = c.left - box.left;
        j.Sy0 = c.top - box.top;
        j.Cols = c.right - c.left;
        j.Rows = c.bottom - c.top;
        j.Dest = image->Pixels + ptrdiff_t(c.top) * image->Pitch + ptrdiff_t(c.left) * bytes;
        j.ColStep = bytes;
        j.RowStep = image->Pitch;
    } else {
        // Source row r lies in column gx - 1 - r, source column s in row gy + s.
        j.Sx0 = c.top - box.top;
        j.Cols = c.bottom - c.top;
        // Source row 0 is the rightmost column, so the columns clipped off on the right are the
        // source rows skipped. For example, a box right of 100 clipped to 95 gives Sy0 = 5, which
        // is drawn in column 94.
        j.Sy0 = box.right - c.right;
        j.Rows = c.right - c.left;
        // Dest starts at the top kept row and the rightmost kept column. From there, each source
        // row steps one pixel left and each source column steps one row down.
        j.Dest = image->Pixels + ptrdiff_t(c.top) * image->Pitch + ptrdiff_t(c.right - 1) * bytes;
        j.ColStep = image->Pitch;
        j.RowStep = -bytes;
    }
    loop(j);
}

// A colour scaled by the draw brightness as the draw brightness of a texture-cache glyph.
uint32_t BrightTextureColour(uint32_t colour)
{
    // Unlike BrightColour, this builds an ARGB value with full alpha directly, which is the form
    // the passes hand to SetDrawBrightnessColor.
    int r, g, b;
    GetScreenColorRGB(colour, &r, &g, &b);
    return 0xFF000000u | uint32_t(r * DrawBrightness[2] / 255) << 16 | uint32_t(g * DrawBrightness[1] / 255) << 8 |
           uint32_t(b * DrawBrightness[0] / 255);
}

// Where the glyph is drawn, in the string's frame: pen is the pen position so far.
struct TextureGlyph {
    const FontRecord* F;
    const GlyphCacheEntry* E;
    // The string origin. The glyph's offsets from its cache entry are added to it, scaled when
    // Scaled is set.
    int X, Y;
    // Pen is already multiplied by the advance scale in RenderFontText, so it is added here
    // unscaled.
    double Pen, ScaleX, ScaleY;
    bool Scaled, Vertical;
    uint32_t Text, Edge;
};

// Draws one glyph of a texture cache by drawing pieces of the cache graph (and, for edge fonts,
// first of its edge half) through the graph drawing functions.
void DrawTextureGlyph(const TextureGlyph& t)
{
    const FontRecord* f = t.F;
    const GlyphCacheEntry* e = t.E;
    // Texture caches fill cells down columns of CellsPerColumn. For example, entry 25 with 10
    // cells per column and 32-pixel cells sits at x 64, y 160.
    const int cellX = (e->Cell / f->CellsPerColumn) * f->CellSize;
    const int cellY = (e->Cell % f->CellsPerColumn) * f->CellSize;
    const int bw = e->BoxWidth, bh = e->BoxHeight;
    // The border blend and the brightness are shared draw state changed below, so they are saved
    // here and put back before returning.
    const int savedBlend = gDrawState.BlendGraphHandle;
    const int savedParam = gDrawState.BlendGraphBorderParam, savedRange = gDrawState.BlendGraphBorderRange;
    const uint32_t savedBright = gDrawState.DrawBrightness;
    SetBorderBlendGraph(-1, 0, 0);
    // The edge pass comes first, so the body drawn after it lies over its outline.
    const bool edgeFont = (f->Type & 1) && f->EdgeHalfGraph >= 0;
    struct Pass {
        int Graph;
        uint32_t Colour;
        int Width;  // of the graph drawn, for the turned draw
    } passes[2];
    int count = 0;
    // An edge font's cache graph is two CacheWidths wide, so the body pass uses that full width
    // when the whole graph is turned.
    const int cacheGraphWidth = f->CacheWidth * ((f->Type & 1) ? 2 : 1);
    if (edgeFont) passes[count++] = Pass{f->EdgeHalfGraph, t.Edge, f->CacheWidth};
    passes[count++] = Pass{f->CacheGraph, t.Text, cacheGraphWidth};
    // Unscaled draws truncate the pen to whole pixels. Scaled draws add the fractional pen first
    // and truncate afterwards.
    const int p = int(t.Pen);
    if (!t.Vertical && !t.Scaled) {
        const int gx = t.X + p + e->OriginX, gy = t.Y + e->TopOffset;
        for (int i = 0; i < count; ++i) {
            SetDrawBrightnessColor(passes[i].Colour);
            DrawGraphRegion(gx, gy, cellX, cellY, bw, bh, passes[i].Graph, 1, 0);
        }
    } else if (!t.Vertical) {
        // Offsets are scaled before the pen is added. For example, OriginX 3 at scale 2 with pen
        // 40.5 gives x + 46.
        const int x1 = t.X + int(e->OriginX * t.ScaleX + t.Pen), y1 = t.Y + int(e->TopOffset * t.ScaleY);
        const int x2 = x1 + int(bw * t.ScaleX), y2 = y1 + int(bh * t.ScaleY);
        for (int i = 0; i < count; ++i) {
            SetDrawBrightnessColor(passes[i].Colour);
            DrawGraphRegionStretched(x1, y1, x2, y2, cellX, cellY, bw, bh, passes[i].Graph, 1);
        }
    } else {
        // Turned text is clipped by the draw area shrunk to the glyph box (one pixel of slack
        // across the line): the caller's clip still holds, so it is intersected, not replaced.
        const RectInt saved = gDrawState.DrawArea;
        int X, Y, X2 = 0, Y2 = 0;
        RectInt box;
        if (!t.Scaled) {
            // Turned text puts the line's top on the right: X counts back from x + LineHeight by
            // the glyph's top offset, and Y runs down with the pen.
            X = t.X + f->LineHeight - e->TopOffset;
            Y = t.Y + p + e->OriginX;
            box = RectInt{X - bh - 1, Y, X + 1, Y + bw};
        } else {
            X = t.X + int((f->LineHeight - e->TopOffset) * t.ScaleX);
            Y = t.Y + int(e->OriginX * t.ScaleY + t.Pen);
            X2 = X + int(-bh * t.ScaleX);
            Y2 = Y + int(bw * t.ScaleY);
            box = RectInt{X - int(bh * t.ScaleX) - 1, Y, X + 1, Y2};
        }
        ClipRect(&box, &saved);
        SetDrawClipRect(box.left, box.top, box.right, box.bottom);
        for (int i = 0; i < count; ++i) {
            SetDrawBrightnessColor(passes[i].Colour);
            if (!t.Scaled) {
                const float W = float(passes[i].Width), H = float(f->CacheHeight);
                // The whole cache graph is drawn turned, placed so that the wanted cell's corner
                // lands on (X, Y); the clip box set above leaves only that cell visible. Graph x
                // runs down the screen and graph y runs leftward.
                const float ax = float(X + cellY) - 0.5f, ay = float(Y - cellX) - 0.5f;
                DrawGraphFourCorners(ax, ay, ax, ay + W, ax - H, ay + W, ax - H, ay, passes[i].Graph, 1);
            } else {
                // Scaled turned text cuts the cell out as its own graph so the four corners
                // stretch only that cell. A failed cut skips the pass, and each cut graph is
                // deleted after its draw.
                int sub = DeriveSubGraph(cellX, cellY, bw, bh, passes[i].Graph);
                if (sub < 0) continue;
                // The glyph's top-left lands on (X, Y), its top-right on (X, Y2): turned clockwise.
                const float ax = float(X) - 0.5f, ay = float(Y) - 0.5f, bx = float(X2) - 0.5f, by = float(Y2) - 0.5f;
                DrawGraphFourCorners(ax, ay, ax, by, bx, by, bx, ay, sub, 1);
                DeleteGraphHandle(sub, 0);
            }
        }
        // The caller's clip is set back so that later draws are not confined to this glyph's box.
        SetDrawClipRect(saved.left, saved.top, saved.right, saved.bottom);
    }
    SetBorderBlendGraph(savedBlend, savedParam, savedRange);
    SetDrawBrightnessColor(savedBright);
}

}  // namespace

// Value holds body coverage b in its low four bits and edge coverage e in its high four. Full body
// gives the opaque text colour. No body gives the edge colour at alpha e * 16, or 0 when e is also
// 0.
uint32_t CompositeEdgePixel32(uint32_t text, uint32_t edge, int value)
{
    int b = value & 15, e = value >> 4;
    if (b == 15) return (text & 0xFFFFFF) | 0xFF000000u;
    if (b == 0) return e ? (edge & 0xFFFFFF) | uint32_t(e * 16) << 24 : 0;
    // Alpha is 16b + (15 - b)e, and each channel moves from edge to text by 16b / a in 1/256
    // steps. For example, b = 8, e = 8 gives a = 184 and ratio 178; text 255 over edge 0 then
    // yields 177.
    int a = 16 * b + (15 - b) * e;
    int ratio = b * 4096 / a;
    uint32_t out = uint32_t(a) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        int t = int(text >> shift & 0xFF), d = int(edge >> shift & 0xFF);
        int ch = d + (((t - d) * ratio) >> 8);
        out |= uint32_t(ch & 0xFF) << shift;
    }
    return out;
}

// The same compositing for a two-byte 5:6:5 colour, with alpha kept in the third byte of the
// result.
uint32_t CompositeEdgePixel16(uint32_t text, uint32_t edge, int value)
{
    int b = value & 15, e = value >> 4;
    if (b == 15) return (text & 0xFFFF) | 0xFF0000u;
    if (b == 0) return e ? (edge & 0xFFFF) | uint32_t(e * 16) << 16 : 0;
    int a = 16 * b + (15 - b) * e;
    int ratio = b * 4096 / a;
    // Red, green and blue are read and written at shifts 11, 5 and 0, with masks of 5, 6 and 5
    // bits.
    static const int kShift[3] = {11, 5, 0}, kMask[3] = {31, 63, 31};
    uint32_t out = uint32_t(a) << 16;
    for (int i = 0; i < 3; ++i) {
        int t = int(text >> kShift[i]) & kMask[i], d = int(edge >> kShift[i]) & kMask[i];
        int ch = d + (((t - d) * ratio) >> 8);
        out |= uint32_t(ch & kMask[i]) << kShift[i];
    }
    return out;
}

int RenderFontText(int mode, int x, int y, uint8_t scaledFlag, double scaleX, double scaleY, const char* string,
                   uint32_t colour, MEMIMG* destImage, const RectInt* clipRect, int glyphPixelsOnly, int font,
                   uint32_t edgeColour, int length, int vertical, int* sizeOut)
{
    // Returns -1 when output goes through DirectDraw without an object, and for an unknown font
    // handle.
    if (FontDirectDrawMissing()) return -1;
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    // Scale survives only for texture caches. When drawing it also needs scaledFlag; measuring a
    // texture-cache font keeps the given scale even with scaledFlag 0.
    if (!f->TextureCache || (mode != 0 && scaledFlag == 0)) {
        scaledFlag = 0;
        scaleX = scaleY = 1.0;
    }
    // Vertical text advances along y, so its pen uses the y scale.
    const double advanceScale = vertical ? scaleY : scaleX;
    uint32_t text = BrightColour(colour), edge = BrightColour(edgeColour);
    // A null or empty string returns 0 before sizeOut is written, so sizeOut keeps the caller's
    // values.
    if (!string || !string[0]) return 0;
    int n = int(std::strlen(string));
    // A length of -1, or one past the end of the string, means the whole string.
    if (length == -1 || length > n) length = n;
    int count = 0;
    // Fills g_stringArray and count; only draw mode reads them.
    PrecacheFontString(font, string, length, g_stringArray, &count);
    double pen = 0.0;
    if (mode != 1) {
        // Measure mode walks the string itself: it is not bounded by the string array.
        int taken = 0;
        while (taken < length) {
            CharEntry c{};
            c.Bytes[0] = uint8_t(string[taken]);
            // A lead byte counts as double only when a second byte follows it, so a trailing lone
            // lead byte is measured as one character.
            bool two = IsDoubleByteLead(string + taken, f->CharSetIndex) && string[taken + 1] != '\0';
            c.Bytes[1] = two ? uint8_t(string[taken + 1]) : 0;
            GlyphCacheEntry* e = CachedEntry(f, font, c);
            // The advance plus spacing, times the scale. For example, advance 10, spacing 2 and
            // scale 1.5 add 18.
            pen += (e->Advance + f->CharSpacing) * advanceScale;
            taken += two ? 2 : 1;
        }
    } else {
        GlyphLoop loop = nullptr;
        int bytes = 0;
        RectInt clip{};
        // Memory drawing needs a memory-cache font, an image with pixels and a clip. Otherwise
        // loop stays null and characters only move the pen.
        if (!f->TextureCache && destImage && destImage->Pixels && clipRect) {
            // The image's own depth decides the pixel size (it need not be the screen's).
            int bits = ImageBits(destImage);
            bool alpha = bits == 16 && destImage->UseAlpha;
            // Pixel bytes are 1 at 8 bits, 4 at 16 bits with alpha, 2 at 16 bits without, and 4
            // otherwise. An unknown depth also gets 4, but PickLoop returns no loop for it.
            bytes = bits == 8 ? 1 : bits == 16 ? (alpha ? 4 : 2) : 4;
            loop = PickLoop(bits, alpha, glyphPixelsOnly != 0, f->Type);
            clip = *clipRect;
            RectInt bounds{0, 0, destImage->Width, destImage->Height};
            ClipRect(&clip, &bounds);
            const PixelFormatInfo* screen = GetScreenPixelFormatInfo();
            // Colours made for the screen format are converted into the image's format when the
            // depths differ. 8-bit images take the values as given.
            if (screen && destImage->FormatInfo && screen->ColorBitDepth != destImage->FormatInfo->ColorBitDepth &&
                bits != 8) {
                text = ConvertPixelBetweenFormats(destImage->FormatInfo, screen, text) & 0xFFFFFF;
                edge = ConvertPixelBetweenFormats(destImage->FormatInfo, screen, edge) & 0xFFFFFF;
            }
            // At 16 bits only the low two bytes hold colour; Pixel<16> places alpha above them.
            if (bits == 16) text &= 0xFFFF, edge &= 0xFFFF;
        }
        TextureGlyph tg{f, nullptr, x, y, 0.0, scaleX, scaleY, scaledFlag != 0, vertical != 0, 0, 0};
        if (f->TextureCache) {
            tg.Text = BrightTextureColour(colour);
            tg.Edge = BrightTextureColour(edgeColour);
        }
        for (int i = 0; i < count; ++i) {
            const CharEntry& c = g_stringArray[i];
            GlyphCacheEntry* e = CachedEntry(f, font, c);
            // Spaces and empty boxes are not drawn, but they still move the pen below.
            if (f->TextureCache && !IsSpaceCharEntry(c) && (e->BoxWidth || e->BoxHeight)) {
                tg.E = e;
                tg.Pen = pen;
                DrawTextureGlyph(tg);
            } else if (!IsSpaceCharEntry(c) && (e->BoxWidth || e->BoxHeight) && loop) {
                int p = int(pen);
                // A turned glyph is anchored at x + LineHeight - TopOffset, which DrawMemoryGlyph
                // uses as the right edge of the turned box.
                if (vertical)
                    DrawMemoryGlyph(f, e, destImage, clip, loop, bytes, text, edge, x + f->LineHeight - e->TopOffset,
                                    y + p + e->OriginX, true);
                else
                    DrawMemoryGlyph(f, e, destImage, clip, loop, bytes, text, edge, x + p + e->OriginX,
                                    y + e->TopOffset, false);
            }
            pen += (e->Advance + f->CharSpacing) * advanceScale;
        }
    }
    if (sizeOut) {
        // The size is the pen length along the line and LineHeight across it, swapped for vertical
        // text.
        if (vertical) {
            sizeOut[0] = f->LineHeight;
            sizeOut[1] = int(pen);
        } else {
            sizeOut[0] = int(pen);
            sizeOut[1] = f->LineHeight;
        }
    }
    // The return value is the total advance, truncated to whole pixels.
    return int(pen);
}

int MeasureFontString(const char* string, int length, int font, int vertical)
{
    // Measure mode with unit scale, no target image and no size output; for vertical text the
    // result is the length down the column.
    return RenderFontText(0, 0, 0, 0, 1.0, 1.0, string, 0, nullptr, nullptr, 0, font, 0, length, vertical, nullptr);
}

int DrawFontString2D(int x, int y, const char* string, uint32_t colour, int font, uint32_t edgeColour, int vertical)
{
    if (FontDirectDrawMissing()) return -1;
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    // Texture-cache fonts go to the Direct3D string path and return its result.
    if (f->TextureCache) return G_D3D_DrawStringWithFont(x, y, string, colour, font, edgeColour, vertical);
    int size[2] = {0, 0};
    // A measure pass first gives the string's width and height, which size the composition and
    // lock rectangles.
    RenderFontText(0, 0, 0, 0, 1.0, 1.0, string, colour, nullptr, nullptr, 1, font, edgeColour, -1, vertical, size);
    const int w = size[0], h = size[1];
    const int displayBits = GetScreenColorBits();
    // plainBlend holds for blend mode 0, or for mode 1 with parameter 255.
    bool plainBlend = DrawBlendMode == 0 || (DrawBlendMode == 1 && DrawBlendParam == 255);
    // Type bit 2 (the anti-aliased bit), or any other blend, above 8 bits composes the string in
    // the font's surface first. The surface is then drawn once, so the blend applies to the
    // finished string.
    if (displayBits != 8 && ((f->Type & 2) || !plainBlend)) {
        // PrepareFontCache rebuilds the composition surface if it is marked missing.
        if (PrepareFontCache(font) < 0) return -1;
        Surface2D* s = LookupSurface2D(f->CompositionSurface);
        SurfaceData* sd = s ? GetSurfaceData(s->SurfaceDataHandle) : nullptr;
        if (!sd) return -1;
        MEMIMG* image = &sd->MemImg;
        // Both draw areas and the brightness are saved because the steps below change them; each
        // later return puts back what was changed by then.
        RectInt savedArea = DrawArea, savedFrontArea = gDrawState.DrawArea;
        uint8_t savedBright[4];
        std::memcpy(savedBright, DrawBrightness, sizeof savedBright);
        int sw = 0, sh = 0;
        GetScreenSize(&sw, &sh);
        // The string is composed at (0, 0), clipped to the screen size.
        RectInt rect{0, 0, w, h};
        RectInt screen{0, 0, sw, sh};
        ClipRect(&rect, &screen);
        DrawArea = rect;
        uint32_t key = 0;
        // Without alpha, the colour key marks the background. It is stepped up until it differs
        // from both colours so no glyph pixel is keyed out; for example, key 0 with colour 0 and
        // edge 1 becomes 2.
        if (!image->UseAlpha) {
            key = image->ColorKey;
            while (key == colour || key == edgeColour) ++key;
            image->ColorKey = key;
        }
        // The rectangle is filled first because glyph-only drawing leaves non-glyph pixels
        // untouched.
        FillMemImgRect(image, &rect, key);
        int r = RenderFontText(1, 0, 0, 0, 1.0, 1.0, string, colour, image, &rect, 1, font, edgeColour, -1, vertical,
                               nullptr);
        if (r == -1) {
            DrawArea = savedArea;
            std::memcpy(DrawBrightness, savedBright, sizeof savedBright);
            return -1;
        }
        // RenderFontText already applied the brightness to the colours, so the surface is drawn at
        // full brightness to avoid scaling twice.
        DrawBrightness[0] = DrawBrightness[1] = DrawBrightness[2] = 0xFF;
        RectInt target{x, y, x + w, y + h};
        // The final draw is limited to the string's rectangle inside the caller's area, in both
        // draw-area copies.
        ClipRect(&target, &savedArea);
        DrawArea = target;
        gDrawState.DrawArea = target;
        DrawSurface2D(x, y, f->CompositionSurface, 1);
        DrawArea = savedArea;
        gDrawState.DrawArea = savedFrontArea;
        std::memcpy(DrawBrightness, savedBright, sizeof savedBright);
        return 0;
    }
    if (IsSoftwareRenderMode() && displayBits != 8) {
        // Software rendering writes straight into the mask image while a mask is active, and into
        // the main target otherwise, clipped by the draw area.
        MEMIMG* dest = gDrawState.MaskActiveFlag ? GetMaskMemImg() : gMainSurfaces.TargetMemImg;
        if (!dest) return -1;
        RectInt clip = DrawArea;
        return RenderFontText(1, x, y, 0, 1.0, 1.0, string, colour, dest, &clip, 1, font, edgeColour, -1, vertical,
                              nullptr) == -1
                   ? -1
                   : 0;
    }
    // Quads still waiting in the device's batch were drawn before this string.
    if (gScreenState.EndDirect3DScene) G_D3D_EndScene();
    G_D3D_FlushVertexBatch();
    RectInt rect{x, y, x + w, y + h};
    // The string's rectangle is locked for software access; gBridge then supplies the image to
    // draw into and its origin.
    if (LockSurfacesForSoftwareDraw(nullptr, 0, nullptr, &rect, 1, nullptr, nullptr) < 0) return -1;
    uint32_t c = colour, e = edgeColour;
    // When the bridge copies into an image of another format, the colours are converted from the
    // screen format to 5:6:5 at 16 bits or to XRGB8888 otherwise.
    if (gBridge.DestCopied && gBridge.Convert) {
        const PixelFormatInfo* from = GetScreenPixelFormatInfo();
        const PixelFormatInfo* to =
            GetMemImgPixelFormatInfo(displayBits != 16 ? MEMIMG_KIND_XRGB8888 : MEMIMG_KIND_RGB565, 0, 0);
        c = ConvertPixelBetweenFormats(to, from, c);
        e = ConvertPixelBetweenFormats(to, from, e);
    }
    // The clip and position are moved into the bridge image's coordinates.
    RectInt clip{DrawArea.left - gBridgeOriginX, DrawArea.top - gBridgeOriginY, DrawArea.right - gBridgeOriginX,
                 DrawArea.bottom - gBridgeOriginY};
    RenderFontText(1, x - gBridgeOriginX, y - gBridgeOriginY, 0, 1.0, 1.0, string, c, gBridge.DestImage, &clip, 1, font,
                   e, -1, vertical, nullptr);
    // The surfaces are unlocked whatever RenderFontText returned, and this path reports 0.
    UnlockSurfacesAfterSoftwareDraw();
    return 0;
}
