// Masked draws onto graphs that are not a screen: a graph derived inside a larger one (its pixels
// begin inside the store it shares), a texture of another pixel size than the screen's and a 2D
// graph larger than the screen. A masked draw lands where the same draw lands without the mask,
// except where the mask blocks it, and nowhere else.
#include <functional>

#include "d3d/d3d.h"
#include "font/font.h"
#include "graphics_fixture.h"
#include "softrender/pixel_format.h"

namespace {

// No pixel is black, the mask's colour key; both patterns survive 5:6:5.
uint32_t Sprite(int x, int y) { return Gradient(x, y) | 0x080808u; }
uint32_t Background(int x, int y) { return Gradient(x + 3, 2 * y + 1) | 0x100410u; }

// The store a graph's first part lies in (a texture or a 2D surface), read and written as raw pixel
// values of its own format.
class Store {
public:
    explicit Store(int graph)
    {
        const GraphRecord* g = GetGraphRecord(graph);
        const int part = g->PartHandles[0];
        handle_ = g->Format.TextureFlag ? LookupSurface3DData(part)->SurfaceDataHandle
                                        : GetSurface2D(part)->SurfaceDataHandle;
        const SurfaceData* d = GetSurfaceData(handle_);
        Width = d->Width;
        Height = d->Height;
        Access([&](uint8_t*, int) {});
    }
    std::vector<uint32_t> Read() const
    {
        std::vector<uint32_t> px(size_t(Width) * Height);
        Access([&](uint8_t* p, int pitch) {
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    std::memcpy(&px[size_t(y) * Width + x], p + size_t(y) * pitch + size_t(x) * Bytes(), Bytes());
        });
        return px;
    }
    void Write(const std::vector<uint32_t>& px) const
    {
        Access([&](uint8_t* p, int pitch) {
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    std::memcpy(p + size_t(y) * pitch + size_t(x) * Bytes(), &px[size_t(y) * Width + x], Bytes());
        });
    }
    // The store filled with a pattern of colours.
    std::vector<uint32_t> Pattern(uint32_t (*pattern)(int x, int y)) const
    {
        std::vector<uint32_t> px(size_t(Width) * Height);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const uint32_t c = pattern(x, y);
                px[size_t(y) * Width + x] = PackPixelRGBA(Format, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, 255);
            }
        return px;
    }
    int Bytes() const { return Format->PixelByte; }
    int Width = 0, Height = 0;
    const PixelFormatInfo* Format = nullptr;

private:
    void Access(const std::function<void(uint8_t*, int)>& f) const
    {
        // The device's queued draws first.
        if (Direct3DInUse) G_D3D_EndScene();
        int pitch = 0;
        uint8_t* p = nullptr;
        const PixelFormatInfo* format = nullptr;
        ASSERT_EQ(LockSurfaceData(handle_, &pitch, &p, 0, nullptr, &format), 0);
        const_cast<Store*>(this)->Format = format;
        f(p, pitch);
        UnlockSurfaceData(handle_, nullptr);
    }
    int handle_ = -1;
};

struct DrawKind {
    const char* Name;
    std::function<int()> Draw;
    // A turned sprite drawn at another place on the device's render target may take a neighbouring
    // texel at an edge (the rounding of its texture coordinates differs): only where it draws counts.
    bool Texels = true;
};

enum class Road { Device, Bridge2D, Software };

