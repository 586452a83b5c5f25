// Pixel-format conversion of a rectangle: index copy, same-format copy, key-to-alpha copy, the fast
// paths of the common pairs, and the general per-channel path with dithering.
#include "softrender/convert.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Sixteen thresholds, one per cell of a 4 by 4 tile, looked up by (row & 3) * 4 + (col & 3); Plan
// rescales each one into a channel's dropped-bit range.
constexpr uint8_t kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// The colour value of one pixel. An 8-bit pixel is looked up in the palette and packed as red <<
// 16 | green << 8 | blue, so an 8-bit source format's channel masks apply to that packed value. A
// 24-bit pixel is read as three little-endian bytes, and any other depth as four bytes.
uint32_t ReadPixel(const uint8_t* p, int depth, const PixelFormatInfo* f)
{
    switch (depth) {
        case 8: {
            const PixelPaletteEntry& e = f->Palette[*p];
            return uint32_t(e.Red) << 16 | uint32_t(e.Green) << 8 | e.Blue;
        }
        case 16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 24:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

// The stored value without a palette lookup: for 8 bits it is the index itself, which is what
// colour keys are compared against.
uint32_t ReadRaw(const uint8_t* p, int depth)
{
    switch (depth) {
        case 8:
            return *p;
        case 16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 24:
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

// Stores the low depth bits of v; any depth other than 8, 16 or 24 writes four bytes.
void WriteRaw(uint8_t* p, int depth, uint32_t v)
{
    switch (depth) {
        case 8:
            *p = uint8_t(v);
            break;
        case 16: {
            uint16_t w = uint16_t(v);
            std::memcpy(p, &w, 2);
            break;
        }
        case 24:
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
            break;
        default:
            std::memcpy(p, &v, 4);
            break;
    }
}

// Low depth bits set, e.g. 16 gives 0xFFFF; 32 and above is special-cased because 1u << 32 is
// undefined.
uint32_t SizeMask(int depth) { return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1; }

// True only for an exact match of depth and all four channel masks.
bool Is(const PixelFormatInfo* f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return f->ColorBitDepth == depth && f->RM == r && f->GM == g && f->BM == b && f->AM == a;
}

// Walks the rectangle: fn(destPixel, srcPixel, alphaPixel, row, column).
struct Walk {
    // The three pointers are the rectangle's top-left pixels; each row starts its pitch further
    // on, so padding between rows is never touched.
    uint8_t* D;
    const uint8_t* S;
    const uint8_t* A;
    int W, H, Dpb, Spb, Apb;
    intptr_t DPitch, SPitch, APitch;
    // Mirroring reverses only the destination columns: with W = 4, source column 0 lands in
    // destination column 3, while the source and alpha images are still read left to right.
    bool Mirror;
    template <class F>
    void Run(F fn) const
    {
        for (int r = 0; r < H; ++r) {
            uint8_t* drow = D + DPitch * r;
            const uint8_t* srow = S + SPitch * r;
            const uint8_t* arow = A ? A + APitch * r : nullptr;
            for (int c = 0; c < W; ++c) {
                uint8_t* dp = Mirror ? drow + intptr_t(W - 1 - c) * Dpb : drow + intptr_t(c) * Dpb;
                fn(dp, srow + intptr_t(c) * Spb, arow ? arow + intptr_t(c) * Apb : nullptr, r, c);
            }
        }
    }
};

// How one channel moves from its source width to its destination width, with the dither state of
// that channel.
struct ChannelPlan {
    uint32_t SrcMask;
    int SrcShift;
    int D;  // source width - destination width
    uint32_t SrcMax;
    // The source's D low bits of this channel at their source position, e.g. D = 3 with shift 11
    // gives 0x3800; zero when not narrowing.
    uint32_t Dropped;
    uint32_t Threshold[16];
    // Error sum of dither mode 2; Plan zeroes it once per call, so it carries over from pixel to
    // pixel and row to row in walk order.
    uint32_t Acc;
};

void Plan(ChannelPlan* p, uint32_t mask, int shift, int srcWidth, int destWidth)
{
    p->SrcMask = mask;
    p->SrcShift = shift;
    p->D = srcWidth - destWidth;
    p->SrcMax = mask >> shift;
    p->Dropped = p->D > 0 ? ((1u << p->D) - 1) << shift : 0;
    // Each threshold becomes (t << D) >> 4 at the channel's position, e.g. D = 3 maps t to t / 2,
    // which spreads the 0..15 table over the D dropped bits.
    for (int i = 0; i < 16; ++i) p->Threshold[i] = p->D > 0 ? ((uint32_t(kBayer[i]) << p->D) >> 4) << shift : 0;
    p->Acc = 0;
}

// Narrowing drops the low D bits. Widening shifts left and fills the new low bits in proportion x
// * (2^k - 1) / SrcMax, so the maximum maps to the maximum. Example, 5 to 8 bits: 31 gives 248 + 7
// = 255, and 16 gives 128 + 3 = 131.
uint32_t Rescale(const ChannelPlan& p, uint32_t v)
{
    uint32_t x = (v & p.SrcMask) >> p.SrcShift;
    if (p.D > 0) return x >> p.D;
    if (p.D < 0) {
        // A channel with an empty mask yields 0 instead of dividing by zero.
        if (p.SrcMax == 0) return 0;
        int k = -p.D;
        return (x << k) + uint32_t(uint64_t(x) * ((1u << k) - 1) / p.SrcMax);
    }
    return x;
}

// One call's formats, options and rectangle walk, after the preparation steps.
struct Request {
    // The formats are held by reference, so they have to outlive the Request; ConvertPixelRect
    // builds it on its own stack.
    const PixelFormatInfo& Df;
    const PixelFormatInfo& Sf;
    PixelFormatInfo Af{};  // all zero without an alpha image
    bool HaveAlphaImage = false, CarryAlpha = false, UseAlphaImage = false;
    int Mirror = 0, KeyToAlpha = 0, DitherMode = 0, ZeroColor = 0, AlphaFromRed = 0, TransparentCopy = 0;
    uint32_t ColorKey = 0;
    Walk RectWalk{};
};

// A. Index copy: the bytes unchanged; the result is the highest index copied.
int IndexCopy(Walk walk)
{
    // The alpha image is ignored. The result is 0 when every index copied is 0.
    uint32_t highest = 0;
    walk.A = nullptr;
    walk.Run([&](uint8_t* dp, const uint8_t* sp, const uint8_t*, int, int) {
        uint8_t v = *sp;
        *dp = v;
        if (v > highest) highest = v;
    });
    return int(highest);
}

// B. Same-format copy: pixel by pixel when mirrored or keyed, else whole rows.
void SameFormatCopy(const Request& q)
{
    // The mirrored and the keyed copies go pixel by pixel, Spb bytes each. The keyed copy compares
    // the raw value masked to the source depth, so a paletted source is keyed by its index.
    Walk walk = q.RectWalk;
    walk.A = nullptr;
    const int sdepth = q.Sf.ColorBitDepth, spb = walk.Spb;
    if (q.Mirror) {
        walk.Run([&](uint8_t* dp, const uint8_t* sp, const uint8_t*, int, int) { std::memcpy(dp, sp, size_t(spb)); });
    } else if (q.TransparentCopy) {
        const uint32_t key = q.ColorKey & SizeMask(sdepth);
        walk.Run([&](uint8_t* dp, const uint8_t* sp, const uint8_t*, int, int) {
            if (ReadRaw(sp, sdepth) != key) std::memcpy(dp, sp, size_t(spb));
        });
    } else {
        // memmove: the bridge converts in place.
        const size_t rowBytes = size_t(spb) * size_t(walk.W);
        // Each row is Spb * W bytes; memmove copes with source and destination overlapping.
        for (int r = 0; r < walk.H; ++r) std::memmove(walk.D + walk.DPitch * r, walk.S + walk.SPitch * r, rowBytes);
    }
}

// C. Colour key to alpha with the same colour layout: the alpha bits cleared where the colour is the key.
void KeyToAlphaCopy(const Request& q)
{
    // The caller has checked that both formats share depth and colour masks, so raw values can be
    // compared and written unchanged apart from the alpha bits.
    Walk walk = q.RectWalk;
    walk.A = nullptr;
    const PixelFormatInfo& df = q.Df;
    const int sdepth = q.Sf.ColorBitDepth, ddepth = df.ColorBitDepth;
    const uint32_t size = SizeMask(sdepth);
    const uint32_t key = q.ColorKey;
    // K is the key's red, green and blue packed into the destination format with alpha 255, cut to
    // the source depth.
    const uint32_t K = PackPixelRGBA(&df, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 255) & size;
    // spare sets every source bit outside the colour masks before the comparison, so only the red,
    // green and blue bits decide whether a pixel matches K.
    const uint32_t spare = size & ~(q.Sf.RM | q.Sf.GM | q.Sf.BM);
    walk.Run([&](uint8_t* dp, const uint8_t* sp, const uint8_t*, int, int) {
        uint32_t v = ReadRaw(sp, sdepth) | spare;
        // A match clears the destination alpha bits; any other pixel gets them all set.
        WriteRaw(dp, ddepth, v == K ? v & ~df.AM : v | df.AM);
    });
}

// 5:6:5 to X8R8G8B8, the hot full-frame case, several pixels per step.
void Fast565To8888(const Walk& walk)
{
    // Each channel is moved to the top of its byte and its low bits stay zero, e.g. 0xFFFF becomes
    // 0xF8FCF8 with a zero top byte.
    for (int r = 0; r < walk.H; ++r) {
        const uint16_t* sp = reinterpret_cast<const uint16_t*>(walk.S + walk.SPitch * r);
        uint32_t* dp = reinterpret_cast<uint32_t*>(walk.D + walk.DPitch * r);
        int c = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i mb = _mm_set1_epi32(0x1F), mg = _mm_set1_epi32(0x7E0), mr = _mm_set1_epi32(0xF800);
        auto widen = [&](__m128i p) {
            return _mm_or_si128(
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(p, mb), 3), _mm_slli_epi32(_mm_and_si128(p, mg), 5)),
                _mm_slli_epi32(_mm_and_si128(p, mr), 8));
        };
        // Eight pixels per step: one unaligned 16-byte load, then the low four and high four are
        // zero-extended to 32 bits, widened and stored. The scalar loop finishes the leftover
        // pixels, or whole rows without SSE2.
        for (; c + 8 <= walk.W; c += 8) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + c));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + c), widen(_mm_unpacklo_epi16(p, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + c + 4), widen(_mm_unpackhi_epi16(p, zero)));
        }
