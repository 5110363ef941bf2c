// The signals the spectrum's tests feed the transforms, and their levels in
// decibels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace spectrum_tests {

constexpr int rate = 44100;

inline std::vector<float> sine(int count, double hz, double amplitude, double phase = 0.3)
{
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate + phase));
    return samples;
}

inline double db(float power) { return 10 * std::log10(std::max(power, 1e-30f)); }

} // namespace spectrum_tests
