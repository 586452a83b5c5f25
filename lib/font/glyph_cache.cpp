// Glyph caches: character codes, the ring of cache entries and the rendering of glyphs into
// memory-cache cells in the four font types.
#include <algorithm>
#include <cstring>

#include "core/helpers.h"
#include "core/log.h"
#include "core/memory.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "screen/screen.h"

namespace {

// Turns the characters of a string into glyph cache entries and renders their bitmaps.
// PrecacheFontString splits a string into one- or two-byte character entries and lists the ones
// whose code-table cell is not marked cached; RenderGlyphsToCache then fetches each listed glyph's
// bitmap through GDI. It stores the bitmap either in a memory-cache cell or, through the work
// image, in the font's cache graph. The entries form a ring of EntryCount slots: each new glyph
// takes the slot at RingPosition and unlinks the code cell that held that slot before, and
// ClearFontCache resets the ring. Type bit 0 adds an outline of EdgeSize pixels and bit 1 asks for
// grey levels instead of one bit per pixel.
CharEntry g_renderList[kRenderListEntries];
// Written when the caller of PrecacheFontString passes no entries array; each such call overwrites
// it.
CharEntry g_defaultEntries[kStringArrayEntries];

// Rows from the top, 9 x 9, read from the top-left corner.
const uint8_t kEdge2[81] = {
    0, 1, 1, 1, 0, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 0, 0, 0, 0,  //
    0, 1, 1, 1, 0, 0, 0, 0, 0,  //
};
const uint8_t kEdge3[81] = {
    0, 0, 0, 1, 0, 0, 0, 0, 0,  //
    0, 1, 1, 1, 1, 1, 0, 0, 0,  //
    0, 1, 1, 1, 1, 1, 0, 0, 0,  //
    1, 1, 1, 1, 1, 1, 1, 0, 0,  //
    0, 1, 1, 1, 1, 1, 0, 0, 0,  //
    0, 1, 1, 1, 1, 1, 0, 0, 0,  //
    0, 0, 0, 1, 0, 0, 0, 0, 0,  //
};
const uint8_t kEdge4[81] = {
    0, 0, 1, 1, 1, 1, 1, 0, 0,  //
    0, 1, 1, 1, 1, 1, 1, 1, 0,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    0, 1, 1, 1, 1, 1, 1, 1, 0,  //
    0, 0, 1, 1, 1, 1, 1, 0, 0,  //
};

// Does the edge pattern for size e select the neighbour at (dx, dy)?
bool EdgeSelects(int e, int dx, int dy)
{
    // Size 1 takes only the four orthogonal neighbours, where exactly one of dx and dy is zero:
    // (1, 0) counts, (1, 1) does not.
    if (e == 1) return (dx == 0) != (dy == 0);
    // Sizes 5 and above take the whole square of side 2e + 1.
    if (e >= 5) return true;
    // Adding e moves offsets from -e..e to 0..2e inside the 9-wide table: e = 3, dx = -3, dy = 0
    // reads index 27.
    return EdgePattern(e)[(dy + e) * 9 + (dx + e)] != 0;
}

// Writes one glyph bitmap into the font's memory-cache cell. Pixels outside the cell are not
// stored: a box can be larger than the cell.
void ConvertToMemoryCell(FontRecord* f, uint8_t* cell, const uint8_t* bits, int rowPitch, int w, int h, int e)
{
    const int cs = f->CellSize;
    const int pitch = f->CachePitch;
    auto bitAt = [&](int x, int y) { return (bits[y * rowPitch + (x >> 3)] >> (7 - (x & 7))) & 1; };
    // Types 0 and 2 store only the body; types 1 and 3 shift the body by e right and down so the
    // outline drawn on its left and top still fits in the cell.
    switch (f->Type) {
        case 0: {
            // Copy no more than a bitmap row holds: a wider cache row would read the next row.
            int rows = h < cs ? h : cs;
            int bytes = pitch < rowPitch ? pitch : rowPitch;
            for (int y = 0; y < rows; ++y) {
                std::memcpy(cell + y * pitch, bits + y * rowPitch, size_t(bytes));
            }
            break;
        }
        // One byte per pixel; a nonzero level v is stored as v - 1, so 16 becomes 15 and fits in 4
        // bits. Pixels past the cell on either axis are dropped.
        case 2:
            for (int y = 0; y < h && y < cs; ++y)
                for (int x = 0; x < w && x < cs; ++x) {
                    int v = bits[y * rowPitch + x];
                    cell[y * pitch + x] = uint8_t(v ? v - 1 : 0);
                }
            break;
        // Cell values here are 0 for empty, 1 for body and 2 for outline.
        case 1:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!bitAt(x, y)) continue;
                    int px = x + e, py = y + e;
                    // The body write is unconditional and the outline write never replaces a 1, so
                    // body pixels win whatever order the pixels come in.
                    if (px < cs && py < cs) cell[py * pitch + px] = 1;
                    for (int dy = -e; dy <= e; ++dy)
                        for (int dx = -e; dx <= e; ++dx) {
                            if ((dx || dy) && !EdgeSelects(e, dx, dy)) continue;
                            if (!dx && !dy) continue;
                            int nx = px + dx, ny = py + dy;
                            if (nx < 0 || ny < 0 || nx >= cs || ny >= cs) continue;
                            uint8_t& c = cell[ny * pitch + nx];
                            if (c != 1) c = 2;
                        }
                }
            break;
        // Each cell byte holds two levels: the body level ORed into the low nibble and the highest
        // outline level of any neighbouring pixel in the high nibble.
        case 3:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int v = bits[y * rowPitch + x];
                    if (!v) continue;
                    int a = v - 1;
                    int px = x + e, py = y + e;
                    if (px < cs && py < cs) cell[py * pitch + px] |= uint8_t(a);
                    for (int dy = -e; dy <= e; ++dy)
                        for (int dx = -e; dx <= e; ++dx) {
                            bool self = !dx && !dy;
                            // From size 2 up, a pixel's own position also counts as outline, so
                            // the outline layer lies under the body as well; sizes 0 and 1 leave
                            // it out.
                            if (self ? e < 2 : !EdgeSelects(e, dx, dy)) continue;
                            int nx = px + dx, ny = py + dy;
                            if (nx < 0 || ny < 0 || nx >= cs || ny >= cs) continue;
                            uint8_t& c = cell[ny * pitch + nx];
                            // Keeps the largest level: v = 9 gives a = 8, so a cell whose high
                            // nibble is 3 becomes 8, while one holding 12 keeps 12.
                            if ((c >> 4) < a) c = uint8_t((c & 0x0F) | a << 4);
                        }
                }
            break;
        default:
            break;
    }
}