#endif
        for (; c < walk.W; ++c) {
            uint32_t p = sp[c];
            dp[c] = (p & 0x1F) << 3 | (p & 0x7E0) << 5 | (p & 0xF800) << 8;
        }
    }
}

// D. Fast paths of the common pairs. False when the pair is not in the table.
bool FastPath(const Request& q)
{
    // Each branch first needs an exact source format and then tries the destination formats in
    // order. A pair that is not listed falls through to the false return.
    const PixelFormatInfo &df = q.Df, &sf = q.Sf;
    const Walk& walk = q.RectWalk;
    const int sdepth = sf.ColorBitDepth;
    const bool keyToAlpha = q.KeyToAlpha != 0, carryAlpha = q.CarryAlpha;
    const uint32_t colorKey = q.ColorKey;
    const bool d565 = Is(&df, 16, 0xF800, 0x7E0, 0x1F, 0);
    const bool d555 = Is(&df, 16, 0x7C00, 0x3E0, 0x1F, 0);
    const bool d1555 = Is(&df, 16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    const bool dX888 = Is(&df, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    const bool dA888 = Is(&df, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    const bool d888any = df.ColorBitDepth == 32 && df.RM == 0xFF0000 && df.GM == 0xFF00 && df.BM == 0xFF;
    const bool d24 = Is(&df, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    // The top five bits of each colour-key channel at their 5:5:5 positions, e.g. 0xFF0000 gives
    // 0x7C00; used to key sources that are narrowed to 5:5:5.
    const uint32_t key555 =
        ((colorKey & 0xFF) >> 3) | (((colorKey >> 8) & 0xFF) >> 3) << 5 | (((colorKey >> 16) & 0xFF) >> 3) << 10;
    auto run = [&](auto f) {
        walk.Run([&](uint8_t* dp, const uint8_t* sp, const uint8_t*, int, int) { f(dp, sp); });
        return true;
    };
    // 0xRRGGBB to 5:5:5 from the top five bits of each byte.
    auto to555 = [](uint32_t e) { return ((e >> 9) & 0x7C00) | ((e >> 6) & 0x3E0) | ((e >> 3) & 0x1F); };
    if (sdepth == 8) {
        // A paletted source is converted through its palette entry, packed as 0xRRGGBB.
        auto entry = [&](const uint8_t* sp) { return ReadPixel(sp, 8, &sf); };
        if (!keyToAlpha && d565)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t e = entry(sp);
                WriteRaw(dp, 16, ((e >> 8) & 0xF800) | ((e >> 5) & 0x7E0) | ((e >> 3) & 0x1F));
            });
        if (!keyToAlpha && d555)
            return run([&](uint8_t* dp, const uint8_t* sp) { WriteRaw(dp, 16, to555(entry(sp)) | 0x8000); });
        if (!keyToAlpha && dX888)
            return run([&](uint8_t* dp, const uint8_t* sp) { WriteRaw(dp, 32, entry(sp) | 0xFF000000); });
        if (keyToAlpha && d1555)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t e = entry(sp);
                // For a paletted source the key is compared with the entry's colour, not its
                // index, so a key with any bits above 0xFFFFFF never matches.
                WriteRaw(dp, 16, to555(e) | (e == colorKey ? 0 : 0x8000));
            });
        if (keyToAlpha && dA888)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t e = entry(sp);
                // e has a zero top byte, so adding 0xFF000000 sets the alpha byte.
                WriteRaw(dp, 32, e + (e == colorKey ? 0 : 0xFF000000));
            });
    } else if (Is(&sf, 24, 0xFF0000, 0xFF00, 0xFF, 0)) {
        if (!keyToAlpha && d565)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                // In memory a 24-bit pixel is blue, green, red, which is why sp[2] feeds the top
                // field.
                WriteRaw(dp, 16, uint32_t(sp[2] >> 3) << 11 | uint32_t(sp[1] >> 2) << 5 | (sp[0] >> 3));
            });
        if (!keyToAlpha && d555)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                WriteRaw(dp, 16, uint32_t(sp[2] >> 3) << 10 | uint32_t(sp[1] >> 3) << 5 | (sp[0] >> 3) | 0x8000);
            });
        // Any alpha mask is accepted here, and byte 3 is always written as 0xFF.
        if (!keyToAlpha && d888any)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                dp[0] = sp[0];
                dp[1] = sp[1];
                dp[2] = sp[2];
                dp[3] = 0xFF;
            });
        if (keyToAlpha && d1555)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t v = uint32_t(sp[2] >> 3) << 10 | uint32_t(sp[1] >> 3) << 5 | (sp[0] >> 3);
                WriteRaw(dp, 16, v | (v == key555 ? 0 : 0x8000));
            });
        if (keyToAlpha && dA888)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t v = ReadRaw(sp, 24);
                WriteRaw(dp, 32, v + (v == colorKey ? 0 : 0xFF000000));
            });
    } else if (Is(&sf, 32, 0xFF0000, 0xFF00, 0xFF, 0) && !carryAlpha) {
        if (!keyToAlpha && d565)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t v = ReadRaw(sp, 32);
                // Example: 0xFFFFFF becomes 0xFFFF, with each channel's top bits moved to its
                // 5:6:5 field.
                WriteRaw(dp, 16, (v & 0xF8) >> 3 | (v & 0xFC00) >> 5 | ((v >> 8) & 0xF800));
            });
    } else if (Is(&sf, 16, 0xF800, 0x7E0, 0x1F, 0)) {
        if (keyToAlpha && d1555)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t p = ReadRaw(sp, 16);
                // Red and the top five green bits shift down by one and blue stays, so green loses
                // its lowest bit.
                uint32_t v = (p & 0xFFC0) >> 1 | (p & 0x1F);
                WriteRaw(dp, 16, v | (v == key555 ? 0 : 0x8000));
            });
        if (!keyToAlpha && !carryAlpha && d24)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t p = ReadRaw(sp, 16);
                dp[0] = uint8_t((p & 0x1F) << 3);
                dp[1] = uint8_t((p & 0x7E0) >> 3);
                dp[2] = uint8_t((p >> 8) & 0xF8);
            });
        if (!keyToAlpha && !carryAlpha && dX888) {
            Fast565To8888(walk);
            return true;
        }
        if (!keyToAlpha && !carryAlpha && d555)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t p = ReadRaw(sp, 16);
                WriteRaw(dp, 16, (p & 0xFFC0) >> 1 | (p & 0x1F));
            });
    } else if (Is(&sf, 16, 0x7C00, 0x3E0, 0x1F, 0) && !carryAlpha) {
        if (!keyToAlpha && d565)
            return run([&](uint8_t* dp, const uint8_t* sp) {
                uint32_t p = ReadRaw(sp, 16);
                // Red and green shift up by one, and the old lowest green bit stays in place as
                // the new lowest bit: green g becomes g << 1 | (g & 1), e.g. 1 gives 3 and 31
                // gives 63.
                WriteRaw(dp, 16, (p & 0x7FE0) << 1 | (p & 0x3F));
            });
    }
    return false;
}

