// The shared pixel formats of the memory-image kinds.
#include <cstring>

#include "softrender/memimg.h"

namespace {

struct KindMasks {
    uint32_t r, g, b, a;
};

// Index: kind 0/1, alpha, palette.
PixelFormatInfo g_formats[2][2][2];
DDPIXELFORMAT g_ddFormats[2][2][2];
bool g_built[2][2][2];
PixelFormatInfo g_singleFormats[2];  // kinds 2 and 3
DDPIXELFORMAT g_singleDD[2];
bool g_singleBuilt[2];

void Build(int kind, int alpha, int palette)
{
    KindMasks m = kind == 0 ? KindMasks{0xF800, 0x7E0, 0x1F, alpha ? 0xFF0000u : 0u}
                            : KindMasks{0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000u : 0u};
    int bits = palette ? 8 : (kind == 1 || alpha) ? 32 : 16;
    SetupPixelFormatInfoFromMasks(&g_formats[kind][alpha][palette], bits, m.r, m.g, m.b, m.a);
    SetupDDPixelFormat(&g_ddFormats[kind][alpha][palette], bits, m.r, m.g, m.b, m.a);
    g_built[kind][alpha][palette] = true;
}

void BuildSingle(int kind)
{
    int i = kind - 2;
    uint32_t mask = kind == 2 ? 0xFF : 0xFFFF;
    int bits = kind == 2 ? 8 : 16;
    PixelFormatInfo& f = g_singleFormats[i];
    std::memset(&f, 0, sizeof f);
    f.ColorBitDepth = int16_t(bits);
    f.PixelByte = int16_t(bits / 8);
    f.RW = f.GW = f.BW = f.AW = uint8_t(bits);
    f.RM = f.GM = f.BM = f.AM = mask;
    DDPIXELFORMAT& dd = g_singleDD[i];
    std::memset(&dd, 0, sizeof dd);
    dd.dwRGBBitCount = uint32_t(bits);
    dd.dwRBitMask = dd.dwGBitMask = dd.dwBBitMask = dd.dwRGBAlphaBitMask = mask;
    g_singleBuilt[i] = true;
}

}  // namespace

PixelFormatInfo* GetMemImgPixelFormatInfo(int kind, int alphaFlag, int paletteFlag)
{
    if (kind == 2 || kind == 3) {
        if (!g_singleBuilt[kind - 2]) BuildSingle(kind);
        return &g_singleFormats[kind - 2];
    }
    if (kind != 0 && kind != 1) return nullptr;
    int a = alphaFlag ? 1 : 0, p = paletteFlag ? 1 : 0;
    if (!g_built[kind][a][p]) Build(kind, a, p);
    return &g_formats[kind][a][p];
}

DDPIXELFORMAT* GetMemImgDDPixelFormat(int kind, int alphaFlag, int paletteFlag)
{
    if (kind == 2 || kind == 3) {
        if (!g_singleBuilt[kind - 2]) BuildSingle(kind);
        return &g_singleDD[kind - 2];
    }
    if (kind != 0 && kind != 1) return nullptr;
    int a = alphaFlag ? 1 : 0, p = paletteFlag ? 1 : 0;
    if (!g_built[kind][a][p]) Build(kind, a, p);
    return &g_ddFormats[kind][a][p];
}