// Pitch is in bytes, so the row is found in bytes first and the column in 16-bit pixels.
uint16_t& WorkPixel(GraphImage& w, int x, int y) { return reinterpret_cast<uint16_t*>(w.Pixels + y * w.Pitch)[x]; }

void TransferGlyphToTexture(FontRecord* f, int cellIndex, const uint8_t* bits, int rowPitch, int w, int h, int e)
{
    ConvertGlyphToWorkImage(f, bits, rowPitch, w, h);
    // Cells fill each column from top to bottom: with CellsPerColumn 8 and CellSize 32, cell 10 is
    // column 1, row 2, at (32, 64).
    int cx = (cellIndex / f->CellsPerColumn) * f->CellSize, cy = (cellIndex % f->CellsPerColumn) * f->CellSize;
    // Types 0 and 2 have no outline: one CellSize square is copied.
    if (!(f->Type & 1)) {
        RectInt square{0, 0, f->CellSize, f->CellSize};
        TransferImageRectToGraph(&f->WorkImage, "", nullptr, &square, cx, cy, f->CacheGraph, 0);
        return;
    }
    // Edge types keep the body in the left half of the work image and the outline in the right
    // half. Each copy covers the glyph box plus 2e and is limited to one half.
    int half = f->WorkImage.Width / 2;
    RectInt body{0, 0, std::min(w + 2 * e, half), std::min(h + 2 * e, f->WorkImage.Height)};
    RectInt outline{half, 0, half + body.right, body.bottom};
    TransferImageRectToGraph(&f->WorkImage, "", nullptr, &body, cx, cy, f->CacheGraph, 0);
    // In the cache graph the outline sits CacheWidth to the right of its body.
    TransferImageRectToGraph(&f->WorkImage, "", nullptr, &outline, cx + f->CacheWidth, cy, f->CacheGraph, 0);
}

}  // namespace

