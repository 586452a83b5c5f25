// The software 3D device drawing textured quads on a 480 x 480 target in 16 and 32 bits, next to
// the same sprites through our software renderer's blits and through SDL2's software renderer.
// Each case is BM_<Operation>/<impl>; the counter MPix/s is destination megapixels per second.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/window/window.h"
#include "softrender/blend_tables.h"
#include "softrender/blit.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"

namespace {

// Square target side. Positions() keeps every quad inside it, e.g. the last 32-pixel quad spans
// 416 to 448.
constexpr int kScreen = 480;
// Rotation in radians, about 22.9 degrees. SdlCase converts it to degrees.
constexpr float kAngle = 0.4f;
enum Kind { kKeyed, kAlpha, kAdd, kAlphaTest, kTexAlpha, kGlow, kGauge };
const char* const kKindName[] = {"Keyed", "Alpha", "Add", "AlphaTest", "TexAlpha", "Glow", "Gauge"};
// Texture layouts of the game's graphs beside the target's own.
enum TexLayout { kSameAsTarget, k1555, k4444, k8888 };

struct Pos {
    int X, Y;
};
// Grid of top-left corners. Size 32 gives 10 x 10 at step 44 from 20. Size 8 gives 36 x 36 at step
// 12 from 10. Any other size gives 3 x 3 at step 150 from 30, ending at 330 + 128 = 458.
std::vector<Pos> Positions(int size)
{
    std::vector<Pos> p;
    int step = size == 32 ? 44 : 150, first = size == 32 ? 20 : 30, n = size == 32 ? 10 : 3;
    if (size == 8) step = 12, first = 10, n = 36;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) p.push_back({first + step * i, first + step * j});
    return p;
}

// Strictly inside the circle of radius size/2 about (size/2, size/2). For size 8, the corner (0,0)
// gives 32 < 16, which is false, so it is outside.
bool InDisc(int x, int y, int size)
{
    int c = size / 2;
    return (x - c) * (x - c) + (y - c) * (y - c) < c * c;
}
// Red is x*37, green y*53, blue 0x80 and the top byte 0. With blue fixed at 0x80, no sprite pixel
// can equal kKey32. Example: (1,1) gives 0x253580.
uint32_t SpriteColor(int x, int y) { return uint32_t(x * 37 & 0xFF) << 16 | uint32_t(y * 53 & 0xFF) << 8 | 0x80; }
// Keeps the top 5, 6 and 5 bits of R, G and B. Example: 0x253580 gives 0x2000 | 0x1A0 | 0x10 =
// 0x21B0.
uint16_t To565(uint32_t c) { return uint16_t((c >> 8 & 0xF800) | (c >> 5 & 0x7E0) | (c >> 3 & 0x1F)); }
constexpr uint32_t kKey32 = 0x00FF00FF;
constexpr uint16_t kKey16 = 0xF81F;

void PutPixel(uint8_t* row, int x, int bits, uint32_t c)
{
    if (bits == 16) {
        // The key is mapped explicitly, so keyed texels match the 16-bit key handed to the
        // surface.
        uint16_t v = c == kKey32 ? kKey16 : To565(c);
        std::memcpy(row + x * 2, &v, 2);
    } else {
        std::memcpy(row + x * 4, &c, 4);
    }
}

