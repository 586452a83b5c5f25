// A description of DIB bits that the window side of presentation reads without the DIB header.
#pragma once
#include <cstdint>

namespace plat {

struct DibView {
    const uint8_t* bits;
    int width, height;  // height positive
    bool topDown;
    int bitCount;  // 16 or 32
    uint32_t r, g, b;
};

}  // namespace plat
