// Specialised loops of the unscaled blit for pixel kind 0, paletted sources.
#include "softrender/draw_loops.h"

namespace softrender_detail {

// An 80-entry compile-time table of per-pixel loops for kind 0 paletted sources, indexed by
// LoopIndex.
const DrawLoopFn* DrawPixelTableK0P1()
{
    static constexpr auto table = MakePixelTable<0, true>(std::make_index_sequence<80>());
    return table.data();
}

// The matching 80-entry run-table loops for paletted kind 0, in the same LoopIndex order.
const DrawLoopFn* DrawRunTableK0P1()
{
    static constexpr auto table = MakeRunTable<0, true>(std::make_index_sequence<80>());
    return table.data();
}

// Built on first call. Each pair holds the unkeyed loop first, then the keyed one. The fourth and
// fifth rows repeat the second and third with the paletted flag set.
const FastLoops& DrawFastLoopsK0P1()
{
    static const FastLoops loops = {
        {&AverageLoop<0, true, false>, &AverageLoop<0, true, true>},
        {&PairedLoop0<true, 2, false>, &PairedLoop0<true, 2, true>},
        {&PairedLoop0<true, 3, false>, &PairedLoop0<true, 3, true>},
        {&PairedLoop0<true, 2, false>, &PairedLoop0<true, 2, true>},
        {&PairedLoop0<true, 3, false>, &PairedLoop0<true, 3, true>},
    };
    return loops;
}

}  // namespace softrender_detail
