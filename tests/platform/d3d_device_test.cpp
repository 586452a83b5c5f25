// The software 3D device: its rules on known cases, and the fast rasteriser against the reference.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/d3d/d3d.h"
#include "platform/d3d/raster.h"
#include "platform/ddraw/ddraw.h"
#include "platform/window/window.h"

using namespace plat;

namespace {

struct V {  // the dual-texture layout (0x2C4)
    float X, Y, Z, Rhw;
    uint32_t Diffuse, Specular;
    float U0, V0, U1, V1;
};
struct CV {  // the colour-only layout (0x44)
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
};

DDPIXELFORMAT Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = D_DDPF_RGB | (a ? D_DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    f.dwRGBAlphaBitMask = a;
    return f;
}
const DDPIXELFORMAT k565 = Rgb(16, 0xF800, 0x7E0, 0x1F, 0);
const DDPIXELFORMAT k555 = Rgb(16, 0x7C00, 0x3E0, 0x1F, 0);
const DDPIXELFORMAT k1555 = Rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
const DDPIXELFORMAT k4444 = Rgb(16, 0xF00, 0xF0, 0xF, 0xF000);
const DDPIXELFORMAT kX888 = Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0);
const DDPIXELFORMAT k8888 = Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);

// The corners, in strip order, of a w x h quad turned by angle about (cx, cy) and mapping
// u0..u1 across and v0..v1 down.
void TurnedQuad(V corner[4], float cx, float cy, float w, float h, float angle, float u0, float u1, float v0, float v1,
                uint32_t diffuse)
{
    const float c = std::cos(angle), sn = std::sin(angle);
    const float local[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
    const float uv[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
    for (int i = 0; i < 4; ++i)
        corner[i] = V{cx + local[i][0] * c - local[i][1] * sn,
                      cy + local[i][0] * sn + local[i][1] * c,
                      0,
                      1,
                      diffuse,
                      0xFFFFFFFF,
                      uv[i][0],
                      uv[i][1],
                      0,
                      0};
}

class D3DDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("TARVO_3D");
        ResetWindowSystemForTests();
        ASSERT_TRUE(SelectWindowBackend("headless"));
        DisplayConfig c;
        c.offer3DDevice = true;
        ConfigureDisplay(c);
        ConfigureDirect3D(Direct3DConfig{});
        ASSERT_EQ(DirectDrawCreate(&dd_), D_DD_OK);
        ASSERT_EQ(dd_->Initialize(nullptr), D_DD_OK);
        ASSERT_EQ(QueryDirect3D(dd_, &d3d_), D_DD_OK);
    }
    void TearDown() override
    {
        if (device_) device_->Release();
        for (DirectDrawSurface* s : made_) s->Release();
        if (d3d_) d3d_->Release();
        dd_->Release();
        ResetWindowSystemForTests();
        unsetenv("TARVO_3D");
    }
    DirectDrawSurface* Make(int w, int h, const DDPIXELFORMAT& f, uint32_t caps = D_DDSCAPS_OFFSCREENPLAIN)
    {
        DDSURFACEDESC2 d{};
        d.dwFlags = D_DDSD_CAPS | D_DDSD_WIDTH | D_DDSD_HEIGHT | D_DDSD_PIXELFORMAT;
        d.dwWidth = uint32_t(w);
        d.dwHeight = uint32_t(h);
        d.ddpfPixelFormat = f;
        d.ddsCaps.dwCaps = caps | D_DDSCAPS_SYSTEMMEMORY;
        DirectDrawSurface* s = nullptr;
        EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), D_DD_OK);
        if (s) made_.push_back(s);
        return s;
    }
    Direct3DDevice* Device(DirectDrawSurface* target)
    {
        EXPECT_EQ(d3d_->CreateDevice(D3DDeviceKind::Hal, target, &device_), D_DD_OK);
        device_->SetRenderState(D_D3DRENDERSTATE_CULLMODE, D_D3DCULL_NONE);
        return device_;
    }
    // Untextured drawing: stage 0 passes the diffuse colour.
    void Untextured()
    {
        device_->SetTextureStageState(0, D_D3DTSS_COLOROP, D_D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_DIFFUSE);
        device_->SetTextureStageState(0, D_D3DTSS_ALPHAOP, D_D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D_D3DTSS_ALPHAARG1, D_D3DTA_DIFFUSE);
    }
    void Blend(uint32_t src, uint32_t dest)
    {
        device_->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        device_->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, src);
        device_->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, dest);
    }
    HRESULT Box(float x1, float y1, float x2, float y2, uint32_t color)
    {
        CV v[4] = {{x1, y1, 0, 1, color}, {x2, y1, 0, 1, color}, {x1, y2, 0, 1, color}, {x2, y2, 0, 1, color}};
        return device_->DrawPrimitive(D_D3DPT_TRIANGLESTRIP, kFvfColor, v, 4, 0);
    }
    template <typename T>
    static T At(DirectDrawSurface* s, int x, int y)
    {
        return reinterpret_cast<const T*>(s->Bits() + size_t(y) * s->Pitch())[x];
    }
    static void Randomise(DirectDrawSurface* s, std::mt19937& rng)
    {
        for (int y = 0; y < s->Height(); ++y)
            for (int x = 0; x < s->Pitch(); ++x) s->Bits()[size_t(y) * s->Pitch() + x] = uint8_t(rng());
    }
    // The four-way comparisons: fast with every loop the processor has, the reference, fast without
    // AVX2 spans, fast with AVX2 but without AVX-512 spans.
    static constexpr int kWays = 4;
    static void ChooseWay(Direct3DDevice* d, int k)
    {
        d->UseReferenceRasterizer(k == 1);
        d->UseAvx2Spans(k == 0 || k == 3);
        d->UseAvx512Spans(k != 3);
    }
    // Four targets of one random picture, each with a device of its way, flat shaded.
    void MakeWays(DirectDrawSurface* (&surf)[kWays], Direct3DDevice* (&devs)[kWays], int w, int h,
                  const DDPIXELFORMAT& f, std::mt19937& rng)
    {
        for (DirectDrawSurface*& s : surf) s = Make(w, h, f, D_DDSCAPS_3DDEVICE);
        Randomise(surf[0], rng);
        for (int k = 1; k < kWays; ++k) std::memcpy(surf[k]->Bits(), surf[0]->Bits(), size_t(surf[0]->Pitch()) * h);
        for (int k = 0; k < kWays; ++k) {
            ASSERT_EQ(d3d_->CreateDevice(D3DDeviceKind::Hal, surf[k], &devs[k]), D_DD_OK);
            ChooseWay(devs[k], k);
            devs[k]->SetRenderState(D_D3DRENDERSTATE_SHADEMODE, D_D3DSHADE_FLAT);
        }
    }
    // Each device draws the quad, as a strip or as a list in the given corner order.
    static void DrawQuadOnEach(Direct3DDevice* (&devs)[kWays], const V (&corner)[4], bool strip, const int (&order)[6])
    {
        std::vector<V> verts;
        if (strip)
            verts.assign(corner, corner + 4);
        else
            for (int i : order) verts.push_back(corner[i]);
        for (Direct3DDevice* d : devs)
            EXPECT_EQ(d->DrawPrimitive(strip ? D_D3DPT_TRIANGLESTRIP : D_D3DPT_TRIANGLELIST, kFvfDualTex, verts.data(),
                                       uint32_t(verts.size()), 0),
                      D_DD_OK);
    }
    // The targets hold the same pixels; then the devices and every surface made go.
    void ExpectSameThenRelease(DirectDrawSurface* (&surf)[kWays], Direct3DDevice* (&devs)[kWays], int rows)
    {
        const size_t bytes = size_t(surf[0]->Pitch()) * size_t(rows);
        EXPECT_EQ(std::memcmp(surf[0]->Bits(), surf[1]->Bits(), bytes), 0) << "fast and reference differ";
        EXPECT_EQ(std::memcmp(surf[2]->Bits(), surf[1]->Bits(), bytes), 0) << "fast without AVX2 differs";
        EXPECT_EQ(std::memcmp(surf[3]->Bits(), surf[1]->Bits(), bytes), 0) << "fast without AVX-512 differs";
        for (Direct3DDevice* d : devs) d->Release();
        for (DirectDrawSurface* m : made_) m->Release();
        made_.clear();
    }

    DirectDraw* dd_ = nullptr;
    Direct3D* d3d_ = nullptr;
    Direct3DDevice* device_ = nullptr;
    std::vector<DirectDrawSurface*> made_;
};

