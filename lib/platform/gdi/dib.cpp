/*
 * Keeps bitmaps for memory device contexts and draws source DIBs into them. BitmapObjects come
 * from CreateDIBSection or the shared stock bitmap and carry a select count that DeleteObject
 * checks, so a selected or stock bitmap is not freed. SetDIBitsToDevice and StretchDIBits send
 * window DCs to the presenters; for a memory DC, SourceDib reads the BITMAPINFO source as colours
 * or palette indices, MakeAxis turns each axis of the rectangles into an Axis, and Blit walks the
 * destination pixels, maps each back to a source pixel by nearest neighbour and writes it.
 * WidenRow16ToX888 separately widens rows of 16-bit pixels to 0x00RRGGBB, with SIMD where the
 * masks allow.
 */
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi/dib_rle.h"
#include "platform/gdi/font.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/window_present.h"

namespace plat {

namespace {
// Largest DIB section or decoded source the layer makes (bytes).
constexpr uint64_t kMaxDibBytes = uint64_t(1) << 30;
// Count of coming CreateDIBSection calls that fail, set by FailNextDIBSections and consumed one
// per call.
std::atomic<int> g_failSections{0};

// Shift is the lowest set bit and Width the run of set bits above it: 0x7E0 gives shift 5, width
// 6. A zero mask returns at once, since the shift loop would not end.
ChannelMask MakeChannel(uint32_t mask)
{
    ChannelMask c;
    c.Mask = mask;
    if (mask == 0) return c;
    while (!((mask >> c.Shift) & 1)) ++c.Shift;
    while (c.Shift + c.Width < 32 && ((mask >> (c.Shift + c.Width)) & 1)) ++c.Width;
    return c;
}

// Widens a channel value to 8 bits by repeating its bits from the top.
uint32_t Widen(uint32_t v, int width)
{
    // Widths of 8 or more keep the top 8 bits. Smaller ones repeat: width 5, v = 22 (10110) builds
    // 1011010110 over 10 bits, and dropping the 2 extra leaves 10110101 = 181, so 31 maps to 255
    // and 0 to 0.
    if (width <= 0) return 0;
    if (width >= 8) return (v >> (width - 8)) & 0xFF;
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = (out << width) | v;
        filled += width;
    }
    return (out >> (filled - 8)) & 0xFF;
}

uint32_t Extract(uint32_t pixel, const ChannelMask& c) { return Widen((pixel & c.Mask) >> c.Shift, c.Width); }

uint32_t Narrow(uint32_t v8, const ChannelMask& c)
{
    if (c.Width == 0) return 0;
    // Keeps the top bits of the 8-bit value: 200 into a 5-bit channel is 200 >> 3 = 25, then
    // placed at the channel's shift.
    const uint32_t v = c.Width >= 8 ? v8 << (c.Width - 8) : v8 >> (8 - c.Width);
    return (v << c.Shift) & c.Mask;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// A channel of w = 4 to 8 bits widens as (v << (8 - w)) | (v >> (2w - 8)), which is
// floor(v * (2^(8-w) + 2^(8-2w))): moved to the top of the 16 bits, one unsigned high multiply
// by 2^8 + 2^(8-w) gives it, so eight pixels take three operations a channel.
struct SimdChannel {
    __m128i toTop, top, factor;
};

bool MakeSimdChannel(uint32_t mask, SimdChannel* out)
{
    const ChannelMask c = MakeChannel(mask);
    // Only contiguous channels of 4 to 8 bits inside the low 16 bits qualify; anything else uses
    // the table path.
    if (mask > 0xFFFF || c.Width < 4 || c.Width > 8 || (mask >> c.Shift) != (1u << c.Width) - 1) return false;
    // Shift count that moves the channel's top bit to bit 15 of each 16-bit lane.
    out->toTop = _mm_cvtsi32_si128(16 - c.Shift - c.Width);
    out->top = _mm_set1_epi16(static_cast<short>(((1u << c.Width) - 1) << (16 - c.Width)));
    // For w = 5 the factor is 264: a value v at the top is v << 11, and the high half of (v << 11)
    // * 264 is floor(v * 8.25), so 22 gives 181 and 31 gives 255, matching Widen.
    out->factor = _mm_set1_epi16(static_cast<short>(256 + (1 << (8 - c.Width))));
    return true;
}

inline __m128i WidenChannel(__m128i pixels, const SimdChannel& c)
{
    return _mm_mulhi_epu16(_mm_and_si128(_mm_sll_epi16(pixels, c.toTop), c.top), c.factor);
}

// The eight-pixel groups of a row; the pixels left over (fewer than eight) are returned.
int WidenRowSimd(const uint16_t* source, uint32_t* destination, int count, const SimdChannel (&c)[3])
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i r = WidenChannel(p, c[0]);
        // Green goes to the high byte and blue the low byte of each lane; interleaving these lanes
        // with red as the upper 16 bits gives 0x00RRGGBB, since each widened value is at most 255.
        const __m128i gb = _mm_or_si128(_mm_slli_epi16(WidenChannel(p, c[1]), 8), WidenChannel(p, c[2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_unpacklo_epi16(gb, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 4), _mm_unpackhi_epi16(gb, r));
    }
    return i;
}

__attribute__((target("avx2"))) inline __m256i WidenChannelAvx2(__m256i pixels, __m128i toTop, __m256i top,
                                                                __m256i factor)
{
    return _mm256_mulhi_epu16(_mm256_and_si256(_mm256_sll_epi16(pixels, toTop), top), factor);
}

// The same in groups of sixteen where the processor has AVX2.
__attribute__((target("avx2"))) int WidenRowAvx2(const uint16_t* source, uint32_t* destination, int count,
                                                 const SimdChannel (&c)[3])
{
    // The 128-bit constants are copied into both halves; the shift count stays 128-bit because the
    // 256-bit shift takes its count that way.
    const __m256i top[3] = {_mm256_broadcastsi128_si256(c[0].top), _mm256_broadcastsi128_si256(c[1].top),
                            _mm256_broadcastsi128_si256(c[2].top)};
    const __m256i factor[3] = {_mm256_broadcastsi128_si256(c[0].factor), _mm256_broadcastsi128_si256(c[1].factor),
                               _mm256_broadcastsi128_si256(c[2].factor)};
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i r = WidenChannelAvx2(p, c[0].toTop, top[0], factor[0]);
        const __m256i g = WidenChannelAvx2(p, c[1].toTop, top[1], factor[1]);
        const __m256i gb = _mm256_or_si256(_mm256_slli_epi16(g, 8), WidenChannelAvx2(p, c[2].toTop, top[2], factor[2]));
        // The unpacks work within each 128-bit half: pixels 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i lo = _mm256_unpacklo_epi16(gb, r), hi = _mm256_unpackhi_epi16(gb, r);
        // Selector 0x20 joins the low halves of lo and hi (pixels 0-7 in order); 0x31 joins the
        // high halves (pixels 8-15).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}

}  // namespace
#endif

void WidenRow16ToX888(const uint16_t* source, uint32_t* destination, int count, uint32_t redMask, uint32_t greenMask,
                      uint32_t blueMask)
{
#if defined(__SSE2__)
    // Contiguous channels of 4 to 8 bits (5:6:5, 5:5:5, 4:4:4) take the shifts; others the tables.
    thread_local uint32_t simdMasks[3] = {0, 0, 0};
    // Per-thread cache of whether the current masks suit SIMD, rebuilt only when the masks change.
    thread_local bool simdUsable = false;
    thread_local SimdChannel simd[3];
    if (simdMasks[0] != redMask || simdMasks[1] != greenMask || simdMasks[2] != blueMask) {
        simdUsable = MakeSimdChannel(redMask, &simd[0]) && MakeSimdChannel(greenMask, &simd[1]) &&
                     MakeSimdChannel(blueMask, &simd[2]);
        simdMasks[0] = redMask, simdMasks[1] = greenMask, simdMasks[2] = blueMask;
    }
    if (simdUsable) {
        // Tested once per process.
        static const bool avx2 = __builtin_cpu_supports("avx2");
        // AVX2 takes the groups of sixteen, SSE2 a remaining group of eight, and the scalar loop
        // below the last fewer than eight.
        int done = avx2 ? WidenRowAvx2(source, destination, count, simd) : 0;
        done += WidenRowSimd(source + done, destination + done, count - done, simd);
        source += done, destination += done, count -= done;
    }
#endif
    // The last masks' tables are kept: a present uses one format for every frame.
    thread_local uint32_t masks[3] = {0, 0, 0};
    thread_local uint32_t low[256], high[256];
    thread_local bool built = false;
    if (!built || masks[0] != redMask || masks[1] != greenMask || masks[2] != blueMask) {
        // Masks are cut to 16 bits because only 16-bit pixels are looked up.
        const ChannelMask r = MakeChannel(redMask & 0xFFFF), g = MakeChannel(greenMask & 0xFFFF),
                          b = MakeChannel(blueMask & 0xFFFF);
        auto widen = [&](uint32_t pixel) {
            return Extract(pixel, r) << 16 | Extract(pixel, g) << 8 | Extract(pixel, b);
        };
        // One table per pixel byte. Widening only repeats and shifts bits, so the widened parts of
        // the low and high bytes combine by OR: a 6-bit green spanning both bytes still comes out
        // equal to widening it whole.
        for (uint32_t i = 0; i < 256; ++i) {
            low[i] = widen(i);
            high[i] = widen(i << 8);
        }
        masks[0] = redMask, masks[1] = greenMask, masks[2] = blueMask;
        built = true;
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t p = source[i];
        destination[i] = low[p & 0xFF] | high[p >> 8];
    }
}

namespace {

BitmapObject* StockBitmap()
{
    // A 1x1 1-bit placeholder selected into each new memory DC; Stock keeps it from being deleted
    // or drawn into, and its 4-byte stride is one padded row.
    static BitmapObject* stock = [] {
        auto* b = new BitmapObject();
        b->Kind = kBitmapKind;
        b->SelectCount = 0;
        b->Width = 1;
        b->Height = 1;
        b->BitCount = 1;
        b->Stride = 4;
        b->Bits = static_cast<uint8_t*>(std::calloc(1, 4));
        b->Stock = true;
        b->Palette[1] = RGBQUAD{255, 255, 255, 0};
        b->PaletteCount = 2;
        return b;
    }();
    return stock;
}

// A source DIB as read through its BITMAPINFO: gives the colour of any pixel.
class SourceDib {
public:
    // availableRows caps how many stored rows may be read; RLE sources ignore it and expose every
    // row.
    bool Open(const BITMAPINFO* info, const void* bits, uint64_t availableRows)
    {
        if (info == nullptr || bits == nullptr) return false;
        const BITMAPINFOHEADER& h = info->bmiHeader;
        // INT32_MIN is refused because its negation does not fit; unlike CreateDIBSection, biSize
        // must match exactly.
        if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
            return false;
        width_ = static_cast<uint32_t>(h.biWidth);
        height_ = static_cast<uint32_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
        topDown_ = h.biHeight < 0;
        bitCount_ = h.biBitCount;
        const uint32_t comp = h.biCompression;
        // The cap counts 4 bytes a pixel whatever the depth, bounding the expanded RLE buffer too.
        if (static_cast<uint64_t>(width_) * height_ * 4 > kMaxDibBytes) return false;
        if (bitCount_ <= 8) {
            if (bitCount_ != 1 && bitCount_ != 4 && bitCount_ != 8) return false;
            palette_ = info->bmiColors;
            // The palette is always read as 2^bits entries, so bmiColors must hold that many.
            paletteCount_ = 1 << bitCount_;
        }
        if (comp == D_BI_RLE8 || comp == D_BI_RLE4) {
            if ((comp == D_BI_RLE8 && bitCount_ != 8) || (comp == D_BI_RLE4 && bitCount_ != 4)) return false;
            if (h.biSizeImage == 0) return false;
            // RLE data expands to one index byte a pixel, rows in stored order, so Index reads it
            // like 8-bit data.
            indices_.assign(static_cast<size_t>(width_) * height_, 0);
            ExpandDibRle(static_cast<const uint8_t*>(bits), h.biSizeImage, bitCount_, width_, height_, indices_.data(),
                         static_cast<ptrdiff_t>(width_));
            rle_ = true;
            available_ = height_;
            return true;
        }
        if (comp == D_BI_BITFIELDS) {
            if (bitCount_ != 16 && bitCount_ != 32) return false;
            uint32_t masks[3];
            // Bitfield masks sit in the first three bmiColors slots.
            std::memcpy(masks, info->bmiColors, sizeof(masks));
            r_ = MakeChannel(masks[0]);
            g_ = MakeChannel(masks[1]);
            b_ = MakeChannel(masks[2]);
        } else if (comp == D_BI_RGB) {
            if (bitCount_ == 16) {
                // Uncompressed 16-bit is 5:5:5.
                r_ = MakeChannel(0x7C00);
                g_ = MakeChannel(0x3E0);
                b_ = MakeChannel(0x1F);
            } else if (bitCount_ == 24 || bitCount_ == 32) {
                r_ = MakeChannel(0xFF0000);
                g_ = MakeChannel(0xFF00);
                b_ = MakeChannel(0xFF);
            } else if (bitCount_ > 8) {
                return false;
            }
        } else {
            return false;
        }
        bits_ = static_cast<const uint8_t*>(bits);
        stride_ = DibRowBytes(bitCount_, width_);
        // SetDIBitsToDevice passes lineCount here, so rows beyond it are treated as not supplied.
        available_ = availableRows < height_ ? availableRows : height_;
        return true;
    }

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    bool TopDown() const { return topDown_; }
    bool Paletted() const { return bitCount_ <= 8; }
    const RGBQUAD* Palette() const { return palette_; }
    int PaletteCount() const { return paletteCount_; }

    // Stored row (origin order) of a picture row counted from the top.
    uint64_t StoredRow(uint32_t pictureRow) const { return topDown_ ? pictureRow : height_ - 1 - pictureRow; }
    // Bottom-up storage maps picture row r to stored row height-1-r: with height 10 and 5 rows
    // supplied, stored rows 0-4 are picture rows 5-9, the only ones Available.
    bool Available(uint32_t pictureRow) const { return StoredRow(pictureRow) < available_; }

    // Palette index of a paletted source.
    uint32_t Index(uint32_t x, uint32_t pictureRow) const
    {
        const uint64_t row = StoredRow(pictureRow);
        if (rle_) return indices_[row * width_ + x];
        const uint8_t* p = bits_ + row * stride_;
        switch (bitCount_) {
            case 1:
                // 1-bit pixels are packed high bit first; 4-bit ones high nibble first.
                return (p[x >> 3] >> (7 - (x & 7))) & 1;
            case 4:
                return (x & 1) ? (p[x >> 1] & 0x0F) : (p[x >> 1] >> 4);
            default:
                return p[x];
        }
    }

    // 0x00RRGGBB.
    uint32_t Color(uint32_t x, uint32_t pictureRow) const
    {
        if (Paletted()) {
            // Paletted sources go through the palette; others widen each masked channel to 8 bits.
            const RGBQUAD& q = palette_[Index(x, pictureRow)];
            return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        }
        const uint8_t* p = bits_ + StoredRow(pictureRow) * stride_;
        uint32_t v;
        switch (bitCount_) {
            case 16:
                v = p[x * 2] | (uint32_t(p[x * 2 + 1]) << 8);
                break;
            case 24:
                v = p[x * 3] | (uint32_t(p[x * 3 + 1]) << 8) | (uint32_t(p[x * 3 + 2]) << 16);
                break;
            default:
                std::memcpy(&v, p + x * 4, 4);
                break;
        }
        return (Extract(v, r_) << 16) | (Extract(v, g_) << 8) | Extract(v, b_);
    }

private:
    uint32_t width_ = 0, height_ = 0;
    bool topDown_ = false;
    int bitCount_ = 0;
    const RGBQUAD* palette_ = nullptr;
    int paletteCount_ = 0;
    ChannelMask r_, g_, b_;
    const uint8_t* bits_ = nullptr;
    uint64_t stride_ = 0;
    uint64_t available_ = 0;
    bool rle_ = false;
    std::vector<uint8_t> indices_;
};

int NearestPaletteIndex(const BitmapObject* b, uint32_t rgb)
{
    // Squared RGB distance; the first of equal matches wins, and an empty palette yields 0.
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
    int best = 0;
    int bestDistance = 0x7FFFFFFF;
    for (int i = 0; i < b->PaletteCount; ++i) {
        const RGBQUAD& q = b->Palette[i];
        const int dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - bl;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void PutIndex(BitmapObject* b, int x, int y, uint32_t index)
{
    // y counts rows of Bits from the start of the buffer, each Stride bytes long.
    uint8_t* p = b->Bits + static_cast<size_t>(y) * b->Stride;
    switch (b->BitCount) {
        case 1: {
            const int shift = 7 - (x & 7);
            p[x >> 3] = static_cast<uint8_t>((p[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
            break;
        }
        case 4: {
            uint8_t& byte = p[x >> 1];
            byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | (index & 0x0F))
                           : static_cast<uint8_t>((byte & 0x0F) | ((index & 0x0F) << 4));
            break;
        }
        default:
            p[x] = static_cast<uint8_t>(index);
            break;
    }
}

void PutColor(BitmapObject* b, int x, int y, uint32_t rgb)
{
    // Paletted targets get the nearest palette entry; 24-bit stores B, G, R; 16 and 32 bits narrow
    // each channel through the bitmap's masks.
    if (b->BitCount <= 8) {
        PutIndex(b, x, y, static_cast<uint32_t>(NearestPaletteIndex(b, rgb)));
        return;
    }
    uint8_t* p = b->Bits + static_cast<size_t>(y) * b->Stride;
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
    if (b->BitCount == 24) {
        p[x * 3] = static_cast<uint8_t>(bl);
        p[x * 3 + 1] = static_cast<uint8_t>(g);
        p[x * 3 + 2] = static_cast<uint8_t>(r);
        return;
    }
    const uint32_t v = Narrow(r, b->R) | Narrow(g, b->G) | Narrow(bl, b->B);
    if (b->BitCount == 16) {
        p[x * 2] = static_cast<uint8_t>(v);
        p[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
    } else {
        std::memcpy(p + x * 4, &v, 4);
    }
}

BitmapObject* SelectedBitmap(HDC dc)
{
    // Only a memory DC with a bitmap selected can be drawn into this way.
    if (dc == nullptr || !dc->memory || dc->Selected == nullptr || dc->Selected->Kind != kBitmapKind) return nullptr;
    return static_cast<BitmapObject*>(dc->Selected);
}

// Copies (or scales) the source into the selected bitmap. Columns: the destination
// column dx0 + k shows source column sx0 + k * sdx-steps; see StretchDIBits.
struct Axis {
    int DestStart;     // first destination coordinate (left/top)
    int DestCount;     // destination samples
    int64_t SrcStart;  // source coordinate of destination sample 0
    int SrcCount;      // source samples
    bool Flip;         // source walked backwards
};

int Blit(BitmapObject* b, const SourceDib& src, const Axis& ax, const Axis& ay)
{
    // Any empty or zero-sized axis draws nothing and returns 0, which the callers report as
    // failure.
    if (ax.DestCount <= 0 || ay.DestCount <= 0 || ax.SrcCount <= 0 || ay.SrcCount <= 0) return 0;
    // Same palette on both sides: copy indices, so duplicate palette entries keep their index.
    const bool sameTable = src.Paletted() && b->BitCount == 8 && b->PaletteCount >= src.PaletteCount() &&
                           std::memcmp(b->Palette, src.Palette(), src.PaletteCount() * sizeof(RGBQUAD)) == 0;
    // Nearest-colour result per source index, so each index is matched once per call; 256 entries
    // cover 8-bit sources.
    int cacheIndex[256];
    for (int& c : cacheIndex) c = -1;
    for (int k = 0; k < ay.DestCount; ++k) {
        const int64_t dy = int64_t(ay.DestStart) + k;
        if (dy < 0 || dy >= b->Height) continue;
        // Nearest neighbour: a source of 4 onto a destination of 8 maps k = 0..7 to
        // 0,0,1,1,2,2,3,3; with Flip the same steps count back from the last source sample.
        const int64_t sk = int64_t(k) * ay.SrcCount / ay.DestCount;
        const int64_t sy = ay.Flip ? ay.SrcStart + ay.SrcCount - 1 - sk : ay.SrcStart + sk;
        // Rows off either bitmap or not yet supplied are skipped, leaving the destination pixels
        // as they were.
        if (sy < 0 || sy >= src.Height() || !src.Available(static_cast<uint32_t>(sy))) continue;
        for (int i = 0; i < ax.DestCount; ++i) {
            const int64_t dx = int64_t(ax.DestStart) + i;
            if (dx < 0 || dx >= b->Width) continue;
            const int64_t si = int64_t(i) * ax.SrcCount / ax.DestCount;
            const int64_t sx = ax.Flip ? ax.SrcStart + ax.SrcCount - 1 - si : ax.SrcStart + si;
            if (sx < 0 || sx >= src.Width()) continue;
            if (src.Paletted() && b->BitCount <= 8) {
                const uint32_t index = src.Index(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
                if (sameTable) {
                    PutIndex(b, static_cast<int>(dx), static_cast<int>(dy), index);
                } else {
                    if (cacheIndex[index] < 0)
                        cacheIndex[index] =
                            NearestPaletteIndex(b, src.Color(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)));
                    PutIndex(b, static_cast<int>(dx), static_cast<int>(dy), static_cast<uint32_t>(cacheIndex[index]));
                }
            } else {
                PutColor(b, static_cast<int>(dx), static_cast<int>(dy),
                         src.Color(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)));
            }
        }
    }
    // The count is the destination rows asked for, including clipped or skipped ones.
    return ay.DestCount;
}

// One axis of a source rectangle (start, size; negative size mirrors) against a destination
// rectangle. originFromEnd: source coordinates count from the far end (bottom-up rows).
Axis MakeAxis(int destStart, int destSize, int srcStart, int srcSize, uint32_t srcExtent, bool originFromEnd)
{
    Axis a;
    const int64_t dAbs = destSize < 0 ? -int64_t(destSize) : destSize;
    const int64_t sAbs = srcSize < 0 ? -int64_t(srcSize) : srcSize;
    // A negative destination size extends backwards: start 10, size -4 covers 7 to 10.
    a.DestStart = static_cast<int>(destSize < 0 ? int64_t(destStart) + destSize + 1 : destStart);
    // A size whose magnitude exceeds int, such as -INT32_MIN, becomes 0 so Blit draws nothing.
    a.DestCount = dAbs > 0x7FFFFFFF ? 0 : static_cast<int>(dAbs);
    a.SrcCount = sAbs > 0x7FFFFFFF ? 0 : static_cast<int>(sAbs);
    const int64_t low = srcSize < 0 ? int64_t(srcStart) + srcSize + 1 : srcStart;  // lowest origin coordinate
    // For bottom-up sources, origin coordinates count from the bottom: height 100, ySrc 0, size 10
    // gives rows 90 to 99 from the top.
    a.SrcStart = originFromEnd ? int64_t(srcExtent) - low - sAbs : low;
    // Mirroring happens when exactly one of the two sizes is negative.
    a.Flip = (srcSize < 0) != (destSize < 0);
    return a;
}

}  // namespace

HDC CreateCompatibleDC(HDC)
{
    // The argument DC is not used; every new memory DC starts with the stock bitmap selected.
    auto* dc = new DeviceContext();
    dc->memory = true;
    dc->Selected = StockBitmap();
    dc->Selected->SelectCount++;
    return dc;
}

bool DeleteDC(HDC dc)
{
    // Only memory DCs are deleted here, releasing their selection counts first.
    if (dc == nullptr || !dc->memory) return false;
    if (dc->Selected) dc->Selected->SelectCount--;
    if (dc->Font) dc->Font->SelectCount--;
    delete dc;
    return true;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    // Fonts go to the font module whatever the DC; bitmaps need a memory DC and return the
    // previously selected bitmap.
    if (object != nullptr && object->Kind == kFontKind) return SelectFontObject(dc, object);
    if (dc == nullptr || !dc->memory || object == nullptr || object->Kind != kBitmapKind) return nullptr;
    GdiObject* previous = dc->Selected;
    if (previous) previous->SelectCount--;
    dc->Selected = object;
    object->SelectCount++;
    return previous;
}

bool DeleteObject(HGDIOBJ object)
{
    if (object != nullptr && object->Kind == kFontKind) return DeleteFontObject(object);
    if (object == nullptr || object->Kind != kBitmapKind) return false;
    auto* b = static_cast<BitmapObject*>(object);
    // Stock bitmaps and bitmaps still selected into a DC are refused.
    if (b->Stock || b->SelectCount > 0) return false;
    std::free(b->Bits);
    delete b;
    return true;
}

int GetObjectA(HGDIOBJ object, int size, void* out)
{
    // A buffer smaller than BITMAP gets nothing and 0.
    if (object == nullptr || object->Kind != kBitmapKind || out == nullptr || size < static_cast<int>(sizeof(BITMAP)))
        return 0;
    const auto* b = static_cast<const BitmapObject*>(object);
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = b->Width;
    bm.bmHeight = b->Height;
    bm.bmWidthBytes = b->Stride;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<uint16_t>(b->BitCount);
    bm.bmBits = b->Bits;
    std::memcpy(out, &bm, sizeof(bm));
    return sizeof(BITMAP);
}

void FailNextDIBSections(int n) { g_failSections = n; }

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t, void** bits, HANDLE, uint32_t)
{
    // The bits pointer is cleared first so every failure leaves it null.
    if (bits) *bits = nullptr;
    if (info == nullptr) return nullptr;
    // A pending test failure is consumed before the header is checked.
    if (g_failSections.load() > 0) {
        g_failSections--;
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Unlike SourceDib::Open, a larger biSize is accepted.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN)
        return nullptr;
    const int bc = h.biBitCount;
    if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return nullptr;
    // BI_BITFIELDS needs 16 or 32 bits; otherwise only BI_RGB is accepted.
    if (h.biCompression == D_BI_BITFIELDS ? (bc != 16 && bc != 32) : h.biCompression != D_BI_RGB) return nullptr;
    const uint64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    const uint64_t stride = DibRowBytes(static_cast<uint32_t>(bc), static_cast<uint32_t>(h.biWidth));
    // Stride must fit the int field and the whole image the size cap.
    if (stride * height > kMaxDibBytes || stride > 0x7FFFFFFF) return nullptr;
    auto* b = new BitmapObject();
    b->Kind = kBitmapKind;
    b->SelectCount = 0;
    b->Width = h.biWidth;
    b->Height = static_cast<int>(height);
    b->BitCount = bc;
    b->Stride = static_cast<int>(stride);
    // Pixels start zeroed.
    b->Bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride * height), 1));
    if (b->Bits == nullptr) {
        delete b;
        return nullptr;
    }
    if (bc <= 8) {
        // Paletted sections copy 2^bits entries from bmiColors.
        b->PaletteCount = 1 << bc;
        std::memcpy(b->Palette, info->bmiColors, b->PaletteCount * sizeof(RGBQUAD));
    } else if (h.biCompression == D_BI_BITFIELDS) {
        uint32_t masks[3];
        std::memcpy(masks, info->bmiColors, sizeof(masks));
        b->R = MakeChannel(masks[0]);
        b->G = MakeChannel(masks[1]);
        b->B = MakeChannel(masks[2]);
    } else if (bc == 16) {
        b->R = MakeChannel(0x7C00);
        b->G = MakeChannel(0x3E0);
        b->B = MakeChannel(0x1F);
    } else {
        b->R = MakeChannel(0xFF0000);
        b->G = MakeChannel(0xFF00);
        b->B = MakeChannel(0xFF);
    }
    if (bits) *bits = b->Bits;
    return b;
}

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, uint32_t width, uint32_t height, int xSrc, int ySrc,
                      uint32_t startScan, uint32_t lineCount, const void* bits, const BITMAPINFO* info, uint32_t)
{
    // Window and screen DCs are drawn by the presenter.
    if (dc != nullptr && !dc->memory)
        return gdiwin::SetDIBitsToWindow(dc, xDest, yDest, width, height, xSrc, ySrc, startScan, lineCount, bits, info);
    BitmapObject* b = SelectedBitmap(dc);
    // Only startScan 0 is handled, on a non-stock bitmap, with sizes that fit int.
    if (b == nullptr || b->Stock || startScan != 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 0;
    SourceDib src;
    if (!src.Open(info, bits, lineCount)) return 0;
    // Source and destination share width and height, so no scaling happens.
    const Axis ax = MakeAxis(xDest, static_cast<int>(width), xSrc, static_cast<int>(width), src.Width(), false);
    const Axis ay =
        MakeAxis(yDest, static_cast<int>(height), ySrc, static_cast<int>(height), src.Height(), !src.TopDown());
    if (Blit(b, src, ax, ay) == 0) return 0;
    // Reports the scan lines supplied, at most the source height.
    return static_cast<int>(lineCount < src.Height() ? lineCount : src.Height());
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, uint32_t, uint32_t rop)
{
    if (dc != nullptr && !dc->memory)
        return gdiwin::StretchDIBitsToWindow(dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight,
                                             bits, info, rop);
    BitmapObject* b = SelectedBitmap(dc);
    // Only SRCCOPY is drawn into memory bitmaps.
    if (b == nullptr || b->Stock || rop != D_SRCCOPY) return 0;
    SourceDib src;
    // Every source row counts as supplied.
    if (!src.Open(info, bits, UINT64_MAX)) return 0;
    const Axis ax = MakeAxis(xDest, destWidth, xSrc, srcWidth, src.Width(), false);
    const Axis ay = MakeAxis(yDest, destHeight, ySrc, srcHeight, src.Height(), !src.TopDown());
    return Blit(b, src, ax, ay);
}

}  // namespace plat
