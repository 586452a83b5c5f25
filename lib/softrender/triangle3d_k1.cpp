// Span loops of the 3D triangle for pixel kind 1.
#include "softrender/triangle3d_loops.h"

namespace softrender_detail {

// Returns one of four 80-entry tables of kind-1 span loops, picked by palette and shading. Each
// table is built at compile time and held static, so the returned pointer stays valid for the
// program's life.
const Triangle3DSpanFn* Triangle3DTableK1(bool pal, bool gouraud)
{
    static constexpr auto flat = MakeTriangle3DTable<1, false, false>(std::make_index_sequence<80>());
    static constexpr auto flatPal = MakeTriangle3DTable<1, true, false>(std::make_index_sequence<80>());
    static constexpr auto gour = MakeTriangle3DTable<1, false, true>(std::make_index_sequence<80>());
    static constexpr auto gourPal = MakeTriangle3DTable<1, true, true>(std::make_index_sequence<80>());
    return gouraud ? (pal ? gourPal.data() : gour.data()) : (pal ? flatPal.data() : flat.data());
}

}  // namespace softrender_detail