TEST_F(D3DDevice, OfferedByDefaultRefusedByTheDisplayOrUnderTarvo3DOff)
{
    Direct3D* other = nullptr;
    setenv("TARVO_3D", "off", 1);
    EXPECT_EQ(QueryDirect3D(dd_, &other), D_E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    unsetenv("TARVO_3D");
    DisplayConfig c;
    ConfigureDisplay(c);
    ASSERT_EQ(QueryDirect3D(dd_, &other), D_DD_OK) << "offered by default";
    other->Release();
    other = nullptr;
    c.offer3DDevice = false;
    ConfigureDisplay(c);
    EXPECT_EQ(QueryDirect3D(dd_, &other), D_E_NOINTERFACE);
    setenv("TARVO_3D", "on", 1);
    ASSERT_EQ(QueryDirect3D(dd_, &other), D_DD_OK);
    other->Release();
}

TEST_F(D3DDevice, SharedEdgesLeaveNoGapAndNoPixelTwice)
{
    DirectDrawSurface* t = Make(40, 40, kX888);
    std::memset(t->Bits(), 0, size_t(t->Pitch()) * 40);
    Device(t);
    Untextured();
    Blend(D_D3DBLEND_ONE, D_D3DBLEND_ONE);
    // A fan of triangles around a centre off the pixel grid, plus a box split on its diagonal.
    const float cx = 20.3f, cy = 19.7f;
    std::vector<CV> fan;
    const int n = 11;
    for (int i = 0; i < n; ++i) {
        double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 1) / n;
        fan.push_back({cx, cy, 0, 1, 0x01010101});
        fan.push_back({float(cx + 15 * std::cos(a0)), float(cy + 15 * std::sin(a0)), 0, 1, 0x01010101});
        fan.push_back({float(cx + 15 * std::cos(a1)), float(cy + 15 * std::sin(a1)), 0, 1, 0x01010101});
    }
    ASSERT_EQ(device_->DrawPrimitive(D_D3DPT_TRIANGLELIST, kFvfColor, fan.data(), uint32_t(fan.size()), 0), D_DD_OK);
    int inside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            uint32_t v = At<uint32_t>(t, x, y) & 0xFF;
            ASSERT_LE(v, 1u) << x << "," << y;
            if (std::hypot(x - cx, y - cy) < 14.0) {
                EXPECT_EQ(v, 1u) << "gap at " << x << "," << y;
            }
            inside += int(v);
        }
    EXPECT_GT(inside, 600);

    std::memset(t->Bits(), 0, size_t(t->Pitch()) * 40);
    ASSERT_EQ(Box(0, 0, 16, 16, 0x01010101), D_DD_OK);
    int count = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) count += int(At<uint32_t>(t, x, y) & 0xFF);
    EXPECT_EQ(count, 256) << "a 16 x 16 box covers the centres 0..15 once each";
    EXPECT_EQ(At<uint32_t>(t, 15, 15) & 0xFF, 1u);
    EXPECT_EQ(At<uint32_t>(t, 16, 0) & 0xFF, 0u);
}

TEST_F(D3DDevice, AdditiveBoxTouchesEachPixelOnce)
{
    DirectDrawSurface* t = Make(32, 32, k565);
    std::memset(t->Bits(), 0, size_t(t->Pitch()) * 32);
    Device(t);
    Untextured();
    Blend(D_D3DBLEND_SRCALPHA, D_D3DBLEND_ONE);  // blend mode 2
    ASSERT_EQ(Box(2.5f, 3.5f, 20.5f, 30.5f, 0xFF080408), D_DD_OK);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            bool in = x >= 3 && x <= 20 && y >= 4 && y <= 30;
            EXPECT_EQ(At<uint16_t>(t, x, y), in ? 0x0821 : 0) << x << "," << y;
        }
}

TEST_F(D3DDevice, DoubleInversionRestoresA16BitTarget)
{
    for (const DDPIXELFORMAT& f : {k565, k555, k1555}) {
        DirectDrawSurface* t = Make(24, 24, f);
        std::mt19937 rng(7);
        Randomise(t, rng);
        std::vector<uint8_t> before(t->Bits(), t->Bits() + size_t(t->Pitch()) * 24);
        Device(t);
        Untextured();
        Blend(D_D3DBLEND_INVDESTCOLOR, D_D3DBLEND_ZERO);
        ASSERT_EQ(Box(0, 0, 24, 24, 0xFFFFFFFF), D_DD_OK);
        EXPECT_NE(std::memcmp(before.data(), t->Bits(), before.size()), 0);
        ASSERT_EQ(Box(0, 0, 24, 24, 0xFFFFFFFF), D_DD_OK);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ(At<uint16_t>(t, x, y), reinterpret_cast<const uint16_t*>(before.data() + y * t->Pitch())[x])
                    << x << "," << y;
        device_->Release();
        device_ = nullptr;
    }
}

TEST_F(D3DDevice, FlatShadingTakesEachTrianglesFirstVertex)
{
    DirectDrawSurface* t = Make(16, 16, kX888);
    std::memset(t->Bits(), 0, size_t(t->Pitch()) * 16);
    Device(t);
    Untextured();
    device_->SetRenderState(D_D3DRENDERSTATE_SHADEMODE, D_D3DSHADE_FLAT);
    // The quad writers leave junk in vertices 2, 3, 5 and 6.
    CV v[6] = {{0, 0, 0, 1, 0xFF112233},  {16, 0, 0, 1, 0x12345678},  {0, 16, 0, 1, 0xDEADBEEF},
               {16, 0, 0, 1, 0xFF445566}, {16, 16, 0, 1, 0xCAFEBABE}, {0, 16, 0, 1, 0x0BADF00D}};
    ASSERT_EQ(device_->DrawPrimitive(D_D3DPT_TRIANGLELIST, kFvfColor, v, 6, 0), D_DD_OK);
    EXPECT_EQ(At<uint32_t>(t, 0, 0), 0x112233u);
    EXPECT_EQ(At<uint32_t>(t, 2, 13), 0x112233u);
    EXPECT_EQ(At<uint32_t>(t, 15, 15), 0x445566u);
    EXPECT_EQ(At<uint32_t>(t, 14, 2), 0x445566u);
}

TEST_F(D3DDevice, KeyedTexelsAreNeverWritten)
{
    DirectDrawSurface* t = Make(8, 8, k565);
    DirectDrawSurface* tex = Make(8, 8, k565, D_DDSCAPS_TEXTURE);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<uint16_t*>(tex->Bits() + y * tex->Pitch())[x] = (x + y) % 3 == 0 ? 0xF81F : 0x07E0;
    DDCOLORKEY key{0xF81F, 0xF81F};
    ASSERT_EQ(tex->SetColorKey(D_DDCKEY_SRCBLT, &key), D_DD_OK);
    for (int keyOn = 0; keyOn < 2; ++keyOn) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) reinterpret_cast<uint16_t*>(t->Bits() + y * t->Pitch())[x] = 0x1234;
        Device(t);
        device_->SetTexture(0, tex);
        device_->SetTextureStageState(0, D_D3DTSS_COLOROP, D_D3DTOP_SELECTARG1);
        device_->SetRenderState(D_D3DRENDERSTATE_COLORKEYENABLE, uint32_t(keyOn));
        device_->SetTextureStageState(0, D_D3DTSS_MAGFILTER, D_D3DTFG_LINEAR);
        V v[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0},
                  {7.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0, 0},
                  {-0.5f, 7.5f, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0, 0},
                  {7.5f, 7.5f, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 0, 0}};
        ASSERT_EQ(device_->DrawPrimitive(D_D3DPT_TRIANGLESTRIP, kFvfDualTex, v, 4, 0), D_DD_OK);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint16_t got = At<uint16_t>(t, x, y);
                if ((x + y) % 3 == 0 && keyOn)
                    EXPECT_EQ(got, 0x1234) << x << "," << y;
                else
                    EXPECT_NE(got, 0x1234) << x << "," << y;
            }
        device_->Release();
        device_ = nullptr;
    }
}

