/*
 * Creates fonts and rasterizes glyphs for a GDI-style API on top of fontconfig and FreeType.
 * CreateFontA asks fontconfig for an ordered list of candidate files and opens the first scalable
 * one. It then scales metrics to the requested cell height and opens an iconv decoder from CP932
 * or CP949 to UTF-32BE. Selecting a font into a DC counts selections, and DeleteFontObject refuses
 * fonts still selected. Glyph calls decode the character code, then load and render it, with
 * synthetic bold and italic where the face lacks them. The fontconfig and FreeType calls here run
 * while g_ftMutex is held.
 */
#include "platform/gdi/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <iconv.h>
#include <strings.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/debug_output.h"

namespace plat {

struct FontObject : GdiObject {
    FT_Face Face = nullptr;
    // The value (iconv_t)-1 is what iconv_open returns on failure; Decode and DeleteFontObject
    // test for it.
    iconv_t Decoder = reinterpret_cast<iconv_t>(-1);
    int Height = 0;
    bool Italic = false;
    // Set only when bold is asked for and the face is not bold itself; it widens glyphs and widths
    // by one pixel.
    bool Bold = false;  // synthetic
    int Ascent = 0, Descent = 0, MaxWidth = 0, AveWidth = 0;
    int Weight = 0;
    uint32_t CharSet = 0;
    FontFaceInfo Info;
};

namespace {

std::mutex g_ftMutex;  // FreeType's library object is not thread-safe
FT_Library g_ft = nullptr;
// Number of upcoming candidate opens to skip; each skipped candidate uses up one.
std::atomic<int> g_failOpens{0};
// Stands for "no created font": a DC stores nullptr instead of its address.
FontObject g_stockFont;

// Windows faces that programs name, matched by their CP932 bytes.
const char* const kAliasedFaces[] = {"ＭＳ ゴシック", "MS Gothic", "ＭＳ 明朝", "MS Mincho", "ＭＳ Ｐゴシック"};
// Installed CJK monospace faces that stand in for them, best first.
const char* const kJapaneseFaces[] = {"IPAGothic", "Noto Sans Mono CJK JP", "VL Gothic", "TakaoGothic"};
const char* const kKoreanFaces[] = {"NanumGothicCoding", "Noto Sans Mono CJK KR", "UnDotum", "Baekmuk Gulim"};

// The caller must hold g_ftMutex. If initialization fails, g_ft stays null and the next call tries
// again.
FT_Library Library()
{
    if (!g_ft && FT_Init_FreeType(&g_ft) != 0) g_ft = nullptr;
    return g_ft;
}

std::string Cp932Utf8(const char* text) { return text ? Cp932ToUtf8(text) : std::string(); }

struct Match {
    std::string File;
    int Index = 0;
    std::string Family;
};

// fontconfig's best face for a family and language; with family empty, by language alone.
bool FcMatchFace(const std::string& family, const char* lang, int weight, bool italic, uint32_t probe, bool exact,
                 Match* out)
{
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcLangSetDestroy(langs);
    FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    FcPatternAddInteger(pattern, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return false;
    bool ok = false;
    FcChar8* file = nullptr;
    FcChar8* name = nullptr;
    FcCharSet* chars = nullptr;
    int index = 0;
    if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(found, FC_FAMILY, 0, &name) == FcResultMatch) {
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        // The match counts only if its character set contains the language's probe code point.
        bool covers =
            FcPatternGetCharSet(found, FC_CHARSET, 0, &chars) == FcResultMatch && FcCharSetHasChar(chars, probe);
        // fontconfig always answers with something: a named face must really be that face.
        bool named = true;
        // With exact, the match must list the requested family, compared case-insensitively, among
        // its family names. Index 0 is read again afterwards because the loop leaves name on the
        // last entry it read.
        if (exact) {
            named = false;
            for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i)
                if (strcasecmp(reinterpret_cast<char*>(name), family.c_str()) == 0) named = true;
            FcPatternGetString(found, FC_FAMILY, 0, &name);
        }
        if (covers && named) {
            out->File = reinterpret_cast<char*>(file);
            out->Index = index;
            out->Family = reinterpret_cast<char*>(name);
            ok = true;
        }
    }
    FcPatternDestroy(found);
    return ok;
}

// Candidate faces in order: the named face (or its stand-ins), then the language's own.
std::vector<Match> Candidates(const char* faceName, uint32_t charSet, int weight, bool italic, bool* substituted)
{
    // Only D_HANGEUL_CHARSET is treated as Korean; every other charset searches with Japanese
    // language and probe.
    bool korean = charSet == D_HANGEUL_CHARSET;
    const char* lang = korean ? "ko" : "ja";
    uint32_t probe = korean ? 0xAC00 : 0x3042;
    std::vector<std::string> named;
    bool aliased = faceName == nullptr || faceName[0] == '\0';
    for (const char* a : kAliasedFaces)
        if (faceName && std::strcmp(faceName, a) == 0) aliased = true;
    if (aliased) {
        if (korean)
            for (const char* f : kKoreanFaces) named.emplace_back(f);
        for (const char* f : kJapaneseFaces) named.emplace_back(f);
    } else {
        named.push_back(Cp932Utf8(faceName));
    }
    std::vector<Match> out;
    Match m;
    for (const std::string& family : named)
        if (FcMatchFace(family, lang, weight, italic, probe, true, &m)) out.push_back(m);
    *substituted = out.empty();
    if (FcMatchFace("", lang, weight, italic, probe, false, &m)) out.push_back(m);
    // Whatever fontconfig offers, covering or not, rather than no font at all.
    FcPattern* any = FcPatternCreate();
    FcConfigSubstitute(nullptr, any, FcMatchPattern);
    FcDefaultSubstitute(any);
    FcResult result;
    if (FcPattern* found = FcFontMatch(nullptr, any, &result)) {
        FcChar8* file = nullptr;
        FcChar8* name = nullptr;
        if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
            m.File = reinterpret_cast<char*>(file);
            m.Index = 0;
            FcPatternGetInteger(found, FC_INDEX, 0, &m.Index);
            m.Family = FcPatternGetString(found, FC_FAMILY, 0, &name) == FcResultMatch ? reinterpret_cast<char*>(name)
                                                                                       : std::string();
            out.push_back(m);
        }
        FcPatternDestroy(found);
    }
    FcPatternDestroy(any);
    return out;
}

