// The time axis's ticks and title.
#pragma once

#include <string>
#include <vector>

namespace vorl {

// How the time axis spells its ticks; its title names the same.
enum class time_style { seconds, minutes, hours };

// Times as the axis labels show them: "12.5" in seconds, "1:05" in
// minutes, "0:01:05" and "1:02:03" in hours.
std::string format_time(double seconds, double step, time_style style);

struct time_tick {
    double seconds;
    std::string label;
};

// The ticks of a stretch of `duration` seconds from `start` across `width`
// columns, at least 96 columns apart, all in one style, and the axis title
// that names it: "time (s)", "time (m:ss)" or "time (h:mm:ss)".
struct time_axis {
    std::vector<time_tick> ticks;
    std::string title;
};
time_axis make_time_axis(double start, double duration, int width);

} // namespace vorl