TEST_F(D3DDevice, LinesFollowTheHalfOpenRule)
{
    DirectDrawSurface* t = Make(16, 16, kX888);
    std::memset(t->Bits(), 0, size_t(t->Pitch()) * 16);
    Device(t);
    Untextured();
    CV v[4] = {{2, 3, 0, 1, 0xFFFFFFFF}, {6, 3, 0, 1, 0}, {9, 1, 0, 1, 0xFF0000FF}, {9, 4, 0, 1, 0}};
    ASSERT_EQ(device_->DrawPrimitive(D_D3DPT_LINELIST, kFvfColor, v, 4, 0), D_DD_OK);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(At<uint32_t>(t, x, 3) == 0xFFFFFFu, x >= 2 && x <= 5) << x;
    for (int y = 0; y < 16; ++y) EXPECT_EQ(At<uint32_t>(t, 9, y) == 0xFFu, y >= 1 && y <= 3) << y;
}

TEST_F(D3DDevice, BadInputIsRefusedOrClipped)
{
    DirectDrawSurface* t = Make(16, 16, kX888);
    std::memset(t->Bits(), 0, size_t(t->Pitch()) * 16);
    Device(t);
    Untextured();
    CV v[3] = {{0, 0, 0, 1, 0xFFFFFFFF}, {16, 0, 0, 1, 0xFFFFFFFF}, {0, 16, 0, 1, 0xFFFFFFFF}};
    uint16_t outside[3] = {0, 1, 3};
    EXPECT_EQ(device_->DrawIndexedPrimitive(D_D3DPT_TRIANGLESTRIP, kFvfColor, v, 3, outside, 3, 0),
              D_DDERR_INVALIDPARAMS);
    std::vector<uint16_t> many(1001, 0);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D_D3DPT_TRIANGLESTRIP, kFvfColor, v, 3, many.data(), 1001, 0),
              D_DDERR_INVALIDPARAMS);
    EXPECT_EQ(device_->DrawPrimitive(D_D3DPT_TRIANGLELIST, 0x42, v, 3, 0), D_D3DERR_INVALIDVERTEXFORMAT);
    EXPECT_EQ(device_->DrawPrimitive(D_D3DPT_TRIANGLELIST, kFvfColor, v, 70000, 0), D_DDERR_INVALIDPARAMS);
    D3DVIEWPORT7 vp{8, 8, 9, 4, 0, 1};
    EXPECT_EQ(device_->SetViewport(&vp), D_DDERR_INVALIDPARAMS);
    vp = D3DVIEWPORT7{0xFFFFFFF0u, 0, 32, 4, 0, 1};
    EXPECT_EQ(device_->SetViewport(&vp), D_DDERR_INVALIDPARAMS);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    CV bad[6] = {{nan, 0, 0, 1, 0xFFFFFFFF}, {16, 0, 0, 1, 0xFFFFFFFF},  {0, 16, 0, 1, 0xFFFFFFFF},
                 {0, 0, 0, 1, 0xFFFFFFFF},   {inf, 0, 0, 1, 0xFFFFFFFF}, {0, -inf, 0, 1, 0xFFFFFFFF}};
    ASSERT_EQ(device_->DrawPrimitive(D_D3DPT_TRIANGLELIST, kFvfColor, bad, 6, 0), D_DD_OK);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(At<uint32_t>(t, x, y), 0u);
    DirectDrawSurface* big = Make(4096, 4, k565, D_DDSCAPS_TEXTURE);
    EXPECT_EQ(device_->SetTexture(0, big), D_D3DERR_TEXTURE_BADSIZE);
}

// Both rasterisers place vertices where the shared set-up snaps them: 1/256 px, half away from zero,
// nothing beyond 2^20 px.
TEST(RasterSetUp, VerticesSnapHalfAwayFromZeroAndFarOrBadOnesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct {
        float x;
        bool drawn;
        int64_t snapped;
    } cases[] = {
        {0.5f / 256, true, 1},
        {-0.5f / 256, true, -1},
        {1.5f / 256, true, 2},
        {2.5f / 256, true, 3},
        {-2.5f / 256, true, -3},
        {1.4999f / 256, true, 1},
        {-1.4999f / 256, true, -1},
        {0x1p-140f, true, 0},
        {-0.0f, true, 0},
        {1048576.0f, true, 1 << 28},
        {-1048576.0f, true, -(1 << 28)},
        {1048576.125f, false, 0},
        {-1048576.125f, false, 0},
        {1e30f, false, 0},
        {nan, false, 0},
        {inf, false, 0},
        {-inf, false, 0},
    };
    plat::raster::State state;
    for (const auto& c : cases) {
        const plat::raster::Vertex a{c.x, 0, 0xFFFFFFFF, {}}, b{0, 100, 0xFFFFFFFF, {}}, d{100, 100, 0xFFFFFFFF, {}};
        plat::raster::TriangleSetup t;
        ASSERT_EQ(plat::raster::SetUpTriangle(state, 0, a, b, d, &t), c.drawn) << c.x;
        if (c.drawn) {
            EXPECT_EQ(t.edges[0].ax, c.snapped) << c.x;
        }
    }
}

