// The windows a frame is weighed by before its transform, and what their
// spectra are known to do.
#pragma once

#include <vector>

#include "options.h"

namespace vorl {

// The Kaiser window's shape parameter: high enough that a full-scale tone's
// leakage stays under -100 dB a few bins away from its main lobe.
constexpr double kaiser_beta = 15.0;

// How far from its centre, in bins, the Kaiser window's spectrum stays above
// -100 dB of its peak (its main lobe, with a little to spare: the first null
// lies 4.9 bins out and every side lobe is lower).
constexpr double kaiser_reach_bins = 5.0;

std::vector<float> kaiser_window(int size, double beta);

// Periodic, peaking at size / 2; Kaiser with kaiser_beta.
std::vector<float> make_window(window_kind kind, int size);

// The scale that makes a full-scale sine's power read 1 (0 dBFS) after
// this window.
double sine_power_scale(const std::vector<float>& window);

// The power of the window's spectrum `bins` away from its centre.
double window_power_at(const std::vector<float>& window, double bins);

} // namespace vorl
