// Run-length coded DIB data (BI_RLE8, BI_RLE4) expanded to one palette index per byte.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Expands size bytes of coded data into height rows of width indices. Row r of the coded
// data (file order) goes to out + r * pitch; pitch may be negative to store rows upwards.
// bits is 8 (BI_RLE8) or 4 (BI_RLE4, one index per nibble, high nibble first). Pixels the
// data never writes keep their value; runs, literal runs and deltas that would leave the
// image are cut at its edge, and data that ends without an end-of-bitmap code ends the
// expansion there. Never reads past size bytes nor writes outside the rows.
void ExpandDibRle(const uint8_t* data, size_t size, int bits, uint32_t width, uint32_t height, uint8_t* out,
                  ptrdiff_t pitch);

}  // namespace plat