// The switch that keeps a rasteriser off the AVX2 loops also keeps the search for a sprite's texels of
// alpha other than 0 to plain reads. A texture row the triangle does not sample has its ends in reach and
// its middle on a page that cannot be read: a texel at a time, the search stops at each end; the AVX2
// loop reads a group of texels past the first end and faults.
TEST(FastRasterizer, WithoutAvx2TheAlphaSearchReadsNoTexelPastTheOnesItNeeds)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const int texels = int(page / 4) + 76;  // row 0 reaches past the page that cannot be read
    const int pitch = int(2 * page);
    const size_t bytes = 7 * page;
    uint8_t* base =
        static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    uint8_t* bits = base + page - 4;  // texel 0 of row 0 ends where the page begins
    for (int y = 1; y < 3; ++y)
        for (int x = 0; x < texels; ++x) {
            const uint32_t c = 0xFF000000u | uint32_t(0x010203 * (x + y));
            std::memcpy(bits + int64_t(y) * pitch + 4 * x, &c, 4);
        }
    const uint32_t opaque = 0xFF000000u;
    std::memcpy(bits, &opaque, 4);
    std::memcpy(bits + 4 * (texels - 1), &opaque, 4);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);

    raster::Texture tex;
    tex.bits = bits, tex.pitch = pitch, tex.width = texels, tex.height = 3;
    tex.format = raster::MakeFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    constexpr int kW = 128, kH = 64;
    std::vector<uint32_t> pixels(kW * kH);
    raster::Target target;
    target.bits = reinterpret_cast<uint8_t*>(pixels.data()), target.pitch = kW * 4, target.width = kW,
    target.height = kH;
    target.format = raster::MakeFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
    target.clipX1 = kW, target.clipY1 = kH;
    raster::State st;
    st.stages[0].colorOp = st.stages[0].alphaOp = D_D3DTOP_SELECTARG1;
    st.stages[0].colorArg1 = st.stages[0].alphaArg1 = D_D3DTA_TEXTURE;
    st.stages[0].texture = &tex;
    st.blend = true, st.srcBlend = D_D3DBLEND_SRCALPHA, st.destBlend = D_D3DBLEND_INVSRCALPHA;
    // Across the whole row 1 (v 1.5 texels): rows 0 to 2 are searched, row 1 alone is sampled.
    const raster::Vertex a{0, 0, 0xFFFFFFFF, {{0, 0.5f}}}, b{kW, 0, 0xFFFFFFFF, {{1, 0.5f}}},
        c{0, kH, 0xFFFFFFFF, {{0, 0.5f}}};
    EXPECT_EXIT(
        {
            raster::FastRasterizer(target, st, false, false).Triangle(a, b, c);
            uint32_t want;
            std::memcpy(&want, bits + pitch + 4 * (10 * texels / kW), 4);  // under pixel 10 of row 0
            std::_Exit((pixels[10] & 0xFFFFFF) == (want & 0xFFFFFF) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    munmap(base, bytes);
}

// ---- the fast rasteriser against the reference ----

struct Case {
    DDPIXELFORMAT Target;
    int Textures;  // 0..3 textured stages
};

TEST_F(D3DDevice, FastMatchesReferenceBitForBit)
{
    const DDPIXELFORMAT targets[] = {k565, k555, k1555, k4444, kX888, k8888};
    const DDPIXELFORMAT texFormats[] = {k565, kX888, k1555, k4444, k8888};
    const uint32_t factors[] = {D_D3DBLEND_ZERO,        D_D3DBLEND_ONE,          D_D3DBLEND_SRCCOLOR,
                                D_D3DBLEND_INVSRCCOLOR, D_D3DBLEND_SRCALPHA,     D_D3DBLEND_INVSRCALPHA,
                                D_D3DBLEND_DESTALPHA,   D_D3DBLEND_INVDESTALPHA, D_D3DBLEND_DESTCOLOR,
                                D_D3DBLEND_INVDESTCOLOR};
    const uint32_t ops[] = {D_D3DTOP_SELECTARG1, D_D3DTOP_SELECTARG2, D_D3DTOP_MODULATE, D_D3DTOP_MODULATE2X,
                            D_D3DTOP_MODULATE4X, D_D3DTOP_ADD,        D_D3DTOP_SUBTRACT};
    const uint32_t args[] = {D_D3DTA_DIFFUSE, D_D3DTA_CURRENT, D_D3DTA_TEXTURE, D_D3DTA_TFACTOR, D_D3DTA_SPECULAR};
    std::mt19937 rng(20261214);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    auto coord = [&]() { return float(int(rng() % 2400) - 1200) / 8.0f; };  // -150..150 px around a 40 x 30 target

    constexpr int kW = 40, kH = 30;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const DDPIXELFORMAT& tf = targets[pick(6)];
        DirectDrawSurface* a = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        DirectDrawSurface* b = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        Randomise(a, rng);
        std::memcpy(b->Bits(), a->Bits(), size_t(a->Pitch()) * kH);
        std::vector<uint8_t> before(a->Bits(), a->Bits() + size_t(a->Pitch()) * kH);

        DirectDrawSurface* tex[3];
        for (DirectDrawSurface*& t : tex) {
            int tw = 1 << pick(6), th = 1 << pick(6);
            t = Make(tw, th, texFormats[pick(5)], D_DDSCAPS_TEXTURE);
            Randomise(t, rng);
            if (pick(2)) {
                uint32_t raw = t->BytesPerPixel() == 2 ? At<uint16_t>(t, 0, 0) : At<uint32_t>(t, 0, 0);
                DDCOLORKEY k{raw, raw};
                t->SetColorKey(D_DDCKEY_SRCBLT, &k);
            }
        }
        D3DVIEWPORT7 vp{uint32_t(pick(10)), uint32_t(pick(10)), 0, 0, 0, 1};
        vp.dwWidth = 1 + uint32_t(pick(int(kW - vp.dwX)));
        vp.dwHeight = 1 + uint32_t(pick(int(kH - vp.dwY)));

        Direct3DDevice* devs[2];
        uint32_t stageCount = 1 + uint32_t(pick(4));
        std::vector<uint32_t> settings;
        for (int i = 0; i < 40; ++i) settings.push_back(rng());
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(d3d_->CreateDevice(D3DDeviceKind::Hal, k ? b : a, &devs[k]), D_DD_OK);
            Direct3DDevice* d = devs[k];
            d->UseReferenceRasterizer(k == 1);
            ASSERT_EQ(d->SetViewport(&vp), D_DD_OK);
            const uint32_t* s = settings.data();
            d->SetRenderState(D_D3DRENDERSTATE_SHADEMODE, s[0] % 2 ? D_D3DSHADE_GOURAUD : D_D3DSHADE_FLAT);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHATESTENABLE, s[1] % 2);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHAFUNC, 1 + s[2] % 8);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHAREF, s[3] % 256);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, s[4] % 3 != 0);
            // The common pairs often, any pair sometimes.
            uint32_t pair = s[5] % 4;
            uint32_t src = pair == 0 ? D_D3DBLEND_SRCALPHA : factors[s[6] % 10];
            uint32_t dst = pair == 0 ? D_D3DBLEND_INVSRCALPHA : pair == 1 ? D_D3DBLEND_ONE : factors[s[7] % 10];
            if (pair == 1) src = D_D3DBLEND_SRCALPHA;
            d->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, src);
            d->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, dst);
            d->SetRenderState(D_D3DRENDERSTATE_TEXTUREFACTOR, s[8]);
            d->SetRenderState(D_D3DRENDERSTATE_COLORKEYENABLE, s[9] % 2);
            for (uint32_t st = 0; st < 4; ++st) {
                const uint32_t* q = s + 10 + st * 7;
                bool on = st < stageCount;
                d->SetTextureStageState(st, D_D3DTSS_COLOROP, on ? ops[q[0] % 7] : D_D3DTOP_DISABLE);
                d->SetTextureStageState(st, D_D3DTSS_COLORARG1, args[q[1] % 5]);
                d->SetTextureStageState(st, D_D3DTSS_COLORARG2, args[q[2] % 5]);
                d->SetTextureStageState(st, D_D3DTSS_ALPHAOP, q[3] % 8 == 0 ? D_D3DTOP_DISABLE : ops[q[3] % 7]);
                d->SetTextureStageState(st, D_D3DTSS_ALPHAARG1, args[q[4] % 5]);
                d->SetTextureStageState(st, D_D3DTSS_ALPHAARG2, args[q[5] % 5]);
                d->SetTextureStageState(st, D_D3DTSS_TEXCOORDINDEX, q[6] % 2);
                d->SetTextureStageState(st, D_D3DTSS_MAGFILTER, q[6] % 4 < 2 ? D_D3DTFG_POINT : D_D3DTFG_LINEAR);
                d->SetTexture(st, on && st < 3 && (q[0] % 5 != 0) ? tex[st] : nullptr);
            }
            if (s[38] % 2) {  // half the rounds draw as the library's one-stage templates do
                const uint32_t* q = s + 10;
                d->SetTextureStageState(0, D_D3DTSS_COLOROP, q[0] % 2 ? D_D3DTOP_SELECTARG1 : D_D3DTOP_MODULATE);
                d->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_TEXTURE);
                d->SetTextureStageState(0, D_D3DTSS_COLORARG2, D_D3DTA_DIFFUSE);
                const uint32_t alphaOps[3] = {D_D3DTOP_SELECTARG1, D_D3DTOP_SELECTARG2, D_D3DTOP_MODULATE};
                d->SetTextureStageState(0, D_D3DTSS_ALPHAOP, alphaOps[q[3] % 3]);
                d->SetTextureStageState(0, D_D3DTSS_ALPHAARG1, D_D3DTA_TEXTURE);
                d->SetTextureStageState(0, D_D3DTSS_ALPHAARG2, D_D3DTA_DIFFUSE);
                d->SetTextureStageState(1, D_D3DTSS_COLOROP, D_D3DTOP_DISABLE);
                d->SetTexture(0, tex[0]);
            }
        }
        std::vector<V> verts(3 * (1 + pick(6)));
        for (V& v : verts) {
            v = V{coord(), coord(), 0, 1, uint32_t(rng()), 0xFFFFFFFF, 0, 0, 0, 0};
            if (pick(12) == 0) {  // far outside, up to beyond what the device accepts
                v.X = float(int(rng() % 4000001) - 2000000) * (pick(2) ? 1.0f : 0.37f);
                v.Y = float(int(rng() % 4000001) - 2000000) * (pick(2) ? 1.0f : 0.37f);
            } else if (pick(3) == 0) {  // mostly near the target
                v.X = float(pick(kW * 16) - 32) / 16.0f;
                v.Y = float(pick(kH * 16) - 32) / 16.0f;
            }
            v.U0 = float(pick(1200) - 300) / 512.0f;
            v.V0 = float(pick(1200) - 300) / 512.0f;
            v.U1 = float(pick(1200) - 300) / 512.0f;
            v.V1 = float(pick(1200) - 300) / 512.0f;
        }
        uint32_t type = pick(2) ? D_D3DPT_TRIANGLELIST : D_D3DPT_TRIANGLESTRIP;
        for (Direct3DDevice* d : devs)
            ASSERT_EQ(d->DrawPrimitive(type, kFvfDualTex, verts.data(), uint32_t(verts.size()), 0), D_DD_OK);
        ASSERT_EQ(std::memcmp(a->Bits(), b->Bits(), size_t(a->Pitch()) * kH), 0) << "fast and reference differ";
        // Nothing outside the viewport, padding included.
        int bytes = a->BytesPerPixel();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < a->Pitch(); ++x) {
                bool in = y >= int(vp.dwY) && y < int(vp.dwY + vp.dwHeight) && x >= int(vp.dwX) * bytes &&
                          x < int(vp.dwX + vp.dwWidth) * bytes;
                if (!in) {
                    ASSERT_EQ(a->Bits()[size_t(y) * a->Pitch() + x], before[size_t(y) * a->Pitch() + x]);
                }
            }
        for (Direct3DDevice* d : devs) d->Release();
        for (DirectDrawSurface* s : made_) s->Release();
        made_.clear();
    }
}

