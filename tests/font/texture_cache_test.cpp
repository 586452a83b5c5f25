// Fonts with a texture glyph cache: the cache's geometry, fill and ring reuse, strings drawn from
// it through the 3D device against the same strings drawn on the software road, and the caches
// made again after a display loss.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics/graphics_fixture.h"
#include "softrender/draw_state.h"

namespace {

// The road a run takes, chosen the public way: TARVO_3D offers or refuses the device.
enum class Road { Texture, Software };

struct FontSpec {
    int Type, Edge;
};

class TextureFonts : public GraphicsFixture {
protected:
    void TearDown() override
    {
        GraphicsFixture::TearDown();
        unsetenv("TARVO_3D");
        FontCacheEntryCountSetting = 0;
    }
    void StartOn(Road road, int desktopBits = 32)
    {
        setenv("TARVO_3D", road == Road::Texture ? "on" : "off", 1);
        // A fallback earlier in this process leaves its options set.
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        plat::ConfigureDirect3D(plat::Direct3DConfig{});
        StartGame(false, desktopBits);
        if (road == Road::Texture) {
            ASSERT_EQ(gD3D.Started, 1);
            ASSERT_EQ(Direct3DInUse, 1) << "start-up marks 3D drawing in use";
        } else {
            ASSERT_EQ(IsSoftwareRenderMode(), 1);
        }
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        if (road == Road::Texture) {
            ASSERT_EQ(G_D3D_SetDrawTarget(-2), 0);
        }
        ASSERT_EQ(SetDrawClipRect(0, 0, 480, 480), 0);
    }
    void Stop()
    {
        ApiTerminateLibrary();
        started_ = false;
        Direct3DInUse = 0;
    }
    // Clears the back buffer to black.
    static void Clear()
    {
        ApiSetBlendMode(0, 0);
        ApiDrawRectangle(0, 0, 480, 480, ApiMakeScreenColor(0, 0, 0), 1);
        if (gD3D.Started) {
            ASSERT_EQ(G_D3D_DrawFilledRectangle(0, 0, 480, 480, ApiMakeScreenColor(0, 0, 0)), 0);
            G_D3D_EndScene();
        }
    }
    // What the window shows after the back buffer is presented.
    std::vector<uint32_t> Present()
    {
        if (gD3D.Started) G_D3D_EndScene();
        EXPECT_EQ(ApiFlipScreen(), 0);
        return WindowPixels();
    }
    // Runs the scene with fonts made on the given road and returns the picture.
    std::vector<uint32_t> Picture(Road road, int bits, const std::vector<FontSpec>& specs,
                                  const std::function<void(const std::vector<int>&)>& scene)
    {
        StartOn(road, bits);
        std::vector<int> fonts;
        for (const FontSpec& s : specs) {
            int f = CreateFontToHandle(nullptr, 16, 6, s.Type, -1, s.Edge, 0, -1, -1);
            EXPECT_NE(f, -1);
            EXPECT_EQ(LookupFontRecord(f)->TextureCache, road == Road::Texture ? 1 : 0);
            fonts.push_back(f);
        }
        Clear();
        scene(fonts);
        std::vector<uint32_t> px = Present();
        Stop();
        return px;
    }
};

// Pixels that differ (green's lowest bit masked at 16 bits: the texture road's 1:5:5:5 glyphs
// carry 5 bits of green), at most `tolerance` per channel; reports the first few.
int CountDiffs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int bits, int tolerance = 0)
{
    EXPECT_EQ(a.size(), b.size());
    uint32_t mask = bits == 16 ? 0xFFFBFF : 0xFFFFFF;
    int diffs = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        uint32_t p = a[i] & mask, q = b[i] & mask;
        if (p == q) continue;
        bool near = true;
        for (int s = 0; s < 24; s += 8) {
            int d = int(p >> s & 0xFF) - int(q >> s & 0xFF);
            if (d > tolerance || d < -tolerance) near = false;
        }
        if (near) continue;
        if (diffs++ < 4)
            ADD_FAILURE() << std::hex << "texture " << p << " software " << q << std::dec << " at " << i % 480 << ","
                          << i / 480;
    }
    return diffs;
}

