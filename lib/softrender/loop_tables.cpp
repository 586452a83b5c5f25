// Choice of the loop set by source kind and palette setting.
#include "softrender/loop_tables.h"

namespace softrender_detail {

const LoopTables& LoopTablesFor(int kind, bool pal)
{
    if (kind == MEMIMG_KIND_RGB565)
        return pal ? LoopTablesOf<MEMIMG_KIND_RGB565, true>() : LoopTablesOf<MEMIMG_KIND_RGB565, false>();
    return pal ? LoopTablesOf<MEMIMG_KIND_XRGB8888, true>() : LoopTablesOf<MEMIMG_KIND_XRGB8888, false>();
}

}  // namespace softrender_detail
