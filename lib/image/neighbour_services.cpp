// Weak stand-ins: an owner implements the function with the identical signature in its own
// folder and deletes the stub here in the same commit.
#include "image/neighbour_services.h"

#include <cstring>

#define WEAK __attribute__((weak))


namespace {
uint32_t ReadPixel(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}
}  // namespace

// Until the renderer's conversion is linked: the same-format copy (with mirroring) and the
// conversion into another true-colour format that decoding and the DIB code ask for.
WEAK int ConvertPixelRect(void* destPixels, int destPitch, const PixelFormatInfo* destFormat, const void* srcPixels,
                          int srcPitch, const PixelFormatInfo* srcFormat, const void*, int, const PixelFormatInfo*,
                          int destX, int destY, const RectInt* srcRect, int mirror, int, uint32_t, int, int, int,
                          int) {
  const int width = srcRect->right - srcRect->left;
  const int height = srcRect->bottom - srcRect->top;
  if (width <= 0 || height <= 0) return -1;
  const int sb = srcFormat->PixelByte, db = destFormat->PixelByte;
  if (db == 1 && sb != 1) return -1;
  for (int y = 0; y < height; ++y) {
    const auto* src = static_cast<const uint8_t*>(srcPixels) + int64_t(srcRect->top + y) * srcPitch +
                      int64_t(srcRect->left) * sb;
    auto* dst = static_cast<uint8_t*>(destPixels) + int64_t(destY + y) * destPitch + int64_t(destX) * db;
    uint8_t row[4 * 1024];
    for (int x0 = 0; x0 < width; x0 += 1024) {
      const int n = width - x0 < 1024 ? width - x0 : 1024;
      for (int i = 0; i < n; ++i) {
        const int sx = mirror ? width - 1 - (x0 + i) : x0 + i;
        uint32_t v = ReadPixel(src + int64_t(sx) * sb, sb);
        if (sb == 1 && db != 1) {
          const PixelPaletteEntry& e = srcFormat->Palette[v];
          v = (uint32_t(e.Red) << 16) | (uint32_t(e.Green) << 8) | e.Blue;
          PixelFormatInfo rgb;
          SetupPixelFormatInfoRGB24(&rgb);
          v = ConvertPixelBetweenFormats(destFormat, &rgb, v);
        } else if (sb != 1 && !EqualPixelFormatInfo(destFormat, srcFormat)) {
          v = ConvertPixelBetweenFormats(destFormat, srcFormat, v);
        }
        std::memcpy(row + i * db, &v, db);
      }
      std::memcpy(dst + int64_t(x0) * db, row, size_t(n) * db);
    }
  }
  return 0;
}
