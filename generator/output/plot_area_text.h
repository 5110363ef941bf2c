// One plot area as the image's "Plot area" text chunk spells it, so that a
// reader can map rows and columns back to frequencies and times.
#pragma once

#include <string>

#include "picture/image.h"

namespace vorl {

// One plot area as its "Plot area" text chunk reads:
// "x=64 y=72 width=1000 ... max_db=0 scale=linear".
std::string plot_area_text(const plot_area& area);

} // namespace vorl
