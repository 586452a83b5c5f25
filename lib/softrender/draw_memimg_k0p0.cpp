// Specialised loops of the unscaled blit for pixel kind 0, plain or alpha sources.
#include "softrender/draw_loops.h"

namespace softrender_detail {

// An 80-entry table of per-pixel loops for kind 0 non-paletted sources, built at compile time and
// indexed by LoopIndex.
const DrawLoopFn* DrawPixelTableK0P0()
{
    static constexpr auto table = MakePixelTable<0, false>(std::make_index_sequence<80>());
    return table.data();
}

// The matching 80-entry run-table loops, in the same LoopIndex order.
const DrawLoopFn* DrawRunTableK0P0()
{
    static constexpr auto table = MakeRunTable<0, false>(std::make_index_sequence<80>());
    return table.data();
}

// Built on first call. Each pair holds the unkeyed loop, then the keyed one, for the [trans]
// index. The fourth and fifth rows repeat the second and third.
const FastLoops& DrawFastLoopsK0P0()
{
    static const FastLoops loops = {
        {&AverageLoop<0, false, false>, &AverageLoop<0, false, true>},
        {&PairedLoop0<false, 2, false>, &PairedLoop0<false, 2, true>},
        {&PairedLoop0<false, 3, false>, &PairedLoop0<false, 3, true>},
        {&PairedLoop0<false, 2, false>, &PairedLoop0<false, 2, true>},
        {&PairedLoop0<false, 3, false>, &PairedLoop0<false, 3, true>},
    };
    return loops;
}

}  // namespace softrender_detail