// Allocates the zeroed work image that texture-cached glyphs pass through. Width is doubled for
// edge types to hold the body and outline halves, and height gains 2e for the outline above and
// below. Returns -1 when there is no format or the allocation fails, and 0 otherwise.
int SetUpGlyphWorkImage(FontRecord* f, const PixelFormatInfo* format)
{
    if (!format) return -1;
    bool edge = (f->Type & 1) != 0;
    int e = edge && f->EdgeSize > 0 ? f->EdgeSize : 0;
    GraphImage& w = f->WorkImage;
    w.Format = *format;
    w.Width = f->CellSize * (edge ? 2 : 1);
    w.Height = f->CellSize + 2 * e;
    w.Pitch = w.Width * format->PixelByte;
    w.Pixels =
        static_cast<uint8_t*>(AllocZeroedMemoryBlock(w.Width * w.Height * format->PixelByte, __FILE__, __LINE__));
    return w.Pixels ? 0 : -1;
}

// Redraws the work image from one glyph bitmap as 16-bit colours whose RGB bits are all set and
// whose alpha carries coverage. Edge types put the body at offset e in the left half and the
// outline in the right half.
void ConvertGlyphToWorkImage(FontRecord* f, const uint8_t* bits, int rowPitch, int w, int h)
{
    GraphImage& img = f->WorkImage;
    const PixelFormatInfo& pf = img.Format;
    const uint16_t white = uint16_t(pf.RM | pf.GM | pf.BM);
    const uint16_t alpha = uint16_t(pf.AM);
    const int levelShift = pf.AL + pf.AW - 4;
    const int e = (f->Type & 1) && f->EdgeSize > 0 ? f->EdgeSize : 0;
    const int half = (f->Type & 1) ? img.Width / 2 : img.Width;
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < half && y < img.Height; };
    auto bitAt = [&](int x, int y) { return (bits[y * rowPitch + (x >> 3)] >> (7 - (x & 7))) & 1; };
    // levelShift lines a level up with the alpha field so 16 fills it. With AL 12 and AW 4 the
    // shift is 12: 16 gives 0xFFFF and 8 gives 0x7FFF, alpha 7. Level 0 keeps the colour bits with
    // zero alpha.
    auto levelColour = [&](int v) { return uint16_t(v ? (((v << levelShift) - 1) | white) : white); };
    // Clears both halves so every pixel the glyph does not set has zero alpha.
    std::memset(img.Pixels, 0, size_t(img.Pitch) * img.Height);
    switch (f->Type) {
        case 0:
        case 2:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (inside(x, y))
                        WorkPixel(img, x, y) = f->Type == 0 ? uint16_t(bitAt(x, y) ? white | alpha : white)
                                                            : levelColour(bits[y * rowPitch + x]);
            break;
        case 1:
        case 3:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int v = f->Type == 1 ? bitAt(x, y) : bits[y * rowPitch + x];
                    if (!v) continue;
                    int px = x + e, py = y + e;
                    // Type 3 keeps the raw level here; the final pass turns it into a colour.
                    if (inside(px, py)) WorkPixel(img, px, py) = f->Type == 1 ? uint16_t(white | alpha) : uint16_t(v);
                    for (int dy = -e; dy <= e; ++dy)
                        for (int dx = -e; dx <= e; ++dx) {
                            bool self = !dx && !dy;
                            // Type 1 never outlines a pixel's own position; type 3 does from size
                            // 2 up, as in the memory cell.
                            if (self ? (f->Type == 1 || e < 2) : !EdgeSelects(e, dx, dy)) continue;
                            int nx = px + dx, ny = py + dy;
                            if (!inside(nx, ny)) continue;
                            // The outline goes to the same spot in the right half; inside() tests
                            // against the left half's width, so it cannot run into the next row.
                            uint16_t& o = WorkPixel(img, half + nx, ny);
                            if (f->Type == 1)
                                o = uint16_t(white | alpha);
                            else
                                o = uint16_t(AddOutlineLevel(o, v));
                        }
                }
            // Conversion waits until every pixel is placed because AddOutlineLevel combines raw
            // levels, not colours. It covers only the glyph box plus 2e.
            if (f->Type == 3)
                for (int y = 0; y < h + 2 * e && y < img.Height; ++y)
                    for (int x = 0; x < w + 2 * e && x < half; ++x) {
                        WorkPixel(img, x, y) = levelColour(WorkPixel(img, x, y));
                        WorkPixel(img, half + x, y) = levelColour(WorkPixel(img, half + x, y));
                    }
            break;
        default:
            break;
    }
}