int Lit(const std::vector<uint32_t>& px)
{
    int n = 0;
    for (uint32_t p : px) n += p != 0;
    return n;
}

// One line of text in each direction for every font, and the same lines again under clip
// rectangles that cut them. The colours keep their values at 16 bits and at 32 bits (the
// software road draws in the requested 16 bits, the device road in the desktop's depth).
void Lines(const std::vector<int>& fonts)
{
    const uint32_t text = ApiMakeScreenColor(255, 255, 0), edge = ApiMakeScreenColor(0, 0, 255);
    const char* s = "Ag\x8a\xbf\x82\xa0 Wy\x81\x40j!";
    for (size_t i = 0; i < fonts.size(); ++i) {
        int y = 8 + int(i) * 40;
        EXPECT_EQ(DrawStringWithFont(4, y, s, text, fonts[i], edge, 0), 0);
        EXPECT_EQ(DrawStringWithFont(300 + int(i) * 40, 8, s, text, fonts[i], edge, 1), 0);
        SetDrawClipRect(300 + int(i) * 40 + 5, 260 + 20, 300 + int(i) * 40 + 15, 260 + 60);
        EXPECT_EQ(DrawStringWithFont(300 + int(i) * 40, 260, s, text, fonts[i], edge, 1), 0);
        SetDrawClipRect(4, y + 4, 60, y + 12);
        EXPECT_EQ(DrawStringWithFont(4, y + 200, s, text, fonts[i], edge, 0), 0);
        SetDrawClipRect(0, 0, 480, 480);
    }
}

TEST_F(TextureFonts, PlainAndEdgeStringsEqualTheSoftwareRoad)
{
    const std::vector<FontSpec> specs = {{0, 1}, {1, 1}, {1, 2}, {1, 3}};
    for (int bits : {32, 16}) {
        std::vector<uint32_t> tex = Picture(Road::Texture, bits, specs, Lines);
        std::vector<uint32_t> soft = Picture(Road::Software, bits, specs, Lines);
        ASSERT_EQ(tex.size(), 480u * 480u);
        EXPECT_GT(Lit(soft), 1000) << bits;
        EXPECT_EQ(CountDiffs(tex, soft, bits), 0) << bits << "-bit desktop";
    }
}

TEST_F(TextureFonts, AntiAliasedStringsDifferOnlyByTheirAlphaLevels)
{
    // Both roads at 16 bits. The texture keeps coverage level k as 4-bit alpha (17 k), the
    // memory cache as 16 k, so a pixel may differ by a level's share of the colour.
    std::vector<uint32_t> tex = Picture(Road::Texture, 16, {{2, 1}}, Lines);
    std::vector<uint32_t> soft = Picture(Road::Software, 16, {{2, 1}}, Lines);
    EXPECT_GT(Lit(soft), 500);
    EXPECT_EQ(CountDiffs(tex, soft, 16, 24), 0);
    // With an edge the roads combine outline levels by different rules (the texture adds them
    // like coverages, the memory cache keeps the largest), so only where pixels land is
    // compared: the texture's sums can light an outline pixel that the largest level leaves
    // dark, never the other way round.
    tex = Picture(Road::Texture, 16, {{3, 1}, {3, 2}}, Lines);
    soft = Picture(Road::Software, 16, {{3, 1}, {3, 2}}, Lines);
    EXPECT_GT(Lit(soft), 1000);
    int onlySoft = 0, onlyTex = 0;
    for (size_t i = 0; i < tex.size(); ++i) {
        onlySoft += soft[i] && !tex[i];
        onlyTex += tex[i] && !soft[i];
    }
    EXPECT_EQ(onlySoft, 0);
    EXPECT_LT(onlyTex, Lit(soft) / 20);
}