// E. General path: every channel rescaled exactly, with dithering, key-to-alpha and the options.
void GeneralPath(const Request& q)
{
    // differ is true when any colour width changes, or when the alpha image's red width is not the
    // destination's alpha width. Only then are the channels dithered part by part.
    const PixelFormatInfo &df = q.Df, &sf = q.Sf, &af = q.Af;
    const bool useAlphaImage = q.UseAlphaImage, keyToAlpha = q.KeyToAlpha != 0;
    const int sdepth = sf.ColorBitDepth, ddepth = df.ColorBitDepth, ditherMode = q.DitherMode;
    const uint32_t colorKey = q.ColorKey;
    const bool differ = !(sf.RW == df.RW && sf.GW == df.GW && sf.BW == df.BW) || (useAlphaImage && af.RW != df.AW);
    uint32_t key = colorKey;
    // The key is cut to the source depth for the transparent-copy comparison unless key-to-alpha
    // is on; there it is used whole.
    if (!keyToAlpha) key &= SizeMask(sdepth);
    ChannelPlan pr, pg, pb, pa;
    Plan(&pr, sf.RM, sf.RL, sf.RW, df.RW);
    Plan(&pg, sf.GM, sf.GL, sf.GW, df.GW);
    Plan(&pb, sf.BM, sf.BL, sf.BW, df.BW);
    if (useAlphaImage)
        Plan(&pa, af.RM, af.RL, af.RW, df.AW);
    else
        Plan(&pa, sf.AM, sf.AL, sf.AW, df.AW);
    uint32_t keyR = 0, keyG = 0, keyB = 0;
    if (keyToAlpha) {
        // With key-to-alpha, the key's red, green and blue are packed into the destination format,
        // so the comparison happens at destination positions and widths.
        uint32_t kp = PackPixelRGBA(&df, (colorKey >> 16) & 0xFF, (colorKey >> 8) & 0xFF, colorKey & 0xFF, 255);
        keyR = kp & df.RM;
        keyG = kp & df.GM;
        keyB = kp & df.BM;
    }
    const uint32_t colourMasks = df.RM | df.GM | df.BM | df.AM;
    q.RectWalk.Run([&](uint8_t* dp, const uint8_t* sp, const uint8_t* ap, int row, int col) {
        uint32_t raw = ReadRaw(sp, sdepth);
        // The key of a paletted source is its index, as everywhere else in the library.
        if (q.TransparentCopy && raw == key) return;
        const uint32_t v = sdepth == 8 ? ReadPixel(sp, 8, &sf) : raw;
        uint32_t r = Rescale(pr, v), g = Rescale(pg, v), b = Rescale(pb, v), a;
        uint32_t alphaSource = v;
        // The alpha comes from the alpha image's red channel. Without a source alpha it is the
        // full destination alpha, and without a destination alpha it is 0; otherwise it is the
        // rescaled source alpha.
        if (useAlphaImage) {
            alphaSource = ReadPixel(ap, af.ColorBitDepth, &af);
            a = Rescale(pa, alphaSource);
        } else if (sf.AW == 0) {
            a = df.AM >> df.AL;
        } else if (df.AW == 0) {
            a = 0;
        } else {
            a = Rescale(pa, v);
        }
        // The options run after rescaling: alpha-from-red takes the red value already at the
        // destination red width.
        if (q.AlphaFromRed) a = r;
        if (q.ZeroColor) r = g = b = 0;
        uint32_t out = r << df.RL | b << df.BL | g << df.GL | a << df.AL;
        auto keyAlpha = [&](uint32_t pr_, uint32_t pg_, uint32_t pb_) {
            if (pr_ == keyR && pg_ == keyG && pb_ == keyB)
                out &= ~df.AM;
            else
                out |= df.AM;
        };
        // With equal widths no dithering is done, and the key is matched against the placed
        // channels.
        if (!differ) {
            if (keyToAlpha) keyAlpha(r << df.RL, g << df.GL, b << df.BL);
        } else {
            auto part = [&](ChannelPlan& p, uint32_t mask, int shift, uint32_t bits) {
                uint32_t value = out & mask;
                // Dithering only applies when a channel narrows. bits is the source pixel, or the
                // alpha source for the alpha part, so dropped holds the bits that Rescale threw
                // away.
                if (p.D > 0 && ditherMode != 0) {
                    bool carry = false;
                    uint32_t dropped = bits & p.Dropped;
                    if (ditherMode == 1) {
                        // Mode 1 rounds up when the dropped bits exceed this pixel's tile
                        // threshold.
                        carry = p.Threshold[(row & 3) * 4 + (col & 3)] < dropped;
                    } else if (ditherMode == 2) {
                        // Mode 2 sums the dropped bits. Once the sum passes the dropped-bit mask
                        // it rounds up once and keeps only the remainder.
                        p.Acc += dropped;
                        if (p.Acc > p.Dropped) {
                            carry = true;
                            p.Acc &= p.Dropped;
                        }
                    }
                    if (carry) {
                        // Rounding up adds one destination step and saturates at the mask, e.g.
                        // red 0xF800 plus 0x800 stays 0xF800.
                        uint64_t nv = uint64_t(value) + (uint64_t(1) << shift);
                        value = nv > mask ? mask : uint32_t(nv);
                    }
                }
                return value;
            };
            uint32_t rPart = part(pr, df.RM, df.RL, v);
            uint32_t gPart = part(pg, df.GM, df.GL, v);
            uint32_t bPart = part(pb, df.BM, df.BL, v);
            uint32_t aPart = part(pa, df.AM, df.AL, alphaSource);
            out = (out & ~colourMasks) | rPart | gPart | bPart | aPart;
            // Here the key is matched against the dithered channels, so dithering can decide
            // whether a pixel gets alpha.
            if (keyToAlpha) keyAlpha(rPart, gPart, bPart);
        }
        // The NM bits are added only for 16- and 32-bit destinations.
        switch (ddepth) {
            case 16:
                WriteRaw(dp, 16, out | df.NM);
                break;
            case 24:
                WriteRaw(dp, 24, out);
                break;
            case 32:
                WriteRaw(dp, 32, out | df.NM);
                break;
            default:
                WriteRaw(dp, 8, out);
                break;
        }
    });
}

}  // namespace

