// Images as GDI bitmaps: a GraphImage as a top-down BITMAPINFO with bits, and DIB sections
// made from image files, memory images or a BITMAPINFO with bits.
#pragma once
#include "image/graph_image.h"
#include "platform/gdi/gdi.h"

// info must have room for the header and 256 colours. 0: *bitsOut is the image's own pixel
// block; 1: a new block the caller frees with the library allocator; -1: no memory.
int GraphImageToBitmapInfo(const GraphImage* image, plat::BITMAPINFO* info, void** bitsOut, int forceCopy, int force24);
// A hint of 16, 24 or 32 bits chooses the section's format; NULL keeps 8-bit sources and
// makes everything else 24 bits. A 32-bit hint with a 24-bit source is rewritten to the
// 24-bit preset. The caller deletes the bitmap with DeleteObject.
plat::HBITMAP CreateDIBGraph(const char* fileName, const void* data, int size, int memoryFlag, int mirrorFlag,
                             PixelFormatInfo* hint);
plat::HBITMAP CreateDIBGraphFromFile(const char* fileName, int mirrorFlag, PixelFormatInfo* hint);
// info and bits stay the caller's.
plat::HBITMAP CreateDIBFromBitmapInfo(const plat::BITMAPINFO* info, const void* bits, int mirrorFlag,
                                      PixelFormatInfo* hint);
