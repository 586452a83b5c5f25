// The library started as the game starts it: window mode, 480 x 480 at 16 bits on the headless
// 1024 x 768 x 32 desktop. Without a 3D device that is software rendering with GDI output.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/library_fixture.h"
#include "graphics/graphics.h"
#include "image/graph_image.h"
#include "platform/ddraw/ddraw.h"
#include "screen/screen.h"
#include "softrender/blit.h"
#include "softrender/memimg.h"
#include "tarvo.h"

class GraphicsFixture : public LibraryFixture {
protected:
    void StartGame(bool offer3D = false, int desktopBits = 32, bool is555 = false) {
        plat::DisplayConfig config;
        config.desktopBits = desktopBits;
        config.desktop16Is555 = is555;
        config.offer3DDevice = offer3D;
        plat::ConfigureDisplay(config);
        ASSERT_EQ(ApiChangeWindowMode(1), 0);
        ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        started_ = true;
    }
    void TearDown() override {
        if (started_) ApiTerminateLibrary();
        LibraryFixture::TearDown();
    }
    // What the window shows: 0x00RRGGBB per pixel of the client area.
    std::vector<uint32_t> WindowPixels(int* w = nullptr, int* h = nullptr) {
        plat::WindowFramebuffer fb{};
        std::vector<uint32_t> out;
        if (!plat::LockWindowFramebuffer(gLibraryState.window, &fb)) return out;
        out.resize(size_t(fb.width) * fb.height);
        for (int y = 0; y < fb.height; ++y)
            for (int x = 0; x < fb.width; ++x)
                out[size_t(y) * fb.width + x] =
                    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(fb.pixels) + size_t(y) * fb.pitch)[x] & 0xffffff;
        plat::UnlockWindowFramebuffer(gLibraryState.window, nullptr, 0);
        if (w) *w = fb.width;
        if (h) *h = fb.height;
        return out;
    }
    // A 32-bit ARGB image filled by a pattern function.
    static GraphImage MakeImage(int w, int h, uint32_t (*pattern)(int x, int y)) {
        GraphImage img{};
        AllocGraphImageARGB32(w, h, &img);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t c = pattern(x, y);
                SetGraphImagePixel(&img, x, y, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, 255);
            }
        return img;
    }
    bool started_ = false;
};
