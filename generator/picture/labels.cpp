/*
 * Turns numbers, times, stream facts and plot areas into text, and chooses the steps between
 * ticks. For a time axis the step comes first, from the width, then the tick times, and only then
 * one style for all of them, because the style depends on the last tick. Fractional labels take
 * their decimals from the step, so neighbouring ticks stay distinct.
 */
#include "picture/labels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "spectrum/frequency_axis.h"

namespace vorl {

namespace {

// The shortest text that reads back as the same double.
std::string number(double value)
{
    // to_chars writes no terminator, so the string ends at result.ptr; the shortest form of a
    // double fits in 32 characters.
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
    // Zeros are dropped only behind a point, so "100" keeps its own while "2.50" becomes "2.5" and
    // "3.00" becomes "3".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A small negative value rounds to this: -0.04 at one decimal prints "-0.0", trimmed to "-0".
    if (s == "-0") s = "0";
    return s;
}

int decimals_for(double step)
{
    int decimals = 0;
    // Adds decimals until the scaled step is whole within 1e-6, at most six: 0.25 gives 2.5, then
    // 25, so two.
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return decimals;
}

double nice_step(double minimum)
{
    // `minimum` must be positive for the logarithm. For 1120 the magnitude is 1000; factor 1 falls
    // short and 2 gives 2000.
    const double magnitude = std::pow(10.0, std::floor(std::log10(minimum)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * magnitude >= minimum * (1 - 1e-9)) return factor * magnitude;
    return 10 * magnitude;
}

std::string format_time(double seconds, double step, time_style style)
{
    if (style == time_style::seconds) return trimmed_number(seconds, decimals_for(step));
    // Rounded once before the split, so that 59.6 reads "1:00" and never "0:60".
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
    // The seconds that 96 columns cover: 180 s across 1000 columns gives 17.28, which takes the 30
    // s step below.
    const double minimum = duration * 96.0 / width;
    if (minimum < 1.0) return nice_step(minimum);
    // Steps that land on whole seconds, minutes and hours.
    for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0,
                        3600.0, 7200.0, 3 * 3600.0, 6 * 3600.0, 12 * 3600.0, 24 * 3600.0})
        if (step >= minimum) return step;
    // Past a day the nice step is counted in days, so ticks still fall on whole ones.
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
    // Ticks are multiples of the step, not offsets from the start: from 12.3 s with a step of 5
    // the first is 15. The tolerances keep a tick that rounding puts just outside either end.
    for (double t = std::ceil(start / step - 1e-9) * step; t <= end * (1 + 1e-9); t += step) times.push_back(t);
    // Clock notation once minutes matter; fractions of a second only on
    // short stretches, where the step is below a second anyway.  Hours show
    // on every tick once one tick reaches an hour, so that the labels and
    // the title read alike.
    time_style style = time_style::seconds;
    // The end counts, not the length, so a short stretch late in a file still gets clock times.
    // Steps below a second stay in plain seconds, since the clock forms drop fractions. The last
    // tick is rounded as format_time rounds it, so style and label agree at the hour.
    if (end >= 60.0 && step >= 1.0)
        style = !times.empty() && std::lround(times.back()) >= 3600 ? time_style::hours : time_style::minutes;
    for (double t : times) axis.ticks.push_back({t, format_time(t, step, style)});
    axis.title = style == time_style::seconds ? "time (s)" : style == time_style::minutes ? "time (m:ss)" : "time (h:mm:ss)";
    return axis;
}

std::string duration_text(double seconds)
{
    // All fields are split from one rounded count of milliseconds, so a carry reaches each:
    // 59.9996 s becomes 60000 and reads "1:00.000".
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
    // Works from the right, so an insertion leaves the positions still to come unmoved: 44100 is
    // split once, at 2. The index is signed because it starts at or below zero for three digits or
    // fewer.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), "\xE2\x80\x89"); // thin space
    return digits;
}

std::string facts_line(const stream_facts& facts, const sample_format& format, double duration)
{
    const std::string dot = "  \xC2\xB7  ";
    std::string line = facts.format + dot;
    if (!facts.bit_depth.empty()) line += facts.bit_depth + dot;
    line += grouped(format.sample_rate) + " Hz" + dot;
    const auto channels = format.channel_names.size();
    // A layout without a name, or one whose name itself speaks of "channels", is given as a plain
    // count.
    line += format.layout_name.empty() || format.layout_name.find("channels") != std::string::npos
                ? std::to_string(channels) + (channels == 1 ? " channel" : " channels")
                : format.layout_name;
    line += dot + duration_text(duration);
    // Under half a kilobit a second is no rate a stream is coded at but a
    // truncated file's size over the length its header claims.
    if (facts.bit_rate >= 500) line += dot + grouped(std::llround(static_cast<double>(facts.bit_rate) / 1000.0)) + " kb/s";
    if (facts.vbr) line += (facts.bit_rate >= 500 ? " " : dot) + std::string("VBR");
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
