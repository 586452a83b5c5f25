// Specialised loops of the unscaled blit for pixel kind 1, paletted sources.
#include "softrender/draw_loops.h"

namespace softrender_detail {

// An 80-entry compile-time table of per-pixel loops for kind 1 paletted sources, indexed by
// LoopIndex.
const DrawLoopFn* DrawPixelTableK1P1()
{
    static constexpr auto table = MakePixelTable<1, true>(std::make_index_sequence<80>());
    return table.data();
}

// The matching 80-entry run-table loops for paletted kind 1.
const DrawLoopFn* DrawRunTableK1P1()
{
    static constexpr auto table = MakeRunTable<1, true>(std::make_index_sequence<80>());
    return table.data();
}

const FastLoops& DrawFastLoopsK1P1()
{
    // Built on first call. Each pair holds the unkeyed then the keyed loop. The fourth and fifth
    // rows set the last Fast1Loop argument to true.
    static const FastLoops loops = {
        {&AverageLoop<1, true, false>, &AverageLoop<1, true, true>},
        {&Fast1Loop<true, 2, false, false>, &Fast1Loop<true, 2, true, false>},
        {&Fast1Loop<true, 3, false, false>, &Fast1Loop<true, 3, true, false>},
        {&Fast1Loop<true, 2, false, true>, &Fast1Loop<true, 2, true, true>},
        {&Fast1Loop<true, 3, false, true>, &Fast1Loop<true, 3, true, true>},
    };
    return loops;
}

}  // namespace softrender_detail
