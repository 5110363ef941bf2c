// The colour map: lightness rises evenly from dark to light, and every level
// reads back from its colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "picture/colour_map.h"

TEST(colour_map, lightness_rises_evenly_from_dark_to_light)
{
    const auto table = vorl::make_colour_map();
    EXPECT_LT(vorl::lightness(table.front()), 0.1);
    EXPECT_GT(vorl::lightness(table.back()), 0.9);
    double smallest = 1, largest = 0;
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_GE(vorl::lightness(table[i]), vorl::lightness(table[i - 1])) << i;
        if (i % 8 == 0) {
            const double step = vorl::colour_distance(table[i], table[i - 8]);
            smallest = std::min(smallest, step);
            largest = std::max(largest, step);
        }
    }
    // Perceptual steps of similar size along the whole map.
    EXPECT_LT(largest / smallest, 2.0);
    // Every level can be read back from its colour.
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(vorl::nearest_entry(table, table[static_cast<std::size_t>(i)]), i, 1);
}