class MaskTargets : public GraphicsFixture {
protected:
    // The default road at 32 bits, the DirectDraw road's 2D bridge at 16 bits, or the software road.
    void Start(Road road)
    {
        const bool device = road == Road::Device;
        StartGame(road != Road::Software, device ? 32 : 16);
        ASSERT_EQ(IsSoftwareRenderMode(), road == Road::Software ? 1 : 0);
        ASSERT_EQ(Direct3DInUse, road == Road::Software ? 0 : 1);
        if (road == Road::Bridge2D) {
            SetNewGraphUse3D(0);
            RecreateAllFonts();
        }
        ASSERT_EQ(CreateMaskScreen(), 0);
        img_ = MakeImage(24, 20, Sprite);
        sprite_ = MakeGraphFromGraphImage(&img_, nullptr, 1, 0, 0);
        ASSERT_NE(sprite_, -1);
        ASSERT_EQ(GetGraphRecord(sprite_)->Format.TextureFlag, device ? 1 : 0);
        // A font with a memory glyph cache, and on the default road one with a texture cache.
        SetNewGraphUse3D(0);
        memoryFont_ = CreateFontToHandle(nullptr, 16, 5, 0, -1, -1, 0, -1, -1);
        SetNewGraphUse3D(device ? 1 : 0);
        ASSERT_NE(memoryFont_, -1);
        ASSERT_EQ(LookupFontRecord(memoryFont_)->TextureCache, 0);
        textureFont_ = CreateFontToHandle(nullptr, 16, 5, 0, -1, -1, 0, -1, -1);
        ASSERT_NE(textureFont_, -1);
        ASSERT_EQ(LookupFontRecord(textureFont_)->TextureCache, device ? 1 : 0);
    }
    void TearDown() override
    {
        FreeGraphImage(&img_);
        GraphicsFixture::TearDown();
    }
    // The mask blocks a band of columns and a band of rows, in draw-screen coordinates.
    struct Bands {
        int X0, X1, Y0, Y1;
        bool Blocks(int x, int y) const { return (x >= X0 && x < X1) || (y >= Y0 && y < Y1); }
    };
    static void Block(const Bands& b)
    {
        int pitch = 0, w = 0, h = 0;
        uint8_t* bytes = GetMaskBytes(&pitch, &w, &h);
        ASSERT_NE(bytes, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bytes[size_t(y) * pitch + x] = b.Blocks(x, y) ? 1 : 0;
    }

    // Each draw onto the target graph (whose pixels begin at ox, oy in the store) without the mask,
    // then with the mask blocking the bands, from the same background. Without the mask the draw
    // lands inside the graph only; with it, the same pixels land except where the mask blocks.
    void ExpectMaskedAsPlain(int target, int ox, int oy, const std::vector<DrawKind>& kinds, const Bands& bands)
    {
        Block(bands);
        const Store store(target);
        int tw = 0, th = 0;
        GetGraphWidthHeight(target, &tw, &th);
        const std::vector<uint32_t> background = store.Pattern(Background);
        auto inside = [&](int x, int y) { return x >= ox && x < ox + tw && y >= oy && y < oy + th; };
        for (const DrawKind& k : kinds) {
            SCOPED_TRACE(k.Name);
            ASSERT_EQ(SetMaskEnabled(0), 0);
            store.Write(background);
            EXPECT_EQ(k.Draw(), 0);
            const std::vector<uint32_t> plain = store.Read();
            int landed = 0, strayed = 0;
            for (int y = 0; y < store.Height; ++y)
                for (int x = 0; x < store.Width; ++x) {
                    const size_t i = size_t(y) * store.Width + x;
                    if (plain[i] == background[i]) continue;
                    ++(inside(x, y) ? landed : strayed);
                }
            EXPECT_GT(landed, 0) << "the draw reaches the graph";
            EXPECT_EQ(strayed, 0);

            ASSERT_EQ(SetMaskEnabled(1), 0);
            ASSERT_EQ(gDrawState.MaskActiveFlag, 1);
            store.Write(background);
            EXPECT_EQ(k.Draw(), 0);
            const std::vector<uint32_t> masked = store.Read();
            int wrong = 0, through = 0;
            for (int y = 0; y < store.Height; ++y)
                for (int x = 0; x < store.Width; ++x) {
                    const size_t i = size_t(y) * store.Width + x;
                    const bool open = inside(x, y) && !bands.Blocks(x - ox, y - oy);
                    const uint32_t want = open ? plain[i] : background[i];
                    through += open && plain[i] != background[i];
                    const bool same =
                        k.Texels ? masked[i] == want : (masked[i] == background[i]) == (want == background[i]);
                    if (!same && wrong++ == 0)
                        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << masked[i] << " vs " << want;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(through, 0) << "the mask lets part of the draw through";
        }
    }
    GraphImage img_{};
    int sprite_ = -1, memoryFont_ = -1, textureFont_ = -1;
};

// A graph derived at (100, 60) of a larger one as draw screen: a texture on the default road (drawn by
// the device, the memory glyph cache and the texture glyph cache), a 2D surface on the DirectDraw
// road's 2D bridge and a memory image on the software road. Every draw lands at the graph's place
// in the store it shares, masked or not.
TEST_F(MaskTargets, ADerivedGraphIsDrawnAtItsPlaceInItsStore)
{
    for (const Road road : {Road::Device, Road::Bridge2D, Road::Software}) {
        SCOPED_TRACE(road == Road::Device ? "default road" : road == Road::Bridge2D ? "2D bridge" : "software road");
        Start(road);
        SetNewGraphDrawValid(1);
        const int base = CreateEmptyGraph(512, 512, 0);
        SetNewGraphDrawValid(0);
        ASSERT_NE(base, -1);
        ASSERT_EQ(GetGraphRecord(base)->Format.TextureFlag, road == Road::Device ? 1 : 0);
        const int target = DeriveSubGraph(100, 60, 301, 77, base);
        ASSERT_NE(target, -1);
        ASSERT_EQ(ApiSetDrawTarget(target), 0);
        const uint32_t white = MakeScreenColor(255, 255, 255);
        std::vector<DrawKind> kinds = {
            {"sprite", [&] { return DrawGraphAtPoint(-3, 2, sprite_, 1); }},
            {"stretched", [&] { return DrawGraphStretched(140, 5, 260, 70, sprite_, 0); }},
            {"rotated", [&] { return DrawGraphRotated(150, 40, 1.5, 0.6, sprite_, 1, 0); }, road != Road::Device},
            {"box", [&] { return DrawRectangle(280, 50, 330, 90, MakeScreenColor(255, 64, 32), 1); }},
            {"memory-cache string",
             [&] { return DrawStringWithFont(120, 30, "MASKED MASKED", white, memoryFont_, 0, 0); }},
        };
        if (road == Road::Device)
            kinds.push_back({"texture-cache string",
                             [&] { return DrawStringWithFont(120, 30, "MASKED MASKED", white, textureFont_, 0, 0); }});
        ExpectMaskedAsPlain(base, 100, 60, kinds, Bands{15, 160, 60, 66});
        FreeGraphImage(&img_);
        ApiTerminateLibrary();
        started_ = false;
    }
}

// The back screen's bytes, to see that a draw onto a graph leaves it alone.
std::vector<uint8_t> BackSurfaceBytes()
{
    if (Direct3DInUse) G_D3D_EndScene();
    plat::DirectDrawSurface* back = GetBackSurface();
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    std::vector<uint8_t> out;
    if (back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return out;
    const size_t row = size_t(desc.dwWidth) * back->BytesPerPixel();
    for (uint32_t y = 0; y < desc.dwHeight; ++y) {
        const uint8_t* p = static_cast<const uint8_t*>(desc.lpSurface) + size_t(y) * desc.lPitch;
        out.insert(out.end(), p, p + row);
    }
    back->Unlock(nullptr);
    return out;
}

// A 16-bit texture as draw screen on the 32-bit default road. Without the mask the device's draws
// land and the 2D draws are refused (the 2D side has no target of that pixel size); with the mask
// every draw lands as the same draw does on a texture of the screen's pixel size, converted, and
// the back screen is left alone.
TEST_F(MaskTargets, ATextureOfAnotherPixelSizeTakesEveryDrawThroughTheMask)
{
    Start(Road::Device);
    SetNewGraphUse3D(0);
    const int sprite2D = MakeGraphFromGraphImage(&img_, nullptr, 1, 0, 0);
    SetNewGraphUse3D(1);
    ASSERT_NE(sprite2D, -1);
    ASSERT_EQ(GetGraphRecord(sprite2D)->Format.TextureFlag, 0);
    SetNewGraphDrawValid(1);
    const int wide = CreateEmptyGraph(64, 64, 0);
    SetNewGraphColorBitDepth(16);
    const int narrow = CreateEmptyGraph(64, 64, 0);
    SetNewGraphColorBitDepth(0);
    SetNewGraphDrawValid(0);
    ASSERT_NE(wide, -1);
    ASSERT_NE(narrow, -1);
    const Store wideStore(wide), narrowStore(narrow);
    ASSERT_EQ(wideStore.Bytes(), 4);
    ASSERT_EQ(narrowStore.Bytes(), 2);
    const std::vector<uint32_t> wideBackground = wideStore.Pattern(Background);
    const std::vector<uint32_t> narrowBackground = narrowStore.Pattern(Background);
    const Bands bands{20, 28, 44, 48};
    Block(bands);
    const uint32_t white = MakeScreenColor(255, 255, 255), red = MakeScreenColor(255, 64, 32);
    struct Kind {
        DrawKind Draw;
        bool TwoD;  // drawn by the 2D back end
    };
    const std::vector<Kind> kinds = {
        {{"sprite", [&] { return DrawGraphAtPoint(5, 6, sprite_, 1); }}, false},
        {{"stretched", [&] { return DrawGraphStretched(2, 30, 50, 60, sprite_, 0); }}, false},
        {{"rotated", [&] { return DrawGraphRotated(32, 32, 1.5, 0.6, sprite_, 1, 0); }}, false},
        {{"2D sprite", [&] { return DrawGraphAtPoint(30, 4, sprite2D, 0); }}, true},
        {{"box", [&] { return DrawRectangle(10, 40, 40, 60, red, 1); }}, false},
        {{"frame", [&] { return DrawRectangle(20, 10, 60, 50, red, 0); }}, false},
        {{"line", [&] { return DrawThickLine(0, 0, 63, 50, white, 3); }}, false},
        {{"memory-cache string", [&] { return DrawStringWithFont(2, 20, "MASKED", white, memoryFont_, 0, 0); }}, true},
        {{"texture-cache string", [&] { return DrawStringWithFont(2, 20, "MASKED", white, textureFont_, 0, 0); }},
         false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.Draw.Name);
        // What the draw gives on a texture of the screen's pixel size, in the narrow texture's format.
        ASSERT_EQ(SetMaskEnabled(0), 0);
        ASSERT_EQ(ApiSetDrawTarget(wide), 0);
        wideStore.Write(wideBackground);
        ASSERT_EQ(k.Draw.Draw(), 0);
        std::vector<uint32_t> expected = wideStore.Read();
        for (uint32_t& v : expected) v = ConvertPixelBetweenFormats(narrowStore.Format, wideStore.Format, v);
        ASSERT_NE(expected, narrowBackground);

        ASSERT_EQ(ApiSetDrawTarget(narrow), 0);
        narrowStore.Write(narrowBackground);
        if (k.TwoD) {
            EXPECT_EQ(k.Draw.Draw(), -1);
            EXPECT_EQ(narrowStore.Read(), narrowBackground);
        } else {
            EXPECT_EQ(k.Draw.Draw(), 0);
            EXPECT_EQ(narrowStore.Read(), expected);
        }

        ASSERT_EQ(SetMaskEnabled(1), 0);
        narrowStore.Write(narrowBackground);
        const std::vector<uint8_t> back = BackSurfaceBytes();
        EXPECT_EQ(k.Draw.Draw(), 0);
        const std::vector<uint32_t> masked = narrowStore.Read();
        int wrong = 0;
        for (int y = 0; y < narrowStore.Height; ++y)
            for (int x = 0; x < narrowStore.Width; ++x) {
                const size_t i = size_t(y) * narrowStore.Width + x;
                const uint32_t want = x < 64 && y < 64 && !bands.Blocks(x, y) ? expected[i] : narrowBackground[i];
                if (masked[i] != want && wrong++ == 0)
                    ADD_FAILURE() << "first difference at " << x << "," << y << ": " << masked[i] << " vs " << want;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(BackSurfaceBytes(), back);
    }
}

// A 2D graph larger than the screen as draw screen on the default road: it lies in system memory,
// which the device cannot render into. A texture graph drawn onto it is refused without the mask;
// with the mask the device draws into the mask surface and the draw lands, within the screen's size.
TEST_F(MaskTargets, A2DGraphLargerThanTheScreenTakesTextureGraphsThroughTheMaskOnly)
{
    Start(Road::Device);
    const std::pair<int, int> sizes[] = {{512, 512}, {3000, 40}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(w);
        SetNewGraphUse3D(0);
        SetNewGraphDrawValid(1);
        const int large = CreateEmptyGraph(w, h, 0);
        SetNewGraphDrawValid(0);
        SetNewGraphUse3D(1);
        ASSERT_NE(large, -1);
        ASSERT_EQ(GetGraphRecord(large)->Format.TextureFlag, 0);
        ASSERT_EQ(ApiSetDrawTarget(large), 0);
        const Store store(large);
        const std::vector<uint32_t> background = store.Pattern(Background);

        ASSERT_EQ(SetMaskEnabled(0), 0);
        store.Write(background);
        EXPECT_EQ(DrawGraphAtPoint(10, 5, sprite_, 0), -1);
        EXPECT_EQ(store.Read(), background);

        ASSERT_EQ(SetMaskEnabled(1), 0);
        store.Write(background);
        EXPECT_EQ(DrawGraphAtPoint(10, 5, sprite_, 0), 0);
        EXPECT_EQ(DrawGraphAtPoint(470, 12, sprite_, 0), 0);
        const std::vector<uint32_t> drawn = store.Read();
        // The second sprite straddles the screen's right edge: the mask screen covers the screen only.
        auto sprite = [&](int x, int y, int at, int top) {
            return x >= at && x < at + 24 && x < 480 && y >= top && y < top + 20;
        };
        int wrong = 0;
        for (int y = 0; y < store.Height; ++y)
            for (int x = 0; x < store.Width; ++x) {
                const size_t i = size_t(y) * store.Width + x;
                uint32_t want = background[i];
                if (sprite(x, y, 10, 5) || sprite(x, y, 470, 12)) {
                    const uint32_t c = sprite(x, y, 10, 5) ? Sprite(x - 10, y - 5) : Sprite(x - 470, y - 12);
                    want = PackPixelRGBA(store.Format, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, 255);
                }
                if (drawn[i] != want && wrong++ == 0)
                    ADD_FAILURE() << "first difference at " << x << "," << y << ": " << drawn[i] << " vs " << want;
            }
        EXPECT_EQ(wrong, 0);
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        ASSERT_EQ(DeleteGraphHandle(large, 0), 0);
    }
}

}  // namespace
