// The library started as the game starts it: window mode, 480 x 480 at 16 bits on the headless
// 1024 x 768 x 32 desktop: DirectDraw output with the 3D device, or, when the display refuses
// the device, software rendering with GDI output.
#pragma once
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "image/image_loaders.h"
#include "platform/ddraw/ddraw.h"
#include "screen/screen.h"
#include "shell/library_fixture.h"
#include "softrender/blit.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"
#include "softrender/pixel_format.h"
#include "tarvo.h"

// The roads a draw takes: the software renderer, DirectDraw output with graphs and shapes kept
// off the 3D device (the 2D bridge), and the 3D device.
enum class DrawRoad { Software, Bridge2D, Device };

inline std::string DrawRoadName(const ::testing::TestParamInfo<DrawRoad>& info)
{
    return info.param == DrawRoad::Software ? "Software" : info.param == DrawRoad::Bridge2D ? "Bridge2D" : "Device3D";
}

class GraphicsFixture : public LibraryFixture {
protected:
    void StartRoad(DrawRoad road)
    {
        StartGame(road != DrawRoad::Software);
        if (road == DrawRoad::Bridge2D) SetNewGraphUse3D(0);
    }
    void StartGame(bool offer3D = false, int desktopBits = 32, bool is555 = false)
    {
        plat::DisplayConfig config;
        config.desktopBits = desktopBits;
        config.desktop16Is555 = is555;
        config.offer3DDevice = offer3D;
        plat::ConfigureDisplay(config);
        // The road comes from the display alone.
        ResetOutputSettings();
        ASSERT_EQ(ApiChangeWindowMode(1), 0);
        ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        started_ = true;
    }
    void TearDown() override
    {
        if (started_) ApiTerminateLibrary();
        LibraryFixture::TearDown();
    }
    // Output settings outlive the library's end within one process (a switch to software
    // rendering, the temporary primary, the GDI surface mode): put them back as a new process has them.
    static void ResetOutputSettings()
    {
        gScreenState.GdiOutput = gScreenState.NoDirect3D = gScreenState.SoftwareRendering = 0;
        gScreenState.TempPrimaryFlag = 0;
        gScreenState.GdiSurfaceModeAsked = gScreenState.GdiSurfaceModeInEffect = 0;
    }
    // What the window shows: 0x00RRGGBB per pixel of the client area.
    std::vector<uint32_t> WindowPixels(int* w = nullptr, int* h = nullptr)
    {
        plat::WindowFramebuffer fb{};
        std::vector<uint32_t> out;
        if (!plat::LockWindowFramebuffer(gLibraryState.Window, &fb)) return out;
        out.resize(size_t(fb.width) * fb.height);
        for (int y = 0; y < fb.height; ++y)
            for (int x = 0; x < fb.width; ++x)
                out[size_t(y) * fb.width + x] =
                    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(fb.pixels) + size_t(y) * fb.pitch)[x] &
                    0xffffff;
        plat::UnlockWindowFramebuffer(gLibraryState.Window, nullptr, 0);
        if (w) *w = fb.width;
        if (h) *h = fb.height;
        return out;
    }
    // A 24-bit image (no alpha channel, like the game's bitmaps) filled by a pattern function.
    static GraphImage MakeImage(int w, int h, uint32_t (*pattern)(int x, int y))
    {
        GraphImage img{};
        AllocGraphImageRGB24(w, h, &img);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t c = pattern(x, y);
                SetGraphImagePixel(&img, x, y, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, 255);
            }
        return img;
    }
    // The back screen's pixel bytes row after row, on any road (the device's queued draws first).
    static std::vector<uint8_t> BackScreenBytes()
    {
        std::vector<uint8_t> out;
        auto rows = [&](const uint8_t* p, int pitch, int height, size_t rowBytes) {
            for (int y = 0; y < height; ++y)
                out.insert(out.end(), p + size_t(y) * pitch, p + size_t(y) * pitch + rowBytes);
        };
        if (AreScreenBuffersMemImg()) {
            const MEMIMG& m = gMainSurfaces.BackMemImg;
            rows(m.Pixels, m.Pitch, m.Height, size_t(m.Width) * m.FormatInfo->PixelByte);
            return out;
        }
        if (Direct3DInUse) G_D3D_EndScene();
        plat::DDSURFACEDESC2 desc{};
        if (GetBackSurface()->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr) != plat::D_DD_OK) return out;
        rows(static_cast<const uint8_t*>(desc.lpSurface), desc.lPitch, int(desc.dwHeight),
             size_t(desc.dwWidth) * desc.ddpfPixelFormat.dwRGBBitCount / 8);
        GetBackSurface()->Unlock(nullptr);
        return out;
    }
    bool started_ = false;
};

// Writes a 24-bit bottom-up BMP of the pattern.
// Counts the opens of one file of the current directory as the kernel reports them, so that a
// test sees how often the library decoded it.
class FileOpenCounter {
public:
    explicit FileOpenCounter(std::string name) : name_(std::move(name))
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && inotify_add_watch(fd_, ".", IN_OPEN) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FileOpenCounter()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool Ready() const { return fd_ >= 0; }
    // The opens since the last call (the events are queued by the open itself).
    int Take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) return count;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && name_ == event->name) ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    // The opens of one decoding of the file with its alpha companion, as the restore does it.
    int OpensPerDecode()
    {
        Take();
        GraphImage image{}, alpha{};
        int loaded = LoadGraphImageWithAlpha(name_.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
        if (loaded < 0) return -1;
        FreeLoadedGraphImage(&image);
        if (loaded == 0) FreeLoadedGraphImage(&alpha);
        return Take();
    }

private:
    std::string name_;
    int fd_ = -1;
};