void SetCounter(benchmark::State& state, int64_t pixels)
{
    // kIsRate divides by elapsed time, so pixels per iteration times iterations / 1e6 reads as
    // megapixels per second.
    state.counters["MPix/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Corners of a quad rotated about its centre: top-left, top-right, bottom-left, bottom-right.
void Corners(const Pos& p, int size, bool rotated, float out[4][2])
{
    // The angle is zero when the quad is not rotated. The corner order matches the uv table and
    // the 0,1,2 / 1,3,2 triangles.
    float c = std::cos(rotated ? kAngle : 0.0f), s = std::sin(rotated ? kAngle : 0.0f);
    float cx = float(p.X) + size / 2.0f, cy = float(p.Y) + size / 2.0f, h = size / 2.0f;
    const float local[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
    for (int i = 0; i < 4; ++i) {
        out[i][0] = cx + local[i][0] * c - local[i][1] * s;
        out[i][1] = cy + local[i][0] * s + local[i][1] * c;
    }
}

// ---- our 3D device ----

struct TexVertex {
    // Filled in brace order below, with Z 0 and Rhw 1 for every vertex.
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
    float U, V;
};

// A 16-bit texel with alpha: the disc opaque, fading to its rim in 4:4:4:4.
uint16_t AlphaTexel(TexLayout layout, int x, int y, int size)
{
    // For 1:5:5:5 the alpha bit marks the disc. For 4:4:4:4 alpha falls with squared distance:
    // with size 32, d2 = 0 gives 15, d2 = 128 gives 15 - 7 = 8, and d2 >= 256 gives 0.
    uint32_t c = SpriteColor(x, y);
    int c2 = size / 2, d2 = (x - c2) * (x - c2) + (y - c2) * (y - c2);
    if (layout == k1555)
        return uint16_t((InDisc(x, y, size) ? 0x8000 : 0) | (c >> 9 & 0x7C00) | (c >> 6 & 0x3E0) | (c >> 3 & 0x1F));
    int a = d2 >= c2 * c2 ? 0 : 15 - 15 * d2 / (c2 * c2);
    return uint16_t(a << 12 | (c >> 12 & 0xF00) | (c >> 8 & 0xF0) | (c >> 4 & 0xF));
}

// Builds a headless device, target and texture, then sets states for the kind and builds every
// vertex before timing, so only DrawPrimitive is measured. The window system is reset at both
// ends, so each case starts from scratch.
void D3DCase(benchmark::State& state, int bits, int size, Kind kind, bool rotated, TexLayout layout, int scale)
{
    plat::ResetWindowSystemForTests();
    plat::SelectWindowBackend("headless");
    plat::DisplayConfig config;
    config.offer3DDevice = true;
    plat::ConfigureDisplay(config);
    plat::DirectDraw* dd = nullptr;
    plat::DirectDrawCreate(&dd);
    dd->Initialize(nullptr);
    // Only the bit count is set here; the masks follow from the depth.
    plat::DDPIXELFORMAT f{sizeof(plat::DDPIXELFORMAT), plat::D_DDPF_RGB, 0, uint32_t(bits), 0, 0, 0, 0};
    if (bits == 16) {
        f.dwRBitMask = 0xF800, f.dwGBitMask = 0x7E0, f.dwBBitMask = 0x1F;
    } else {
        f.dwRBitMask = 0xFF0000, f.dwGBitMask = 0xFF00, f.dwBBitMask = 0xFF;
    }
    // Every surface lives in system memory and carries its own pixel format.
    auto make = [&](int w, int h, uint32_t caps, const plat::DDPIXELFORMAT& format) {
        plat::DDSURFACEDESC2 d{};
        d.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_WIDTH | plat::D_DDSD_HEIGHT | plat::D_DDSD_PIXELFORMAT;
        d.dwWidth = uint32_t(w);
        d.dwHeight = uint32_t(h);
        d.ddpfPixelFormat = format;
        d.ddsCaps.dwCaps = caps | plat::D_DDSCAPS_SYSTEMMEMORY;
        plat::DirectDrawSurface* s = nullptr;
        dd->CreateSurface(&d, &s, nullptr);
        return s;
    };
    plat::DirectDrawSurface* target = make(kScreen, kScreen, plat::D_DDSCAPS_3DDEVICE, f);
    // A grey 0x40 background gives the blends a non-zero destination to mix with.
    std::memset(target->Bits(), 0x40, size_t(target->Pitch()) * kScreen);
    plat::DDPIXELFORMAT tf = f;
    // Layouts other than the target's are 16-bit with an alpha mask unless they are 8:8:8:8.
    if (layout != kSameAsTarget) {
        tf = plat::DDPIXELFORMAT{
            sizeof(plat::DDPIXELFORMAT), plat::D_DDPF_RGB | plat::D_DDPF_ALPHAPIXELS, 0, 16, 0, 0, 0, 0};
        if (layout == k8888)
            tf.dwRGBBitCount = 32, tf.dwRBitMask = 0xFF0000, tf.dwGBitMask = 0xFF00, tf.dwBBitMask = 0xFF,
            tf.dwRGBAlphaBitMask = 0xFF000000;
        else if (layout == k1555)
            tf.dwRBitMask = 0x7C00, tf.dwGBitMask = 0x3E0, tf.dwBBitMask = 0x1F, tf.dwRGBAlphaBitMask = 0x8000;
        else
            tf.dwRBitMask = 0xF00, tf.dwGBitMask = 0xF0, tf.dwBBitMask = 0xF, tf.dwRGBAlphaBitMask = 0xF000;
    }
    plat::DirectDrawSurface* tex = make(size, size, plat::D_DDSCAPS_TEXTURE, tf);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t* row = tex->Bits() + y * tex->Pitch();
            if (layout == kSameAsTarget) {
                PutPixel(row, x, bits, InDisc(x, y, size) ? SpriteColor(x, y) : kKey32);
            } else if (layout == k8888) {  // alpha fading from the centre to 0 at the rim
                int c2 = size / 2, d2 = (x - c2) * (x - c2) + (y - c2) * (y - c2);
                // Same falloff as AlphaTexel, over 0 to 255: the centre is 255 and the rim 0.
                uint32_t a = d2 >= c2 * c2 ? 0 : uint32_t(255 - 255 * d2 / (c2 * c2));
                uint32_t t = a << 24 | SpriteColor(x, y);
                std::memcpy(row + x * 4, &t, 4);
            } else {
                uint16_t t = AlphaTexel(layout, x, y, size);
                std::memcpy(row + x * 2, &t, 2);
            }
        }
    // Every texture gets the key, but only the Keyed, Alpha and Add kinds leave colour keying on.
    plat::DDCOLORKEY key{bits == 16 ? kKey16 : kKey32, 0};
    tex->SetColorKey(plat::D_DDCKEY_SRCBLT, &key);

    plat::Direct3D* d3d = nullptr;
    plat::QueryDirect3D(dd, &d3d);
    plat::Direct3DDevice* dev = nullptr;
    d3d->CreateDevice(plat::D3DDeviceKind::Hal, target, &dev);
    // No culling, so quads draw whatever their winding. Colour comes from the texture and alpha
    // from the diffuse colour unless a branch below changes it.
    dev->SetRenderState(plat::D_D3DRENDERSTATE_CULLMODE, plat::D_D3DCULL_NONE);
    dev->SetRenderState(plat::D_D3DRENDERSTATE_SHADEMODE, plat::D_D3DSHADE_FLAT);
    dev->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, 1);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, plat::D_D3DTSS_COLOROP, plat::D_D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, plat::D_D3DTSS_COLORARG1, plat::D_D3DTA_TEXTURE);
    dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAOP, plat::D_D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAARG2, plat::D_D3DTA_DIFFUSE);
    // Opaque white, so by default the diffuse colour changes nothing.
    uint32_t diffuse = 0xFFFFFFFF;
    if (kind == kAlphaTest) {  // the library's alpha-tested graphs: texture alpha above 16
        dev->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, 0);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAOP, plat::D_D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAARG1, plat::D_D3DTA_TEXTURE);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_ALPHATESTENABLE, 1);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_ALPHAFUNC, plat::D_D3DCMP_GREATER);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_ALPHAREF, 16);
    } else if (kind == kTexAlpha) {  // texture alpha blended, dimmed by the vertex colour
        dev->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, 0);
        dev->SetTextureStageState(0, plat::D_D3DTSS_COLOROP, plat::D_D3DTOP_MODULATE);
        dev->SetTextureStageState(0, plat::D_D3DTSS_COLORARG2, plat::D_D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAOP, plat::D_D3DTOP_MODULATE);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAARG1, plat::D_D3DTA_TEXTURE);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_SRCBLEND, plat::D_D3DBLEND_SRCALPHA);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_DESTBLEND, plat::D_D3DBLEND_INVSRCALPHA);
        diffuse = 0xFFC0C0C0;
    } else if (kind == kGauge) {  // the game's life gauge: one-pixel columns, each at its own alpha
        dev->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, 0);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAOP, plat::D_D3DTOP_MODULATE);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAARG1, plat::D_D3DTA_TEXTURE);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_SRCBLEND, plat::D_D3DBLEND_SRCALPHA);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_DESTBLEND, plat::D_D3DBLEND_INVSRCALPHA);
    } else if (kind == kGlow) {  // the game's effects: texture alpha dimmed by the vertex, added
        dev->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, 0);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAOP, plat::D_D3DTOP_MODULATE);
        dev->SetTextureStageState(0, plat::D_D3DTSS_ALPHAARG1, plat::D_D3DTA_TEXTURE);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_SRCBLEND, plat::D_D3DBLEND_SRCALPHA);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_DESTBLEND, plat::D_D3DBLEND_ONE);
        diffuse = 0xC0FFFFFF;
    } else if (kind != kKeyed) {
        dev->SetRenderState(plat::D_D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_SRCBLEND, plat::D_D3DBLEND_SRCALPHA);
        dev->SetRenderState(plat::D_D3DRENDERSTATE_DESTBLEND,
                            kind == kAlpha ? plat::D_D3DBLEND_INVSRCALPHA : plat::D_D3DBLEND_ONE);
        if (kind == kAlpha) diffuse = 0x80FFFFFF;
    }
    std::vector<TexVertex> v;
    // The grid follows the drawn size, so 32 x 4 = 128 uses the 3 x 3 grid.
    std::vector<Pos> positions = Positions(size * scale);
    if (kind == kGauge) {  // 240 cells: two rows of 120 columns, each the texture's middle column
        positions.clear();
        for (int i = 0; i < 240; ++i) {
            // Columns sit at x 20 to 139, in rows at y 20 and 60. u spans one texel from the
            // middle, 0.5 to 0.5 + 1/size.
            const float x = float(20 + i % 120), y = float(20 + 40 * (i / 120)), u = 0.5f, u1 = 0.5f + 1.0f / size;
            // Alpha ramps over the columns: i = 0 gives 0, i = 120 gives 128, and i = 239 gives
            // 255.
            const uint32_t dim = uint32_t(i * 255 / 239) << 24 | 0xFFFFFF;
            const float c[4][4] = {{x, y, u, 0}, {x + 1, y, u1, 0}, {x, y + size, u, 1}, {x + 1, y + size, u1, 1}};
            for (int k : {0, 1, 2, 1, 3, 2}) v.push_back({c[k][0], c[k][1], 0, 1, dim, c[k][2], c[k][3]});
        }
    }
    for (const Pos& p : positions) {
        float c[4][2];
        Corners(p, size * scale, rotated, c);
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // Six vertices per quad as two triangles, with no index list.
        for (int i : {0, 1, 2, 1, 3, 2}) v.push_back({c[i][0], c[i][1], 0, 1, diffuse, uv[i][0], uv[i][1]});
    }
    for (auto _ : state) {
        // The whole prebuilt list goes in one call per iteration.
        dev->DrawPrimitive(plat::D_D3DPT_TRIANGLELIST, plat::kFvfTex, v.data(), uint32_t(v.size()), 0);
        benchmark::ClobberMemory();
    }
    // The gauge counts 240 columns of size pixels (240 * 24 = 5760). Other kinds count quads times
    // the drawn area, e.g. a glow gives 9 * 128 * 128 = 147,456.
    SetCounter(state, kind == kGauge ? 240 * size : int64_t(positions.size()) * size * size * scale * scale);
    // Objects are released in reverse order of creation.
    dev->Release();
    d3d->Release();
    tex->Release();
    target->Release();
    dd->Release();
    plat::ResetWindowSystemForTests();
}

