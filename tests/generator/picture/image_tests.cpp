// The level scale of the picture: the powers from -120 dBFS to full scale
// spread over the whole colour map.
#include <gtest/gtest.h>

#include "picture/image.h"

TEST(level_scale, maps_zero_to_minus_120_dbfs_onto_the_whole_map)
{
    EXPECT_EQ(vorl::level_entry(1.0f), 255);
    EXPECT_EQ(vorl::level_entry(4.0f), 255);    // above full scale clips
    EXPECT_EQ(vorl::level_entry(1e-12f), 0);    // -120 dB
    EXPECT_EQ(vorl::level_entry(1e-15f), 0);
    EXPECT_EQ(vorl::level_entry(0.0f), 0);
    EXPECT_NEAR(vorl::level_entry(1e-6f), 127.5, 0.5); // -60 dB, the middle
}
