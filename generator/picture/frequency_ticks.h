// The frequency axis's ticks and the unit of their labels.
#pragma once

#include <string>
#include <vector>

#include "spectrum/frequency_axis.h"

namespace vorl {

struct frequency_tick {
    double hz;
    std::string label;
};

// Ticks at least `spacing` pixels apart on a pane of `rows`.  Linear: even
// steps in kHz; log: 20, 50, 100, 200 ... 20k; mel: denser steps that stay
// evenly spread on its axis.
std::vector<frequency_tick> frequency_ticks(const frequency_axis& axis, int rows, double spacing);

// The unit the tick labels are in: "kHz" on linear, "Hz" on log and mel
// (whose labels say "1k" for a thousand).
const char* frequency_unit(frequency_scale scale);

} // namespace vorl
