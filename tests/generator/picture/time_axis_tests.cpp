// The time axis's labels: seconds, minutes or hours as the length asks, the
// title naming how the ticks are spelt, and every tick spelt alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/time_axis.h"

TEST(time_labels, use_clock_notation_for_long_files)
{
    EXPECT_EQ(vorl::format_time(2.5, 0.5, vorl::time_style::seconds), "2.5");
    EXPECT_EQ(vorl::format_time(30, 10, vorl::time_style::seconds), "30");
    EXPECT_EQ(vorl::format_time(65, 5, vorl::time_style::minutes), "1:05");
    EXPECT_EQ(vorl::format_time(65, 5, vorl::time_style::hours), "0:01:05");
    EXPECT_EQ(vorl::format_time(3723, 60, vorl::time_style::hours), "1:02:03");
}

// The axis title names the spelling of the ticks under it, and every tick
// is spelt alike.
TEST(time_labels, the_title_names_the_ticks_format)
{
    struct axis_case {
        double start, duration;
        std::vector<std::string> labels;
        std::string title;
    };
    const axis_case cases[] = {
        {0, 3, {"0", "0.5", "1", "1.5", "2", "2.5", "3"}, "time (s)"},
        {0, 59, {"0", "10", "20", "30", "40", "50"}, "time (s)"},
        {0, 600, {"0:00", "1:00", "2:00", "3:00", "4:00", "5:00", "6:00", "7:00", "8:00", "9:00", "10:00"},
         "time (m:ss)"},
        // Just short of an hour: minutes.
        {0, 3599.5, {"0:00", "10:00", "20:00", "30:00", "40:00", "50:00"}, "time (m:ss)"},
        // Once a tick reaches the hour, every tick shows hours.
        {3000, 700, {"0:50:00", "0:52:00", "0:54:00", "0:56:00", "0:58:00", "1:00:00"}, "time (h:mm:ss)"},
        {0, 3650, {"0:00:00", "0:10:00", "0:20:00", "0:30:00", "0:40:00", "0:50:00", "1:00:00"}, "time (h:mm:ss)"},
    };
    for (const auto& c : cases) {
        const vorl::time_axis axis = vorl::make_time_axis(c.start, c.duration, 1000);
        std::vector<std::string> labels;
        for (const auto& tick : axis.ticks) labels.push_back(tick.label);
        EXPECT_EQ(labels, c.labels) << c.start << " + " << c.duration;
        EXPECT_EQ(axis.title, c.title) << c.start << " + " << c.duration;
    }
}
