// Published colour maps, entry 0 for the lowest level.
#pragma once

#include "picture/colour_map.h"

namespace vorl {

extern const colour_table viridis_table;
extern const colour_table inferno_table;
extern const colour_table plasma_table;
extern const colour_table cividis_table;

} // namespace vorl