// Tries, in order, the index copy, the same-format copy, the key-to-alpha copy, the fast pairs and
// then the general path, after narrowing the options. It returns -1 for an empty rectangle or for
// an 8-bit destination with a deeper source, the highest index for an index copy, and 0 otherwise.
// Nothing is clipped, so both images must hold the whole rectangle at its positions.
int ConvertPixelRect(void* destPixels, int destPitch, const PixelFormatInfo* destFormat, const void* srcPixels,
                     int srcPitch, const PixelFormatInfo* srcFormat, const void* alphaPixels, int alphaPitch,
                     const PixelFormatInfo* alphaFormat, int destX, int destY, const RectInt* srcRect, int mirror,
                     int keyToAlpha, uint32_t colorKey, int ditherMode, int zeroColor, int alphaFromRed,
                     int transparentCopy)
{
    Request q{*destFormat, *srcFormat};
    const PixelFormatInfo &df = q.Df, &sf = q.Sf;
    q.HaveAlphaImage = alphaPixels != nullptr && alphaFormat != nullptr;
    if (q.HaveAlphaImage) q.Af = *alphaFormat;
    q.CarryAlpha = df.AW != 0 && (q.HaveAlphaImage || sf.AW != 0);
    q.UseAlphaImage = df.AW != 0 && q.HaveAlphaImage && sf.AW == 0;
    // Key-to-alpha is dropped when alpha is carried over, when the destination has no alpha, or
    // when alpha comes from red.
    if (q.CarryAlpha || df.AW == 0 || alphaFromRed) keyToAlpha = 0;
    // A transparent copy is dropped when mirroring or when alpha is carried over.
    if (q.CarryAlpha || mirror) transparentCopy = 0;
    q.Mirror = mirror;
    q.KeyToAlpha = keyToAlpha;
    q.ColorKey = colorKey;
    q.DitherMode = ditherMode;
    q.ZeroColor = zeroColor;
    q.AlphaFromRed = alphaFromRed;
    q.TransparentCopy = transparentCopy;
    const int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
    if (w <= 0 || h <= 0) return -1;

    const int ddepth = df.ColorBitDepth, sdepth = sf.ColorBitDepth;
    // Bytes per pixel are depth / 8, e.g. 24 bits gives 3.
    const int dpb = ddepth / 8, spb = sdepth / 8, apb = q.HaveAlphaImage ? q.Af.ColorBitDepth / 8 : 0;
    Walk& walk = q.RectWalk;
    walk.D = static_cast<uint8_t*>(destPixels) + intptr_t(destY) * destPitch + intptr_t(destX) * dpb;
    walk.S = static_cast<const uint8_t*>(srcPixels) + intptr_t(srcRect->top) * srcPitch + intptr_t(srcRect->left) * spb;
    walk.A = q.HaveAlphaImage ? static_cast<const uint8_t*>(alphaPixels) + intptr_t(srcRect->top) * alphaPitch +
                                    intptr_t(srcRect->left) * apb
                              : nullptr;
    walk.W = w;
    walk.H = h;
    walk.Dpb = dpb;
    walk.Spb = spb;
    walk.Apb = apb;
    walk.DPitch = destPitch;
    walk.SPitch = srcPitch;
    walk.APitch = alphaPitch;
    walk.Mirror = mirror != 0;

    // An 8-bit destination with neither option set can only take an index copy.
    if (ddepth == 8 && !zeroColor && !transparentCopy) return sdepth == 8 ? IndexCopy(walk) : -1;
    if (!keyToAlpha && !q.UseAlphaImage && !zeroColor && !alphaFromRed && ddepth == sdepth && df.RM == sf.RM &&
        df.GM == sf.GM && df.BM == sf.BM && df.AM == sf.AM) {
        SameFormatCopy(q);
        return 0;
    }
    // A transparent copy skips the key-to-alpha copy and the fast pairs, because neither of them
    // skips keyed pixels.
    if (!transparentCopy) {
        if (df.AW != 0 && keyToAlpha && !zeroColor && !alphaFromRed && ddepth == sdepth && df.RM == sf.RM &&
            df.GM == sf.GM && df.BM == sf.BM && sdepth != 8) {
            KeyToAlphaCopy(q);
            return 0;
        }
        // The fast pairs run only without dithering, the options, mirroring or an alpha image; a
        // false result goes on to the general path.
        if (!ditherMode && !zeroColor && !alphaFromRed && !mirror && !q.HaveAlphaImage && FastPath(q)) return 0;
    }
    GeneralPath(q);
    return 0;
}

