// Numbers as the picture spells them: durations to the millisecond and
// large numbers grouped by three with thin spaces.
#include <gtest/gtest.h>

#include "picture/number_text.h"

TEST(number_text, durations_round_to_the_millisecond_and_numbers_group_by_three)
{
    EXPECT_EQ(vorl::duration_text(0), "0:00.000");
    EXPECT_EQ(vorl::duration_text(59.9996), "1:00.000");
    EXPECT_EQ(vorl::duration_text(3599.999), "59:59.999");
    EXPECT_EQ(vorl::duration_text(36000), "10:00:00.000");
    EXPECT_EQ(vorl::grouped(999), "999");
    EXPECT_EQ(vorl::grouped(1000), "1\xE2\x80\x89" "000");
    EXPECT_EQ(vorl::grouped(1234567), "1\xE2\x80\x89" "234\xE2\x80\x89" "567");
}
