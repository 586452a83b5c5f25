// Specialised loops of the stretched blit for pixel kind 1, plain or alpha sources.
#include "softrender/scaled_loops.h"

namespace softrender_detail {

const StretchLoopFn* StretchTableK1P0()
{
    static constexpr auto table = MakeStretchTable<1, false>(std::make_index_sequence<80>());
    return table.data();
}

StretchLoopFn StretchSubMmxP0(bool trans)
{
    return trans ? &StretchSubMmxLoop<false, true> : &StretchSubMmxLoop<false, false>;
}
}  // namespace softrender_detail
