// How the rows of a pane stand for frequencies on each scale, shared by the
// transforms (which bins feed a row) and the picture (where the ticks go), and
// written into the Plot area chunk so that a reader can map rows back:
// with p the scale's position of a frequency (linear: f; log: ln f; mel:
// 2595 log10(1 + f / 700)), the fraction u of the pane's height from its
// bottom edge stands for the frequency whose position is
// p(min_hz) + u (p(max_hz) - p(min_hz)).
#pragma once

#include "options.h"

namespace vorl {

struct frequency_axis {
    frequency_scale scale = frequency_scale::linear;
    double min_hz = 0;
    double max_hz = 0;

    // The frequency at fraction `u` of the height, 0 the bottom edge.
    double frequency_at(double u) const;
    // The fraction of the height at which `hz` lies.
    double fraction_of(double hz) const;
};

// "linear", "log", "mel".
const char* scale_name(frequency_scale scale);

} // namespace vorl