// ORs value, shifted to NL, into every pixel of the rectangle and returns 0 in every case. A
// reversed rectangle is swapped in place in the caller's RectInt, and an empty one writes nothing.
int FillNoneMaskBitsRect(RectInt* rect, void* pixels, int pitch, const PixelFormatInfo* format, uint32_t value)
{
    if (format->NM == 0) return 0;
    if (rect->right < rect->left) {
        int t = rect->left;
        rect->left = rect->right;
        rect->right = t;
    }
    if (rect->bottom < rect->top) {
        int t = rect->top;
        rect->top = rect->bottom;
        rect->bottom = t;
    }
    const int pb = format->PixelByte;
    for (int y = rect->top; y < rect->bottom; ++y) {
        uint8_t* row = static_cast<uint8_t*>(pixels) + intptr_t(y) * pitch;
        for (int x = rect->left; x < rect->right; ++x) {
            uint8_t* p = row + intptr_t(x) * pb;
            if (pb == 2) {
                // For 2-byte pixels the shifted value is cut to 16 bits.
                WriteRaw(p, 16, ReadRaw(p, 16) | ((value << format->NL) & 0xFFFF));
            } else if (pb == 4) {
                // With NM as the top byte, the low byte of value is ORed straight into byte 3.
                // Pixel sizes other than 2 and 4 are left unchanged.
                if (format->NM == 0xFF000000)
                    p[3] |= uint8_t(value);
                else
                    WriteRaw(p, 32, ReadRaw(p, 32) | (value << format->NL));
            }
        }
    }
    return 0;
}
