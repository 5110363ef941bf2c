/*
 * Turns numbers, times and stream facts into label, header and text chunk strings. Doubles are
 * written in two ways: trimmed_number rounds to a given number of decimals for reading, while
 * number keeps what is needed to get the same double back. format_time takes its decimals from
 * decimals_for, and facts_line is joined from grouped and duration_text. No state is kept between
 * calls.
 */
#include "labels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "frequency_axis.h"

namespace vorl {

namespace {

// The shortest text that reads back as the same double.
std::string number(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

std::string trimmed_number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // Locale-proof: labels always use a point.
    std::replace(s.begin(), s.end(), ',', '.');
    // Without a point the zeros count: "100" at 0 decimals must stay as it is. With one, "2.50"
    // becomes "2.5", and "3.00" becomes "3." and then "3".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A small negative such as -0.001 at 2 decimals prints as "-0.00" and is trimmed to "-0".
    if (s == "-0") s = "0";
    return s;
}

int decimals_for(double step)
{
    int decimals = 0;
    // Looks for the first power of ten that makes the step whole, within rounding error: 0.25,
    // 2.5, 25 gives 2. Stops at 6.
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return decimals;
}

std::string format_time(double seconds, double step, bool clock)
{
    if (!clock) return trimmed_number(seconds, decimals_for(step));
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string duration_text(double seconds)
{
    // Rounded once, before the split, so that a carry reaches the minutes: 59.9996 s is 60000 ms
    // and reads "1:00.000".
    const long long millis = std::llround(seconds * 1000.0);
    const long long s = millis / 1000;
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", s / 3600, s / 60 % 60, s % 60, millis % 1000);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", s / 60, s % 60, millis % 1000);
    return text;
}

std::string grouped(long long value)
{
    std::string digits = std::to_string(value);
    // Goes from the right, so an insertion leaves the positions still to come unmoved. The index
    // is signed: two digits start at -1 and get no space.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), "\xE2\x80\x89"); // thin space
    return digits;
}

std::string facts_line(const stream_facts& facts, const sample_format& format, double duration)
{
    const std::string dot = "  \xC2\xB7  ";
    std::string line = facts.codec + dot + grouped(format.sample_rate) + " Hz" + dot;
    const auto channels = format.channel_names.size();
    // A layout name that is empty or itself speaks of "channels" gives way to the plain count.
    line += format.layout_name.empty() || format.layout_name.find("channels") != std::string::npos
                ? std::to_string(channels) + (channels == 1 ? " channel" : " channels")
                : format.layout_name;
    line += dot + duration_text(duration);
    if (facts.bit_rate > 0) line += dot + grouped(std::llround(static_cast<double>(facts.bit_rate) / 1000.0)) + " kb/s";
    line += dot + facts.container;
    return line;
}

std::string plot_area_text(const plot_area& a)
{
    return "x=" + std::to_string(a.x) + " y=" + std::to_string(a.y) + " width=" + std::to_string(a.width) +
           " height=" + std::to_string(a.height) + " start_s=" + number(a.start_s) + " end_s=" +
           number(a.end_s) + " min_hz=" + number(a.min_hz) + " max_hz=" + number(a.max_hz) +
           " min_db=" + number(a.min_db) + " max_db=" + number(a.max_db) + " scale=" + scale_name(a.scale) +
           " columns=" + (a.columns == column_mode::peak ? "peak" : "mean");
}

} // namespace vorl
