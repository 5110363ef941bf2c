// The window's leakage and its level: a full-scale sine reads 0 dBFS in its
// own rows and stays below -100 dB beyond two percent of the band, at every
// transform length the rows choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "signals.h"
#include "spectrum/frame_transform.h"
#include "spectrum/transform_plan.h"

namespace {

using namespace spectrum_tests;

// One row per transform bin, so rows read as the bare spectrum.
vorl::transform_plan bin_per_row_plan()
{
    return vorl::make_transform_plan(rate, 1, 2048, rate, 1000);
}
TEST(window, full_scale_leakage_stays_below_minus_100_db_beyond_two_percent)
{
    const auto plan = bin_per_row_plan();
    // Rows equal bins only at this length, 4096 / 2 = 2048, and the half-bin tone below is worked
    // out from it too.
    ASSERT_EQ(plan.fft_size, 4096);
    vorl::frame_transform transform(plan);
    std::vector<float> rows(static_cast<std::size_t>(plan.rows));
    // 2048 * 2 / 100 is 40 rows, about 431 Hz to either side of the tone.
    const int guard = plan.rows * 2 / 100;
    // On a bin, half way between bins, and in between.
    for (double hz : {1000.0 * rate / 44100.0 * 4096 / 4096, 5012.3, 10000.0 + 0.5 * rate / 4096.0, 17123.9}) {
        const auto samples = sine(plan.fft_size, hz, 1.0);
        transform.frame_rows(samples.data(), rows.data());
        const int tone_row = static_cast<int>(std::lround(hz / (rate / 2.0) * plan.rows));
        // Lower than the -300 dB that db gives for silence, so the first row looked at replaces
        // it.
        double worst = -400;
        for (int r = 0; r < plan.rows; ++r)
            if (std::abs(r - tone_row) > guard) worst = std::max(worst, db(rows[static_cast<std::size_t>(r)]));
        EXPECT_LT(worst, -100.0) << hz << " Hz";
    }
}

TEST(window, leakage_stays_below_minus_100_db_beyond_two_percent_at_every_length_the_rows_choose)
{
    for (int rows : {64, 96, 160, 320, 512, 1000}) {
        const auto plan = vorl::make_transform_plan(rate, 1, rows, rate, 1000);
        vorl::frame_transform transform(plan);
        std::vector<float> levels(static_cast<std::size_t>(rows));
        const double row_hz = rate / 2.0 / rows;
        const double guard_hz = 0.02 * rate / 2.0;
        for (double hz : {1234.5, 7000.0 + 0.5 * rate / plan.fft_size, 15000.25}) {
            const auto samples = sine(plan.fft_size, hz, 1.0);
            transform.frame_rows(samples.data(), levels.data());
            double worst = -400;
            // A row counts only if its whole band clears the guard. With 64 rows of 344.5 Hz and a
            // tone at 1234.5 Hz, the guard spans 793.5 to 1675.5 Hz: rows 0 and 1 end at 689 Hz or
            // lower, row 5 starts at 1723 Hz, and rows 2 to 4 are skipped.
            for (int r = 0; r < rows; ++r)
                if (r * row_hz > hz + guard_hz || (r + 1) * row_hz < hz - guard_hz)
                    worst = std::max(worst, db(levels[static_cast<std::size_t>(r)]));
            EXPECT_LT(worst, -100.0) << hz << " Hz on " << rows << " rows, " << plan.fft_size << " points";
        }
    }
}

TEST(window, a_full_scale_sine_reads_zero_dbfs)
{
    const auto plan = bin_per_row_plan();
    vorl::frame_transform transform(plan);
    std::vector<float> rows(static_cast<std::size_t>(plan.rows));
    // Bin 200 of 4096 points, about 2153 Hz.
    const double on_bin = 200 * static_cast<double>(rate) / plan.fft_size;
    // A tone half way between two bins peaks in neither, so it may read up to 0.3 dB low, against
    // 0.05 on a bin.
    for (auto [hz, tolerance] : {std::pair{on_bin, 0.05}, std::pair{on_bin + 0.5 * rate / plan.fft_size, 0.3}}) {
        const auto samples = sine(plan.fft_size, hz, 1.0);
        transform.frame_rows(samples.data(), rows.data());
        const float peak = *std::max_element(rows.begin(), rows.end());
        EXPECT_NEAR(db(peak), 0.0, tolerance) << hz << " Hz";
        // The wider tolerance is meant for readings that are too low; above full scale both tones
        // get just 0.05 dB.
        EXPECT_LE(db(peak), 0.05);
    }
}

} // namespace