// Untextured flat boxes (the library's filled rectangles) on every target the fills specialise, each
// blend and an alpha test that passes some colours and refuses others; the targets' spare bits are
// random and must stay.
TEST_F(D3DDevice, FastMatchesReferenceOnFilledBoxes)
{
    const DDPIXELFORMAT targets[] = {k565, kX888, k555, k8888};
    const uint32_t colours[] = {0xFF0080FF, 0x80FF8040, 0x00FFFFFF, 0xC0123456};
    std::mt19937 rng(1215);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    constexpr int kW = 100, kH = 40;
    for (const DDPIXELFORMAT& tf : targets)
        for (uint32_t blend : {0u, 1u, 2u})
            for (bool alphaTest : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "target " << tf.dwRGBBitCount << " blend " << blend << " test " << alphaTest);
                DirectDrawSurface* surf[kWays];
                Direct3DDevice* devs[kWays];
                MakeWays(surf, devs, kW, kH, tf, rng);
                for (Direct3DDevice* d : devs) {
                    d->SetTextureStageState(0, D_D3DTSS_COLOROP, D_D3DTOP_SELECTARG1);
                    d->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_DIFFUSE);
                    d->SetTextureStageState(0, D_D3DTSS_ALPHAOP, D_D3DTOP_SELECTARG1);
                    d->SetTextureStageState(0, D_D3DTSS_ALPHAARG1, D_D3DTA_DIFFUSE);
                    d->SetRenderState(D_D3DRENDERSTATE_ALPHATESTENABLE, alphaTest);
                    d->SetRenderState(D_D3DRENDERSTATE_ALPHAFUNC, D_D3DCMP_GREATER);
                    d->SetRenderState(D_D3DRENDERSTATE_ALPHAREF, 0x7F);
                    d->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, blend != 0);
                    d->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, D_D3DBLEND_SRCALPHA);
                    d->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, blend == 1 ? D_D3DBLEND_INVSRCALPHA : D_D3DBLEND_ONE);
                }
                // Widths under, at and over groups of lanes, on pixel centres (the span is exactly w
                // pixels) or between them.
                const float widths[] = {1, 7, 16, 32, 45};
                for (int i = 0; i < 8; ++i) {
                    const uint32_t colour = colours[i % 4];
                    float x = float(pick(kW) - 10) + (i < 5 ? 0 : float(pick(4)) / 4);
                    float y = float(pick(kH) - 5) + float(pick(4)) / 4;
                    float w = i < 5 ? widths[i] : float(1 + pick(kW / 2)), h = float(1 + pick(kH));
                    CV v[4] = {{x, y, 0, 1, colour},
                               {x + w, y, 0, 1, colour},
                               {x, y + h, 0, 1, colour},
                               {x + w, y + h, 0, 1, colour}};
                    for (Direct3DDevice* d : devs)
                        ASSERT_EQ(d->DrawPrimitive(D_D3DPT_TRIANGLESTRIP, kFvfColor, v, 4, 0), D_DD_OK);
                }
                ExpectSameThenRelease(surf, devs, kH);
            }
}

// Unrotated sprites drawn texel for pixel, from one-pixel columns (a gauge's cells) to rows past a
// group of lanes, with their texture coordinates moved past each edge of the texture (those pixels
// read the edge's texels), keyed and blended every way, dimmed or not.
TEST_F(D3DDevice, FastMatchesReferenceOnSpritesAtOneToOne)
{
    const DDPIXELFORMAT targets[] = {k565, kX888};
    const DDPIXELFORMAT texFormats[] = {k565, k8888, k4444};
    const float widths[] = {1, 2, 3, 8, 21};
    const float shifts[] = {-2, 0, 2};
    std::mt19937 rng(1216);
    constexpr int kW = 120, kH = 40, kTex = 16;
    for (const DDPIXELFORMAT& tf : targets)
        for (const DDPIXELFORMAT& xf : texFormats)
            for (uint32_t blend : {0u, 1u, 2u}) {
                SCOPED_TRACE(testing::Message() << "target " << tf.dwRGBBitCount << " texture alpha "
                                                << xf.dwRGBAlphaBitMask << " blend " << blend);
                DirectDrawSurface* surf[kWays];
                Direct3DDevice* devs[kWays];
                MakeWays(surf, devs, kW, kH, tf, rng);
                DirectDrawSurface* tex = Make(kTex, kTex, xf, D_DDSCAPS_TEXTURE);
                Randomise(tex, rng);
                const uint32_t key = tex->BytesPerPixel() == 2 ? At<uint16_t>(tex, 3, 3) : At<uint32_t>(tex, 3, 3);
                DDCOLORKEY k{key, key};
                tex->SetColorKey(D_DDCKEY_SRCBLT, &k);
                for (Direct3DDevice* d : devs) {
                    d->SetRenderState(D_D3DRENDERSTATE_COLORKEYENABLE, 1);
                    d->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, blend != 0);
                    d->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, D_D3DBLEND_SRCALPHA);
                    d->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, blend == 1 ? D_D3DBLEND_INVSRCALPHA : D_D3DBLEND_ONE);
                    d->SetTexture(0, tex);
                    d->SetTextureStageState(0, D_D3DTSS_COLOROP, D_D3DTOP_MODULATE);
                    d->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_TEXTURE);
                    d->SetTextureStageState(0, D_D3DTSS_COLORARG2, D_D3DTA_DIFFUSE);
                    d->SetTextureStageState(0, D_D3DTSS_ALPHAOP, D_D3DTOP_MODULATE);
                    d->SetTextureStageState(0, D_D3DTSS_ALPHAARG1, D_D3DTA_TEXTURE);
                    d->SetTextureStageState(0, D_D3DTSS_ALPHAARG2, D_D3DTA_DIFFUSE);
                }
                float x = 2;
                for (float w : widths)
                    for (float su : shifts)
                        for (float sv : shifts) {
                            // The quad's own texels, su and sv of them past the texture's edges.
                            const float u0 = (float(kTex) / 2 - w / 2 + su * (1 + w / 2)) / float(kTex);
                            const float v0 = sv * 4 / float(kTex), h = 13;
                            const uint32_t diffuse = (x > kW / 2) ? 0x80FFC040 : 0xFFFFFFFF;
                            V corner[4];
                            TurnedQuad(corner, std::fmod(x, float(kW - 24)) + w / 2, 6 + 20 * float(int(x) % 2) + h / 2,
                                       w, h, 0, u0, u0 + w / float(kTex), v0, v0 + h / float(kTex), diffuse);
                            DrawQuadOnEach(devs, corner, false, {0, 1, 2, 1, 3, 2});
                            x += w + 1.5f;
                        }
                ExpectSameThenRelease(surf, devs, kH);
            }
}

