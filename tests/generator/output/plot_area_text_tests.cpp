// The Plot area chunk's text: every edge of a plot spelt so that it reads
// back exactly, in as few digits as that takes.
#include <gtest/gtest.h>

#include <string>

#include "output/plot_area_text.h"
#include "picture/image.h"

TEST(plot_area_chunk, spells_every_edge_so_that_it_reads_back_exactly)
{
    vorl::plot_area area;
    area.x = 64;
    area.y = 72;
    area.width = 1000;
    area.height = 300;
    area.start_s = 0;
    area.end_s = 3.0 - 1.0 / 44100; // the last sample's time in a 3 s file
    area.min_hz = 0;
    area.max_hz = 22050;
    area.columns = vorl::column_mode::peak;
    const std::string text = vorl::plot_area_text(area);
    const std::string before = "x=64 y=72 width=1000 height=300 start_s=0 end_s=";
    const std::string after = " min_hz=0 max_hz=22050 min_db=-120 max_db=0 scale=linear columns=peak";
    ASSERT_EQ(text.substr(0, before.size()), before);
    ASSERT_GT(text.size(), before.size() + after.size());
    EXPECT_EQ(text.substr(text.size() - after.size()), after);
    const std::string end = text.substr(before.size(), text.size() - before.size() - after.size());
    EXPECT_EQ(std::stod(end), area.end_s) << end;
    EXPECT_LE(end.size(), 18u) << "the shortest spelling: " << end;
}
