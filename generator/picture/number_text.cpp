/*
 * Turns numbers and durations into label text and chooses round steps between labels. nice_step
 * picks the step, decimals_for finds the decimals it needs and trimmed_number prints with them,
 * and no state is kept between calls.
 */
#include "picture/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorl {

std::string trimmed_number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // Locale-proof: labels always use a point.
    std::replace(s.begin(), s.end(), ',', '.');
    // Without a point the zeros are significant: "100" stays, while "2.50" becomes "2.5" and
    // "3.00" becomes "3".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

int decimals_for(double step)
{
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return decimals;
}

double nice_step(double minimum)
{
    const double magnitude = std::pow(10.0, std::floor(std::log10(minimum)));
    // For a minimum of 0.3 the magnitude is 0.1, and 0.1 and 0.2 fall short, so 0.5 is returned.
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * magnitude >= minimum * (1 - 1e-9)) return factor * magnitude;
    return 10 * magnitude;
}

std::string duration_text(double seconds)
{
    // Rounded once, before splitting, so carries reach the minutes: 59.9996 gives "1:00.000".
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
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), "\xE2\x80\x89"); // thin space
    return digits;
}

} // namespace vorl
