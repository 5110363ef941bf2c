/*
 * Spells a plot area as space-separated key=value pairs, with its limits and times exact enough to
 * recompute the mapping from pixels.
 */
#include "output/plot_area_text.h"

#include <charconv>

#include "spectrum/frequency_axis.h"

namespace vorl {

namespace {

// The shortest text that reads back as the same double.
std::string number(double value)
{
    // The shortest form of a double takes at most 24 characters, so 32 are enough.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(text, result.ptr);
}

} // namespace

std::string plot_area_text(const plot_area& a)
{
    return "x=" + std::to_string(a.x) + " y=" + std::to_string(a.y) + " width=" + std::to_string(a.width) +
           " height=" + std::to_string(a.height) + " start_s=" + number(a.start_s) + " end_s=" +
           number(a.end_s) + " min_hz=" + number(a.min_hz) + " max_hz=" + number(a.max_hz) +
           " min_db=" + number(a.min_db) + " max_db=" + number(a.max_db) + " scale=" + scale_name(a.scale) +
           " columns=" + (a.columns == column_mode::peak ? "peak" : "mean");
}

} // namespace vorl
