// Fixtures for the software renderer tests: images filled in code and the draw state reset.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "softrender/blend_tables.h"
#include "softrender/blit.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"
#include "softrender/scaled_loops.h"

// Img owns one MEMIMG from InitMemImg and releases it on destruction; copying is deleted so the
// release happens only once.
struct Img {
    MEMIMG M;
    Img(int w, int h, int kind, int pal = 0, int alpha = 0, uint32_t key = 0, int tables = 0)
    {
        std::memset(&M, 0, sizeof M);
        EXPECT_EQ(InitMemImg(&M, w, h, -1, key, kind, pal, alpha, tables), 0);
        // Clears Pitch × h bytes, so any padding at the end of each row is zeroed too.
        std::memset(M.Pixels, 0, size_t(M.Pitch) * h);
    }
    ~Img() { ReleaseMemImg(&M); }
    Img(const Img&) = delete;
    Img& operator=(const Img&) = delete;
    // The byte address is y rows of Pitch plus x pixels of PixelByte; for example, pitch 24 with
    // 2-byte pixels puts (3, 2) at 54.
    uint8_t* At(int x, int y) { return M.Pixels + intptr_t(y) * M.Pitch + intptr_t(x) * M.FormatInfo->PixelByte; }
    uint32_t Get(int x, int y)
    {
        uint32_t v = 0;
        // Only PixelByte bytes are copied into the zeroed word; the bytes not copied stay zero.
        std::memcpy(&v, At(x, y), size_t(M.FormatInfo->PixelByte));
        return v;
    }
    void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, size_t(M.FormatInfo->PixelByte)); }
    void Fill(uint32_t v)
    {
        for (int y = 0; y < M.Height; ++y)
            for (int x = 0; x < M.Width; ++x) Set(x, y, v);
    }
    void SetPalette(int i, uint32_t v)
    {
        // Kind 0 palette entries take 2 bytes, and every other kind takes 4.
        if (M.Kind == 0)
            std::memcpy(M.PaletteLookupData + 2 * i, &v, 2);
        else
            std::memcpy(M.PaletteLookupData + 4 * i, &v, 4);
    }
};

class SoftRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildBlendTables();
        // Resets shared global draw state before each test: blend mode 0, parameter 255 and full
        // brightness.
        SetState(0, 255, 0xFFFFFF);
        DrawArea = {0, 0, 4096, 4096};
        UseMmxFlag = 1;
    }
    static void SetState(int mode, int p, uint32_t bright)
    {
        DrawBlendMode = mode;
        DrawBlendParam = p;
        // Splits bright byte by byte, so 0xC08040 gives 0x40, 0x80 and 0xC0, with the fourth entry
        // 0.
        DrawBrightness[0] = uint8_t(bright);
        DrawBrightness[1] = uint8_t(bright >> 8);
        DrawBrightness[2] = uint8_t(bright >> 16);
        DrawBrightness[3] = 0;
    }
};

// Every form of the rotated loops this processor can run.
inline std::vector<int> RotateFormsHere()
{
    std::vector<int> forms = {softrender_detail::kRotateScalar, softrender_detail::kRotateSse2};
    if (softrender_detail::BestRotateForm() == softrender_detail::kRotateAvx2)
        forms.push_back(softrender_detail::kRotateAvx2);
    return forms;
}
