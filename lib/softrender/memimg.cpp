// Memory-image records: initialisation, views, release, raw fills and copies through the conversion.
#include "softrender/memimg.h"

#include <cstring>

#include "core/memory.h"
#include "screen/screen.h"
#include "softrender/blit_core.h"
#include "softrender/convert.h"
#include "softrender/memimg_tables.h"

namespace {

// Bytes per pixel of kinds 0 to 3 when there is no palette and no alpha.
constexpr int kKindBytes[4] = {2, 4, 1, 2};

}  // namespace

int InitMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t colorKey, int kind, int paletteFlag,
               int alphaFlag, int tablesFlag)
{
    // A record that already carries the magic value is refused, so it must be released or zeroed
    // before it is set up again.
    if (image->Magic == MEMIMG_MAGIC) return -1;
    if (kind < 0 || kind > 3 || width < 0 || height < 0) return -1;
    // A palette turns alpha off, kinds 2 and 3 take neither, and both flags end as 0 or 1.
    if (paletteFlag == 1) alphaFlag = 0;
    if (kind >= 2) paletteFlag = alphaFlag = 0;
    paletteFlag = paletteFlag ? 1 : 0;
    alphaFlag = alphaFlag ? 1 : 0;
    // Paletted pixels are one index byte; kind 0 with alpha takes 4 bytes (colour, alpha, spare).
    int bytes = paletteFlag ? 1 : (kind == MEMIMG_KIND_RGB565 && alphaFlag) ? 4 : kKindBytes[kind];
    const int64_t rowBytes = int64_t(bytes) * width;
    // Pitch -1 rounds the row up to 16 bytes: kind 1 at width 10 has 40 row bytes and pitch 48.
    int64_t finalPitch = pitch == -1 ? (rowBytes + 15) / 16 * 16 : pitch;
    const int64_t unrounded = pitch == -1 ? rowBytes : pitch;
    // The pitch and the whole buffer size must both fit in a positive 32-bit int.
    if (finalPitch > 0x7FFFFFFF || finalPitch < 0 || finalPitch * height > 0x7FFFFFFF) return -1;
    int64_t pow2 = 1;
    int log2 = 0;
    // The power of two comes from the unrounded row; kind 1 at width 14 has 56 bytes, power 64,
    // pitch 64, so PitchLog2 is 6.
    while (pow2 < unrounded) {
        pow2 <<= 1;
        ++log2;
    }

    image->Width = width;
    image->Height = height;
    image->ColorKey = colorKey;
    image->Kind = kind;
    image->UsePalette = paletteFlag;
    image->UseAlpha = alphaFlag;
    image->PremultValid = 0;
    image->RunTableValid = 0;
    // The lookups point into the record's own arrays; a view copies these pointers.
    image->PaletteLookup = image->PaletteLookupData;
    image->PaletteLookup2 = image->PaletteLookupData2;
    image->Pitch = int32_t(finalPitch);
    image->PitchLog2 = finalPitch == pow2 ? log2 : -1;
    image->FormatInfo = GetMemImgPixelFormatInfo(kind, alphaFlag, paletteFlag);

    bool allocatedPixels = false;
    // A null Pixels is allocated and owned; a non-null one is taken as the caller's buffer and
    // never freed here.
    if (image->Pixels == nullptr) {
        image->Pixels = static_cast<uint8_t*>(AllocMemoryBlock(int(finalPitch * height), "", 0));
        if (image->Pixels == nullptr) return -1;
        image->PixelsBorrowed = 0;
        allocatedPixels = true;
    } else {
        image->PixelsBorrowed = 1;
    }
    // With tablesFlag, alpha images get a premultiplied buffer of the same size and every kind but
    // 2 gets a run table.
    if (tablesFlag) {
        bool failed = false;
        if (alphaFlag && image->PremultPixels == nullptr) {
            image->PremultPixels = static_cast<uint8_t*>(AllocMemoryBlock(int(finalPitch * height), "", 0));
            failed = image->PremultPixels == nullptr;
        }
        if (!failed && kind != MEMIMG_KIND_GRAY8 && image->RunTable == nullptr) {
            // A row's runs take at most width bytes plus the end byte, within the width + 5 bytes
            // reserved per row.
            const int64_t runBytes = (int64_t(width) + 5) * height;
            image->RunTable =
                runBytes > 0x7FFFFFFF ? nullptr : static_cast<uint8_t*>(AllocMemoryBlock(int(runBytes), "", 0));
            failed = image->RunTable == nullptr;
        }
        // Magic stays unset on failure, so the same record can be initialised again.
        if (failed) {
            // Leave nothing behind: the record stays uninitialised.
            if (image->PremultPixels) FreeMemoryBlock(image->PremultPixels);
            image->PremultPixels = nullptr;
            if (allocatedPixels) {
                FreeMemoryBlock(image->Pixels);
                image->Pixels = nullptr;
            }
            return -1;
        }
    }
    // The magic value is set last, only after every allocation has succeeded.
    image->Magic = MEMIMG_MAGIC;
    return 0;
}

