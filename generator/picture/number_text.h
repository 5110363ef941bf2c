// How numbers and durations read in the picture and beside it: always with
// a point for decimals, whatever the locale.
#pragma once

#include <string>

namespace vorl {

// `value` with at most `decimals` decimals, trailing zeros dropped: "2.5".
std::string trimmed_number(double value, int decimals);

// The decimals an axis whose labels lie `step` apart needs.
int decimals_for(double step);

// The smallest "nice" step (1, 2, 5 times a power of ten) at least `minimum`.
double nice_step(double minimum);

// A duration to the millisecond: "0:03.000", "1:02:03.500".
std::string duration_text(double seconds);

// Digits in groups of three, split by thin spaces: "44 100".
std::string grouped(long long value);

} // namespace vorl
