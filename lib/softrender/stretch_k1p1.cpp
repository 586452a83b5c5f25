// Specialised loops of the stretched blit for pixel kind 1, paletted sources.
#include "softrender/scaled_loops.h"

namespace softrender_detail {

const StretchLoopFn* StretchTableK1P1()
{
    static constexpr auto table = MakeStretchTable<1, true>(std::make_index_sequence<80>());
    return table.data();
}

StretchLoopFn StretchSubMmxP1(bool trans)
{
    return trans ? &StretchSubMmxLoop<true, true> : &StretchSubMmxLoop<true, false>;
}
}  // namespace softrender_detail