// ---- our software renderer ----

void SoftCase(benchmark::State& state, int bits, int size, Kind kind, bool rotated)
{
    int memKind = bits == 16 ? 0 : 1;
    // The blend tables are built before any blended draw, and the draw globals are set for a
    // full-screen area.
    BuildBlendTables();
    DrawArea = {0, 0, kScreen, kScreen};
    DrawBrightness[0] = DrawBrightness[1] = DrawBrightness[2] = 255;
    UseMmxFlag = 1;
    MEMIMG screen{}, sprite{};
    InitMemImg(&screen, kScreen, kScreen, -1, 0, memKind, 0, 0, 0);
    std::memset(screen.Pixels, 0x40, size_t(screen.Pitch) * kScreen);
    // The sprite is made with the key matching its depth, so PutPixel's key texels are skipped.
    InitMemImg(&sprite, size, size, -1, bits == 16 ? kKey16 : kKey32, memKind, 0, 0, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            PutPixel(sprite.Pixels + intptr_t(y) * sprite.Pitch, x, bits,
                     InDisc(x, y, size) ? SpriteColor(x, y) : kKey32);
    // Keyed maps to mode 0, Alpha to mode 1 with parameter 128, and Add to mode 2 with 255.
    DrawBlendMode = kind == kKeyed ? 0 : kind == kAlpha ? 1 : 2;
    DrawBlendParam = kind == kAlpha ? 128 : 255;
    std::vector<Pos> positions = Positions(size);
    for (auto _ : state) {
        for (const Pos& p : positions) {
            if (rotated)
                DrawMemImgRotate(&screen, &sprite, p.X + size / 2, p.Y + size / 2, kAngle, 1.0f, 1, 0, nullptr);
            else
                DrawMemImg(&screen, &sprite, p.X, p.Y, 1, nullptr);
        }
        benchmark::ClobberMemory();
    }
    SetCounter(state, int64_t(positions.size()) * size * size);
    // The blend globals are reset, so later cases start unblended.
    DrawBlendMode = 0;
    DrawBlendParam = 255;
    ReleaseMemImg(&sprite);
    ReleaseMemImg(&screen);
}

// ---- SDL2's software renderer ----

void SdlCase(benchmark::State& state, int bits, int size, Kind kind, bool rotated)
{
    const uint32_t format = bits == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, kScreen, kScreen, bits, format);
    SDL_FillRect(screen, nullptr, 0x40404040);
    SDL_Surface* sprite = SDL_CreateRGBSurfaceWithFormat(0, size, size, bits, format);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            PutPixel(static_cast<uint8_t*>(sprite->pixels) + y * sprite->pitch, x, bits,
                     InDisc(x, y, size) ? SpriteColor(x, y) : kKey32);
    // The same key as the other implementations, so the disc's outside is skipped.
    SDL_SetColorKey(sprite, SDL_TRUE, bits == 16 ? kKey16 : kKey32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(screen);
    SDL_Texture* tex = SDL_CreateTextureFromSurface(renderer, sprite);
    // Keyed also uses BLEND, with alpha modulation 255.
    SDL_SetTextureBlendMode(tex, kind == kAdd ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(tex, kind == kAlpha ? 128 : 255);
    std::vector<Pos> positions = Positions(size);
    std::vector<SDL_Vertex> verts;
    std::vector<int> indices;
    // Unrotated quads are prebuilt as one indexed mesh, four vertices and six indices each.
    for (const Pos& p : positions) {
        float c[4][2];
        Corners(p, size, false, c);
        int base = int(verts.size());
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i)
            verts.push_back(
                {{c[i][0], c[i][1]}, {255, 255, 255, Uint8(kind == kAlpha ? 128 : 255)}, {uv[i][0], uv[i][1]}});
        for (int i : {0, 1, 2, 1, 3, 2}) indices.push_back(base + i);
    }
    for (auto _ : state) {
        if (rotated) {
            for (const Pos& p : positions) {
                SDL_Rect r{p.X, p.Y, size, size};
                // SDL takes degrees: 0.4 * 180 / pi is about 22.9.
                SDL_RenderCopyEx(renderer, tex, nullptr, &r, double(kAngle) * 180.0 / M_PI, nullptr, SDL_FLIP_NONE);
            }
        } else {
            SDL_RenderGeometry(renderer, tex, verts.data(), int(verts.size()), indices.data(), int(indices.size()));
        }
        // Flushing makes queued draws finish inside the timed loop.
        SDL_RenderFlush(renderer);
        benchmark::ClobberMemory();
    }
    SetCounter(state, int64_t(positions.size()) * size * size);
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(sprite);
    SDL_FreeSurface(screen);
}

// 2 depths x 3 sizes x 3 kinds x 2 rotations make 36 operations, each under three implementations,
// for 108 cases. Nine device-only cases follow, e.g. BM_AlphaQuad32Rotated_16bit/d3d.
int Register()
{
    for (int bits : {16, 32})
        for (int size : {8, 32, 128})  // 8: the game's bullets
            for (Kind kind : {kKeyed, kAlpha, kAdd})
                for (bool rotated : {false, true}) {
                    std::string op = std::string("BM_") + kKindName[kind] + "Quad" + std::to_string(size) +
                                     (rotated ? "Rotated" : "") + "_" + std::to_string(bits) + "bit";
                    benchmark::RegisterBenchmark((op + "/d3d").c_str(), D3DCase, bits, size, kind, rotated,
                                                 kSameAsTarget, 1);
                    benchmark::RegisterBenchmark((op + "/softrender").c_str(), SoftCase, bits, size, kind, rotated);
                    benchmark::RegisterBenchmark((op + "/sdl2").c_str(), SdlCase, bits, size, kind, rotated);
                }
    // The game's own graphs on its 16-bit screen (the 3D device only): alpha-tested 1:5:5:5,
    // dimmed 4:4:4:4 blended with its alpha, and keyed sprites drawn four times their size.
    for (bool rotated : {false, true}) {
        std::string r = rotated ? "Rotated" : "";
        // Alpha-tested 1:5:5:5 texture on the 16-bit target at scale 1.
        benchmark::RegisterBenchmark(("BM_AlphaTestQuad32" + r + "_1555_16bit/d3d").c_str(), D3DCase, 16, 32,
                                     kAlphaTest, rotated, k1555, 1);
        benchmark::RegisterBenchmark(("BM_TexAlphaQuad32" + r + "_4444_16bit/d3d").c_str(), D3DCase, 16, 32, kTexAlpha,
                                     rotated, k4444, 1);
        // Scale 4 draws 128-pixel quads from a 32-pixel texture, on the 3 x 3 grid.
        benchmark::RegisterBenchmark(("BM_KeyedQuad32x4" + r + "_16bit/d3d").c_str(), D3DCase, 16, 32, kKeyed, rotated,
                                     kSameAsTarget, 4);
        // Its effects on a 32-bit screen: 8:8:8:8 glows scaled four times, added.
        benchmark::RegisterBenchmark(("BM_GlowQuad32x4" + r + "_8888_32bit/d3d").c_str(), D3DCase, 32, 32, kGlow,
                                     rotated, k8888, 4);
    }
    // Its enemy life gauge: 240 one-pixel columns of 24, blended each at its own alpha.
    benchmark::RegisterBenchmark("BM_GaugeCells24_8888_32bit/d3d", D3DCase, 32, 24, kGauge, false, k8888, 1);
    return 0;
}
// Initialising this namespace-scope constant runs Register before main, so every case exists when
// BENCHMARK_MAIN starts.
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
