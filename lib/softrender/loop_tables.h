// The tables of specialised loops of every blit: one set per source kind and palette setting.
// The list of sets is written once below; each set is instantiated in its own compile unit
// (loops_*.cpp) so that the loops build in parallel.
#pragma once
#include <array>
#include <utility>

#include "softrender/draw_loops.h"
#include "softrender/scaled_loops.h"

namespace softrender_detail {

struct LoopTables {
    std::array<DrawLoopFn, 80> Pixel;  // unscaled blit, pixel-by-pixel half, by LoopIndex
    std::array<DrawLoopFn, 80> Run;    // unscaled blit, run-table half (transparency ignored)
    FastLoops Fast;
    std::array<StretchLoopFn, 80> Stretch;
    StretchLoopFn StretchSubPacked[2];       // kind 1 only: mode 3 at p = 255 with the packed-byte subtract
    std::array<RotateLoopFn, 80> Rotate[3];  // by RotateForm
};

template <int Kind, bool Paletted>
constexpr FastLoops MakeFastLoops()
{
    if constexpr (Kind == MEMIMG_KIND_RGB565)
        return {
            {&AverageLoop<Kind, Paletted, false>, &AverageLoop<Kind, Paletted, true>},
            {&PairedLoop0<Paletted, 2, false>, &PairedLoop0<Paletted, 2, true>},
            {&PairedLoop0<Paletted, 3, false>, &PairedLoop0<Paletted, 3, true>},
            {&PairedLoop0<Paletted, 2, false>, &PairedLoop0<Paletted, 2, true>},
            {&PairedLoop0<Paletted, 3, false>, &PairedLoop0<Paletted, 3, true>},
        };
    else
        return {
            {&AverageLoop<Kind, Paletted, false>, &AverageLoop<Kind, Paletted, true>},
            {&Fast1Loop<Paletted, 2, false, false>, &Fast1Loop<Paletted, 2, true, false>},
            {&Fast1Loop<Paletted, 3, false, false>, &Fast1Loop<Paletted, 3, true, false>},
            {&Fast1Loop<Paletted, 2, false, true>, &Fast1Loop<Paletted, 2, true, true>},
            {&Fast1Loop<Paletted, 3, false, true>, &Fast1Loop<Paletted, 3, true, true>},
        };
}

template <int Kind, bool Paletted>
const LoopTables& LoopTablesOf()
{
    static constexpr LoopTables tables = {
        MakePixelTable<Kind, Paletted>(std::make_index_sequence<80>()),
        MakeRunTable<Kind, Paletted>(std::make_index_sequence<80>()),
        MakeFastLoops<Kind, Paletted>(),
        MakeStretchTable<Kind, Paletted>(std::make_index_sequence<80>()),
        {Kind == MEMIMG_KIND_XRGB8888 ? &StretchSubMmxLoop<Paletted, false> : nullptr,
         Kind == MEMIMG_KIND_XRGB8888 ? &StretchSubMmxLoop<Paletted, true> : nullptr},
        {MakeRotateTable<Kind, Paletted, kRotateScalar>(std::make_index_sequence<80>()),
         MakeRotateTable<Kind, Paletted, kRotateSse2>(std::make_index_sequence<80>()),
         MakeRotateTable<Kind, Paletted, kRotateAvx2>(std::make_index_sequence<80>())},
    };
    return tables;
}

// Every loop set: X(kind, paletted).
#define SOFTRENDER_LOOP_SETS(X)    \
    X(MEMIMG_KIND_RGB565, false)   \
    X(MEMIMG_KIND_RGB565, true)    \
    X(MEMIMG_KIND_XRGB8888, false) \
    X(MEMIMG_KIND_XRGB8888, true)

#define SOFTRENDER_DECLARE_LOOP_SET(kind, paletted) extern template const LoopTables& LoopTablesOf<kind, paletted>();
SOFTRENDER_LOOP_SETS(SOFTRENDER_DECLARE_LOOP_SET)
#undef SOFTRENDER_DECLARE_LOOP_SET

// The set of a source kind (0 or 1) and palette setting.
const LoopTables& LoopTablesFor(int kind, bool pal);

inline const DrawLoopFn* DrawPixelTable(int kind, bool pal) { return LoopTablesFor(kind, pal).Pixel.data(); }
inline const DrawLoopFn* DrawRunTable(int kind, bool pal) { return LoopTablesFor(kind, pal).Run.data(); }
inline const FastLoops& DrawFastLoops(int kind, bool pal) { return LoopTablesFor(kind, pal).Fast; }
inline const StretchLoopFn* StretchTable(int kind, bool pal) { return LoopTablesFor(kind, pal).Stretch.data(); }
inline StretchLoopFn StretchSubMmx(bool pal, bool trans)
{
    return LoopTablesFor(MEMIMG_KIND_XRGB8888, pal).StretchSubPacked[trans];
}
inline const RotateLoopFn* RotateTable(int kind, bool pal, int form = kRotateSse2)
{
    return LoopTablesFor(kind, pal).Rotate[form].data();
}

}  // namespace softrender_detail
