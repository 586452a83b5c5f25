/*
 * Describes pixel layouts in PixelFormatInfo, built from channel masks, from a DirectDraw record
 * or from fixed 8:8:8 presets, and converts single pixel values through them. Channel values are
 * 0..255 at the interface: packing keeps their top bits, and unpacking scales back by multiplying
 * by 255 and dividing by the channel's maximum. The none-mask bits are added into every packed or
 * converted value. The two screen helpers search the palette on an 8-bit display; otherwise they
 * use either the memory-image format or the screen's own format.
 */
#include "softrender/pixel_format.h"

#include <cstring>

#include "screen/screen.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"

namespace {

// Shift and width of the lowest run of set bits; bits above the first gap are ignored.
void MaskShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width)
{
    // A zero mask gives shift 0 and width 0, which PackChannel and UnpackChannel treat as an
    // absent channel; the scan below needs a set bit to stop.
    if (mask == 0) {
        *shift = 0;
        *width = 0;
        return;
    }
    // Example: 0x07E0 gives shift 5 and width 6; 0x0F0F gives shift 0 and width 4, and its upper
    // run is ignored.
    int s = 0;
    while (!(mask & (1u << s))) ++s;
    int w = 0;
    while (s + w < 32 && (mask & (1u << (s + w)))) ++w;
    *shift = uint8_t(s);
    *width = uint8_t(w);
}

// 32 is a separate case because 1u << 32 is undefined; 16 gives 0xFFFF.
uint32_t DepthMask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

void FillFromMasks(PixelFormatInfo* info, int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    info->ColorBitDepth = int16_t(bits);
    info->PixelByte = int16_t(bits / 8);
    info->RM = r;
    info->GM = g;
    info->BM = b;
    info->AM = a;
    // Bits inside the depth that no channel owns: 5:5:5 masks in 16 bits leave NM = 0x8000.
    info->NM = DepthMask(bits) & ~(r | g | b | a);
    MaskShiftWidth(r, &info->RL, &info->RW);
    MaskShiftWidth(g, &info->GL, &info->GW);
    MaskShiftWidth(b, &info->BL, &info->BW);
    MaskShiftWidth(a, &info->AL, &info->AW);
    MaskShiftWidth(info->NM, &info->NL, &info->NW);
}

// The channel fields always describe 8:8:8 at shifts 16, 8 and 0, whatever bits is; only the
// depth, byte count, alpha and none mask vary. NL, NW and Palette keep their earlier values.
void SetPreset(PixelFormatInfo* info, int bits, int bytes, uint32_t alphaMask, uint32_t none)
{
    info->ColorBitDepth = int16_t(bits);
    info->PixelByte = int16_t(bytes);
    info->RW = info->GW = info->BW = 8;
    info->RL = 16;
    info->GL = 8;
    info->BL = 0;
    info->RM = 0xFF0000;
    info->GM = 0xFF00;
    info->BM = 0xFF;
    info->AM = alphaMask;
    info->AW = alphaMask ? 8 : 0;
    info->AL = alphaMask ? 24 : 0;
    info->NM = none;
}

uint32_t PackChannel(unsigned int v, uint8_t width, uint8_t shift)
{
    if (width == 0) return 0;
    uint32_t c = v & 0xFF;
    // Only the low byte of v is used; 200 into 5 bits gives 200 >> 3 = 25, and widths above 8
    // shift left instead.
    c = width <= 8 ? c >> (8 - width) : c << (width - 8);
    return c << shift;
}

int UnpackChannel(uint32_t value, uint32_t mask, uint8_t shift, uint8_t width)
{
    if (width == 0) return 0;
    uint32_t max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    // Done in 64 bits so wide channels cannot overflow; 6-bit 32 gives 32 * 255 / 63 = 129.
    return int(uint64_t((value & mask) >> shift) * 255u / max);
}

// The format MakeScreenColor and GetScreenColorRGB use on a display that is not 8-bit.
const PixelFormatInfo* MemImgScreenFormat()
{
    // Asks for memory-image format 0 on a 16-bit screen and format 1 otherwise.
    return GetMemImgPixelFormatInfo(GetScreenColorBits() == 16 ? 0 : 1, 0, 0);
}

}  // namespace