// Uses the OS/2 Win ascent and descent when the table is present, else the hhea ascender and
// descender, scaled so they sum to Height. E.g. Height 16, 880+120 units gives scale 0.016, Ascent
// 14, Descent 2, and 16 ppem for a 1000-unit em.
void SetUpMetrics(FontObject* f)
{
    FT_Face face = f->Face;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double ascent = face->ascender, descent = -face->descender;
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    }
    // With no usable vertical extent, the em square is used, which also keeps the division from
    // being by zero.
    if (ascent + descent <= 0) ascent = face->units_per_EM, descent = 0;
    double scale = f->Height / (ascent + descent);
    f->Ascent = int(std::lround(ascent * scale));
    f->Descent = int(std::lround(descent * scale));
    f->MaxWidth = int(std::lround(face->max_advance_width * scale)) + (f->Bold ? 1 : 0);
    f->AveWidth = os2 && os2->version != 0xFFFF ? int(std::lround(os2->xAvgCharWidth * scale)) : f->MaxWidth / 2;
    double ppem = scale * face->units_per_EM;
    f->Info.PixelsPerEm = ppem;
    // The size is in 26.6 points at 72 dpi, so one point equals one pixel and ppem becomes the
    // pixel size.
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(ppem * 64)), 72, 72);
    // Synthetic italic comes from a shear transform, and only when the face is not italic already.
    if (f->Italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC)) {
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
        FT_Set_Transform(face, &shear, nullptr);
    }
}

// The character's Unicode code point, or 0 when it does not decode.
uint32_t Decode(FontObject* f, uint32_t character)
{
    char in[2];
    size_t inLeft;
    // Bytes below 0x80 are returned unchanged. A single high byte or a two-byte code, with its
    // lead byte in bits 8 to 15, goes through iconv.
    if (character < 0x100) {
        in[0] = char(character);
        inLeft = 1;
        if (character < 0x80) return character;
    } else {
        in[0] = char(character >> 8);
        in[1] = char(character & 0xFF);
        inLeft = 2;
    }
    if (f->Decoder == reinterpret_cast<iconv_t>(-1)) return 0;
    char out[8];
    char* ip = in;
    char* op = out;
    size_t outLeft = sizeof out;
    // Resets the converter's state so a previous call cannot affect this one.
    iconv(f->Decoder, nullptr, nullptr, nullptr, nullptr);
    // The whole input must be used up and produce exactly one 4-byte code point.
    if (iconv(f->Decoder, &ip, &inLeft, &op, &outLeft) == size_t(-1) || inLeft != 0 || op - out != 4) return 0;
    uint32_t cp = uint32_t(uint8_t(out[0])) << 24 | uint32_t(uint8_t(out[1])) << 16 | uint32_t(uint8_t(out[2])) << 8 |
                  uint8_t(out[3]);
    return cp;
}

