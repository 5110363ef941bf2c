// How numbers and times read in the picture and beside it: the header's line
// of stream facts, the axes' labels, and the plot areas as the image's text
// chunks spell them.  Always with a point for decimals, whatever the locale.
#pragma once

#include <string>

#include "decode.h"
#include "image.h"

namespace vorl {

// `value` with at most `decimals` decimals, trailing zeros dropped: "2.5".
std::string trimmed_number(double value, int decimals);

// The decimals an axis whose labels lie `step` apart needs.
int decimals_for(double step);

// Times as the axis labels show them: "12.5" in seconds, or with `clock`
// "1:05" and "1:02:03".
std::string format_time(double seconds, double step, bool clock);

// A duration to the millisecond: "0:03.000", "1:02:03.500".
std::string duration_text(double seconds);

// Digits in groups of three, split by thin spaces: "44 100".
std::string grouped(long long value);

// The header's second line: codec, rate, channels, duration, bit rate and
// container, dot-separated.
std::string facts_line(const stream_facts& facts, const sample_format& format, double duration);

// One plot area as its "Plot area" text chunk reads:
// "x=64 y=72 width=1000 ... max_db=0 scale=linear".
std::string plot_area_text(const plot_area& area);

} // namespace vorl