// Sprites as the library draws them: quads of two triangles, unrotated at 1:1 or scaled (where the
// texel steps are exact and the loops read texture rows as they are), mirrored or rotated, over
// every texture format, key, alpha test, blend and diffuse colour the sprite loops specialise.
TEST_F(D3DDevice, FastMatchesReferenceOnSprites)
{
    const DDPIXELFORMAT targets[] = {k565, kX888, k565, kX888, k555, k8888};
    const DDPIXELFORMAT texFormats[] = {k565, kX888, k1555, k4444, k8888};
    const uint32_t colorOps[] = {D_D3DTOP_SELECTARG1, D_D3DTOP_MODULATE};
    const uint32_t alphaOps[] = {D_D3DTOP_SELECTARG1, D_D3DTOP_SELECTARG2, D_D3DTOP_MODULATE, D_D3DTOP_DISABLE};
    const uint32_t diffuses[] = {0xFFFFFFFF, 0x80FFFFFF, 0xFF808080, 0x40C0A020, 0x00FFFFFF};
    const float scales[] = {1, 1, 2, 3, 10, 0.5f, 1.37f};
    const int kOrders[4][6] = {{0, 1, 2, 1, 3, 2}, {0, 1, 3, 0, 3, 2}, {0, 1, 2, 0, 1, 3}, {0, 1, 2, 2, 1, 0}};
    std::mt19937 rng(1214);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };

    constexpr int kW = 160, kH = 72;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const DDPIXELFORMAT& tf = targets[pick(6)];
        DirectDrawSurface* a = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        DirectDrawSurface* b = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        DirectDrawSurface* c = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        DirectDrawSurface* e = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        Randomise(a, rng);
        for (DirectDrawSurface* copy : {b, c, e}) std::memcpy(copy->Bits(), a->Bits(), size_t(a->Pitch()) * kH);
        int tw = 1 << pick(8), th = 1 << pick(7);
        DirectDrawSurface* tex = Make(tw, th, texFormats[pick(5)], D_DDSCAPS_TEXTURE);
        Randomise(tex, rng);
        if (pick(3) == 0)  // clear alpha on the left half (blends there leave the target as it is)
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw / 2; ++x) {
                    uint8_t* p = tex->Bits() + size_t(y) * tex->Pitch() + size_t(x) * tex->BytesPerPixel();
                    uint32_t raw = 0;
                    std::memcpy(&raw, p, size_t(tex->BytesPerPixel()));
                    raw &= ~tex->Format().dwRGBAlphaBitMask;
                    std::memcpy(p, &raw, size_t(tex->BytesPerPixel()));
                }
        bool keyed = pick(2);
        if (keyed) {  // a key that some texels hold
            uint32_t raw = tex->BytesPerPixel() == 2 ? At<uint16_t>(tex, 0, 0) : At<uint32_t>(tex, 0, 0);
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                    if (pick(4) == 0) {
                        uint8_t* p = tex->Bits() + size_t(y) * tex->Pitch() + size_t(x) * tex->BytesPerPixel();
                        std::memcpy(p, &raw, size_t(tex->BytesPerPixel()));
                    }
            DDCOLORKEY k{raw, raw};
            tex->SetColorKey(D_DDCKEY_SRCBLT, &k);
        }
        D3DVIEWPORT7 vp{0, 0, kW, kH, 0, 1};
        if (pick(4) == 0) vp = D3DVIEWPORT7{uint32_t(pick(30)), uint32_t(pick(20)), uint32_t(40 + pick(100)), 40, 0, 1};
        const uint32_t blend = uint32_t(pick(3));
        const uint32_t colorOp = colorOps[pick(2)], alphaOp = alphaOps[pick(4)];
        const bool alphaTest = pick(2), colorKey = pick(4) != 0, untextured = pick(8) == 0;  // boxes
        const uint32_t alphaFunc = 1 + uint32_t(pick(8)), alphaRef = uint32_t(pick(4) ? pick(256) : 128 * pick(3));
        Direct3DDevice* devs[kWays];
        DirectDrawSurface* targetOf[kWays] = {a, b, c, e};
        for (int k = 0; k < kWays; ++k) {
            ASSERT_EQ(d3d_->CreateDevice(D3DDeviceKind::Hal, targetOf[k], &devs[k]), D_DD_OK);
            Direct3DDevice* d = devs[k];
            ChooseWay(d, k);
            vp.dwWidth = std::min<uint32_t>(vp.dwWidth, kW - vp.dwX);
            ASSERT_EQ(d->SetViewport(&vp), D_DD_OK);
            d->SetRenderState(D_D3DRENDERSTATE_SHADEMODE, D_D3DSHADE_FLAT);
            d->SetRenderState(D_D3DRENDERSTATE_COLORKEYENABLE, colorKey);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHATESTENABLE, alphaTest);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHAFUNC, alphaFunc);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHAREF, alphaRef);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, blend != 0);
            d->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, D_D3DBLEND_SRCALPHA);
            d->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, blend == 1 ? D_D3DBLEND_INVSRCALPHA : D_D3DBLEND_ONE);
            d->SetTexture(0, untextured ? nullptr : tex);
            d->SetTextureStageState(0, D_D3DTSS_COLOROP, colorOp);
            d->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_TEXTURE);
            d->SetTextureStageState(0, D_D3DTSS_COLORARG2, D_D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAOP, alphaOp);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAARG1, D_D3DTA_TEXTURE);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAARG2, D_D3DTA_DIFFUSE);
        }
        // Several quads, overlapping, as a list of pairs or as one strip each.
        const bool strip = pick(2);
        for (int q = 0, quads = 1 + pick(4); q < quads; ++q) {
            float scale = scales[pick(7)];
            float w = float(tw) * scale, h = float(th) * scale;
            if (pick(3) == 0) w = float(pick(kW)) + 1, h = float(pick(kH)) + 1;  // any size
            float x = float(pick(kW + 40) - 20), y = float(pick(kH + 40) - 20);
            if (pick(2)) x += float(pick(8)) / 8.0f, y += float(pick(8)) / 8.0f;
            float angle = pick(4) == 0 ? float(pick(628)) / 100.0f : 0.0f;
            float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
            if (pick(6) == 0) std::swap(u0, u1);                                 // mirrored
            if (pick(6) == 0) u0 = float(pick(tw)) / float(tw), u1 = u0 + 0.5f;  // a part, running off
            V corner[4];
            TurnedQuad(corner, x + w / 2, y + h / 2, w, h, angle, u0, u1, v0, v1, diffuses[pick(5)]);
            if (pick(8) == 0) corner[3].Diffuse = 0xFFFFFFFF;  // the halves' first vertices differ
            if (angle == 0 && pick(5) == 0) {
                // The second half moved along the same mapping: its spans leave a gap or overlap.
                float dx = float(pick(41) - 20), dy = float(pick(41) - 20);
                corner[3].X += dx, corner[3].Y += dy;
                corner[3].U0 += dx / w * (u1 - u0), corner[3].V0 += dy / h * (v1 - v0);
            }
            std::vector<V> verts;
            if (strip)
                verts.assign(corner, corner + 4);
            else  // split on either diagonal, or (rarely) halves that overlap
                for (int i : kOrders[pick(8) < 6 ? pick(2) : 2 + pick(2)]) verts.push_back(corner[i]);
            for (Direct3DDevice* d : devs)
                ASSERT_EQ(d->DrawPrimitive(strip ? D_D3DPT_TRIANGLESTRIP : D_D3DPT_TRIANGLELIST, kFvfDualTex,
                                           verts.data(), uint32_t(verts.size()), 0),
                          D_DD_OK);
        }
        ASSERT_EQ(std::memcmp(a->Bits(), b->Bits(), size_t(a->Pitch()) * kH), 0) << "fast and reference differ";
        ASSERT_EQ(std::memcmp(c->Bits(), b->Bits(), size_t(a->Pitch()) * kH), 0) << "fast without AVX2 differs";
        ASSERT_EQ(std::memcmp(e->Bits(), b->Bits(), size_t(a->Pitch()) * kH), 0) << "fast without AVX-512 differs";
        for (Direct3DDevice* d : devs) d->Release();
        for (DirectDrawSurface* s : made_) s->Release();
        made_.clear();
    }
}

