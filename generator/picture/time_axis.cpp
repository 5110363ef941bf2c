#include "picture/time_axis.h"

#include <cmath>
#include <cstdio>

#include "picture/number_text.h"

namespace vorl {

std::string format_time(double seconds, double step, time_style style)
{
    if (style == time_style::seconds) return trimmed_number(seconds, decimals_for(step));
    const long total = std::lround(seconds);
    char text[32];
    if (style == time_style::hours)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

namespace {

double time_step(double duration, int width)
{
    const double minimum = duration * 96.0 / width;
    if (minimum < 1.0) return nice_step(minimum);
    // Steps that land on whole seconds, minutes and hours.
    for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0,
                        3600.0, 7200.0, 3 * 3600.0, 6 * 3600.0, 12 * 3600.0, 24 * 3600.0})
        if (step >= minimum) return step;
    return nice_step(minimum / 86400.0) * 86400.0;
}

} // namespace

time_axis make_time_axis(double start, double duration, int width)
{
    time_axis axis;
    if (duration <= 0 || width <= 0) return axis;
    const double end = start + duration;
    const double step = time_step(duration, width);
    std::vector<double> times;
    for (double t = std::ceil(start / step - 1e-9) * step; t <= end * (1 + 1e-9); t += step) times.push_back(t);
    // Clock notation once minutes matter; fractions of a second only on
    // short stretches, where the step is below a second anyway.  Hours show
    // on every tick once one tick reaches an hour, so that the labels and
    // the title read alike.
    time_style style = time_style::seconds;
    if (end >= 60.0 && step >= 1.0)
        style = !times.empty() && std::lround(times.back()) >= 3600 ? time_style::hours : time_style::minutes;
    for (double t : times) axis.ticks.push_back({t, format_time(t, step, style)});
    axis.title = style == time_style::seconds ? "time (s)" : style == time_style::minutes ? "time (m:ss)" : "time (h:mm:ss)";
    return axis;
}

} // namespace vorl