TEST_F(TextureFonts, TurnedTextKeepsTheCallersClip)
{
    StartOn(Road::Texture);
    int font = CreateFontToHandle(nullptr, 16, 6, 1, -1, 2, 0, -1, -1);
    ASSERT_EQ(LookupFontRecord(font)->TextureCache, 1);
    Clear();
    SetDrawClipRect(100, 100, 110, 140);
    const char* s = "\x8a\xbf\x8e\x9a\x81\x60";
    ASSERT_EQ(DrawStringWithFont(95, 90, s, ApiMakeScreenColor(255, 255, 255), font, ApiMakeScreenColor(255, 0, 0), 1),
              0);
    SetDrawClipRect(0, 0, 480, 480);
    std::vector<uint32_t> px = Present();
    int inside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x) {
            if (!px[size_t(y) * 480 + x]) continue;
            bool in = x >= 100 && x < 110 && y >= 100 && y < 140;
            if (in)
                ++inside;
            else
                ADD_FAILURE() << "drawn outside the clip at " << x << "," << y;
            if (!in) return;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(gDrawState.DrawArea.right, 480) << "the clip is put back";
}

// On the texture road too: an edge size below 1 takes no room, and a font whose cache graph
// would outgrow the limit is refused before anything is made.
TEST_F(TextureFonts, NegativeEdgesAndHugeSizes)
{
    StartOn(Road::Texture);
    int plain = CreateFontToHandle(nullptr, 8, -1, 0, -1, -1, 0, -1, -1);
    ASSERT_NE(plain, -1);
    ASSERT_EQ(LookupFontRecord(plain)->TextureCache, 1);
    for (int type : {1, 3}) {
        int font = CreateFontToHandle(nullptr, 8, -1, type, -1, -5, 0, -1, -1);
        ASSERT_NE(font, -1) << type;
        FontRecord* f = LookupFontRecord(font);
        EXPECT_EQ(f->TextureCache, 1);
        EXPECT_EQ(f->CellSize, LookupFontRecord(plain)->CellSize) << type;
        EXPECT_EQ(MeasureFontString("Ab", -1, font, 0), MeasureFontString("Ab", -1, plain, 0)) << type;
    }
    for (int size : {41456, 4000}) {
        EXPECT_EQ(CreateFontToHandle(nullptr, size, -1, 1, -1, -1, 0, -1, -1), -1) << size;
    }
    EXPECT_NE(ReadLog().find("フォントのキャッシュに"), std::string::npos);
}

