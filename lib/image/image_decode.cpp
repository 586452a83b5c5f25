/*
 * Decodes a file or memory block by offering one stream to each user loader and then to each
 * built-in loader, stopping at the first that accepts it. It can mirror the rows into a new block
 * and can hand back either the GraphImage or a BITMAPINFO with bits. The file name is published
 * per thread while the loaders run. The file also builds the "_a" companion name, loads an image
 * with its alpha companion and mirrors rows in place.
 */
#include <cstring>

#include "core/helpers.h"
#include "file/file_access.h"
#include "image/dib_image.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "platform/gdi/gdi.h"
#include "softrender/convert.h"

// The first loader that accepts the stream wins, so the order decides which loader reads ambiguous
// data.
const ImageLoader ImageLoaderTable[] = {
    DecodeBmpToGraphImage,
    DecodeJpegToGraphImage,
    DecodePngToGraphImage,
    DecodeBgraToGraphImage,
    DecodeTgaToGraphImage,
    DecodeDdsToGraphImage,
    nullptr,
};

// Zero-initialised, so Count is 0 and no user loader runs until one is added.
UserImageLoaderListRecord UserImageLoaderList = {};

namespace {

// The file whose stream the loaders are reading on this thread, for their log lines.
thread_local const char* decodingName = nullptr;

int RunOne(ImageLoader loader, StreamAccess* stream, GraphImage* image)
{
    // Rewinds to the start, so each loader sees the whole stream wherever the previous one
    // stopped.
    stream->Functions.Seek(stream->Handle, 0, 0);
    std::memset(image, 0, sizeof(*image));
    if (loader(stream, image) == 0) return 0;
    // A refusing loader leaves no pixel block; the next one starts from a clean record.
    std::memset(image, 0, sizeof(*image));
    return -1;
}

}  // namespace

const char* DecodingImageName() { return decodingName; }

int RunImageLoaders(StreamAccess* stream, GraphImage* image)
{
    // Capped at the array's 10 slots whatever Count says; empty slots are skipped below.
    const int userCount = UserImageLoaderList.Count < 10 ? UserImageLoaderList.Count : 10;
    for (int i = 0; i < userCount; ++i)
        if (UserImageLoaderList.Loaders[i] && RunOne(UserImageLoaderList.Loaders[i], stream, image) == 0) return 0;
    for (int i = 0; ImageLoaderTable[i] != nullptr; ++i)
        if (RunOne(ImageLoaderTable[i], stream, image) == 0) return 0;
    return -1;
}

int DecodeImageSource(const char* fileName, const void* data, int size, int memoryFlag, int bitmapInfoFlag,
                      int mirrorFlag, GraphImage* imageOut, plat::BITMAPINFO** infoOut, void** bitsOut)
{
    StreamAccess stream;
    intptr_t file = 0;
    if (memoryFlag == 0) {
        if (fileName == nullptr) return -1;
        file = OpenFileForRead(fileName, 0, 0);
        const StreamFunctionTable* table = GetFileStreamFunctions();
        // A file that opened but has no stream table is closed before failing.
        if (file == 0 || table == nullptr) {
            if (file != 0) CloseReadFile(file);
            return -1;
        }
        stream = MakeStreamAccess(table, file);
    } else {
        const StreamFunctionTable* table = GetMemoryStreamFunctions();
        if (data == nullptr || size < 0 || table == nullptr) return -1;
        MemoryStreamRecord* record = OpenMemoryStream(data, size);
        if (record == nullptr) return -1;
        stream = MakeStreamAccess(table, reinterpret_cast<intptr_t>(record));
    }
    // Each branch zeroes its handle after closing, so every exit path can call this and a source
    // is closed at most once.
    auto closeSource = [&] {
        if (memoryFlag == 0) {
            if (file != 0) CloseReadFile(file);
            file = 0;
        } else if (stream.Handle != 0) {
            CloseMemoryStream(stream.Handle);
            stream.Handle = 0;
        }
    };

    GraphImage image{};
    // The outer name is saved and restored, so a decode nested inside a loader hands its caller's
    // name back afterwards.
    const char* outerName = decodingName;
    decodingName = memoryFlag == 0 ? fileName : nullptr;
    const int decoded = RunImageLoaders(&stream, &image);
    decodingName = outerName;
    if (decoded != 0) {
        closeSource();
        return -1;
    }
    // A memory stream is closed as soon as decoding ends; a file stays open until the final close.
    if (memoryFlag != 0) closeSource();

    // Only a mirrorFlag of exactly 1 mirrors. The copy goes to a separate block of Height x Pitch
    // bytes, which replaces the old block only on success.
    if (mirrorFlag == 1 && image.Width > 0 && image.Height > 0) {
        auto* mirrored = static_cast<uint8_t*>(AllocImageBlock(uint64_t(image.Height) * uint64_t(image.Pitch)));
        if (mirrored == nullptr) {
            FreeGraphImage(&image);
            closeSource();
            return -1;
        }
        const RectInt rect{0, 0, image.Width, image.Height};
        if (ConvertPixelRect(mirrored, image.Pitch, &image.Format, image.Pixels, image.Pitch, &image.Format, nullptr, 0,
                             nullptr, 0, 0, &rect, 1, 0, 0, 0, 0, 0, 0) < 0) {
            FreeImageBlock(mirrored);
            FreeGraphImage(&image);
            closeSource();
            return -1;
        }
        FreeImageBlock(image.Pixels);
        image.Pixels = mirrored;
    }

    if (bitmapInfoFlag) {
        auto* info = static_cast<plat::BITMAPINFO*>(AllocZeroedImageBlock(sizeof(plat::BITMAPINFO)));
        if (info == nullptr) {
            FreeGraphImage(&image);
            closeSource();
            return -1;
        }
        void* bits = nullptr;
        // forceCopy and force24 are 0, so the bits may be the image's own block, as the return
        // value tells.
        const int r = GraphImageToBitmapInfo(&image, info, &bits, 0, 0);
        if (r < 0) {
            FreeGraphImage(&image);
            FreeImageBlock(info);
            closeSource();
            return -1;
        }
        // When r is 0 the pixel block passes to the caller as the bits, so the record is dropped
        // without freeing.
        if (r == 1) FreeGraphImage(&image);  // the bits are a new block; else they are the image's own
        *infoOut = info;
        *bitsOut = bits;
    } else {
        *imageOut = image;
    }
    closeSource();
    return 0;
}