// Tables exist for sizes 2 to 4 only; EdgeSelects answers size 1 and sizes from 5 up without one.
const uint8_t* EdgePattern(int edgeSize)
{
    switch (edgeSize) {
        case 2:
            return kEdge2;
        case 3:
            return kEdge3;
        case 4:
            return kEdge4;
        default:
            return nullptr;
    }
}

// Returns 1 when the byte opens a two-byte character: for charSetIndex 2 any byte with its top bit
// set does, otherwise the Shift JIS lead test decides.
int IsDoubleByteLead(const char* byte, int charSetIndex)
{
    auto c = static_cast<unsigned char>(*byte);
    if (charSetIndex == 2) return c >= 0x80 ? 1 : 0;
    return IsShiftJisLead(c) ? 1 : 0;
}

// Returns -1 for an unknown handle. Zeroes the code table and every entry, gives entry k cell k,
// marks the slot at EntryCount with cell -1 and restarts the ring at 0; glyph pixels stay until a
// cell is reused.
int ClearFontCache(int font)
{
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    std::memset(f->CodeTable, 0, sizeof f->CodeTable);
    std::memset(f->Entries, 0, sizeof f->Entries);
    for (int k = 0; k < f->EntryCount; ++k) f->Entries[k].Cell = k;
    f->Entries[f->EntryCount].Cell = -1;
    f->RingPosition = 0;
    return 0;
}

// A length of -1, or one past the string's end, means the whole string. countOut receives
// characters, not bytes: two two-byte characters and one single byte give 3. Returns 0 even when
// the string is cut at kStringArrayEntries.
int PrecacheFontString(int font, const char* string, int length, CharEntry* entries, int* countOut)
{
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    int n = int(std::strlen(string));
    if (length != -1 && length < n) n = length;
    if (!entries) entries = g_defaultEntries;
    int taken = 0, count = 0, listed = 0;
    // The string array holds 512 characters: a longer string is cached and drawn to there.
    while (taken < n && count < kStringArrayEntries) {
        CharEntry& e = entries[count];
        e.Bytes[0] = uint8_t(string[taken]);
        // A lead byte at the very end of the string has no trail: it stands alone.
        bool two = IsDoubleByteLead(string + taken, f->CharSetIndex) && string[taken + 1] != '\0';
        e.Bytes[1] = two ? uint8_t(string[taken + 1]) : 0;
        // A zero third byte ends the character code.
        e.Bytes[2] = 0;
        // The batch is also held to EntryCount because rendering wraps the ring after that many
        // glyphs, and a larger batch would reuse the slots of its own earlier glyphs.
        if (!f->CodeTable[CharEntryCode(e)].Cached && listed < kRenderListEntries && listed < f->EntryCount)
            g_renderList[listed++] = e;
        taken += two ? 2 : 1;
        ++count;
    }
    if (listed) RenderGlyphsToCache(listed, g_renderList, font);
    if (countOut) *countOut = count;
    return 0;
}

