// The frequency axis's ticks: round values on every scale, never closer to
// one another than the labels need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/frequency_ticks.h"
#include "spectrum/frequency_axis.h"

// Builds ticks for log, linear and mel axes and checks them in two ways. Three axes have their
// labels compared in full, through a lambda that keeps just each tick's text. Two more are checked
// by distance, over three heights, with the same minimum of 26.0 that was passed in.
TEST(frequency_ticks, follow_the_scale_and_keep_their_distance)
{
    const auto labels = [](const vorl::frequency_axis& axis, int rows) {
        std::vector<std::string> out;
        for (const auto& tick : vorl::frequency_ticks(axis, rows, 26.0)) out.push_back(tick.label);
        return out;
    };
    using scale = vorl::frequency_scale;
    EXPECT_EQ(labels({scale::log, 20, 22050}, 512),
              (std::vector<std::string>{"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}));
    EXPECT_EQ(labels({scale::log, 100, 8000}, 300),
              (std::vector<std::string>{"100", "200", "500", "1k", "2k", "5k"}));
    EXPECT_EQ(labels({scale::linear, 0, 22050}, 512),
              (std::vector<std::string>{"0", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20", "22"}));
    for (const auto& axis : {vorl::frequency_axis{scale::mel, 20, 22050}, vorl::frequency_axis{scale::log, 20, 24000}})
        for (int rows : {96, 320, 512}) {
            const auto ticks = vorl::frequency_ticks(axis, rows, 26.0);
            ASSERT_GE(ticks.size(), 3u) << rows;
            // A difference of fractions times rows - 1 is a distance in rows: on 96 rows,
            // neighbours must lie at least 26 / 95, about 0.274 of the axis, apart.
            for (std::size_t i = 1; i < ticks.size(); ++i)
                EXPECT_GE((axis.fraction_of(ticks[i].hz) - axis.fraction_of(ticks[i - 1].hz)) * (rows - 1), 26.0)
                    << ticks[i].label << " on " << rows << " rows";
        }
}