TEST_F(TextureFonts, CacheGeometryFillAndRingReuse)
{
    StartOn(Road::Texture);
    int font = CreateFontToHandle(nullptr, 16, 6, 0, -1, -1, 0, -1, -1);
    FontRecord* f = LookupFontRecord(font);
    ASSERT_EQ(f->TextureCache, 1);
    EXPECT_EQ(f->CellSize, 24);
    EXPECT_EQ(f->CacheWidth, 512);
    EXPECT_EQ(f->CacheHeight, 512);
    EXPECT_EQ(f->EntryCount, 441);
    EXPECT_EQ(f->CellsPerColumn, 21);
    int w = 0, h = 0;
    GetGraphWidthHeight(f->CacheGraph, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(f->EdgeHalfGraph, -1);
    EXPECT_EQ(f->WorkImage.Width, 24);
    EXPECT_EQ(f->WorkImage.Format.AM, 0x8000u) << "plain glyphs are 1:5:5:5 alpha-test texels";

    int edge = CreateFontToHandle(nullptr, 16, 6, 3, -1, 2, 0, -1, -1);
    FontRecord* e = LookupFontRecord(edge);
    ASSERT_EQ(e->TextureCache, 1);
    GetGraphWidthHeight(e->CacheGraph, &w, &h);
    EXPECT_EQ(w, 2 * e->CacheWidth) << "bodies left, outlines right";
    GetGraphWidthHeight(e->EdgeHalfGraph, &w, &h);
    EXPECT_EQ(w, e->CacheWidth);
    EXPECT_EQ(e->WorkImage.Format.AM, 0xF000u) << "anti-aliased glyphs are 4:4:4:4";
    EXPECT_EQ(e->WorkImage.Height, e->CellSize + 4);

    // A setting of 20 entries: side (4 + 1) x 24 = 120, rounded up to 128: 5 x 5 cells.
    FontCacheEntryCountSetting = 20;
    int small = CreateFontToHandle(nullptr, 16, 6, 0, -1, -1, 0, -1, -1);
    FontRecord* s = LookupFontRecord(small);
    ASSERT_EQ(s->TextureCache, 1);
    EXPECT_EQ(s->CacheWidth, 128);
    EXPECT_EQ(s->EntryCount, 25);
    EXPECT_EQ(s->CellsPerColumn, 5);
    std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    ASSERT_EQ(PrecacheFontString(small, letters.c_str(), 25, nullptr, nullptr), 0);
    EXPECT_EQ(s->RingPosition, 0) << "25 glyphs fill the ring";
    const GlyphCacheEntry* g = s->CodeTable['G'].Entry;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Cell, 6);
    // Cell 6 is the second column's second row: (24, 24) in the cache graph; its pixels are
    // white, with the alpha bit where the glyph covers them.
    ASSERT_EQ(PrecacheFontString(small, "Z", -1, nullptr, nullptr), 0);
    EXPECT_EQ(s->CodeTable['A'].Cached, 0) << "the 26th glyph takes the oldest entry";
    EXPECT_EQ(s->CodeTable['Z'].Entry, &s->Entries[0]);
    EXPECT_EQ(s->RingPosition, 1);

    GraphRecord* cache = GetGraphRecord(s->CacheGraph);
    ASSERT_NE(cache, nullptr);
    int pitch = 0;
    uint8_t* pixels = nullptr;
    const PixelFormatInfo* format = nullptr;
    ASSERT_EQ(LockSurface3DData(cache->PartHandles[0], &pitch, &pixels, 0, nullptr, &format), 0);
    auto texel = [&](int x, int y) { return reinterpret_cast<const uint16_t*>(pixels + size_t(y) * pitch)[x]; };
    int covered = 0, stray = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            uint16_t t = texel(24 + x, 24 + y);
            bool inBox = x < g->BoxWidth && y < g->BoxHeight;
            if (t & 0x8000) {
                ++covered;
                stray += !inBox;
                EXPECT_EQ(t, 0xFFFF);
            } else if (inBox) {
                EXPECT_EQ(t, 0x7FFF) << "box pixels are white";
            } else {
                EXPECT_EQ(t, 0) << "the rest of the cell is empty";
            }
        }
    UnlockSurface3DData(cache->PartHandles[0], nullptr);
    EXPECT_GT(covered, 10);
    EXPECT_EQ(stray, 0);
}

