// Windows bitmap files. 8- and 24-bit images keep their depth, 4-bit ones (plain or RLE)
// become one index per byte, RLE8 is expanded; every other kind goes through a 24-bit DIB
// section.
#include <cstring>

#include "core/helpers.h"
#include "core/log.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "image/image_stream.h"
#include "platform/gdi/dib_rle.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

struct BmpWork {
    plat::BITMAPINFO* Info = nullptr;  // the header copy with its palette or masks
    uint8_t* Data = nullptr;           // pixel data from the offset to the end of the file
    uint8_t* Out = nullptr;            // output block when it is not Data
    ~BmpWork()
    {
        FreeImageBlock(Info);
        FreeImageBlock(Data);
        FreeImageBlock(Out);
    }
};

// Through a 24-bit DIB section: the drawing decodes any palette, mask or row order.
int ConvertThroughDib(BmpWork& w, int width, int height, int* pitchOut)
{
    plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    plat::BITMAPINFO section{};
    section.bmiHeader.biSize = kInfoHeaderSize;
    section.bmiHeader.biWidth = width;
    section.bmiHeader.biHeight = -height;
    section.bmiHeader.biPlanes = 1;
    section.bmiHeader.biBitCount = 24;
    section.bmiHeader.biCompression = plat::D_BI_RGB;
    void* sectionBits = nullptr;
    plat::HBITMAP bitmap = plat::CreateDIBSection(dc, &section, plat::D_DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    if (bitmap == nullptr || sectionBits == nullptr) {
        WriteLogString("ＤＩＢの作成に失敗しました3\n");
        if (bitmap) plat::DeleteObject(bitmap);
        plat::DeleteDC(dc);
        return -1;
    }
    plat::BITMAP bm{};
    plat::GetObjectA(bitmap, sizeof(bm), &bm);
    const int pitch = (bm.bmWidthBytes + 3) & ~3;
    const int rows = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
    const int lines = plat::SetDIBitsToDevice(dc, 0, 0, uint32_t(width), uint32_t(height), 0, 0, 0, uint32_t(height),
                                              w.Data, w.Info, plat::D_DIB_RGB_COLORS);
    plat::SelectObject(dc, old);
    plat::DeleteDC(dc);
    // A source the drawing cannot read (an unknown compression) is a failure, not a black image.
    if (lines == 0) {
        plat::DeleteObject(bitmap);
        return -1;
    }
    FreeImageBlock(w.Data);
    w.Data = nullptr;
    w.Out = static_cast<uint8_t*>(AllocImageBlock(uint64_t(rows) * uint64_t(pitch)));
    if (w.Out == nullptr) {
        WriteLogString("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        plat::DeleteObject(bitmap);
        return -1;
    }
    std::memcpy(w.Out, sectionBits, size_t(rows) * size_t(pitch));
    plat::DeleteObject(bitmap);
    *pitchOut = pitch;
    return 0;
}

}  // namespace

int DecodeBmpToGraphImage(StreamAccess* stream, GraphImage* image)
{
    StreamSeek(stream, 0, 0);
    const int64_t fileLength = StreamBytesLeft(stream);
    if (fileLength < kFileHeaderSize + kInfoHeaderSize) return -1;

    uint8_t fileHeader[kFileHeaderSize];
    if (!ReadStreamExact(stream, fileHeader, sizeof(fileHeader))) return -1;
    if (CompareMemoryBytes(fileHeader, "BM", 2) != 0) return -1;
    const uint32_t dataOffset = ReadLE32(fileHeader + 10);

    BmpWork w;
    w.Info = static_cast<plat::BITMAPINFO*>(AllocZeroedImageBlock(sizeof(plat::BITMAPINFO)));
    if (w.Info == nullptr) return -1;
    if (!ReadStreamExact(stream, &w.Info->bmiHeader, kInfoHeaderSize)) return -1;
    plat::BITMAPINFOHEADER& h = w.Info->bmiHeader;
    const uint32_t headerSize = h.biSize;
    const int bitCount = h.biBitCount;
    const uint32_t compression = h.biCompression;

    // Only the 40-byte header and its later, longer versions; the colours follow the header
    // as long as it is, the masks of BI_BITFIELDS stand right after the first 40 bytes.
    if (headerSize < kInfoHeaderSize || headerSize > 0x10000) return -1;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return -1;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return -1;
    // RLE8 and RLE4 only with the bit count they are coded for.
    if ((compression == plat::D_BI_RLE8 && bitCount != 8) || (compression == plat::D_BI_RLE4 && bitCount != 4))
        return -1;
    const int width = h.biWidth;
    const bool topDown = h.biHeight < 0;
    const int height = topDown ? -h.biHeight : h.biHeight;
    if (!ImageSizeAllowed(uint64_t(width), uint64_t(height))) return -1;

    if (bitCount <= 8) {
        // 2^bits entries; a file that ends inside the table keeps zeros for the rest.
        const int64_t tableOffset = int64_t(kFileHeaderSize) + headerSize;
        const int64_t tableBytes = int64_t(4) << bitCount;
        const int64_t available = fileLength - tableOffset;
        const int64_t take = available < tableBytes ? available : tableBytes;
        if (take <= 0) return -1;
        if (StreamSeek(stream, static_cast<int>(tableOffset), 0) != 0) return -1;
        if (!ReadStreamExact(stream, w.Info->bmiColors, uint64_t(take))) return -1;
    } else if (compression == plat::D_BI_BITFIELDS) {
        if (!ReadStreamExact(stream, w.Info->bmiColors, 12)) return -1;
    }
    h.biSize = kInfoHeaderSize;

    if (dataOffset > fileLength) return -1;
    const uint64_t dataSize = uint64_t(fileLength - dataOffset);
    if (dataSize == 0 || dataSize > kMaxImageBlockBytes) return -1;
    if (StreamSeek(stream, static_cast<int>(dataOffset), 0) != 0) return -1;
    w.Data = static_cast<uint8_t*>(AllocImageBlock(dataSize));
    if (w.Data == nullptr || !ReadStreamExact(stream, w.Data, dataSize)) return -1;

    const uint64_t rowSize = plat::DibRowBytes(uint32_t(bitCount), uint32_t(width));
    GraphImage result{};
    uint8_t* pixels = nullptr;
    int pitch = 0;
    int paletteEntries = 0;

    if (compression == plat::D_BI_RLE8 || compression == plat::D_BI_RLE4) {
        const uint64_t outPitch = compression == plat::D_BI_RLE8 ? rowSize : (uint64_t(width) + 3) & ~uint64_t(3);
        w.Out = static_cast<uint8_t*>(AllocZeroedImageBlock(outPitch * uint64_t(height)));
        if (w.Out == nullptr) return -1;
        uint8_t* first = topDown ? w.Out : w.Out + (uint64_t(height) - 1) * outPitch;
        const ptrdiff_t step = topDown ? ptrdiff_t(outPitch) : -ptrdiff_t(outPitch);
        plat::ExpandDibRle(w.Data, dataSize, bitCount, uint32_t(width), uint32_t(height), first, step);
        pixels = w.Out;
        pitch = static_cast<int>(outPitch);
        paletteEntries = compression == plat::D_BI_RLE8 ? 256 : 16;
    } else if (compression == plat::D_BI_RGB && (bitCount == 4 || bitCount == 8 || bitCount == 24)) {
        // Every row must be there: a short file is refused rather than read past.
        if (dataSize < rowSize * uint64_t(height)) return -1;
        if (bitCount == 4) {
            const uint64_t outPitch = (uint64_t(width) + 3) & ~uint64_t(3);
            w.Out = static_cast<uint8_t*>(AllocZeroedImageBlock(outPitch * uint64_t(height)));
            if (w.Out == nullptr) return -1;
            for (int y = 0; y < height; ++y) {
                const uint8_t* src = w.Data + uint64_t(topDown ? y : height - 1 - y) * rowSize;
                uint8_t* dst = w.Out + uint64_t(y) * outPitch;
                for (int x = 0; x < width; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            }
            pitch = static_cast<int>(outPitch);
            paletteEntries = 16;
            pixels = w.Out;
        } else {
            if (topDown) {
                pixels = w.Data;  // the data block itself, possibly longer than the rows
            } else {
                w.Out = static_cast<uint8_t*>(AllocImageBlock(rowSize * uint64_t(height)));
                if (w.Out == nullptr) return -1;
                for (int y = 0; y < height; ++y)
                    std::memcpy(w.Out + uint64_t(y) * rowSize, w.Data + uint64_t(height - 1 - y) * rowSize, rowSize);
                pixels = w.Out;
            }
            pitch = static_cast<int>(rowSize);
            paletteEntries = bitCount == 8 ? 256 : 0;
        }
    } else {
        if (compression == plat::D_BI_RGB || compression == plat::D_BI_BITFIELDS) {
            if (dataSize < rowSize * uint64_t(height)) return -1;
        } else {
            h.biSizeImage = static_cast<uint32_t>(dataSize);
        }
        if (uint64_t(width) * 3 * uint64_t(height) > kMaxImageBlockBytes) return -1;
        if (ConvertThroughDib(w, width, height, &pitch) != 0) return -1;
        pixels = w.Out;
    }

    if (paletteEntries != 0) {
        SetupPixelFormatInfoPal8(&result.Format);
        for (int i = 0; i < paletteEntries; ++i) {
            const plat::RGBQUAD& q = w.Info->bmiColors[i];
            result.Format.Palette[i] = PixelPaletteEntry{q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
        }
    } else {
        SetupPixelFormatInfoRGB24(&result.Format);
    }
    result.Width = width;
    result.Height = height;
    result.Pitch = pitch;
    result.Pixels = pixels;
    if (pixels == w.Data) w.Data = nullptr;
    if (pixels == w.Out) w.Out = nullptr;
    *image = result;
    return 0;
}
