/*
 * Converts graph images into GDI bitmap form and builds DIB sections from decoded image files or
 * from a given BITMAPINFO and bits. GraphImageToBitmapInfo fills a top-down header and either
 * lends the image's own pixels (returns 0), when its rows already have the DIB's 4-byte-aligned
 * layout, or hands back a new block (returns 1). CreateDIBGraph decodes through DecodeImageSource
 * and then calls MakeSection. MakeSection draws the source bits into a fresh section: 24-bit
 * unless a hint asks for bit fields or an 8-bit source is kept. CreateDIBFromBitmapInfo calls
 * MakeSection directly on data the caller already holds.
 */
#include "image/dib_image.h"

#include <cstring>

#include "core/log.h"
#include "file/file_access.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "softrender/convert.h"

namespace {

void FillHeader(plat::BITMAPINFOHEADER* h, int width, int height, int bits)
{
    std::memset(h, 0, sizeof(*h));
    h->biSize = sizeof(plat::BITMAPINFOHEADER);
    h->biWidth = width;
    // A negative height makes the DIB top-down, matching the top-first rows of a GraphImage.
    h->biHeight = -height;
    h->biPlanes = 1;
    h->biBitCount = static_cast<uint16_t>(bits);
    h->biCompression = plat::D_BI_RGB;
}

// Copies width x bytes of each row into a new block of rowSize-byte rows.
void* CopyRows(const GraphImage* image, int bytesPerRow, uint64_t rowSize)
{
    auto* block = static_cast<uint8_t*>(AllocZeroedImageBlock(rowSize * uint64_t(image->Height)));
    if (block == nullptr) return nullptr;
    // Rows after the first start rowSize bytes apart; bytes past bytesPerRow stay zero from the
    // zeroed block.
    for (int y = 0; y < image->Height; ++y)
        std::memcpy(block + uint64_t(y) * rowSize, image->Pixels + int64_t(y) * image->Pitch, size_t(bytesPerRow));
    return block;
}

// Steps 2 to 9 of making a section from a source BITMAPINFO and bits. colorTable: 8-bit
// sources keep their 256 colours in the no-hint case (CreateDIBGraph only).
plat::HBITMAP MakeSection(const plat::BITMAPINFO* source, const void* bits, int mirrorFlag, PixelFormatInfo* hint,
                          bool keepEightBit, bool logFailures)
{
    const plat::BITMAPINFOHEADER& sh = source->bmiHeader;
    const int sourceBits = sh.biBitCount;
    const int hintBits = hint ? hint->ColorBitDepth : 0;
    // Example: a 32-bit hint with a 24-bit source takes no bit fields; the section stays 24-bit
    // and the hint is rewritten to RGB24 below.
    const bool bitFields = hint && (hintBits == 16 || (hintBits > 24 && sourceBits != 24));

    plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    auto* info = static_cast<plat::BITMAPINFO*>(AllocZeroedImageBlock(sizeof(plat::BITMAPINFO)));
    if (info == nullptr) {
        if (logFailures) WriteLogString("メモリの確保に失敗しました in CreateDIBGraph \n");
        plat::DeleteDC(dc);
        return nullptr;
    }
    plat::BITMAPINFOHEADER& h = info->bmiHeader;
    // The source may be top-down (negative height), so the absolute value is used; the section
    // itself is always top-down.
    const int height = sh.biHeight < 0 ? -sh.biHeight : sh.biHeight;
    FillHeader(&h, sh.biWidth, height, 24);
    if (hint == nullptr) {
        if (keepEightBit && sourceBits == 8) {
            h.biBitCount = 8;
            h.biCompression = sh.biCompression;
            std::memcpy(info->bmiColors, source->bmiColors, 256 * sizeof(plat::RGBQUAD));
        }
    } else if (bitFields) {
        h.biBitCount = static_cast<uint16_t>(hintBits);
        h.biCompression = plat::D_BI_BITFIELDS;
        const uint32_t masks[3] = {hint->RM, hint->GM, hint->BM};
        std::memcpy(info->bmiColors, masks, sizeof(masks));
    } else if (hintBits == 32 && sourceBits == 24) {
        SetupPixelFormatInfoRGB24(hint);  // the caller learns the bitmap's real format
    }

    void* sectionBits = nullptr;
    plat::HBITMAP bitmap = plat::CreateDIBSection(dc, info, plat::D_DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // info is freed on every path once the section has been made or has failed.
    FreeImageBlock(info);
    if (bitmap == nullptr) {
        if (logFailures) WriteLogString("ＤＩＢの作成に失敗しました3\n");
        plat::DeleteDC(dc);
        return nullptr;
    }
    if (sectionBits == nullptr) {
        if (logFailures) WriteLogString("ＤＩＢの作成に失敗しました2\n");
        plat::DeleteObject(bitmap);
        plat::DeleteDC(dc);
        return nullptr;
    }
    plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
    if (mirrorFlag) {
        // A horizontal mirror only: the destination height stays positive.
        plat::StretchDIBits(dc, 0, 0, sh.biWidth, height, sh.biWidth - 1, 0, -sh.biWidth, height, bits, source,
                            plat::D_DIB_RGB_COLORS, plat::D_SRCCOPY);
    } else {
        plat::SetDIBitsToDevice(dc, 0, 0, uint32_t(sh.biWidth), uint32_t(height), 0, 0, 0, uint32_t(height), bits,
                                source, plat::D_DIB_RGB_COLORS);
    }
    plat::SelectObject(dc, old);
    plat::DeleteDC(dc);
    return bitmap;
}

}  // namespace

int GraphImageToBitmapInfo(const GraphImage* image, plat::BITMAPINFO* info, void** bitsOut, int forceCopy, int force24)
{
    const PixelFormatInfo& f = image->Format;
    // 8-bit images take the palette path unless force24 is 1. info must have room for 256 colours.
    if (f.PixelByte == 1 && force24 != 1) {
        FillHeader(&info->bmiHeader, image->Width, image->Height, 8);
        for (int i = 0; i < 256; ++i)
            info->bmiColors[i] = plat::RGBQUAD{f.Palette[i].Blue, f.Palette[i].Green, f.Palette[i].Red, 0};
        // Rows round up to 4 bytes: width 10 gives 12. The pixels are lent only when the pitch
        // already equals that and no copy is forced.
        const uint64_t rowSize = (uint64_t(image->Width) + 3) & ~uint64_t(3);
        if (forceCopy != 1 && rowSize == uint64_t(image->Pitch)) {
            *bitsOut = image->Pixels;
            return 0;
        }
        *bitsOut = CopyRows(image, image->Width, rowSize);
        return *bitsOut ? 1 : -1;
    }
    FillHeader(&info->bmiHeader, image->Width, image->Height, 24);
    // Example: width 10 gives 30 bytes, rounded up to 32. Pixels are lent or copied as they are
    // only for exact 24-bit R-G-B masks; any other format is converted below.
    const uint64_t rowSize = (uint64_t(image->Width) * 3 + 3) & ~uint64_t(3);
    if (f.ColorBitDepth == 24 && f.PixelByte == 3 && f.RM == 0xFF0000 && f.GM == 0xFF00 && f.BM == 0xFF &&
        forceCopy != 1) {
        if (rowSize == uint64_t(image->Pitch)) {
            *bitsOut = image->Pixels;
            return 0;
        }
        *bitsOut = CopyRows(image, image->Width * 3, rowSize);
        return *bitsOut ? 1 : -1;
    }
    void* block = AllocZeroedImageBlock(rowSize * uint64_t(image->Height));
    if (block == nullptr) return -1;
    PixelFormatInfo rgb24{};
    SetupPixelFormatInfoRGB24(&rgb24);
    const RectInt rect{0, 0, image->Width, image->Height};
    // The converted block is freed on failure and belongs to the caller on success.
    if (ConvertPixelRect(block, static_cast<int>(rowSize), &rgb24, image->Pixels, image->Pitch, &image->Format, nullptr,
                         0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0) < 0) {
        FreeImageBlock(block);
        return -1;
    }
    *bitsOut = block;
    return 1;
}

plat::HBITMAP CreateDIBGraph(const char* fileName, const void* data, int size, int memoryFlag, int mirrorFlag,
                             PixelFormatInfo* hint)
{
    plat::BITMAPINFO* source = nullptr;
    void* bits = nullptr;
    // Any nonzero result from decoding returns null before anything is allocated here.
    if (DecodeImageSource(fileName, data, size, memoryFlag, 1, 0, nullptr, &source, &bits) != 0) return nullptr;
    plat::HBITMAP bitmap = MakeSection(source, bits, mirrorFlag, hint, true, true);
    // The section holds its own copy of the pixels, so the decoded buffers are freed right away.
    FreeImageBlock(bits);
    FreeImageBlock(source);
    return bitmap;
}

plat::HBITMAP CreateDIBGraphFromFile(const char* fileName, int mirrorFlag, PixelFormatInfo* hint)
{
    return CreateDIBGraph(fileName, nullptr, 0, 0, mirrorFlag, hint);
}

plat::HBITMAP CreateDIBFromBitmapInfo(const plat::BITMAPINFO* info, const void* bits, int mirrorFlag,
                                      PixelFormatInfo* hint)
{
    // Does not log, and always converts 8-bit sources to 24-bit when there is no hint.
    return MakeSection(info, bits, mirrorFlag, hint, false, false);
}