FontObject* SelectedFont(HDC dc)
{
    // Returns null for the stock font, so metric and glyph queries on a DC with no created font
    // fail.
    if (!dc || !dc->Font || dc->Font == &g_stockFont) return nullptr;
    return static_cast<FontObject*>(dc->Font);
}

}  // namespace

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* faceName)
{
    (void)width, (void)escapement, (void)orientation, (void)underline, (void)strikeOut, (void)outPrecision;
    (void)clipPrecision, (void)quality, (void)pitchAndFamily;
    std::lock_guard<std::mutex> lock(g_ftMutex);
    if (!Library() || !FcInit()) return nullptr;
    // Character height: treated as the cell height here (INT_MIN as the largest).
    if (height < 0) height = height == INT_MIN ? INT_MAX : -height;
    if (height == 0) height = 16;
    if (weight <= 0) weight = 400;
    bool substituted = false;
    std::vector<Match> candidates = Candidates(faceName, charSet, weight, italic != 0, &substituted);
    FT_Face face = nullptr;
    Match used;
    // The first candidate that opens and is scalable wins; bitmap-only faces are closed and the
    // next candidate is tried.
    for (const Match& m : candidates) {
        if (g_failOpens.load() > 0) {
            g_failOpens.fetch_sub(1);
            continue;
        }
        if (FT_New_Face(g_ft, m.File.c_str(), m.Index, &face) == 0 && FT_IS_SCALABLE(face)) {
            used = m;
            break;
        }
        if (face) FT_Done_Face(face);
        face = nullptr;
    }
    if (!face) return nullptr;
    auto* f = new FontObject;
    f->Kind = kFontKind;
    f->Face = face;
    f->Height = height;
    f->Italic = italic != 0;
    f->Weight = weight;
    f->CharSet = charSet;
    f->Bold = weight >= 600 && !(face->style_flags & FT_STYLE_FLAG_BOLD);
    // If this fails, Decode returns 0 for every code from 0x80 up, and such characters draw as
    // empty glyphs.
    f->Decoder = iconv_open("UTF-32BE", charSet == D_HANGEUL_CHARSET ? "CP949" : "CP932");
    f->Info.File = used.File;
    f->Info.FaceIndex = used.Index;
    f->Info.Family = used.Family;
    f->Info.Requested = Cp932Utf8(faceName);
    // Also counts as substituted when the chosen entry carries no family name.
    f->Info.Substituted = substituted || used.Family.empty();
    f->Info.Emboldened = f->Bold;
    SetUpMetrics(f);
    return f;
}

// Runs a Japanese candidate search once per process on a detached thread and discards the result.
// It holds the mutex, so a CreateFontA made meanwhile waits for it.
void PrewarmFontMatching()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            std::lock_guard<std::mutex> lock(g_ftMutex);
            if (!Library() || !FcInit()) return;
            bool substituted = false;
            Candidates(nullptr, D_SHIFTJIS_CHARSET, 400, false, &substituted);
        }).detach();
    });
}

// Returns the previously selected font, or the stock font when none was selected. SelectCount
// follows each selection so deletion can refuse a selected font. Kind is set on the stock font
// here so the returned handle passes the kind check when it is selected back.
HGDIOBJ SelectFontObject(HDC dc, GdiObject* font)
{
    if (dc == nullptr || font == nullptr || font->Kind != kFontKind) return nullptr;
    GdiObject* previous = dc->Font ? dc->Font : &g_stockFont;
    if (dc->Font) dc->Font->SelectCount--;
    dc->Font = font == &g_stockFont ? nullptr : font;
    if (dc->Font) dc->Font->SelectCount++;
    g_stockFont.Kind = kFontKind;
    return previous;
}

// Rejects the stock font and any font still selected in a DC; otherwise it closes the decoder and
// face under the mutex and frees the object.
bool DeleteFontObject(GdiObject* object)
{
    if (object == nullptr || object->Kind != kFontKind || object == &g_stockFont || object->SelectCount > 0)
        return false;
    auto* f = static_cast<FontObject*>(object);
    std::lock_guard<std::mutex> lock(g_ftMutex);
    if (f->Decoder != reinterpret_cast<iconv_t>(-1)) iconv_close(f->Decoder);
    FT_Done_Face(f->Face);
    delete f;
    return true;
}

