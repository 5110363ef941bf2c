/*
 * Maps between pane height and frequency by interpolating linearly in the scale's position;
 * position() and frequency() are inverses, so frequency_at() and fraction_of() undo each other up
 * to rounding.
 */
#include "spectrum/frequency_axis.h"

#include <algorithm>
#include <cmath>


namespace vorl {

namespace {

double position(frequency_scale scale, double hz)
{
    switch (scale) {
    // Needs hz above 0: ln 0 is minus infinity.
    case frequency_scale::log: return std::log(hz);
    case frequency_scale::mel: return 2595.0 * std::log10(1.0 + hz / 700.0);
    case frequency_scale::linear: break;
    }
    return hz;
}

double frequency(frequency_scale scale, double p)
{
    switch (scale) {
    case frequency_scale::log: return std::exp(p);
    case frequency_scale::mel: return 700.0 * (std::pow(10.0, p / 2595.0) - 1.0);
    case frequency_scale::linear: break;
    }
    return p;
}

} // namespace

double frequency_axis::frequency_at(double u) const
{
    if (scale == frequency_scale::linear) return min_hz + u * (max_hz - min_hz);
    const double low = position(scale, min_hz);
    // On a log axis from 20 to 20000 Hz, u = 1/3 gives ln 20 + ln 1000 / 3 = ln 200, so 200 Hz.
    return frequency(scale, low + u * (position(scale, max_hz) - low));
}

double frequency_axis::fraction_of(double hz) const
{
    if (scale == frequency_scale::linear) return (hz - min_hz) / (max_hz - min_hz);
    const double low = position(scale, min_hz);
    // Not clamped: hz outside the axis gives a fraction below 0 or above 1.
    return (position(scale, hz) - low) / (position(scale, max_hz) - low);
}

const char* scale_name(frequency_scale scale)
{
    switch (scale) {
    case frequency_scale::log: return "log";
    case frequency_scale::mel: return "mel";
    case frequency_scale::linear: break;
    }
    return "linear";
}

} // namespace vorl
