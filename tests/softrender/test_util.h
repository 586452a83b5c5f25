// Fixtures for the software renderer tests: images filled in code and the draw state reset.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "softrender/blend_tables.h"
#include "softrender/blit.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"

struct Img {
    MEMIMG m;
    Img(int w, int h, int kind, int pal = 0, int alpha = 0, uint32_t key = 0, int tables = 0)
    {
        std::memset(&m, 0, sizeof m);
        EXPECT_EQ(InitMemImg(&m, w, h, -1, key, kind, pal, alpha, tables), 0);
        std::memset(m.Pixels, 0, size_t(m.Pitch) * h);
    }
    ~Img() { ReleaseMemImg(&m); }
    Img(const Img&) = delete;
    Img& operator=(const Img&) = delete;
    uint8_t* At(int x, int y) { return m.Pixels + intptr_t(y) * m.Pitch + intptr_t(x) * m.FormatInfo->PixelByte; }
    uint32_t Get(int x, int y)
    {
        uint32_t v = 0;
        std::memcpy(&v, At(x, y), size_t(m.FormatInfo->PixelByte));
        return v;
    }
    void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, size_t(m.FormatInfo->PixelByte)); }
    void Fill(uint32_t v)
    {
        for (int y = 0; y < m.Height; ++y)
            for (int x = 0; x < m.Width; ++x) Set(x, y, v);
    }
    void SetPalette(int i, uint32_t v)
    {
        if (m.Kind == 0)
            std::memcpy(m.PaletteLookupData + 2 * i, &v, 2);
        else
            std::memcpy(m.PaletteLookupData + 4 * i, &v, 4);
    }
};

class SoftRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildBlendTables();
        SetState(0, 255, 0xFFFFFF);
        DrawArea = {0, 0, 4096, 4096};
        UseMmxFlag = 1;
    }
    static void SetState(int mode, int p, uint32_t bright)
    {
        DrawBlendMode = mode;
        DrawBlendParam = p;
        DrawBrightness[0] = uint8_t(bright);
        DrawBrightness[1] = uint8_t(bright >> 8);
        DrawBrightness[2] = uint8_t(bright >> 16);
        DrawBrightness[3] = 0;
    }
};