inline void WriteBmp(const std::string& path, int w, int h, uint32_t (*pattern)(int x, int y))
{
    int row = (w * 3 + 3) & ~3;
    std::vector<uint8_t> f(54 + size_t(row) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, uint32_t(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = pattern(x, y);
            uint8_t* p = &f[54 + size_t(h - 1 - y) * row + size_t(x) * 3];
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
        }
    FILE* out = fopen(path.c_str(), "wb");
    fwrite(f.data(), 1, f.size(), out);
    fclose(out);
}

// Distinct colours that survive 5:6:5 (multiples of 8 in red and blue, of 4 in green).
inline uint32_t Gradient(int x, int y)
{
    return uint32_t((x * 8) & 0xf8) << 16 | uint32_t((y * 4) & 0xfc) << 8 | uint32_t(((x + y) * 8) & 0xf8);
}

inline uint32_t SceneChecker(int x, int y) { return ((x / 4 + y / 4) & 1) ? 0x000000u : Gradient(x, y) | 0x080808u; }

// A scene compared with the renderer's own drawing: a screen-sized 16-bit image for what is
// expected, and a 40 x 30 pattern both as a graph and as the renderer's memory image.
class SceneFixture : public GraphicsFixture {
protected:
    // With the library started: the back screen made the draw target and the parts made.
    void MakeScene(uint32_t (*pattern)(int x, int y))
    {
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        std::memset(&expect_, 0, sizeof(expect_));
        ASSERT_EQ(InitScreenMemImg(&expect_, 480, 480, 0), 0);
        img_ = MakeImage(40, 30, pattern);
        ASSERT_EQ(InitMemImg(&src_, 40, 30, -1, 0, 0, 0, 0, 1), 0);
        ASSERT_EQ(LoadPixelsToMemImg(&img_, nullptr, &src_, 0, 0, 40, 30, 0, 0, 1), 0);
        graph_ = MakeGraphFromGraphImage(&img_, nullptr, 0, 0, 0);
        ASSERT_NE(graph_, -1);
    }
    void TearDown() override
    {
        ReleaseMemImg(&expect_);
        ReleaseMemImg(&src_);
        FreeGraphImage(&img_);
        GraphicsFixture::TearDown();
    }
    MEMIMG expect_{}, src_{};
    GraphImage img_{};
    int graph_ = -1;
};

// One scene through the public functions; the same scene drawn by the renderer into `expect`
// (a 16-bit 5:6:5 memory image of the screen) with the same state.
inline void DrawSceneBothWays(int graph, MEMIMG* expect, MEMIMG* src)
{
    ApiClearDrawTarget();
    ApiDrawRectangle(5, 5, 200, 100, ApiMakeScreenColor(0, 128, 255), 1);
    ApiDrawGraphAtPoint(20, 30, graph, 1);
    ApiSetBlendMode(1, 128);
    ApiDrawRectangle(100, 60, 260, 160, ApiMakeScreenColor(255, 64, 0), 1);
    ApiSetBlendMode(2, 100);
    ApiDrawGraphAtPoint(150, 300, graph, 0);
    ApiSetBlendMode(0, 0);
    ApiDrawGraphRotated(240, 240, 1.5, 0.7, graph, 1, 0);
    ApiDrawRectangle(300, 300, 340, 320, ApiMakeScreenColor(255, 255, 0), 0);

    FillMemImgRect(expect, nullptr, 0);
    RectInt box{5, 5, 200, 100};
    FillMemImgRectBlend(expect, &box, MakeScreenColor(0, 128, 255));
    DrawMemImg(expect, src, 20, 30, 1, nullptr);
    DrawBlendMode = 1, DrawBlendParam = 128;
    RectInt blended{100, 60, 260, 160};
    FillMemImgRectBlend(expect, &blended, MakeScreenColor(255, 64, 0));
    DrawBlendMode = 2, DrawBlendParam = 100;
    DrawMemImg(expect, src, 150, 300, 0, nullptr);
    DrawBlendMode = 0, DrawBlendParam = 0;
    DrawMemImgRotate(expect, src, 240, 240, 0.7f, 1.5f, 1, 0, nullptr);
    uint32_t yellow = MakeScreenColor(255, 255, 0);
    MemImgLine lines[4] = {{300, 300, 339, 300, yellow, 0},
                           {339, 300, 339, 319, yellow, 0},
                           {339, 319, 300, 319, yellow, 0},
                           {300, 319, 300, 300, yellow, 0}};
    DrawMemImgLineList(expect, lines, 4);
}

// Pixels of a 16-bit image that differ from expect (both 480 x 480).
inline int CountDiffs16(const uint8_t* pixels, int pitch, const MEMIMG& expect)
{
    int diffs = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x) {
            uint16_t a = reinterpret_cast<const uint16_t*>(pixels + size_t(y) * pitch)[x];
            uint16_t b = reinterpret_cast<const uint16_t*>(expect.Pixels + size_t(y) * expect.Pitch)[x];
            if (a != b && diffs++ == 0)
                ADD_FAILURE() << "first difference at " << x << "," << y << ": " << a << " vs " << b;
        }
    return diffs;
}