TEST_F(TextureFonts, StringsLongerThanTheCacheDrawLikeTheSoftwareRoad)
{
    // 25 entries for 40 different characters: the glyphs past the ring are made while the line
    // is drawn and take entries whose glyphs are already in the vertex batch.
    auto scene = [](const std::vector<int>& fonts) {
        const uint32_t c = ApiMakeScreenColor(255, 255, 255);
        EXPECT_EQ(DrawStringWithFont(2, 10, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", c, fonts[0], 0, 0), 0);
        EXPECT_EQ(DrawStringWithFont(2, 40, "opqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQR", c, fonts[0], 0, 0), 0);
    };
    FontCacheEntryCountSetting = 20;
    std::vector<uint32_t> tex = Picture(Road::Texture, 32, {{0, 1}}, scene);
    FontCacheEntryCountSetting = 20;
    std::vector<uint32_t> soft = Picture(Road::Software, 32, {{0, 1}}, scene);
    EXPECT_GT(Lit(soft), 500);
    EXPECT_EQ(CountDiffs(tex, soft, 32), 0);
}

TEST_F(TextureFonts, DisplayLossRecreatesTheTextureCaches)
{
    StartOn(Road::Texture);
    int font = CreateFontToHandle(nullptr, 16, 6, 1, -1, 2, 0, -1, -1);
    FontRecord* f = LookupFontRecord(font);
    ASSERT_EQ(f->TextureCache, 1);
    SetFontCharSpacing(2, font);
    const uint32_t text = ApiMakeScreenColor(40, 255, 160), edge = ApiMakeScreenColor(128, 0, 0);
    Clear();
    ASSERT_EQ(DrawStringWithFont(10, 10, "Loss \x8e\x9a", text, font, edge, 0), 0);
    std::vector<uint32_t> before = Present();
    EXPECT_GT(Lit(before), 100);

    plat::SimulateSurfaceLoss();
    ASSERT_EQ(RestoreGraphicsAfterLoss(), 0);
    f = LookupFontRecord(font);
    ASSERT_NE(f, nullptr) << "the handle is valid again";
    EXPECT_EQ(f->TextureCache, 1);
    EXPECT_EQ(f->CharSpacing, 2);
    EXPECT_EQ(f->Entries[0].Used, 0) << "the cache starts empty";
    EXPECT_EQ(f->CacheGraphMissing, 0);
    ASSERT_NE(GetGraphRecord(f->CacheGraph), nullptr);
    ASSERT_NE(GetGraphRecord(f->EdgeHalfGraph), nullptr);
    Clear();
    ASSERT_EQ(DrawStringWithFont(10, 10, "Loss \x8e\x9a", text, font, edge, 0), 0);
    std::vector<uint32_t> after = Present();
    EXPECT_EQ(CountDiffs(after, before, 32), 0);

    // Cache graphs deleted behind the font's back are made again before the next string; a
    // cache graph deleted alone takes the half derived from it along.
    for (bool all : {true, false}) {
        const int oldHalf = f->EdgeHalfGraph;
        if (all)
            DeleteAllGraphs(0);
        else
            DeleteGraphHandle(f->CacheGraph, 0);
        EXPECT_EQ(f->CacheGraphMissing, 1);
        Clear();
        ASSERT_EQ(DrawStringWithFont(10, 10, "Loss \x8e\x9a", text, font, edge, 0), 0);
        EXPECT_EQ(f->CacheGraphMissing, 0);
        EXPECT_EQ(GetGraphRecord(oldHalf), nullptr);
        EXPECT_NE(GetGraphRecord(f->EdgeHalfGraph), nullptr);
        EXPECT_EQ(CountDiffs(Present(), before, 32), 0) << all;
    }
}

}  // namespace

namespace {

TEST_F(TextureFonts, MemoryCacheStringsComeAfterTheQuadsBeforeThem)
{
    StartOn(Road::Texture);
    FontTextureCacheOff = 1;
    int font = CreateFontToHandle(nullptr, 16, 6, 0, -1, -1, 0, -1, -1);
    FontTextureCacheOff = 0;
    ASSERT_EQ(LookupFontRecord(font)->TextureCache, 0);
    Clear();
    // The box waits in the device's batch when the string locks the back surface.
    ASSERT_EQ(G_D3D_DrawFilledRectangle(0, 0, 100, 40, ApiMakeScreenColor(255, 255, 255)), 0);
    ASSERT_GT(gD3DDevices[gD3D.CurrentDevice].BatchCount, 0);
    ASSERT_EQ(DrawStringWithFont(4, 4, "\x81\xa1\x81\xa1", ApiMakeScreenColor(0, 0, 0), font, 0, 0), 0);
    std::vector<uint32_t> px = Present();
    int dark = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) dark += px[size_t(y) * 480 + x] == 0;
    EXPECT_GT(dark, 100) << "the string is drawn over the box, not under it";
}

// Scaled glyphs (asked for only through the renderer itself): each pixel of the unscaled glyph
// becomes a 2 x 2 block, the box's corner at the scaled origin and top offset.
TEST_F(TextureFonts, ScaledGlyphsAreTheUnscaledOnesDoubled)
{
    StartOn(Road::Texture);
    int font = CreateFontToHandle(nullptr, 16, 6, 0, -1, -1, 0, -1, -1);
    FontRecord* f = LookupFontRecord(font);
    ASSERT_EQ(f->TextureCache, 1);
    const uint32_t white = ApiMakeScreenColor(255, 255, 255);
    for (int vertical : {0, 1}) {
        Clear();
        const RectInt all{0, 0, 480, 480};
        int plain =
            RenderFontText(1, 10, 10, 0, 1.0, 1.0, "R", white, nullptr, &all, 1, font, 0, -1, vertical, nullptr);
        int twice =
            RenderFontText(1, 100, 100, 1, 2.0, 2.0, "R", white, nullptr, &all, 1, font, 0, -1, vertical, nullptr);
        ASSERT_EQ(plain, f->CodeTable['R'].Entry->Advance);
        EXPECT_EQ(twice, 2 * plain);
        std::vector<uint32_t> px = Present();
        const GlyphCacheEntry* e = f->CodeTable['R'].Entry;
        int lit = 0;
        for (int j = 0; j < e->BoxHeight; ++j)
            for (int i = 0; i < e->BoxWidth; ++i) {
                // Glyph pixel (i, j): horizontal at (x + origin + i, y + top + j); turned at
                // column X - 1 - j, row Y + i.
                int ux, uy, sx, sy;
                if (!vertical) {
                    ux = 10 + e->OriginX + i, uy = 10 + e->TopOffset + j;
                    sx = 100 + 2 * e->OriginX + 2 * i, sy = 100 + 2 * e->TopOffset + 2 * j;
                } else {
                    ux = 10 + f->LineHeight - e->TopOffset - 1 - j, uy = 10 + e->OriginX + i;
                    sx = 100 + 2 * (f->LineHeight - e->TopOffset) - 2 - 2 * j, sy = 100 + 2 * e->OriginX + 2 * i;
                }
                uint32_t want = px[size_t(uy) * 480 + ux];
                lit += want != 0;
                for (int d = 0; d < 4; ++d)
                    EXPECT_EQ(px[size_t(sy + d / 2) * 480 + sx + d % 2], want)
                        << "vertical " << vertical << " glyph pixel " << i << "," << j;
            }
        EXPECT_GT(lit, 10);
    }
}

}  // namespace