bool GetTextMetricsA(HDC dc, TEXTMETRICA* tm)
{
    FontObject* f = SelectedFont(dc);
    if (!f || !tm) return false;
    *tm = TEXTMETRICA{};
    tm->tmAscent = f->Ascent;
    tm->tmDescent = f->Descent;
    // Height is the sum of the rounded ascent and descent, so it can differ from the requested
    // height by rounding.
    tm->tmHeight = f->Ascent + f->Descent;
    tm->tmMaxCharWidth = f->MaxWidth;
    tm->tmAveCharWidth = f->AveWidth;
    tm->tmWeight = f->Weight;
    tm->tmItalic = f->Italic;
    tm->tmCharSet = uint8_t(f->CharSet);
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmPitchAndFamily = 0;
    return true;
}

uint32_t GetGlyphOutlineA(HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* gm, uint32_t bufferSize,
                          void* buffer, const MAT2* matrix)
{
    (void)matrix;
    FontObject* f = SelectedFont(dc);
    // Only the 1-bit and 4-bit-gray bitmap formats are served; the matrix is ignored.
    if (!f || !gm || (format != D_GGO_BITMAP && format != D_GGO_GRAY4_BITMAP)) return D_GDI_ERROR;
    bool mono = format == D_GGO_BITMAP;
    std::lock_guard<std::mutex> lock(g_ftMutex);
    uint32_t cp = Decode(f, character);
    FT_UInt index = cp ? FT_Get_Char_Index(f->Face, cp) : 0;
    // Glyph 0 gives only its advance: a missing character draws nothing.
    int32_t loadFlags = mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
    if (FT_Load_Glyph(f->Face, index, loadFlags) != 0) return D_GDI_ERROR;
    FT_GlyphSlot slot = f->Face->glyph;
    // The advance is in 26.6 pixels, and +32 rounds it to the nearest pixel, e.g. 600 becomes 9.
    int advance = int((slot->advance.x + 32) >> 6);
    // Glyph 0 and outlines without points are not rendered and report a 1×1 box with only an
    // advance.
    bool empty = index == 0 || (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points == 0);
    if (!empty && FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return D_GDI_ERROR;
    const FT_Bitmap& bm = slot->bitmap;
    if (empty || bm.width == 0 || bm.rows == 0) {
        *gm = GLYPHMETRICS{1, 1, {0, 0}, int16_t(advance + (f->Bold ? 1 : 0)), 0};
        return 0;
    }
    int extra = f->Bold ? 1 : 0;
    uint32_t w = bm.width + extra, h = bm.rows;
    // Mono rows are padded to 32 bits, and gray rows to 4 bytes; a width of 10 gives pitch 4 mono
    // and 12 gray.
    uint32_t pitch = mono ? ((w + 31) / 32) * 4 : (w + 3) & ~3u;
    uint32_t size = pitch * h;
    gm->gmBlackBoxX = w;
    gm->gmBlackBoxY = h;
    gm->gmptGlyphOrigin = {slot->bitmap_left, slot->bitmap_top};
    gm->gmCellIncX = int16_t(advance + extra);
    gm->gmCellIncY = 0;
    // A null buffer or zero size is a size query: the metrics are filled and the needed byte count
    // is returned.
    if (buffer == nullptr || bufferSize == 0) return size;
    if (bufferSize < size) return D_GDI_ERROR;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, size);
    // The source pixel of FreeType's bitmap as a level 0..255 (mono: 0 or 255).
    auto src = [&](int x, int y) -> int {
        // Columns outside the source read as 0, so the bold smear at x-1 and the extra right
        // column are safe at the edges.
        if (x < 0 || x >= int(bm.width)) return 0;
        const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        return row[x];
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            int v = src(int(x), int(y));
            // Synthetic bold takes the brighter of each pixel and its left neighbour, which smears
            // the glyph one pixel to the right.
            if (extra) v = std::max(v, src(int(x) - 1, int(y)));
            if (mono) {
                if (v) out[y * pitch + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
            } else {
                // Levels 0..255 become the 0..16 gray scale with rounding: 255 gives 16 and 128
                // gives 8.
                out[y * pitch + x] = uint8_t((v * 16 + 127) / 255);
            }
        }
    return size;
}

bool GetFontFaceInfo(HFONT font, FontFaceInfo* out)
{
    if (!font || !out || font->Kind != kFontKind || font == &g_stockFont) return false;
    *out = font->Info;
    return true;
}

// Replaces any pending count instead of adding to it.
void FailNextFontFileOpens(int n) { g_failOpens.store(n); }

}  // namespace plat
