// The shared pixel formats of the memory-image kinds.
#include <cstring>

#include "softrender/memimg.h"

namespace {

// Channel masks of one kind; A is 0 when the format has no alpha.
struct KindMasks {
    uint32_t R, G, B, A;
};

// Every combination, built once on first use (the build is thread-safe as a static).
struct Formats {
    // Indexed by kind, alpha flag and palette flag; Single[0] serves kind 2 and Single[1] kind 3.
    PixelFormatInfo Info[2][2][2];  // kind 0/1, alpha, palette
    DDPIXELFORMAT Dd[2][2][2];
    PixelFormatInfo Single[2];  // kinds 2 and 3
    DDPIXELFORMAT SingleDd[2];
};

Formats Build()
{
    Formats f;
    // Zeroing first leaves every field the setup calls do not set at 0.
    std::memset(&f, 0, sizeof f);
    for (int kind = 0; kind < 2; ++kind)
        for (int alpha = 0; alpha < 2; ++alpha)
            for (int palette = 0; palette < 2; ++palette) {
                // Kind 0 with alpha places alpha in bits 16 to 23 above the 5:6:5 colour, the
                // 4-byte layout InitMemImg uses.
                KindMasks m = kind == MEMIMG_KIND_RGB565 ? KindMasks{0xF800, 0x7E0, 0x1F, alpha ? 0xFF0000u : 0u}
                                                         : KindMasks{0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000u : 0u};
                // A palette makes the pixel 8 bits with the colour masks kept; kind 1 or any alpha
                // gives 32 bits, else 16.
                int bits = palette ? 8 : (kind == MEMIMG_KIND_XRGB8888 || alpha) ? 32 : 16;
                SetupPixelFormatInfoFromMasks(&f.Info[kind][alpha][palette], bits, m.R, m.G, m.B, m.A);
                SetupDDPixelFormat(&f.Dd[kind][alpha][palette], bits, m.R, m.G, m.B, m.A);
            }
    for (int i = 0; i < 2; ++i) {
        // A single-channel format sets all four masks over the whole pixel, 8 or 16 bits.
        uint32_t mask = i == 0 ? 0xFF : 0xFFFF;
        int bits = i == 0 ? 8 : 16;
        PixelFormatInfo& p = f.Single[i];
        p.ColorBitDepth = int16_t(bits);
        p.PixelByte = int16_t(bits / 8);
        p.RW = p.GW = p.BW = p.AW = uint8_t(bits);
        p.RM = p.GM = p.BM = p.AM = mask;
        DDPIXELFORMAT& dd = f.SingleDd[i];
        dd.DwRgbBitCount = uint32_t(bits);
        dd.DwRBitMask = dd.DwGBitMask = dd.DwBBitMask = dd.DwRgbAlphaBitMask = mask;
    }
    return f;
}

Formats& AllFormats()
{
    // Built on the first call, so every later call returns pointers into the same tables.
    static Formats formats = Build();
    return formats;
}

}  // namespace

PixelFormatInfo* GetMemImgPixelFormatInfo(int kind, int alphaFlag, int paletteFlag)
{
    // Kinds 2 and 3 ignore both flags; a kind outside 0 to 3 gives null.
    if (kind == MEMIMG_KIND_GRAY8 || kind == MEMIMG_KIND_DEPTH16) return &AllFormats().Single[kind - 2];
    if (kind != MEMIMG_KIND_RGB565 && kind != MEMIMG_KIND_XRGB8888) return nullptr;
    return &AllFormats().Info[kind][alphaFlag ? 1 : 0][paletteFlag ? 1 : 0];
}

DDPIXELFORMAT* GetMemImgDDPixelFormat(int kind, int alphaFlag, int paletteFlag)
{
    if (kind == MEMIMG_KIND_GRAY8 || kind == MEMIMG_KIND_DEPTH16) return &AllFormats().SingleDd[kind - 2];
    if (kind != MEMIMG_KIND_RGB565 && kind != MEMIMG_KIND_XRGB8888) return nullptr;
    return &AllFormats().Dd[kind][alphaFlag ? 1 : 0][paletteFlag ? 1 : 0];
}