namespace {

TEST_F(TextureFonts, BlendedStringsEqualTheSoftwareRoadWithinRounding)
{
    // Over a grey box, alpha and additive blends: the device blends 8-bit channels and rounds,
    // the software road blends the 5:6:5 channels through its tables, so a channel may differ
    // by up to two 5-bit steps.
    auto scene = [](const std::vector<int>& fonts) {
        ApiDrawRectangle(0, 0, 480, 480, ApiMakeScreenColor(90, 90, 90), 1);
        const uint32_t text = ApiMakeScreenColor(255, 255, 0), edge = ApiMakeScreenColor(0, 0, 255);
        int y = 4;
        for (int font : fonts)
            for (int mode : {1, 2}) {
                ApiSetBlendMode(mode, 160);
                EXPECT_EQ(DrawStringWithFont(4, y, "Ag\x8a\xbf\x82\xa0 Wy", text, font, edge, 0), 0);
                EXPECT_EQ(DrawStringWithFont(300 + y / 2, 4, "Ag\x8a\xbf\x82\xa0", text, font, edge, 1), 0);
                ApiSetBlendMode(0, 0);
                y += 30;
            }
    };
    // Edge fonts are left out: their texture outline lies under the body too, so blended the
    // body mixes with the outline where the memory cache has only the body.
    const std::vector<FontSpec> specs = {{0, 1}};
    std::vector<uint32_t> tex = Picture(Road::Texture, 16, specs, scene);
    std::vector<uint32_t> soft = Picture(Road::Software, 16, specs, scene);
    EXPECT_GT(Lit(soft), 1000);
    EXPECT_EQ(CountDiffs(tex, soft, 16, 17), 0);
}

}  // namespace
