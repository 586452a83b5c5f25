/*
 * Expands BI_RLE8 or BI_RLE4 coded bytes, two at a time, into palette indices with one index per
 * output byte. A nonzero count repeats its value byte; with 4 bits it alternates the high and low
 * nibbles. A zero count is an escape: end of line, end of bitmap, a delta move, or a literal run
 * padded to an even number of bytes. All writes go through the put helper, which keeps x moving
 * even for pixels it drops outside the image.
 */
#include "platform/gdi/dib_rle.h"

namespace plat {

void ExpandDibRle(const uint8_t* data, size_t size, int bits, uint32_t width, uint32_t height, uint8_t* out,
                  ptrdiff_t pitch)
{
    size_t pos = 0;
    uint64_t x = 0;
    uint64_t y = 0;
    // x always advances, even when the pixel is dropped, so later pixels of the same run keep
    // their columns.
    auto put = [&](uint8_t index) {
        if (x < width && y < height) out[static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x)] = index;
        ++x;
    };
    // Expansion stops once fewer than two coded bytes remain or the rows are used up.
    while (pos + 2 <= size && y < height) {
        const uint8_t count = data[pos];
        const uint8_t value = data[pos + 1];
        pos += 2;
        if (count != 0) {
            // The run is cut at the right edge, and whatever count remains is dropped; e.g. count
            // 3, value 0x12 at 4 bits gives 1, 2, 1.
            for (unsigned i = 0; i < count && x < width; ++i) {
                if (bits == 8)
                    put(value);
                else
                    put((i & 1) ? (value & 0x0F) : (value >> 4));
            }
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta: right and onwards
            if (pos + 2 > size) return;
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
        } else {  // literal run of value pixels, padded to an even byte count
            const unsigned n = value;
            // For example n=3 needs 3 bytes at 8 bits (padded to 4) and 2 bytes at 4 bits (padded
            // stays 2).
            const size_t bytes = bits == 8 ? n : (n + 1) / 2;
            const size_t padded = bytes + (bytes & 1);
            // Reads are clamped to the data left, so a truncated literal writes only the pixels it
            // has.
            const size_t avail = size - pos < bytes ? size - pos : bytes;
            for (unsigned i = 0; i < n; ++i) {
                const size_t at = bits == 8 ? i : i / 2;
                if (at >= avail) break;
                const uint8_t b = data[pos + at];
                if (bits == 8)
                    put(b);
                else
                    put((i & 1) ? (b & 0x0F) : (b >> 4));
            }
            // A literal whose padding runs past the data ends the expansion.
            if (size - pos < padded) return;
            pos += padded;
        }
    }
}

}  // namespace plat
