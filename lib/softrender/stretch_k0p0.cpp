// Specialised loops of the stretched blit for pixel kind 0, plain or alpha sources.
#include "softrender/scaled_loops.h"

namespace softrender_detail {

const StretchLoopFn* StretchTableK0P0()
{
    static constexpr auto table = MakeStretchTable<0, false>(std::make_index_sequence<80>());
    return table.data();
}

}  // namespace softrender_detail
