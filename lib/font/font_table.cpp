// Font handles: the font table, creation and deletion, the cache geometry and surfaces, and the
// standard font.
#include <cmath>
#include <cstring>

#include "core/helpers.h"
#include "core/log.h"
#include "core/memory.h"
#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "platform/kernel/sysinfo.h"
#include "screen/screen.h"

// Keeps fonts in a fixed table of records reached through handles. A handle packs a kind tag, an
// 11-bit check value and the slot, so a handle to a slot since reused fails lookup.
// CreateFontToHandle makes the platform font and measures it to size a square cell. It then sets
// up either a 16-bit texture cache graph (twice as wide for edge fonts) or a memory cache plus a
// composition surface, through PrepareFontCache. DeleteFontHandle frees all of these and can set a
// caller's flag. InitializeFonts, RecreateAllFonts and RefreshStandardFont rebuild records from
// saved settings; FontDefaults holds the standard font's settings.
FontDefaultsRecord FontDefaults;
int StandardFontHandle = -1;
// Nonzero keeps new fonts off the texture cache.
int FontTextureCacheOff = 0;
// The cache entry count for new fonts; 0 lets each geometry function choose.
int FontCacheEntryCountSetting = 0;

namespace {

// A null slot is free.
FontRecord* g_fonts[kFontTableSize];
// The next check value, cycling from 0 to 2047.
int g_checkCounter = 0;

// Indexed by the charSet argument, which CreateFontToHandle forces into 0 to 2.
const uint32_t kCharSets[3] = {plat::D_DEFAULT_CHARSET, plat::D_SHIFTJIS_CHARSET, plat::D_HANGEUL_CHARSET};

// 16 bits when no depth was requested.
int RequestedBits() { return gScreenState.RequestedColorBits ? gScreenState.RequestedColorBits : 16; }

// An 11-bit check fills bits 16 to 26, just below the kind bits 27 to 30 that LookupFontRecord
// tests; the slot takes the low 16 bits.
int MakeHandle(int check, int slot) { return kFontHandleKind | check << 16 | slot; }

// The height is the font size and the platform chooses the width. Thickness 6 gives weight 600,
// and non-antialiased quality and fixed pitch are always requested.
plat::HFONT MakeGdiFont(const char* face, int size, int thickness, int italic, uint32_t charSet)
{
    // A thickness past the weight scale takes its end.
    return plat::CreateFontA(size, 0, 0, 0, ClampToInt(int64_t(thickness) * 100), uint32_t(italic), 0, 0, charSet,
                             plat::D_OUT_DEFAULT_PRECIS, plat::D_CLIP_DEFAULT_PRECIS, plat::D_NONANTIALIASED_QUALITY,
                             plat::D_FIXED_PITCH, face);
}

// The Direct3D texture format for glyphs: alpha channel for anti-aliased fonts, alpha test else.
const PixelFormatInfo* GlyphTextureFormat(bool antiAliased)
{
    return antiAliased ? G_D3D_FindTexturePixelFormatInfo(1, 0, 0, 0) : G_D3D_FindTexturePixelFormatInfo(0, 1, 0, 0);
}

// Texture caches need the 16-bit 4:4:4:4 and 1:5:5:5 texture formats.
bool TextureFormatsFit()
{
    const PixelFormatInfo* a = GlyphTextureFormat(true);
    const PixelFormatInfo* t = GlyphTextureFormat(false);
    // Both formats must exist with exactly these channel widths; otherwise fonts get memory
    // caches.
    return a && t && a->ColorBitDepth == 16 && a->AW == 4 && a->RW == 4 && a->GW == 4 && a->BW == 4 &&
           t->ColorBitDepth == 16 && t->AW == 1 && t->RW == 5 && t->GW == 5 && t->BW == 5;
}

void LogSubstitutedFace(plat::HFONT font, const char* requested)
{
    plat::FontFaceInfo info;
    // Logs only when the platform reports a substitution. An empty requested name is logged with
    // the default label.
    if (!plat::GetFontFaceInfo(font, &info) || !info.Substituted) return;
    WriteLogFormat("フォント %s が見つからないため %s で代用します\n", requested && requested[0] ? requested : "(既定)",
                   info.Family.empty() ? info.File.c_str() : info.Family.c_str());
}

int FailCreation(int slot, FontRecord* record, plat::HFONT pending)
{
    // The platform font is deleted here only while the record does not hold it yet; a stored font
    // goes with DeleteFontHandle.
    if (pending && record->Font != pending) plat::DeleteObject(reinterpret_cast<plat::HGDIOBJ>(pending));
    // With CheckValue 0, MakeHandle(0, slot) matches the record, so DeleteFontHandle accepts it
    // and frees the slot.
    record->CheckValue = 0;
    DeleteFontHandle(MakeHandle(0, slot));
    return -1;
}

bool TooLargeCache(int64_t bytes)
{
    // A cache of exactly kFontCacheByteLimit bytes is allowed.
    if (bytes <= kFontCacheByteLimit) return false;
    WriteLogFormat("フォントのキャッシュに %lld バイト必要で、上限の %lld バイトを超えます",
                   static_cast<long long>(bytes), static_cast<long long>(kFontCacheByteLimit));
    return true;
}

}  // namespace