// Returns the entry of the last glyph rendered, or nullptr when count is 0, when
// FontDirectDrawMissing reports true or when the handle is unknown. A failing DC, glyph query or
// allocation ends the program through ExitWithFatalError.
GlyphCacheEntry* RenderGlyphsToCache(int count, const CharEntry* entries, int font)
{
    if (FontDirectDrawMissing()) return nullptr;
    FontRecord* f = LookupFontRecord(font);
    if (!f) return nullptr;
    // The font is selected into a memory DC so that GetTextMetrics and GetGlyphOutline measure
    // this font; the old object goes back in before the DC is deleted.
    plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    plat::HGDIOBJ old = dc ? plat::SelectObject(dc, reinterpret_cast<plat::HGDIOBJ>(f->Font)) : nullptr;
    if (!dc || !old) {
        if (dc) plat::DeleteDC(dc);
        ExitWithFatalError("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
    }
    plat::TEXTMETRICA tm{};
    plat::GetTextMetricsA(dc, &tm);
    // An edge size below 1 has no outline pattern: such a font draws its bodies only.
    const int e = (f->Type & 1) && f->EdgeSize > 0 ? f->EdgeSize : 0;
    const uint32_t format = (f->Type & 2) ? plat::D_GGO_GRAY4_BITMAP : plat::D_GGO_BITMAP;
    // MAT2 fields are fixed-point {fract, value}, so {0, 1} on the diagonal is 1.0 and glyphs come
    // back unscaled.
    const plat::MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GlyphCacheEntry* entry = nullptr;
    for (int i = 0; i < count; ++i) {
        const CharEntry& c = entries[i];
        entry = &f->Entries[f->RingPosition];
        // The code cell that owned this slot is marked uncached, so the next lookup of that
        // character renders it again.
        if (entry->Used) {
            entry->CodeCell->Cached = 0;
            entry->CodeCell->Entry = nullptr;
            entry->Used = 0;
        }
        GlyphCodeCell* code = &f->CodeTable[CharEntryCode(c)];
        code->Cached = 1;
        code->Entry = entry;
        entry->CodeCell = code;
        entry->Used = 1;
        uint8_t* cell = nullptr;
        // The slot is cleared first because types 1 and 3 write only marked pixels and OR levels
        // in.
        if (!f->TextureCache) {
            cell = f->CachePixels + size_t(entry->Cell % f->CellsPerColumn) * f->CellSize * f->CachePitch;
            std::memset(cell, 0, size_t(f->CellSize) * f->CachePitch);
        }
        // A two-byte character becomes lead << 8 | trail: bytes 0x88 and 0x9F give 0x889F.
        uint32_t character = c.Bytes[1] ? uint32_t(c.Bytes[0]) << 8 | c.Bytes[1] : c.Bytes[0];
        plat::GLYPHMETRICS gm{};
        // With a zero buffer size the call returns the size the bitmap needs.
        uint32_t size = plat::GetGlyphOutlineA(dc, character, format, &gm, 0, nullptr, &identity);
        if (size == plat::D_GDI_ERROR) ExitWithFatalError("GetGlyphOutline 関数が失敗しました");
        entry->Advance = gm.gmCellIncX;
        // Spaces and glyphs without pixels (tab, U+3000, missing characters) get an empty box.
        if (IsSpaceCharEntry(c) || size == 0 || gm.gmBlackBoxY == 0) {
            entry->OriginX = 0;
            entry->TopOffset = 0;
            entry->BoxWidth = entry->BoxHeight = 0;
        } else {
            // Bytes per row, rounded down to a multiple of 4 as GDI pads rows to 32 bits: 96 bytes
            // over 12 rows give 8. The block keeps one spare row before and after the bits.
            int rowPitch = int(size / gm.gmBlackBoxY) & ~3;
            auto* block = static_cast<uint8_t*>(AllocZeroedMemoryBlock(int(size) + 2 * rowPitch, __FILE__, __LINE__));
            if (!block) ExitWithFatalError("アンチエイリアス文字取得用バッファの確保に失敗しました");
            uint8_t* bits = block + rowPitch;
            if (plat::GetGlyphOutlineA(dc, character, format, &gm, size, bits, &identity) == plat::D_GDI_ERROR)
                ExitWithFatalError("GetGlyphOutline 関数が失敗しました");
            entry->OriginX = int16_t(gm.gmptGlyphOrigin.x);
            // Distance from the cell top to the box top: ascent 14 with origin y 11 gives 3.
            entry->TopOffset = int16_t(tm.tmAscent - gm.gmptGlyphOrigin.y);
            entry->BoxWidth = int16_t(gm.gmBlackBoxX);
            entry->BoxHeight = int16_t(gm.gmBlackBoxY);
            if (cell)
                ConvertToMemoryCell(f, cell, bits, rowPitch, int(gm.gmBlackBoxX), int(gm.gmBlackBoxY), e);
            else if (f->WorkImage.Pixels)
                TransferGlyphToTexture(f, entry->Cell, bits, rowPitch, int(gm.gmBlackBoxX), int(gm.gmBlackBoxY), e);
            FreeMemoryBlock(block);
        }
        // The outline adds e on each side: with e = 2 a box 10 wide becomes 14, and the advance
        // grows by 4.
        if (f->Type & 1) {
            entry->Advance = int16_t(entry->Advance + 2 * e);
            entry->BoxWidth = int16_t(entry->BoxWidth + 2 * e);
            entry->BoxHeight = int16_t(entry->BoxHeight + 2 * e);
        }
        // Pixels beyond the cell were not stored: the box never reaches past it.
        if (entry->BoxWidth > f->CellSize) entry->BoxWidth = int16_t(f->CellSize);
        if (entry->BoxHeight > f->CellSize) entry->BoxHeight = int16_t(f->CellSize);
        // The ring wraps to slot 0 after EntryCount glyphs.
        if (++f->RingPosition >= f->EntryCount) f->RingPosition = 0;
    }
    plat::SelectObject(dc, old);
    plat::DeleteDC(dc);
    return entry;
}
