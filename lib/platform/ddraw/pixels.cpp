/*
 * Converts pixel values between mask-described RGB layouts and palette-indexed bytes, using
 * 0x00RRGGBB as the common form. FromDD turns a DirectDraw pixel format into a Format. ToRgb
 * widens each masked channel to 8 bits, and FromRgb narrows it back or searches the palette.
 * ConvertRect copies a rectangle with memcpy when the layouts match, through a lookup table for
 * 16-bit to 32-bit, and otherwise pixel by pixel through ToRgb then FromRgb.
 */
#include "platform/ddraw/pixels.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace plat::px {
namespace {

int Shift(uint32_t m) { return m ? __builtin_ctz(m) : 0; }
int Width(uint32_t m) { return m ? __builtin_popcount(m) : 0; }

// Repeats the n-bit value until at least 8 bits are filled, then keeps the top 8. For n=5, c=31:
// 31, then 1023 with 10 bits filled, shifted right by 2 gives 255, so full stays full. Channels of
// 8 bits or more just drop their low bits.
uint32_t Widen(uint32_t c, int n)
{
    if (n <= 0) return 0;
    if (n >= 8) return c >> (n - 8);
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = (out << n) | c;
        filled += n;
    }
    return out >> (filled - 8);
}

// Keeps the top n bits of the 8-bit value, or shifts it left for wider channels, then moves it to
// the mask's position. For mask 0xf800 and 0xff: n=5, so 0x1f << 11 gives 0xf800.
uint32_t Narrow(uint32_t c8, uint32_t mask)
{
    int n = Width(mask);
    if (!n) return 0;
    uint32_t c = n >= 8 ? c8 << (n - 8) : c8 >> (8 - n);
    return (c << Shift(mask)) & mask;
}

uint32_t Channel(uint32_t v, uint32_t mask) { return Widen((v & mask) >> Shift(mask), Width(mask)); }

// 5:6:5 and 5:5:5 to 0x00RRGGBB, built once: the present path converts every pixel through it.
const uint32_t* Table16(bool is565)
{
    // call_once builds both tables a single time, even when several threads present at once.
    static std::once_flag once;
    static std::vector<uint32_t> t565, t555;
    std::call_once(once, [] {
        t565.resize(65536);
        t555.resize(65536);
        for (uint32_t v = 0; v < 65536; ++v) {
            t565[v] = Channel(v, 0xf800) << 16 | Channel(v, 0x7e0) << 8 | Channel(v, 0x1f);
            t555[v] = Channel(v, 0x7c00) << 16 | Channel(v, 0x3e0) << 8 | Channel(v, 0x1f);
        }
    });
    return is565 ? t565.data() : t555.data();
}

}  // namespace

Format FromDD(const DDPIXELFORMAT& format, const PALETTEENTRY* palette)
{
    Format f;
    // Rounds the bit count up to whole bytes, with a minimum of 1.
    f.bytes = int(format.dwRGBBitCount + 7) / 8;
    if (f.bytes < 1) f.bytes = 1;
    if (format.dwFlags & D_DDPF_PALETTEINDEXED8) {
        // The zero masks together with 1 byte are how ToRgb and FromRgb recognise a paletted
        // format.
        f.bytes = 1;
        f.r = f.g = f.b = f.a = 0;
        f.palette = palette;
        return f;
    }
    f.r = format.dwRBitMask;
    f.g = format.dwGBitMask;
    f.b = format.dwBBitMask;
    f.a = (format.dwFlags & D_DDPF_ALPHAPIXELS) ? format.dwRGBAlphaBitMask : 0;
    return f;
}

Format Xrgb8888() { return Format{}; }

bool SameLayout(const Format& a, const Format& b)
{
    // Palettes are compared only for 1-byte formats, so two paletted surfaces with different
    // palettes go through conversion instead of memcpy.
    return a.bytes == b.bytes && a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a &&
           (a.bytes != 1 || a.palette == b.palette);
}

uint32_t ToRgb(uint32_t v, const Format& f)
{
    if (f.bytes == 1 && !f.r) {
        // The index is repeated into all three channels, so 0x80 gives 0x808080.
        if (!f.palette) return v * 0x010101u;
        const PALETTEENTRY& e = f.palette[v & 0xff];
        return uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue;
    }
    return Channel(v, f.r) << 16 | Channel(v, f.g) << 8 | Channel(v, f.b);
}

uint32_t FromRgb(uint32_t rgb, const Format& f)
{
    uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    if (f.bytes == 1 && !f.r) {
        // The weights 30, 59 and 11 sum to 100, so white maps to 255.
        if (!f.palette) return (r * 30 + g * 59 + b * 11) / 100;
        uint32_t best = 0, bestDist = ~0u;
        for (uint32_t i = 0; i < 256; ++i) {
            int dr = int(f.palette[i].peRed) - int(r), dg = int(f.palette[i].peGreen) - int(g),
                db = int(f.palette[i].peBlue) - int(b);
            uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
            // Strict less-than means the lowest index wins a tie.
            if (d < bestDist) bestDist = d, best = i;
        }
        return best;
    }
    // The whole alpha mask is ORed in, so every written pixel is opaque.
    return Narrow(r, f.r) | Narrow(g, f.g) | Narrow(b, f.b) | f.a;
}

void ConvertRect(uint8_t* dst, int dstPitch, const Format& df, const uint8_t* src, int srcPitch, const Format& sf,
                 int w, int h)
{
    if (w <= 0 || h <= 0) return;
    if (SameLayout(df, sf)) {
        for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, size_t(w) * df.bytes);
        return;
    }
    bool to8888 = df.bytes == 4 && df.r == 0xff0000 && df.g == 0xff00 && df.b == 0xff;
    // This fast path needs exactly 0x00RRGGBB on the destination and a 16-bit source with blue in
    // 0x1f. A red mask of 0xf800 picks 5:6:5, and 0x7c00 picks 5:5:5.
    if (to8888 && sf.bytes == 2 && sf.b == 0x1f && (sf.r == 0xf800 || sf.r == 0x7c00)) {
        const uint32_t* t = Table16(sf.r == 0xf800);
        for (int y = 0; y < h; ++y) {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(src + y * srcPitch);
            uint32_t* d = reinterpret_cast<uint32_t*>(dst + y * dstPitch);
            for (int x = 0; x < w; ++x) d[x] = t[s[x]] | df.a;
        }
        return;
    }
    // Any other pair converts each pixel through 0x00RRGGBB.
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcPitch;
        uint8_t* d = dst + y * dstPitch;
        for (int x = 0; x < w; ++x)
            Write(d + x * df.bytes, df.bytes, FromRgb(ToRgb(Read(s + x * sf.bytes, sf.bytes), sf), df));
    }
}

}  // namespace plat::px