int SetupPixelFormatInfoFromMasks(PixelFormatInfo* info, int bits, uint32_t redMask, uint32_t greenMask,
                                  uint32_t blueMask, uint32_t alphaMask)
{
    FillFromMasks(info, bits, redMask, greenMask, blueMask, alphaMask);
    return 0;
}

int SetupPixelFormatInfoFromDD(const DDPIXELFORMAT* format, PixelFormatInfo* info)
{
    FillFromMasks(info, int(format->DwRgbBitCount), format->DwRBitMask, format->DwGBitMask, format->DwBBitMask,
                  format->DwRgbAlphaBitMask);
    return 0;
}

int SetupPixelFormatInfoPal8(PixelFormatInfo* info)
{
    SetPreset(info, 8, 1, 0, 0xFF000000);
    return 0;
}

int SetupPixelFormatInfoGray8(PixelFormatInfo* info)
{
    SetPreset(info, 8, 1, 0, 0xFF000000);
    for (int i = 0; i < 256; ++i) info->Palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return 0;
}

int SetupPixelFormatInfoRGB24(PixelFormatInfo* info)
{
    SetPreset(info, 24, 3, 0, 0);
    return 0;
}

int SetupPixelFormatInfoARGB32(PixelFormatInfo* info)
{
    SetPreset(info, 32, 4, 0xFF000000, 0);
    return 0;
}

PixelFormatInfo* RecalcPixelFormatNoneMask(PixelFormatInfo* info)
{
    // When the widths add up to the depth, NM is cleared without looking at the masks; otherwise
    // it is rebuilt from them. NL and NW are not updated.
    if (info->RW + info->GW + info->BW + info->AW == info->ColorBitDepth)
        info->NM = 0;
    else
        info->NM = DepthMask(info->ColorBitDepth) & ~(info->RM | info->GM | info->BM | info->AM);
    return info;
}

int SetupDDPixelFormat(DDPIXELFORMAT* format, int bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                       uint32_t alphaMask)
{
    std::memset(format, 0, sizeof *format);
    // 32 is the record's own size; only the RGB flag is set, even when alphaMask is non-zero.
    format->DwSize = 32;
    format->DwFlags = D_DDPF_RGB;
    format->DwRgbBitCount = uint32_t(bits);
    format->DwRBitMask = redMask;
    format->DwGBitMask = greenMask;
    format->DwBBitMask = blueMask;
    format->DwRgbAlphaBitMask = alphaMask;
    return 0;
}

int EqualPixelFormatInfo(const PixelFormatInfo* a, const PixelFormatInfo* b)
{
    return a->ColorBitDepth == b->ColorBitDepth && a->RM == b->RM && a->GM == b->GM && a->BM == b->BM && a->AM == b->AM;
}

uint32_t PackPixelRGBA(const PixelFormatInfo* info, unsigned int red, unsigned int green, unsigned int blue,
                       unsigned int alpha)
{
    // Fields are added, not ORed, which gives the same value only because the channel masks and NM
    // do not overlap. For 5:6:5, (255, 128, 16) packs to 0xFC02.
    uint32_t v = PackChannel(red, info->RW, info->RL) + info->NM + PackChannel(green, info->GW, info->GL) +
                 PackChannel(blue, info->BW, info->BL);
    if (info->AW != 0) v += PackChannel(alpha, info->AW, info->AL);
    return v;
}

int UnpackPixelRGBA(const PixelFormatInfo* info, uint32_t value, int* red, int* green, int* blue, int* alpha)
{
    if (red) *red = UnpackChannel(value, info->RM, info->RL, info->RW);
    if (green) *green = UnpackChannel(value, info->GM, info->GL, info->GW);
    if (blue) *blue = UnpackChannel(value, info->BM, info->BL, info->BW);
    if (alpha) *alpha = UnpackChannel(value, info->AM, info->AL, info->AW);
    return 0;
}

