// Loading decoded images into memory images, and copying memory images out to locked pixel memory.
#include <cstring>

#include "softrender/convert.h"
#include "softrender/memimg.h"
#include "softrender/memimg_tables.h"

#include "image/graph_image.h"

int LoadPixelsToMemImg(const GraphImage* source, const GraphImage* alphaSource, MEMIMG* image, int srcX, int srcY,
                       int width, int height, int destX, int destY, int keyToAlphaFlag)
{
    const RectInt rect = {srcX, srcY, srcX + width, srcY + height};
    if (image->Kind == MEMIMG_KIND_GRAY8 || image->Kind == MEMIMG_KIND_DEPTH16) {
        ConvertPixelRect(image->Pixels, image->Pitch, image->FormatInfo, source->Pixels, source->Pitch, &source->Format,
                         nullptr, 0, nullptr, destX, destY, &rect, 0, 0, 0, 0, 1, 1, 0);
    } else {
        // The conversion reads a key-to-alpha key as 0x00RRGGBB, while the image keeps its key as a
        // pixel of its own format (kind 0 with alpha: 5:6:5 with alpha and spare bits above).
        uint32_t key = image->ColorKey;
        if (image->UseAlpha == 1) {
            int r, g, b;
            UnpackPixelRGBA(image->FormatInfo, image->ColorKey, &r, &g, &b, nullptr);
            key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
        int result;
        if (alphaSource != nullptr) {
            result = ConvertPixelRect(image->Pixels, image->Pitch, image->FormatInfo, source->Pixels, source->Pitch,
                                      &source->Format, alphaSource->Pixels, alphaSource->Pitch, &alphaSource->Format,
                                      destX, destY, &rect, 0, keyToAlphaFlag, key, 0, 0, 0, 0);
        } else {
            result = ConvertPixelRect(image->Pixels, image->Pitch, image->FormatInfo, source->Pixels, source->Pitch,
                                      &source->Format, nullptr, 0, nullptr, destX, destY, &rect, 0, keyToAlphaFlag, key,
                                      0, 0, 0, 0);
        }
        if (result < 0) return result;
        if (image->UsePalette) {
            image->PaletteColors = result + 1;
            for (int i = 0; i < 256; ++i) {
                const PixelPaletteEntry& e = source->Format.Palette[i];
                if (image->Kind == MEMIMG_KIND_RGB565) {
                    uint16_t v = uint16_t((e.Red >> 3) << 11 | (e.Green >> 2) << 5 | e.Blue >> 3);
                    std::memcpy(image->PaletteLookupData + 2 * i, &v, 2);
                } else {
                    uint32_t v = uint32_t(e.Red) << 16 | uint32_t(e.Green) << 8 | e.Blue;
                    std::memcpy(image->PaletteLookupData + 4 * i, &v, 4);
                }
            }
            std::memcpy(image->PaletteLookupData2, image->PaletteLookupData,
                        image->Kind == MEMIMG_KIND_RGB565 ? 512 : 1024);
        }
    }
    image->PremultValid = 0;
    image->RunTableValid = 0;
    if (width != image->Width || height != image->Height || image->Kind >= 2 || image->RunTable == nullptr) return 0;
    image->RunTableValid = 1;
    if (image->UseAlpha == 1 && image->PremultPixels != nullptr) {
        image->PremultValid = 1;
        BuildMemImgPremult(image);
    }
    BuildMemImgRunTable(image);
    return 0;
}

void CopyMemImgToPixels(GraphImage* dest, const MEMIMG* source, int srcX, int srcY, int width, int height, int destX,
                        int destY, uint32_t colorKey, int transFlag)
{
    if ((source->Kind != MEMIMG_KIND_RGB565 && source->Kind != MEMIMG_KIND_XRGB8888) || source->UsePalette ||
        source->UseAlpha)
        return;
    const RectInt rect = {srcX, srcY, srcX + width, srcY + height};
    ConvertPixelRect(dest->Pixels, dest->Pitch, &dest->Format, source->Pixels, source->Pitch, source->FormatInfo,
                     nullptr, 0, nullptr, destX, destY, &rect, 0, 0, colorKey, 0, 0, 0, transFlag);
}