bool FontDirectDrawMissing() { return IsDirectDrawOutput() && GetDirectDrawObject() == nullptr; }

FontCacheGeometry TextureCacheGeometry(int cell, int entrySetting)
{
    FontCacheGeometry g{};
    int64_t entries = 0;
    // Starts at 512×512 and doubles the shorter side (the width on a tie) until at least 10 cells
    // fit. For example, a 200-pixel cell fits 2×2 = 4, and 1024×512 then fits 5×2 = 10.
    if (entrySetting == 0) {
        g.Width = g.Height = 512;
        for (;;) {
            entries = int64_t(g.Width / cell) * (g.Height / cell);
            if (entries >= 10) break;
            if (g.Width <= g.Height)
                g.Width *= 2;
            else
                g.Height *= 2;
        }
    } else {
        // In 64 bits: a large setting times a large cell leaves int; such a texture is refused
        // by its size anyway.
        int64_t side = (int64_t(std::sqrt(double(entrySetting))) + 1) * cell;
        int64_t pow2 = 8;
        while (pow2 < side && pow2 < (int64_t(1) << 30)) pow2 *= 2;
        g.Width = g.Height = int(pow2);
        entries = int64_t(g.Width / cell) * (g.Height / cell);
    }
    // Entries are capped at kGlyphEntryMax. CellsPerColumn counts cells down a column, matching
    // the Cell / CellsPerColumn layout that the drawing code reads.
    g.EntryCount = int(entries > kGlyphEntryMax ? kGlyphEntryMax : entries);
    g.CellsPerColumn = g.Height / cell;
    return g;
}

FontCacheGeometry MemoryCacheGeometry(int cell, int bitsPerPixel, int entrySetting)
{
    FontCacheGeometry g{};
    g.EntryCount = entrySetting;
    // The default count is 327680 / cell², but at least 20. For example, a 32-pixel cell gives
    // 320, and a 160-pixel cell gives 12, raised to 20.
    if (g.EntryCount == 0) {
        // cell * cell leaves int above 46340.
        g.EntryCount = int(327680 / (int64_t(cell) * cell));
        if (g.EntryCount < 20) g.EntryCount = 20;
    }
    if (g.EntryCount > kGlyphEntryMax) g.EntryCount = kGlyphEntryMax;
    // One cell wide and EntryCount cells tall, so the column holds every entry.
    g.Width = cell;
    g.Height = g.EntryCount * cell;
    g.CellsPerColumn = g.EntryCount;
    // Bits are rounded up to bytes: a 1-bit cell 20 pixels wide needs 3 bytes a row.
    g.Pitch = (bitsPerPixel * cell + 7) / 8;
    return g;
}

FontRecord* LookupFontRecord(int font)
{
    // A handle is valid only when it is non-negative, carries the font kind, names an occupied
    // slot and holds that record's check value.
    if (font < 0 || (font & 0x78000000) != kFontHandleKind) return nullptr;
    int slot = font & 0xffff;
    if (slot >= kFontTableSize || !g_fonts[slot]) return nullptr;
    if (g_fonts[slot]->CheckValue != ((font >> 16) & 0x7ff)) return nullptr;
    return g_fonts[slot];
}