uint32_t ConvertPixelBetweenFormats(const PixelFormatInfo* dest, const PixelFormatInfo* src, uint32_t value)
{
    // Widths change by plain shifts with no rounding: 31 in 5 bits widens to 248 in 8 bits, not
    // 255.
    auto channel = [value](uint32_t mask, uint8_t shift, int srcWidth, int destWidth) -> uint32_t {
        // The guards on the shift keep shifts of 32 or more, which are undefined, from ever being
        // executed.
        uint32_t c = shift < 32 ? (value & mask) >> shift : 0;
        int d = srcWidth - destWidth;
        // A shift of the whole word or more leaves nothing of the channel.
        if (d >= 32 || -d >= 32) return 0;
        if (d > 0) c >>= d;
        if (d < 0) c <<= -d;
        return c;
    };
    uint32_t r = channel(src->RM, src->RL, src->RW, dest->RW);
    uint32_t g = channel(src->GM, src->GL, src->GW, dest->GW);
    uint32_t b = channel(src->BM, src->BL, src->BW, dest->BW);
    // A source without alpha gives the destination its full alpha field, e.g. 0xFF for ARGB32.
    uint32_t a =
        src->AW == 0 ? (dest->AL < 32 ? dest->AM >> dest->AL : 0u) : channel(src->AM, src->AL, src->AW, dest->AW);
    auto place = [](uint32_t c, uint8_t shift) { return shift < 32 ? c << shift : 0u; };
    return place(r, dest->RL) | dest->NM | place(b, dest->BL) | place(g, dest->GL) | place(a, dest->AL);
}

uint32_t MakeScreenColor(unsigned int red, unsigned int green, unsigned int blue)
{
    // The squared RGB distance picks the nearest palette entry, reading bytes 0, 1 and 2 of each
    // 4-byte entry. The strict < keeps the lower index on a tie. The start value lies above the
    // largest possible distance, 195075, so entry 0 is always a candidate. A missing palette
    // yields 0.
    if (GetDisplayColorBits() == 8) {
        const uint8_t* pal = GetScreenPaletteEntries();
        if (pal == nullptr) return 0;
        int32_t best = 0xFFFFFF;
        uint32_t index = 0;
        for (int i = 0; i < 256; ++i) {
            int32_t dr = int32_t(pal[i * 4 + 0]) - int32_t(red);
            int32_t dg = int32_t(pal[i * 4 + 1]) - int32_t(green);
            int32_t db = int32_t(pal[i * 4 + 2]) - int32_t(blue);
            int32_t dist = dr * dr + dg * dg + db * db;
            if (dist < best) {
                best = dist;
                index = uint32_t(i);
            }
        }
        return index;
    }
    // In software render mode the memory-image format is used, otherwise the screen's.
    const PixelFormatInfo* f = IsSoftwareRenderMode() ? MemImgScreenFormat() : GetScreenPixelFormatInfo();
    return PackChannel(red, f->RW, f->RL) + f->NM + PackChannel(green, f->GW, f->GL) + PackChannel(blue, f->BW, f->BL);
}

int GetScreenColorRGB(uint32_t value, int* red, int* green, int* blue)
{
    int displayBits = GetDisplayColorBits();
    if (displayBits == 8) {
        // Indices above 255 and a missing palette both return -1 with no output written.
        if (value > 255) return -1;
        const uint8_t* pal = GetScreenPaletteEntries();
        if (pal == nullptr) return -1;
        if (red) *red = pal[value * 4 + 0];
        if (green) *green = pal[value * 4 + 1];
        if (blue) *blue = pal[value * 4 + 2];
        return 0;
    }
    // The memory-image format is used only in software mode when the display depth differs from
    // the screen colour depth; MakeScreenColor's test, by contrast, looks at software mode alone.
    const PixelFormatInfo* f = (IsSoftwareRenderMode() && displayBits != GetScreenColorBits())
                                   ? MemImgScreenFormat()
                                   : GetScreenPixelFormatInfo();
    UnpackPixelRGBA(f, value, red, green, blue, nullptr);
    return 0;
}
