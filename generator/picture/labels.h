// How numbers and times read in the picture and beside it: the header's line
// of stream facts, the axes' labels, and the plot areas as the image's text
// chunks spell them.  Always with a point for decimals, whatever the locale.
#pragma once

#include <string>
#include <vector>

#include "decode/decode.h"
#include "picture/image.h"

namespace vorl {

// `value` with at most `decimals` decimals, trailing zeros dropped: "2.5".
std::string trimmed_number(double value, int decimals);

// The decimals an axis whose labels lie `step` apart needs.
int decimals_for(double step);

// The smallest "nice" step (1, 2, 5 times a power of ten) at least `minimum`.
double nice_step(double minimum);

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

// A duration to the millisecond: "0:03.000", "1:02:03.500".
std::string duration_text(double seconds);

// Digits in groups of three, split by thin spaces: "44 100".
std::string grouped(long long value);

// The header's second line, dot-separated: the format, the bit depth of a
// lossless source, rate, channels, duration, and the bit rate ("VBR" where
// the encoder varied it).
std::string facts_line(const stream_facts& facts, const sample_format& format, double duration);

// One plot area as its "Plot area" text chunk reads:
// "x=64 y=72 width=1000 ... max_db=0 scale=linear".
std::string plot_area_text(const plot_area& area);

} // namespace vorl