int IsValidFontHandle(int font) { return LookupFontRecord(font) ? 1 : 0; }

int LookupFontSize(int font)
{
    FontRecord* f = LookupFontRecord(font);
    // -1 for an invalid handle.
    return f ? f->Size : -1;
}

int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int slot, int checkValue)
{
    // Nothing is made outside a running graphics system: the next start-up clears the table.
    if (!GraphManagerStarted || FontDirectDrawMissing()) return -1;
    // A -1 means the default: type 0, size 16, thickness 6, edge 1. An edge size above 1 also sets
    // the edge bit of the type.
    if (fontType == -1) fontType = 0;
    if (edgeSize > 1) fontType |= 1;
    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    if (edgeSize == -1) edgeSize = 1;
    // Character set -1 picks row 2 when the OEM code page is 949, and row 1 otherwise.
    if (charSet == -1) charSet = plat::GetOEMCP() == 949 ? 2 : 1;
    // Only the three rows of the character-set table exist.
    if (charSet < 0 || charSet > 2) charSet = 0;

    // Slot -1 takes the first free slot. A given slot must be in range and free, otherwise the
    // call returns -1.
    if (slot == -1) {
        for (slot = 0; slot < kFontTableSize && g_fonts[slot]; ++slot) {}
        if (slot == kFontTableSize) {
            WriteLogFormat("作成できるフォントハンドル数 %d の限界を超えました", kFontTableSize);
            return -1;
        }
    } else if (slot < 0 || slot >= kFontTableSize || g_fonts[slot]) {
        return -1;
    }
    auto* f = static_cast<FontRecord*>(AllocMemoryBlock(sizeof(FontRecord), __FILE__, __LINE__));
    if (!f) {
        WriteLogString("フォント管理用メモリ領域の確保に失敗しました\n");
        return -1;
    }
    // The record is in the table before it is filled, so FailCreation can free it through
    // DeleteFontHandle.
    g_fonts[slot] = f;
    std::memset(f, 0, sizeof(FontRecord));
    f->CompositionSurface = -1;
    f->CacheGraph = -1;
    f->EdgeHalfGraph = -1;

    // 8-bit screens drop the anti-aliased bit (2) from the type.
    if (RequestedBits() == 8) fontType &= ~2;
    f->Size = size;
    f->Thickness = thickness;
    f->Type = fontType;
    f->EdgeSize = edgeSize;
    f->Italic = italic;
    f->CharSpacing = 0;
    // A given check value, as RecreateAllFonts passes, keeps old handles to this slot valid;
    // otherwise the counter's next value is taken.
    if (checkValue != -1) {
        f->CheckValue = checkValue & 0x7ff;
    } else {
        f->CheckValue = g_checkCounter;
        g_checkCounter = g_checkCounter == 2047 ? 0 : g_checkCounter + 1;
    }
    int handle = MakeHandle(f->CheckValue, slot);

    f->TextureCache = 0;
    // A texture cache needs the switch on, new graphs made in 3D, Direct3D in use, hardware
    // rendering and both glyph texture formats.
    if (!FontTextureCacheOff && gDrawState.NewGraphUse3D && Direct3DInUse && !IsSoftwareRenderMode() &&
        TextureFormatsFit())
        f->TextureCache = 1;

    if (faceName) {
        // The memset left a zero at the end of FaceName that strncpy never reaches, so a long name
        // is cut short.
        std::strncpy(f->FaceName, faceName, sizeof f->FaceName - 1);
    }

    plat::HFONT gdi = nullptr;
    uint32_t tableSet = kCharSets[charSet];
    // A named face is tried with its own character set, then the default set, then the Shift-JIS
    // set.
    if (f->FaceName[0]) {
        gdi = MakeGdiFont(f->FaceName, size, thickness, italic, tableSet);
        if (!gdi) gdi = MakeGdiFont(f->FaceName, size, thickness, italic, plat::D_DEFAULT_CHARSET);
        if (!gdi) gdi = MakeGdiFont(f->FaceName, size, thickness, italic, plat::D_SHIFTJIS_CHARSET);
        if (!gdi) {
            WriteLogString("指定のフォントの作成に失敗しました\n");
            return FailCreation(slot, f, nullptr);
        }
    } else {
        gdi = MakeGdiFont("ＭＳ ゴシック", size, thickness, italic, tableSet);
        // The fallbacks for the built-in face drop italic, and the last one passes no face name at
        // all.
        if (!gdi) gdi = MakeGdiFont("ＭＳ ゴシック", size, thickness, 0, plat::D_DEFAULT_CHARSET);
        if (!gdi) gdi = MakeGdiFont(nullptr, size, thickness, 0, plat::D_DEFAULT_CHARSET);
        if (!gdi) {
            WriteLogString("フォントの作成に失敗しました\n");
            return FailCreation(slot, f, nullptr);
        }
    }
    LogSubstitutedFace(gdi, f->FaceName);

    // A memory DC with the font selected gives the text metrics. Each failure deselects the font
    // and deletes the DC if they were made.
    plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    plat::HGDIOBJ old = dc ? plat::SelectObject(dc, reinterpret_cast<plat::HGDIOBJ>(gdi)) : nullptr;
    plat::TEXTMETRICA tm{};
    if (!dc || !old || !plat::GetTextMetricsA(dc, &tm)) {
        if (dc) {
            if (old) plat::SelectObject(dc, old);
            plat::DeleteDC(dc);
        }
        WriteLogString("ＤＣの取得に失敗しました\n");
        return FailCreation(slot, f, gdi);
    }
    // An edge size below 1 draws no outline (as the glyph code reads it), so it adds no room;
    // counted as given, a negative one shrinks the cell to nothing.
    const int64_t edgeExtra = (fontType & 1) && edgeSize > 0 ? 2 * int64_t(edgeSize) : 0;
    // The cell is the widest character plus 2 and the edge, rounded up to 8, but no smaller than
    // the even line height. For example, width 15 with edge 2 gives 24, and height 26 + 4 = 30, so
    // the cell is 30.
    int64_t cell = (int64_t(tm.tmMaxCharWidth) + 2 + edgeExtra + 7) / 8 * 8;
    int64_t line = int64_t(tm.tmHeight) + edgeExtra;
    if (line & 1) ++line;
    if (line > cell) cell = line;
    plat::SelectObject(dc, old);
    plat::DeleteDC(dc);
    // Cells over kFontCellSizeMax are refused.
    if (cell > kFontCellSizeMax) {
        WriteLogFormat("フォントのセルが大きすぎます( %lld ドット、上限 %d ドット )", static_cast<long long>(cell),
                       kFontCellSizeMax);
        return FailCreation(slot, f, gdi);
    }
    f->CellSize = int(cell);
    f->LineHeight = int(line);
    // The record holds the platform font from here on, so later failures pass nullptr and leave
    // its deletion to DeleteFontHandle.
    f->Font = gdi;

    if (f->TextureCache) {
        FontCacheGeometry g = TextureCacheGeometry(f->CellSize, FontCacheEntryCountSetting);
        // 16-bit texels; edge fonts have the edge half beside the bodies and a work image as wide.
        const int64_t halves = (fontType & 1) ? 2 : 1;
        const int64_t bytes =
            int64_t(g.Width) * g.Height * 2 * halves + halves * f->CellSize * (f->CellSize + edgeExtra) * 2;
        if (TooLargeCache(bytes)) return FailCreation(slot, f, nullptr);
        f->CacheWidth = g.Width;
        f->CacheHeight = g.Height;
        f->EntryCount = g.EntryCount;
        f->CellsPerColumn = g.CellsPerColumn;
        f->CacheGraphMissing = 1;
        // If the texture cache cannot be made, the font drops to the memory cache below instead of
        // failing.
        if (PrepareFontCache(handle) < 0) {
            WriteLogString("テクスチャ文字キャッシュの作成に失敗しました\n");
            f->TextureCache = 0;
        } else if (SetUpGlyphWorkImage(f, GlyphTextureFormat((fontType & 2) != 0)) < 0) {
            WriteLogString("文字キャッシュ処理用メモリの確保に失敗しました\n");
            return FailCreation(slot, f, nullptr);
        }
    }
    if (!f->TextureCache) {
        // Type 0 caches one bit per pixel; other types cache one byte.
        f->CacheBitsPerPixel = fontType == 0 ? 1 : 8;
        FontCacheGeometry g = MemoryCacheGeometry(f->CellSize, f->CacheBitsPerPixel, FontCacheEntryCountSetting);
        if (TooLargeCache(int64_t(g.Pitch) * g.Height)) return FailCreation(slot, f, nullptr);
        f->EntryCount = g.EntryCount;
        f->CacheWidth = g.Width;
        f->CacheHeight = g.Height;
        f->CellsPerColumn = g.CellsPerColumn;
        f->CachePitch = g.Pitch;
        f->CachePixels = static_cast<uint8_t*>(AllocMemoryBlock(f->CachePitch * f->CacheHeight, __FILE__, __LINE__));
        if (!f->CachePixels) {
            WriteLogString("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            return FailCreation(slot, f, nullptr);
        }
        // Marking the surface missing makes PrepareFontCache create it.
        f->CompositionSurfaceMissing = 1;
        if (PrepareFontCache(handle) < 0) {
            WriteLogString("フォント用描画スクリーンの作成に失敗しました\n");
            return FailCreation(slot, f, nullptr);
        }
    }
    ClearFontCache(handle);
    f->CharSetIndex = charSet;
    // No deleted flag is held until SetFontDeletedFlag sets one.
    f->DeletedFlag = nullptr;
    return handle;
}

int PrepareFontCache(int font)
{
    // Rebuilds whichever of the composition surface and the cache graph is marked missing (flag
    // 1). The flag pointers are handed to SetSurface2DDeletedFlag and SetGraphDeletedFlag.
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    if (f->CompositionSurfaceMissing == 1) {
        // The flag is cleared before creation, so a failed surface is not retried by a later call
        // unless the flag is set to 1 again.
        f->CompositionSurfaceMissing = 0;
        int w = gScreenState.Width ? gScreenState.Width : 640;
        int h = gScreenState.Height ? gScreenState.Height : 480;
        GraphFormat format{};
        // Anti-aliased types get an alpha channel, in system memory at the requested depth.
        format.AlphaChFlag = uint8_t((f->Type >> 1) & 1);
        format.SystemMemFlag = 1;
        format.ColorBitDepth = uint8_t(RequestedBits());
        f->CompositionSurface = AddSurface2D(w, h, 0, 0, -1, nullptr, 0, 0, &format);
        if (f->CompositionSurface < 0) {
            f->CompositionSurface = -1;
            return -1;
        }
        SetSurface2DDeletedFlag(f->CompositionSurface, &f->CompositionSurfaceMissing);
    }
    if (f->CacheGraphMissing != 1) return 0;
    f->CacheGraphMissing = 0;
    // The new-graph settings are shared state. They are set for a 16-bit glyph texture and
    // restored before any return below.
    int savedAlpha = gDrawState.NewGraphAlphaCh, savedBits = gDrawState.NewGraphColorBitDepth;
    int savedTest = gDrawState.NewGraphAlphaTest, saved3D = CanCreateTextureGraphs();
    bool antiAliased = (f->Type & 2) != 0;
    gDrawState.NewGraphAlphaCh = antiAliased ? 1 : 0;
    gDrawState.NewGraphAlphaTest = antiAliased ? 0 : 1;
    gDrawState.NewGraphColorBitDepth = 16;
    SetNewGraphUse3D(1);
    bool edge = (f->Type & 1) != 0;
    // The cache graph may have gone alone: the half derived from it would stay behind.
    if (f->EdgeHalfGraph >= 0) DeleteGraphHandle(f->EdgeHalfGraph, 0);
    // Edge fonts double the width: bodies on the left, edges on the right.
    f->CacheGraph = CreateEmptyGraph(f->CacheWidth * (edge ? 2 : 1), f->CacheHeight, 0);
    f->EdgeHalfGraph = -1;
    if (edge && f->CacheGraph >= 0)
        f->EdgeHalfGraph = DeriveSubGraph(f->CacheWidth, 0, f->CacheWidth, f->CacheHeight, f->CacheGraph);
    gDrawState.NewGraphAlphaCh = savedAlpha;
    gDrawState.NewGraphColorBitDepth = savedBits;
    gDrawState.NewGraphAlphaTest = savedTest;
    SetNewGraphUse3D(saved3D);
    if (f->CacheGraph < 0) return -1;
    SetGraphDeletedFlag(f->CacheGraph, &f->CacheGraphMissing);
    // The fresh graph is filled white with zero alpha, and the entries are cleared because no
    // glyph is in it yet.
    FillGraphColor(f->CacheGraph, 255, 255, 255, 0);
    ClearFontCache(font);
    return 0;
}

int DeleteFontHandle(int font)
{
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    // Every resource is freed only if present and then reset, before the slot is emptied.
    if (f->Font) plat::DeleteObject(reinterpret_cast<plat::HGDIOBJ>(f->Font));
    f->Font = nullptr;
    if (f->CachePixels) FreeMemoryBlock(f->CachePixels);
    f->CachePixels = nullptr;
    if (f->CompositionSurface >= 0) DeleteSurface2D(f->CompositionSurface);
    f->CompositionSurface = -1;
    if (f->CacheGraph >= 0) {
        DeleteGraphHandle(f->CacheGraph, 0);
        // The edge half is deleted only together with its cache graph.
        if (f->EdgeHalfGraph >= 0) DeleteGraphHandle(f->EdgeHalfGraph, 0);
    }
    f->CacheGraph = f->EdgeHalfGraph = -1;
    if (f->WorkImage.Pixels) FreeMemoryBlock(f->WorkImage.Pixels);
    f->WorkImage.Pixels = nullptr;
    // A flag registered through SetFontDeletedFlag is set to 1.
    if (f->DeletedFlag) *f->DeletedFlag = 1;
    // The handle has already been validated, so its low 16 bits name this record's slot.
    g_fonts[font & 0xffff] = nullptr;
    FreeMemoryBlock(f);
    return 0;
}

int SetFontCharSpacing(int spacing, int font)
{
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    f->CharSpacing = spacing;
    return 0;
}

int SetFontDeletedFlag(int font, int* flag)
{
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    f->DeletedFlag = flag;
    // A registered flag starts at 0.
    if (flag) *flag = 0;
    return 0;
}

int GetFontFaceAndSize(char* faceOut, int* sizeOut, int* thicknessOut, int font)
{
    FontRecord* f = LookupFontRecord(font);
    if (!f) return -1;
    if (faceOut) CopyString(faceOut, f->FaceName);
    if (sizeOut) *sizeOut = f->Size;
    if (thicknessOut) *thicknessOut = f->Thickness;
    return 0;
}

int GetStandardFontHandle() { return StandardFontHandle; }

void ResetFontSystem()
{
    // Records left over (nothing should be) lose only their own memory: their surfaces and
    // graphs went with the tables that were cleared before.
    for (FontRecord*& f : g_fonts) {
        if (!f) continue;
        if (f->Font) plat::DeleteObject(reinterpret_cast<plat::HGDIOBJ>(f->Font));
        if (f->CachePixels) FreeMemoryBlock(f->CachePixels);
        if (f->WorkImage.Pixels) FreeMemoryBlock(f->WorkImage.Pixels);
        FreeMemoryBlock(f);
        f = nullptr;
    }
    // Handles made after a reset start again from check value 0.
    g_checkCounter = 0;
    FontTextureCacheOff = 0;
    FontCacheEntryCountSetting = 0;
    StandardFontHandle = 0;
    std::memset(&FontDefaults, 0, sizeof FontDefaults);
    // The defaults match CreateFontToHandle's choices for -1: size 16, thickness 6 and edge 1,
    // with character-set row 1.
    FontDefaults.Size = 16;
    FontDefaults.Thickness = 6;
    FontDefaults.Type = 0;
    FontDefaults.CharSetIndex = 1;
    FontDefaults.EdgeSize = 1;
}

int InitializeFonts()
{
    if (FontDirectDrawMissing()) return -1;
    WriteLogString("フォントの初期化を行います\n");
    IncreaseLogIndent();
    // The standard font's settings are copied before the table is emptied. Without a standard
    // font, -1 values and an empty face go to CreateFontToHandle for its defaults.
    FontRecord* standard = LookupFontRecord(StandardFontHandle);
    char face[256] = {};
    int size = 16, thickness = 6, type = -1, charSet = -1, edge = -1, italic = 0;
    if (standard) {
        CopyString(face, standard->FaceName);
        size = standard->Size;
        thickness = standard->Thickness;
        type = standard->Type;
        charSet = standard->CharSetIndex;
        edge = standard->EdgeSize;
        italic = standard->Italic;
    }
    // Every font is deleted, the standard one included, and only the standard font is made again.
    for (int slot = 0; slot < kFontTableSize; ++slot)
        if (g_fonts[slot]) DeleteFontHandle(MakeHandle(g_fonts[slot]->CheckValue, slot));
    // A failed creation leaves StandardFontHandle at -1, yet the call still returns 0.
    StandardFontHandle = CreateFontToHandle(face, size, thickness, type, charSet, edge, italic, -1, -1);
    DecreaseLogIndent();
    WriteLogString("フォントの初期化は正常に終了しました\n");
    return 0;
}

int TerminateFonts()
{
    // Runs InitializeFonts and then deletes the standard font it made.
    InitializeFonts();
    DeleteFontHandle(StandardFontHandle);
    return 0;
}

int RecreateAllFonts()
{
    // Each font is rebuilt in its own slot with its old check value, so existing handles stay
    // valid. The spacing is applied again because creation sets it to 0.
    for (int slot = 0; slot < kFontTableSize; ++slot) {
        FontRecord* f = g_fonts[slot];
        if (!f) continue;
        char face[256];
        CopyString(face, f->FaceName);
        int size = f->Size, thickness = f->Thickness, type = f->Type, charSet = f->CharSetIndex;
        int edge = f->EdgeSize, italic = f->Italic, spacing = f->CharSpacing, check = f->CheckValue;
        DeleteFontHandle(MakeHandle(check, slot));
        int handle = CreateFontToHandle(face, size, thickness, type, charSet, edge, italic, slot, check);
        SetFontCharSpacing(spacing, handle);
    }
    return 0;
}

int SetStandardFontSize(const char* faceName, int size, int thickness)
{
    (void)faceName;
    if (FontDirectDrawMissing()) return -1;
    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    // The sizes are stored as defaults; RefreshStandardFont rebuilds the standard font only if
    // they differ from it.
    FontDefaults.Size = size;
    FontDefaults.Thickness = thickness;
    RefreshStandardFont();
    return 0;
}

int RefreshStandardFont()
{
    FontRecord* f = LookupFontRecord(StandardFontHandle);
    // Nothing is rebuilt when the current standard font already matches every default.
    if (f && CompareStrings(f->FaceName, FontDefaults.FaceName) == 0 && f->Type == FontDefaults.Type &&
        f->Size == FontDefaults.Size && f->Thickness == FontDefaults.Thickness &&
        f->CharSetIndex == FontDefaults.CharSetIndex && f->EdgeSize == FontDefaults.EdgeSize &&
        f->Italic == FontDefaults.Italic)
        return 0;
    DeleteFontHandle(StandardFontHandle);
    StandardFontHandle = CreateFontToHandle(
        FontDefaults.FaceName, FontDefaults.Size, FontDefaults.Thickness, FontDefaults.Type, FontDefaults.CharSetIndex,
        (FontDefaults.Type & 1) ? FontDefaults.EdgeSize : -1, FontDefaults.Italic, -1, -1);
    SetFontCharSpacing(FontDefaults.CharSpacing, StandardFontHandle);
    return 0;
}
