// Specialised loops of the stretched blit for pixel kind 0, paletted sources.
#include "softrender/scaled_loops.h"

namespace softrender_detail {

const StretchLoopFn* StretchTableK0P1()
{
    static constexpr auto table = MakeStretchTable<0, true>(std::make_index_sequence<80>());
    return table.data();
}

}  // namespace softrender_detail