int DecodeImageToGraphImage(const char* fileName, const void* data, int size, int memoryFlag, GraphImage* out,
                            int mirrorFlag)
{
    return DecodeImageSource(fileName, data, size, memoryFlag, 0, mirrorFlag, out, nullptr, nullptr);
}

// length + 3 covers "_a" and the terminator: "pic.png" (7) needs 10 bytes for "pic_a.png".
int MakeAlphaCompanionName(const char* fileName, char* out, int size)
{
    const size_t length = std::strlen(fileName);
    if (length + 3 > size_t(size)) return -1;
    // This is the last '.' anywhere, even in a directory: "dir.v/pic" becomes "dir_a.v/pic".
    const char* dot = std::strrchr(fileName, '.');
    if (dot == nullptr) {
        std::memcpy(out, fileName, length);
        std::memcpy(out + length, "_a", 3);
        return 0;
    }
    const size_t stem = size_t(dot - fileName);
    std::memcpy(out, fileName, stem);
    std::memcpy(out + stem, "_a", 2);
    // Copies from the dot through the terminator.
    std::memcpy(out + stem + 2, dot, length - stem + 1);
    return 0;
}

int LoadGraphImageWithAlpha(const char* fileName, const void* data, int size, int memoryFlag, const void* alphaData,
                            int alphaSize, int alphaMemoryFlag, GraphImage* imageOut, GraphImage* alphaOut,
                            int mirrorFlag)
{
    if (DecodeImageToGraphImage(fileName, data, size, memoryFlag, imageOut, mirrorFlag) != 0) return -1;
    // From here on the main image is decoded and belongs to the caller, so every refusal reports 1
    // rather than -1.
    if (alphaOut == nullptr) return 1;
    // An alphaMemoryFlag other than 0 or 1, or memory mode without data, skips the companion.
    if (!(alphaMemoryFlag == 0 || (alphaMemoryFlag == 1 && alphaData != nullptr))) return 1;
    char companion[260];
    const char* name = nullptr;
    // The companion name is built even for a memory companion, so a name too long for 260 bytes
    // skips it as well.
    if (fileName != nullptr) {
        if (MakeAlphaCompanionName(fileName, companion, sizeof(companion)) != 0) return 1;
        name = companion;
    }
    // A companion read from a file needs a file name for the main image.
    if (alphaMemoryFlag == 0 && name == nullptr) return 1;
    return DecodeImageToGraphImage(name, alphaData, alphaSize, alphaMemoryFlag, alphaOut, mirrorFlag) == 0 ? 0 : 1;
}

int MirrorGraphImage(GraphImage* image)
{
    // An empty image is the only case reported as -1; unsupported pixel sizes or a missing block
    // return 0 unchanged.
    if (image->Width == 0 || image->Height == 0) return -1;
    const int bytes = image->Format.PixelByte;
    if (bytes < 1 || bytes > 4 || image->Pixels == nullptr) return 0;
    for (int y = 0; y < image->Height; ++y) {
        uint8_t* row = image->Pixels + int64_t(y) * image->Pitch;
        // Swaps pixels from both ends toward the middle: width 5 swaps 0 with 4 and 1 with 3 and
        // leaves 2 in place.
        for (int i = 0, j = image->Width - 1; i < j; ++i, --j) {
            uint8_t t[4];
            std::memcpy(t, row + int64_t(i) * bytes, bytes);
            std::memcpy(row + int64_t(i) * bytes, row + int64_t(j) * bytes, bytes);
            std::memcpy(row + int64_t(j) * bytes, t, bytes);
        }
    }
    return 0;
}
