// Pixel reading, writing and conversion between the display's formats (RGB by masks, or 8-bit
// indices through a palette). Narrow channels widen by repeating their top bits, so white stays
// white; writing into a narrow channel keeps the top bits.
#pragma once

#include <cstdint>

#include "platform/ddraw/ddraw.h"

namespace plat::px {

struct Format {
    int bytes = 4;  // 1 means palette indices
    uint32_t r = 0xff0000, g = 0xff00, b = 0xff, a = 0;
    const PALETTEENTRY* palette = nullptr;  // for 1 byte per pixel; null: grey ramp
};

Format FromDD(const DDPIXELFORMAT& format, const PALETTEENTRY* palette = nullptr);
Format Xrgb8888();
bool SameLayout(const Format& a, const Format& b);

inline uint32_t Read(const uint8_t* p, int bytes)
{
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8;
        case 3:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        default:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}
inline void Write(uint8_t* p, int bytes, uint32_t v)
{
    p[0] = uint8_t(v);
    if (bytes > 1) p[1] = uint8_t(v >> 8);
    if (bytes > 2) p[2] = uint8_t(v >> 16);
    if (bytes > 3) p[3] = uint8_t(v >> 24);
}

// 0x00RRGGBB of a pixel value, and the pixel value of 0x00RRGGBB (nearest entry when paletted).
uint32_t ToRgb(uint32_t value, const Format& f);
uint32_t FromRgb(uint32_t rgb, const Format& f);

// Copies w x h pixels converting between the formats (a plain copy when they are the same).
void ConvertRect(uint8_t* dst, int dstPitch, const Format& df, const uint8_t* src, int srcPitch, const Format& sf,
                 int w, int h);

}  // namespace plat::px
