// Span loops of the textured triangle for pixel kind 1.
#include "softrender/triangle_loops.h"

namespace softrender_detail {

// Returns the 80-entry table of textured span loops for kind 1, plain or paletted. It is built at
// compile time and held static, so the pointer stays valid.
const TriangleSpanFn* TriangleTableK1(bool pal)
{
    static constexpr auto plain = MakeTriangleTable<1, false>(std::make_index_sequence<80>());
    static constexpr auto paletted = MakeTriangleTable<1, true>(std::make_index_sequence<80>());
    return pal ? paletted.data() : plain.data();
}

// Five flat-colour span loops for kind 1, indexed by mode 0 to 4. Each ignores the source point
// and draws the job's Flat colour.
const TriangleSpanFn* TriangleFlatTableK1()
{
    static constexpr TriangleSpanFn table[5] = {&TriangleFlatSpan<1, 0>, &TriangleFlatSpan<1, 1>,
                                                &TriangleFlatSpan<1, 2>, &TriangleFlatSpan<1, 3>,
                                                &TriangleFlatSpan<1, 4>};
    return table;
}

}  // namespace softrender_detail