int InitScreenMemImg(MEMIMG* image, int width, int height, int kind)
{
    std::memset(image, 0, sizeof *image);
    // Kind -1 picks kind 0 for a 16-bit screen and kind 1 for any other depth.
    if (kind == -1) kind = GetScreenColorBits() == 16 ? 0 : 1;
    return InitMemImg(image, width, height, -1, 0, kind, 0, 0, 0);
}

int InitZBufferMemImg(MEMIMG* image, int width, int height)
{
    std::memset(image, 0, sizeof *image);
    // A depth buffer is kind 3 with no key, palette or alpha.
    return InitMemImg(image, width, height, -1, 0, 3, 0, 0, 0);
}

MEMIMG* InitMemImgView(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height)
{
    // The view shares the source's rows and pitch from pixel (x, y); x, y, width and height are
    // not checked against the source.
    view->Magic = MEMIMG_MAGIC;
    view->Width = width;
    view->Height = height;
    view->Pitch = source->Pitch;
    view->PitchLog2 = source->PitchLog2;
    view->FormatInfo = source->FormatInfo;
    view->ColorKey = source->ColorKey;
    view->Kind = source->Kind;
    view->UsePalette = source->UsePalette;
    view->PaletteColors = source->PaletteColors;
    view->UseAlpha = source->UseAlpha;
    view->PremultValid = 0;
    view->RunTableValid = 0;
    view->PixelsBorrowed = 0;
    view->PaletteLookup = source->PaletteLookup;
    view->PaletteLookup2 = source->PaletteLookup2;
    view->Pixels = source->Pixels + intptr_t(x) * source->FormatInfo->PixelByte + intptr_t(y) * source->Pitch;
    // The view has no premultiplied buffer or run table of its own.
    view->PremultPixels = nullptr;
    view->RunTable = nullptr;
    return view;
}

void ReleaseMemImg(MEMIMG* image)
{
    // An uninitialised record is ignored, and Magic is cleared at the end, so a second release
    // does nothing.
    if (image->Magic != MEMIMG_MAGIC) return;
    // Borrowed pixels are left for the caller to free.
    if (!image->PixelsBorrowed && image->Pixels) FreeMemoryBlock(image->Pixels);
    if (image->PremultPixels) FreeMemoryBlock(image->PremultPixels);
    if (image->RunTable) FreeMemoryBlock(image->RunTable);
    image->Pixels = nullptr;
    image->PremultPixels = nullptr;
    image->RunTable = nullptr;
    image->Magic = 0;
}

int MemImgHasPixels(const MEMIMG* image) { return image->Pixels != nullptr ? 1 : 0; }

int TransferMemImgRect(MEMIMG* dest, const MEMIMG* source, const RectInt* srcRect, int destX, int destY)
{
    RectInt whole = {0, 0, source->Width, source->Height};
    // A null rectangle means the whole source; ConvertPixelRect converts between the two formats
    // and its result is returned.
    if (srcRect == nullptr) srcRect = &whole;
    return ConvertPixelRect(dest->Pixels, dest->Pitch, dest->FormatInfo, source->Pixels, source->Pitch,
                            source->FormatInfo, nullptr, 0, nullptr, destX, destY, srcRect, 0, 0, 0, 0, 0, 0, 0);
}

