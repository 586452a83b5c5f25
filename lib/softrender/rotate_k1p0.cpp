// Specialised loops of the rotated blit for pixel kind 1, plain or alpha sources.
#include "softrender/scaled_loops.h"

namespace softrender_detail {

const RotateLoopFn* RotateTableK1P0()
{
    static constexpr auto table = MakeRotateTable<1, false>(std::make_index_sequence<80>());
    return table.data();
}

}  // namespace softrender_detail
