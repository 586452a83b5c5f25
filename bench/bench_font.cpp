// Fonts: rendering glyphs into the memory cache on first use, and drawing a cached 40-character
// Japanese line into a 480 x 480 16-bit memory screen, in each font type; beside them the same
// line rendered by FreeType straight into a bitmap, with no cache (impl freetype).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/api_lock.h"
#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "platform/gdi/font.h"
#include "platform/kernel/debug_output.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "softrender/memimg.h"
#include "tarvo.h"

namespace {

constexpr int kScreen = 480;

// Forty Shift-JIS kanji and kana (UTF-8 in the source, CP932 in the binary).
const char kLine[] = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い所";

struct Library {
    bool Ok = false;
    Library()
    {
        benchsupport::UseHeadlessBackEnds();
        Ok = !benchsupport::EnterFreshFolder("tarvo-bench-font").empty() && benchsupport::StartAsTheGame();
    }
};

Library& Lib()
{
    static Library lib;
    return lib;
}

// Distinct two-byte characters for first-use rendering: row 0x88.. of the kanji block.
std::string DistinctKanji(int n)
{
    std::string s;
    for (int lead = 0x89; lead <= 0x9F && int(s.size()) < 2 * n; ++lead)
        for (int trail = 0x40; trail <= 0xFC && int(s.size()) < 2 * n; ++trail) {
            if (trail == 0x7F) continue;
            s += char(lead);
            s += char(trail);
        }
    return s;
}

void BM_RenderGlyphsFirstUse(benchmark::State& state)
{
    if (!Lib().Ok) return state.SkipWithError("library did not start");
    LockLibraryApi();
    int type = int(state.range(0));
    int font = CreateFontToHandle(nullptr, 16, 6, type, 1, 1, 0, -1, -1);
    std::string text = DistinctKanji(200);
    for (auto _ : state) {
        ClearFontCache(font);
        PrecacheFontString(font, text.c_str(), -1, nullptr, nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
    state.SetLabel("glyphs");
    DeleteFontHandle(font);
    UnlockLibraryApi();
}
BENCHMARK(BM_RenderGlyphsFirstUse)->DenseRange(0, 3)->ArgName("type");

void BM_DrawCachedLine(benchmark::State& state)
{
    if (!Lib().Ok) return state.SkipWithError("library did not start");
    LockLibraryApi();
    int type = int(state.range(0));
    int font = CreateFontToHandle(nullptr, 16, 6, type, 1, 1, 0, -1, -1);
    MEMIMG screen{};
    InitMemImg(&screen, kScreen, kScreen, -1, 0, MEMIMG_KIND_RGB565, 0, type >= 2 ? 1 : 0, 0);
    RectInt clip{0, 0, kScreen, kScreen};
    uint32_t white = ApiMakeScreenColor(255, 255, 255), red = ApiMakeScreenColor(255, 0, 0);
    RenderFontText(1, 0, 0, 0, 1, 1, kLine, white, &screen, &clip, 1, font, red, -1, 0, nullptr);
    int y = 0;
    for (auto _ : state) {
        RenderFontText(1, 0, y, 0, 1, 1, kLine, white, &screen, &clip, 1, font, red, -1, 0, nullptr);
        y = (y + 16) % (kScreen - 16);
        benchmark::DoNotOptimize(screen.Pixels);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("lines");
    ReleaseMemImg(&screen);
    DeleteFontHandle(font);
    UnlockLibraryApi();
}
BENCHMARK(BM_DrawCachedLine)->DenseRange(0, 3)->ArgName("type");

// The same line, every glyph loaded and rendered by FreeType and written into the 16-bit screen
// (mono for types 0 and 1, coverage over 128 for 2 and 3), with no cache.
void BM_DrawLineFreeTypeNoCache(benchmark::State& state)
{
    if (!Lib().Ok) return state.SkipWithError("library did not start");
    LockLibraryApi();
    bool mono = state.range(0) < 2;
    int font = CreateFontToHandle(nullptr, 16, 6, 0, 1, 1, 0, -1, -1);
    plat::FontFaceInfo info;
    plat::GetFontFaceInfo(LookupFontRecord(font)->Font, &info);
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    if (FT_New_Face(lib, info.File.c_str(), info.FaceIndex, &face) != 0) {
        UnlockLibraryApi();
        return state.SkipWithError("no face");
    }
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(info.PixelsPerEm * 64)), 72, 72);
    // The line's code points, decoded once: the decode is not what is measured.
    std::vector<uint32_t> codes;
    std::string u = plat::Cp932ToUtf8(kLine);
    for (size_t i = 0; i < u.size();) {
        unsigned char c = uint8_t(u[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n > 1 ? c & (0xFF >> (n + 1)) : c;
        for (int k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(u[i + k]) & 0x3F);
        codes.push_back(cp);
        i += size_t(n);
    }
    std::vector<uint16_t> screen(size_t(kScreen) * kScreen);
    int y = 0;
    for (auto _ : state) {
        int pen = 0;
        for (uint32_t cp : codes) {
            FT_Load_Char(face, cp, mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
            FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
            const FT_Bitmap& bm = face->glyph->bitmap;
            int gx = pen + face->glyph->bitmap_left, gy = y + 13 - face->glyph->bitmap_top;
            for (int r = 0; r < int(bm.rows); ++r) {
                if (gy + r < 0 || gy + r >= kScreen) continue;
                const uint8_t* row = bm.buffer + r * bm.pitch;
                uint16_t* d = &screen[size_t(gy + r) * kScreen];
                for (int c = 0; c < int(bm.width); ++c) {
                    int x = gx + c;
                    if (x < 0 || x >= kScreen) continue;
                    bool on = mono ? (row[c >> 3] >> (7 - (c & 7))) & 1 : row[c] > 128;
                    if (on) d[x] = 0xFFFF;
                }
            }
            pen += int(face->glyph->advance.x >> 6);
        }
        y = (y + 16) % (kScreen - 16);
        benchmark::DoNotOptimize(screen.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("lines, impl freetype");
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    DeleteFontHandle(font);
    UnlockLibraryApi();
}
BENCHMARK(BM_DrawLineFreeTypeNoCache)->Arg(0)->Arg(2)->ArgName("type");

// The cached line drawn from a texture glyph cache through the software 3D device into the
// back buffer, batch sent each line (impl device), horizontal and turned. Registered last: it
// restarts the library with the device offered.
void BM_DrawCachedLineDevice(benchmark::State& state)
{
    if (!Lib().Ok) return state.SkipWithError("library did not start");
    static bool onDevice = false;
    if (!onDevice) {
        ApiTerminateLibrary();
        setenv("TARVO_3D", "on", 1);
        // The first start fell back to software rendering and left that choice set.
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        ApiChangeWindowMode(1);
        ApiSetScreenMode(kScreen, kScreen, 16, 60);
        onDevice = ApiInitializeLibrary() == 0 && gD3D.Started;
        // Until start-up marks 3D drawing in use by itself.
        Direct3DInUse = 1;
        SetDrawTarget(-2);
        G_D3D_SetDrawTarget(-2);
        SetDrawClipRect(0, 0, kScreen, kScreen);
        if (!onDevice) return state.SkipWithError("no 3D device");
    }
    LockLibraryApi();
    int type = int(state.range(0)), vertical = int(state.range(1));
    int font = CreateFontToHandle(nullptr, 16, 6, type, 1, 1, 0, -1, -1);
    if (!LookupFontRecord(font)->TextureCache) {
        UnlockLibraryApi();
        return state.SkipWithError("no texture cache");
    }
    uint32_t white = ApiMakeScreenColor(255, 255, 255), red = ApiMakeScreenColor(255, 0, 0);
    DrawStringWithFont(0, 0, kLine, white, font, red, vertical);
    int at = 0;
    for (auto _ : state) {
        DrawStringWithFont(vertical ? at : 0, vertical ? 0 : at, kLine, white, font, red, vertical);
        G_D3D_FlushVertexBatch();
        at = (at + 16) % (kScreen - 16);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("lines, impl device");
    DeleteFontHandle(font);
    UnlockLibraryApi();
}
BENCHMARK(BM_DrawCachedLineDevice)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"type", "vertical"});

}  // namespace

BENCHMARK_MAIN();