void FillMemImgRect(MEMIMG* image, const RectInt* rect, uint32_t value)
{
    // Clipped to the image bounds, not to DrawArea; the value is a raw pixel of the image's
    // format.
    RectInt r = rect ? *rect : RectInt{0, 0, image->Width, image->Height};
    softrender_detail::ClipToArea(&r, RectInt{0, 0, image->Width, image->Height});
    if (r.right <= r.left || r.bottom <= r.top) return;
    const int pb = image->FormatInfo->PixelByte;
    const int w = r.right - r.left;
    // The usual clear: every byte of the value the same, so whole rows go to memset.
    const bool sameBytes =
        (pb == 2 && ((value ^ (value >> 8)) & 0xFF) == 0) || (pb == 4 && value == (value & 0xFF) * 0x01010101u);
    for (int y = r.top; y < r.bottom; ++y) {
        uint8_t* p = image->Pixels + intptr_t(y) * image->Pitch + intptr_t(r.left) * pb;
        if (sameBytes) {
            std::memset(p, int(value & 0xFF), size_t(w) * size_t(pb));
            continue;
        }
        switch (pb) {
            case 1:
                std::memset(p, int(value & 0xFF), size_t(w));
                break;
            case 2: {
                uint16_t v = uint16_t(value);
                for (int x = 0; x < w; ++x) std::memcpy(p + 2 * x, &v, 2);
                break;
            }
            case 4:
                for (int x = 0; x < w; ++x) std::memcpy(p + 4 * x, &value, 4);
                break;
            // Any other pixel size ends the fill at once.
            default:
                return;
        }
    }
}

// Reads 4-byte alpha pixels, writes PremultPixels, which must be allocated, and leaves
// PremultValid to the caller.
void BuildMemImgPremult(MEMIMG* image)
{
    for (int y = 0; y < image->Height; ++y) {
        const uint8_t* s = image->Pixels + intptr_t(y) * image->Pitch;
        uint8_t* d = image->PremultPixels + intptr_t(y) * image->Pitch;
        for (int x = 0; x < image->Width; ++x) {
            uint32_t v;
            std::memcpy(&v, s + 4 * x, 4);
            uint32_t out;
            if (image->Kind == MEMIMG_KIND_RGB565) {
                uint32_t a = (v >> 16) & 0xFF;
                uint32_t c = v & 0xFFFF;
                // Each 5:6:5 field is scaled by alpha and masked; red 0xF800 at alpha 128 gives
                // 0x7C00, masked to 0x7800.
                out = (((c & 0xF800) * a >> 8) & 0xF800) | (((c & 0x7E0) * a >> 8) & 0x7E0) |
                      (((c & 0x1F) * a >> 8) & 0x1F) | a << 16;
            } else {
                uint32_t a = v >> 24;
                out = (((v >> 16) & 0xFF) * a >> 8) << 16 | (((v >> 8) & 0xFF) * a >> 8) << 8 | ((v & 0xFF) * a >> 8) |
                      a << 24;
            }
            std::memcpy(d + 4 * x, &out, 4);
        }
    }
}

// RunTable must be allocated; three key pixels then 70 opaque ones give 0x02, 0x7F, 0x45, then
// 0xC0.
void BuildMemImgRunTable(MEMIMG* image)
{
    uint8_t* out = image->RunTable;
    // A paletted pixel is one index byte, whatever the format's pixel size.
    const int pb = image->UsePalette ? 1 : image->FormatInfo->PixelByte;
    for (int y = 0; y < image->Height; ++y) {
        const uint8_t* row = image->Pixels + intptr_t(y) * image->Pitch;
        auto classOf = [&](int x) -> uint8_t {
            const uint8_t* p = row + intptr_t(x) * pb;
            if (image->UsePalette) return *p == image->ColorKey ? MEMIMG_RUN_SKIP : MEMIMG_RUN_OPAQUE;
            if (image->UseAlpha) {
                // With alpha the colour key is ignored; alpha is byte 2 for kind 0 and byte 3 for
                // kind 1.
                uint8_t a = image->Kind == MEMIMG_KIND_RGB565 ? p[2] : p[3];
                return a == 0 ? MEMIMG_RUN_SKIP : a == 255 ? MEMIMG_RUN_OPAQUE : MEMIMG_RUN_BLEND;
            }
            uint32_t v =
                image->Kind == MEMIMG_KIND_RGB565 ? softrender_detail::Load16(p) : softrender_detail::Load32(p);
            // Without alpha the whole raw value is compared, so for kind 1 the top byte must match
            // the key as well.
            return v == image->ColorKey ? MEMIMG_RUN_SKIP : MEMIMG_RUN_OPAQUE;
        };
        int x = 0;
        while (x < image->Width) {
            uint8_t cls = classOf(x);
            int n = 1;
            while (n < 64 && x + n < image->Width && classOf(x + n) == cls) ++n;
            *out++ = uint8_t(cls | (n - 1));
            x += n;
        }
        *out++ = MEMIMG_RUN_END;
    }
}
