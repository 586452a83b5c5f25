// Image decoding: the loader table, the dispatcher over it, decoding files and memory blocks
// into GraphImage records (with the "_a" alpha companion) and mirroring.
#pragma once
#include <cstdint>

#include "file/stream.h"
#include "image/graph_image.h"

namespace plat {
struct BITMAPINFO;
}

// A loader returns 0 when it recognised and decoded the stream (the image then owns its
// pixel block) and -1 otherwise, with nothing left allocated and no pixel block in image.
// It may seek anywhere and never closes the stream.
typedef int (*ImageLoader)(StreamAccess* stream, GraphImage* image);

int DecodeBmpToGraphImage(StreamAccess* stream, GraphImage* image);
int DecodeJpegToGraphImage(StreamAccess* stream, GraphImage* image);
int DecodePngToGraphImage(StreamAccess* stream, GraphImage* image);
int DecodeBgraToGraphImage(StreamAccess* stream, GraphImage* image);
int DecodeTgaToGraphImage(StreamAccess* stream, GraphImage* image);
int DecodeDdsToGraphImage(StreamAccess* stream, GraphImage* image);

// The built-in loaders in the order they are tried, ended by NULL.
extern const ImageLoader ImageLoaderTable[];

// Loaders of the program's own, tried before the built-in ones (nothing fills it).
struct UserImageLoaderListRecord {
    ImageLoader Loaders[10];
    int Count;
};
extern UserImageLoaderListRecord UserImageLoaderList;

// The name of the file the loaders are decoding on this thread; null for a memory block.
const char* DecodingImageName();

// Seeks to 0 before each loader; 0 when one accepted the stream, -1 when none did.
int RunImageLoaders(StreamAccess* stream, GraphImage* image);

// Decodes a file (memoryFlag 0) or the block data/size. With bitmapInfoFlag set the result is
// a new BITMAPINFO (room for 256 colours) and its bits, both the caller's (library allocator).
int DecodeImageSource(const char* fileName, const void* data, int size, int memoryFlag, int bitmapInfoFlag,
                      int mirrorFlag, GraphImage* imageOut, plat::BITMAPINFO** infoOut, void** bitsOut);
int DecodeImageToGraphImage(const char* fileName, const void* data, int size, int memoryFlag, GraphImage* out,
                            int mirrorFlag);
// -1 when the image cannot be decoded, 0 with its alpha companion, 1 without.
int LoadGraphImageWithAlpha(const char* fileName, const void* data, int size, int memoryFlag, const void* alphaData,
                            int alphaSize, int alphaMemoryFlag, GraphImage* imageOut, GraphImage* alphaOut,
                            int mirrorFlag);
// The companion name: "_a" before the last '.', or appended. -1 when it does not fit in
// size bytes (terminator included).
int MakeAlphaCompanionName(const char* fileName, char* out, int size);
int MirrorGraphImage(GraphImage* image);

// Positions the file after spaces, LF and CR; *endFlag 1 when the file ended.
void SkipFileBlanks(intptr_t fileHandle, int* endFlag);