// Bullets: sprites of 1 to 16 px at many angles and sub-pixel places, their corners now and then
// exactly on pixel centres, split on either diagonal or drawn as strips. Added at a dim alpha, a
// pixel drawn twice or missed on the halves' shared edge shows.
TEST_F(D3DDevice, FastMatchesReferenceOnSmallRotatedSprites)
{
    const DDPIXELFORMAT targets[] = {k565, kX888};
    const DDPIXELFORMAT texFormats[] = {k565, kX888, k1555, k8888};
    const int kOrders[2][6] = {{0, 1, 2, 1, 3, 2}, {0, 1, 3, 0, 3, 2}};
    std::mt19937 rng(2611);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    constexpr int kW = 48, kH = 40;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const DDPIXELFORMAT& tf = targets[pick(2)];
        DirectDrawSurface* surf[kWays];
        for (DirectDrawSurface*& t : surf) t = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        Randomise(surf[0], rng);
        for (int k = 1; k < kWays; ++k) std::memcpy(surf[k]->Bits(), surf[0]->Bits(), size_t(surf[0]->Pitch()) * kH);
        const int tw = 1 + pick(16), th = 1 + pick(16);
        DirectDrawSurface* tex = Make(tw, th, texFormats[pick(4)], D_DDSCAPS_TEXTURE);
        Randomise(tex, rng);
        const uint32_t raw = tex->BytesPerPixel() == 2 ? At<uint16_t>(tex, 0, 0) : At<uint32_t>(tex, 0, 0);
        DDCOLORKEY key{raw, raw};
        tex->SetColorKey(D_DDCKEY_SRCBLT, &key);
        const uint32_t blend = uint32_t(pick(3));
        Direct3DDevice* devs[kWays];
        for (int k = 0; k < kWays; ++k) {
            ASSERT_EQ(d3d_->CreateDevice(D3DDeviceKind::Hal, surf[k], &devs[k]), D_DD_OK);
            Direct3DDevice* d = devs[k];
            ChooseWay(d, k);
            d->SetRenderState(D_D3DRENDERSTATE_SHADEMODE, D_D3DSHADE_FLAT);
            d->SetRenderState(D_D3DRENDERSTATE_COLORKEYENABLE, blend == 0);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, blend != 0);
            d->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, D_D3DBLEND_SRCALPHA);
            d->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, blend == 1 ? D_D3DBLEND_INVSRCALPHA : D_D3DBLEND_ONE);
            d->SetTexture(0, tex);
            d->SetTextureStageState(0, D_D3DTSS_COLOROP, D_D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_TEXTURE);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAOP, D_D3DTOP_SELECTARG2);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAARG2, D_D3DTA_DIFFUSE);
        }
        const bool strip = pick(2);
        for (int q = 0; q < 12; ++q) {
            const float w = float(tw), h = float(th);
            // Angles in steps of 1/64 turn and at random; centres on a 1/256 grid, at half pixels
            // or on whole ones.
            const float angle = pick(2) ? float(pick(64)) * 6.2831853f / 64.0f : float(pick(62832)) / 10000.0f;
            const int place = pick(3);
            float cx = float(pick(kW + 8) - 4), cy = float(pick(kH + 8) - 4);
            if (place == 0) cx += float(pick(256)) / 256.0f, cy += float(pick(256)) / 256.0f;
            if (place == 1) cx += 0.5f, cy += 0.5f;
            V corner[4];
            TurnedQuad(corner, cx, cy, w, h, angle, 0, 1, 0, 1, 0x60FFFFFF);
            for (V& v : corner)
                if (pick(4) == 0) v.X = std::round(v.X), v.Y = std::round(v.Y);  // a corner on a pixel centre
            DrawQuadOnEach(devs, corner, strip, kOrders[pick(2)]);
        }
        ExpectSameThenRelease(surf, devs, kH);
        if (HasFailure()) return;
    }
}

