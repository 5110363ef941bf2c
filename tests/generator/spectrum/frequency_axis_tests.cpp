// The frequency scales: rows map to frequencies and back, the logarithmic
// scale's middle is the geometric one, and the mel scale follows its usual
// curve.
#include <gtest/gtest.h>

#include <cmath>

#include "spectrum/frequency_axis.h"

TEST(frequency_axis, rows_map_to_frequencies_by_the_scale_and_back)
{
    using scale = vorl::frequency_scale;
    const vorl::frequency_axis log{scale::log, 20, 20000};
    EXPECT_NEAR(log.frequency_at(0.5), std::sqrt(20.0 * 20000.0), 1e-6); // the geometric middle
    const vorl::frequency_axis mel{scale::mel, 0, 8000};
    // 1000 Hz is about 1000 mel, and 8000 Hz about 2840.
    EXPECT_NEAR(mel.fraction_of(1000), 1000.0 / 2840.0, 0.002);
    for (const auto& axis : {log, mel, vorl::frequency_axis{scale::linear, 100, 4000}})
        for (double u : {0.0, 0.1, 0.5, 0.93, 1.0}) EXPECT_NEAR(axis.fraction_of(axis.frequency_at(u)), u, 1e-9);
}
