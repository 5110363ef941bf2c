/*
 * Picks round frequencies for a pane's vertical axis and writes their labels. A linear axis gets
 * one even step, derived from the pixel spacing and spelled in kHz. The other scales walk fixed
 * mantissas through the decades and measure the gaps in rows through the axis's own mapping, since
 * equal steps in Hz are not equally far apart there.
 */
#include "picture/frequency_ticks.h"

#include <algorithm>
#include <cmath>

#include "picture/number_text.h"

namespace vorl {

namespace {

std::string hz_label(double hz)
{
    if (hz >= 1000.0) return trimmed_number(hz / 1000.0, 1) + "k";
    return trimmed_number(hz, 0);
}

} // namespace

const char* frequency_unit(frequency_scale scale) { return scale == frequency_scale::linear ? "kHz" : "Hz"; }

std::vector<frequency_tick> frequency_ticks(const frequency_axis& axis, int rows, double spacing)
{
    std::vector<frequency_tick> ticks;
    if (axis.scale == frequency_scale::linear) {
        const double span = axis.max_hz - axis.min_hz;
        // The hertz that `spacing` pixels cover, rounded up to a nice step: 22050 Hz on 512 rows
        // at 26 px gives about 1120, so 2000. The floor of 1 keeps a zero span out of the
        // logarithm in nice_step.
        const double step = nice_step(std::max(span * spacing / rows, 1.0));
        const int decimals = decimals_for(step / 1000.0);
        for (double hz = std::ceil(axis.min_hz / step - 1e-9) * step; hz <= axis.max_hz * (1 + 1e-9); hz += step)
            ticks.push_back({hz, trimmed_number(hz / 1000.0, decimals)});
        return ticks;
    }
    // Candidates in rising order, kept where they clear the last one kept.
    const std::vector<double> mantissas =
        axis.scale == frequency_scale::log ? std::vector<double>{1, 2, 5} : std::vector<double>{1, 1.5, 2, 3, 4, 5, 7};
    // Far below any row, so that the first candidate in range is kept.
    double last_y = -1e9;
    for (double decade = 1; decade <= 1e6; decade *= 10)
        for (double m : mantissas) {
            const double hz = m * decade;
            if (hz < axis.min_hz * (1 - 1e-9) || hz > axis.max_hz * (1 + 1e-9)) continue;
            const double y = axis.fraction_of(hz) * (rows - 1);
            if (y - last_y < spacing) continue;
            ticks.push_back({hz, hz_label(hz)});
            last_y = y;
        }
    return ticks;
}

} // namespace vorl