// Glows: small textures whose coloured part sits inside a border of alpha 0 of any width (none,
// all of it, or one side only), drawn magnified, rotated, mirrored and running off the texture,
// under the states where a texel of alpha 0 leaves the target as it is and under some where it
// does not (no blend with an alpha test that passes 0, alpha from the diffuse colour, other blend
// factors). The texture is written again between draws, as the game's captures do.
TEST_F(D3DDevice, FastMatchesReferenceOnGlowsWithTransparentBorders)
{
    const DDPIXELFORMAT targets[] = {k565, kX888, kX888};
    const DDPIXELFORMAT texFormats[] = {k8888, k8888, k1555, k4444, kX888, k565};
    struct Blend {
        bool on;
        uint32_t src, dst;
    };
    const Blend blends[] = {{false, 0, 0},
                            {true, D_D3DBLEND_SRCALPHA, D_D3DBLEND_INVSRCALPHA},
                            {true, D_D3DBLEND_SRCALPHA, D_D3DBLEND_ONE},
                            {true, D_D3DBLEND_SRCALPHA, D_D3DBLEND_ONE},
                            {true, D_D3DBLEND_ONE, D_D3DBLEND_ONE},
                            {true, D_D3DBLEND_SRCALPHA, D_D3DBLEND_ZERO}};
    const uint32_t alphaOps[] = {D_D3DTOP_SELECTARG1, D_D3DTOP_MODULATE, D_D3DTOP_SELECTARG2};
    const uint32_t diffuses[] = {0xFFFFFFFF, 0x80FFFFFF, 0xFF8040C0, 0x00FFFFFF};
    std::mt19937 rng(2626);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    constexpr int kW = 160, kH = 120;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const DDPIXELFORMAT& tf = targets[pick(3)];
        DirectDrawSurface* surf[kWays];
        for (DirectDrawSurface*& t : surf) t = Make(kW, kH, tf, D_DDSCAPS_3DDEVICE);
        Randomise(surf[0], rng);
        for (int k = 1; k < kWays; ++k) std::memcpy(surf[k]->Bits(), surf[0]->Bits(), size_t(surf[0]->Pitch()) * kH);
        const int tw = 1 + pick(pick(4) ? 32 : 80), th = 1 + pick(pick(4) ? 32 : 80);
        DirectDrawSurface* tex = Make(tw, th, texFormats[pick(6)], D_DDSCAPS_TEXTURE);
        const uint32_t alphaMask = tex->Format().dwRGBAlphaBitMask;
        // Texels of alpha 0 outside a box with borders of 0 .. the whole side; inside, now and then.
        auto paint = [&]() {
            Randomise(tex, rng);
            const int bx0 = pick(3) ? pick(tw / 2 + 1) : 0, by0 = pick(3) ? pick(th / 2 + 1) : 0;
            const int bx1 = pick(8) ? tw - pick(tw - bx0 + 1) : bx0, by1 = pick(8) ? th - pick(th - by0 + 1) : th;
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x) {
                    uint8_t* p = tex->Bits() + size_t(y) * tex->Pitch() + size_t(x) * tex->BytesPerPixel();
                    uint32_t raw = 0;
                    std::memcpy(&raw, p, size_t(tex->BytesPerPixel()));
                    if (x < bx0 || x >= bx1 || y < by0 || y >= by1 || pick(5) == 0) raw &= ~alphaMask;
                    std::memcpy(p, &raw, size_t(tex->BytesPerPixel()));
                }
        };
        paint();
        const bool keyed = pick(3) == 0;
        if (keyed) {
            const uint32_t raw =
                tex->BytesPerPixel() == 2 ? At<uint16_t>(tex, tw / 2, th / 2) : At<uint32_t>(tex, tw / 2, th / 2);
            DDCOLORKEY key{raw, raw};
            tex->SetColorKey(D_DDCKEY_SRCBLT, &key);
        }
        const Blend& blend = blends[pick(6)];
        const bool alphaTest = pick(2);
        const uint32_t alphaFunc = 1 + uint32_t(pick(8)), alphaRef = uint32_t(pick(3) ? pick(3) : pick(256));
        const uint32_t alphaOp = alphaOps[pick(3)];
        const uint32_t colorOp = pick(2) ? D_D3DTOP_SELECTARG1 : D_D3DTOP_MODULATE;
        Direct3DDevice* devs[kWays];
        for (int k = 0; k < kWays; ++k) {
            ASSERT_EQ(d3d_->CreateDevice(D3DDeviceKind::Hal, surf[k], &devs[k]), D_DD_OK);
            Direct3DDevice* d = devs[k];
            ChooseWay(d, k);
            d->SetRenderState(D_D3DRENDERSTATE_SHADEMODE, D_D3DSHADE_FLAT);
            d->SetRenderState(D_D3DRENDERSTATE_COLORKEYENABLE, keyed);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHATESTENABLE, alphaTest);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHAFUNC, alphaFunc);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHAREF, alphaRef);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, blend.on);
            d->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, blend.src);
            d->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, blend.dst);
            d->SetTexture(0, tex);
            d->SetTextureStageState(0, D_D3DTSS_COLOROP, colorOp);
            d->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_TEXTURE);
            d->SetTextureStageState(0, D_D3DTSS_COLORARG2, D_D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAOP, alphaOp);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAARG1, D_D3DTA_TEXTURE);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAARG2, D_D3DTA_DIFFUSE);
        }
        const bool strip = pick(2);
        V corner[4];
        for (int q = 0, quads = 1 + pick(4); q < quads; ++q) {
            // Now and then the texture is repainted; or its colours alone, and the last quad drawn once
            // more (the same texels reached): nothing learnt of the old texels may serve the new ones.
            const int repaint = q > 0 ? pick(6) : 5;
            if (repaint == 0) paint();
            if (repaint == 1) {
                for (int y = 0; y < th; ++y)
                    for (int x = 0; x < tw; ++x) {
                        uint8_t* p = tex->Bits() + size_t(y) * tex->Pitch() + size_t(x) * tex->BytesPerPixel();
                        uint32_t raw = 0;
                        std::memcpy(&raw, p, size_t(tex->BytesPerPixel()));
                        raw = (raw & alphaMask) | (uint32_t(rng()) & ~alphaMask);
                        std::memcpy(p, &raw, size_t(tex->BytesPerPixel()));
                    }
            } else {
                // Now and then corners on pixel centres and a whole magnification: texel edges then fall
                // exactly on centres, where the reach's bounds decide.
                const bool exact = pick(3) == 0;
                const float scale = exact ? float(2 + pick(3)) : 1.5f + float(pick(100)) / 10.0f;
                const float w = float(tw) * scale, h = float(th) * scale;
                const float angle = exact     ? 1.5707964f * float(pick(4))
                                    : pick(4) ? float(pick(62832)) / 10000.0f
                                              : 0.0f;
                float cx = float(pick(kW + 40) - 20) + float(pick(256)) / 256.0f;
                float cy = float(pick(kH + 40) - 20) + float(pick(256)) / 256.0f;
                if (exact) cx = std::floor(cx) + std::fmod(w, 2.0f) / 2, cy = std::floor(cy) + std::fmod(h, 2.0f) / 2;
                float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
                if (pick(5) == 0) std::swap(u0, u1);
                if (pick(5) == 0) std::swap(v0, v1);
                if (pick(4) == 0) {  // one cell of a sheet
                    u0 = float(pick(4)) / 4.0f, v0 = float(pick(4)) / 4.0f;
                    u1 = u0 + float(1 + pick(4)) / 8.0f, v1 = v0 + float(1 + pick(4)) / 8.0f;
                }
                if (pick(4) == 0) {  // running off the texture on some sides
                    u0 -= float(pick(100)) / 100.0f, v1 += float(pick(100)) / 100.0f;
                    u1 += float(pick(3)) / 4.0f, v0 -= float(pick(3)) / 4.0f;
                }
                TurnedQuad(corner, cx, cy, w, h, angle, u0, u1, v0, v1, diffuses[pick(4)]);
            }
            DrawQuadOnEach(devs, corner, strip, {0, 1, 2, 1, 3, 2});
            // A triangle on its own (a list of three) takes the single-triangle path.
            for (Direct3DDevice* d : devs)
                EXPECT_EQ(d->DrawPrimitive(D_D3DPT_TRIANGLELIST, kFvfDualTex, corner, 3, 0), D_DD_OK);
        }
        ExpectSameThenRelease(surf, devs, kH);
        if (HasFailure()) return;
    }
}

// Steep spans through a tall texture: sixteen pixels of a row cross up to seven texel rows but
// hardly a column, under each 32-bit sprite loop (plain, blended, added, added inside a border of
// alpha 0).
TEST_F(D3DDevice, FastMatchesReferenceAlongTextureColumns)
{
    std::mt19937 rng(1215);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    constexpr int kW = 96, kH = 96;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        DirectDrawSurface* surf[kWays];
        for (DirectDrawSurface*& t : surf) t = Make(kW, kH, kX888, D_DDSCAPS_3DDEVICE);
        Randomise(surf[0], rng);
        for (int k = 1; k < kWays; ++k) std::memcpy(surf[k]->Bits(), surf[0]->Bits(), size_t(surf[0]->Pitch()) * kH);
        const int tw = 4 + pick(5), th = 8 + pick(40);
        const bool alpha = pick(2);
        DirectDrawSurface* tex = Make(tw, th, alpha ? k8888 : kX888, D_DDSCAPS_TEXTURE);
        Randomise(tex, rng);
        // Now and then a border of alpha 0: the added texels then keep inside it.
        if (alpha && pick(2))
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                    if (x == 0 || y == 0 || x == tw - 1 || y == th - 1)
                        tex->Bits()[size_t(y) * tex->Pitch() + size_t(x) * 4 + 3] = 0;
        const int blend = pick(3);
        Direct3DDevice* devs[kWays];
        for (int k = 0; k < kWays; ++k) {
            ASSERT_EQ(d3d_->CreateDevice(D3DDeviceKind::Hal, surf[k], &devs[k]), D_DD_OK);
            Direct3DDevice* d = devs[k];
            ChooseWay(d, k);
            d->SetRenderState(D_D3DRENDERSTATE_SHADEMODE, D_D3DSHADE_FLAT);
            d->SetRenderState(D_D3DRENDERSTATE_ALPHABLENDENABLE, blend != 0);
            d->SetRenderState(D_D3DRENDERSTATE_SRCBLEND, D_D3DBLEND_SRCALPHA);
            d->SetRenderState(D_D3DRENDERSTATE_DESTBLEND, blend == 1 ? D_D3DBLEND_INVSRCALPHA : D_D3DBLEND_ONE);
            d->SetTexture(0, tex);
            d->SetTextureStageState(0, D_D3DTSS_COLOROP, D_D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D_D3DTSS_COLORARG1, D_D3DTA_TEXTURE);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAOP, D_D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D_D3DTSS_ALPHAARG1, D_D3DTA_TEXTURE);
        }
        for (int q = 0; q < 3; ++q) {
            const float scale = 2.0f + float(pick(20)) / 10.0f;
            const float angle = 1.5707963f * float(1 + 2 * pick(2)) + float(pick(200) - 100) / 1000.0f;
            V corner[4];
            TurnedQuad(corner, float(pick(kW)), float(pick(kH)), float(tw) * scale, float(th) * scale, angle, 0, 1, 0,
                       1, 0xFFFFFFFF);
            DrawQuadOnEach(devs, corner, pick(2), {0, 1, 2, 1, 3, 2});
        }
        ExpectSameThenRelease(surf, devs, kH);
        if (HasFailure()) return;
    }
}

}  // namespace
