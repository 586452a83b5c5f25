// The loops of 32-bit sources without a palette: one set per compile unit, so that they build in parallel.
#include "softrender/loop_tables.h"

namespace softrender_detail {

template const LoopTables& LoopTablesOf<MEMIMG_KIND_XRGB8888, false>();

}  // namespace softrender_detail
