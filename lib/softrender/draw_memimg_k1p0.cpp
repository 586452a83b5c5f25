// Specialised loops of the unscaled blit for pixel kind 1, plain or alpha sources.
#include "softrender/draw_loops.h"

namespace softrender_detail {

// An 80-entry compile-time table of per-pixel loops for kind 1 non-paletted sources, indexed by
// LoopIndex.
const DrawLoopFn* DrawPixelTableK1P0()
{
    static constexpr auto table = MakePixelTable<1, false>(std::make_index_sequence<80>());
    return table.data();
}

// The matching 80-entry run-table loops, in the same LoopIndex order.
const DrawLoopFn* DrawRunTableK1P0()
{
    static constexpr auto table = MakeRunTable<1, false>(std::make_index_sequence<80>());
    return table.data();
}

// Built on first call. Each pair holds the unkeyed then the keyed loop. Unlike kind 0, the fourth
// and fifth rows differ from the second and third, setting the last Fast1Loop argument to true.
const FastLoops& DrawFastLoopsK1P0()
{
    static const FastLoops loops = {
        {&AverageLoop<1, false, false>, &AverageLoop<1, false, true>},
        {&Fast1Loop<false, 2, false, false>, &Fast1Loop<false, 2, true, false>},
        {&Fast1Loop<false, 3, false, false>, &Fast1Loop<false, 3, true, false>},
        {&Fast1Loop<false, 2, false, true>, &Fast1Loop<false, 2, true, true>},
        {&Fast1Loop<false, 3, false, true>, &Fast1Loop<false, 3, true, true>},
    };
    return loops;
}

}  // namespace softrender_detail
