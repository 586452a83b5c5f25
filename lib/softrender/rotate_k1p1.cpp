// Specialised loops of the rotated blit for pixel kind 1, paletted sources.
#include "softrender/scaled_loops.h"

namespace softrender_detail {

const RotateLoopFn* RotateTableK1P1()
{
    static constexpr auto table = MakeRotateTable<1, true>(std::make_index_sequence<80>());
    return table.data();
}

}  // namespace softrender_detail
