// The loops of 16-bit paletted sources: one set per compile unit, so that they build in parallel.
#include "softrender/loop_tables.h"

namespace softrender_detail {

template const LoopTables& LoopTablesOf<MEMIMG_KIND_RGB565, true>();

}  // namespace softrender_detail
