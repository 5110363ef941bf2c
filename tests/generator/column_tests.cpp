// Which frames make each column: every frame in the column its centre falls
// in, for the stream's true length even where the file declares another,
// and with --columns=peak the strongest of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "decode/decode.h"
#include "system/file_ops.h"
#include "png_reader.h"
#include "entry_recorder.h"
#include "fixtures.h"
#include "temporary_folder.h"

namespace {

read_image render(const std::string& file, const std::vector<std::string>& options)
{
    temporary_folder out;
    const std::string output = (out / "o.png").string();
    std::vector<std::string> arguments = {"vorl", fixture(file).string(), output};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const entry_call record = call_entry(arguments);
    EXPECT_EQ(record.result, vorl_ok) << file;
    auto image = read_image::load(output);
    if (!image || image->areas.empty()) throw std::runtime_error("no picture of " + file);
    return *image;
}

// The highest level of a column, over all its rows.
double column_peak_db(const read_image& image, const read_plot_area& area, int column)
{
    double peak = area.min_db;
    for (int row = 0; row < area.height; ++row)
        peak = std::max(peak, image.level_db(area, area.x + column, area.y + row));
    return peak;
}

bool same_column(const read_image& image, const read_plot_area& area, int one, int other)
{
    for (int row = 0; row < area.height; ++row)
        if (image.level(area.x + one, area.y + row) != image.level(area.x + other, area.y + row)) return false;
    return true;
}

struct onset_case {
    const char* file;
    int seconds;
    std::int64_t onset; // the tone's first sample, at 22050 Hz
};

void PrintTo(const onset_case& c, std::ostream* out) { *out << c.file; }

class onsets : public ::testing::TestWithParam<onset_case> {};

// A frame centred on the onset reads about 6 dB below the tone; frames a
// hop before it far less.  Each onset lies just after a column's left edge,
// where a frame put half a bin late or early shows in the column before.
TEST_P(onsets, light_up_the_column_their_sample_falls_in)
{
    const onset_case& c = GetParam();
    const read_image image = render(c.file, {"--fft-size=256"});
    const read_plot_area& area = image.areas.front();
    const std::int64_t total = std::int64_t{c.seconds} * 22050;
    const int expected = static_cast<int>(c.onset * area.width / total);
    const int row = image.brightest_row(area, area.width - 20, area.width - 2);
    const double tone = image.level_db(area, area.x + area.width - 10, area.y + row);
    int first = -1;
    for (int column = 0; column < area.width && first < 0; ++column)
        if (image.level_db(area, area.x + column, area.y + row) >= tone - 10) first = column;
    EXPECT_EQ(first, expected) << "tone at " << tone << " dB";
}

INSTANTIATE_TEST_SUITE_P(lengths, onsets,
                         ::testing::Values(onset_case{"onset_7s.flac", 7, 90624},
                                           onset_case{"onset_23s.flac", 23, 227264},
                                           onset_case{"onset_61s.flac", 61, 464192},
                                           onset_case{"onset_89s.flac", 89, 1627008}),
                         [](const auto& test) { return "s" + std::to_string(test.param.seconds); });

TEST(declared_length, far_off_in_a_vbr_mp3_still_gives_every_column_its_own_frames)
{
    const std::string file = "silence_noise_vbr.mp3";
    {
        // The header really does mislead: the length is guessed from the
        // silent start's small bit rate.
        const vorl::input_source source(fixture(file).string());
        vorl::audio_decoder decoder(source);
        ASSERT_GT(decoder.facts().duration_s, 240.0);
    }
    const read_image image = render(file, {});
    const read_plot_area& area = image.areas.front();
    EXPECT_NEAR(area.end_s, 120.0, 0.1);
    // Silence is the same in every column; the noise never is.
    int sounding = 0;
    int repeated = 0;
    for (int column = 1; column < area.width; ++column) {
        if (column_peak_db(image, area, column) < -100) continue;
        ++sounding;
        if (same_column(image, area, column, column - 1)) ++repeated;
    }
    EXPECT_GE(sounding, area.width * 2 / 5);
    EXPECT_LE(repeated * 100, sounding) << repeated << " of " << sounding << " columns repeat their neighbour";
}

// A 10 ms burst at -6 dBFS at 30:00 in an hour: a column holds 3.6 s, some
// hundreds of frames of the default transform, of which the burst fills a
// few.
TEST(peak_columns, show_a_short_burst_in_an_hour_at_its_level)
{
    double levels[2] = {-1000, -1000};
    const char* modes[2] = {"--columns=mean", "--columns=peak"};
    for (int m = 0; m < 2; ++m) {
        const read_image image = render("hour_burst.flac", {modes[m]});
        const read_plot_area& area = image.areas.front();
        ASSERT_EQ(area.columns, m == 0 ? "mean" : "peak");
        const int column = area.column_of(1800.005);
        for (int c = std::max(0, column - 1); c <= std::min(area.width - 1, column + 1); ++c)
            levels[m] = std::max(levels[m], column_peak_db(image, area, c));
        EXPECT_LT(column_peak_db(image, area, column / 2), -110) << "silence elsewhere";
    }
    EXPECT_GE(levels[1], -12.0) << "mean " << levels[0] << " dB, peak " << levels[1] << " dB";
    // Averaged with hundreds of silent frames, the mean buries it.
    EXPECT_LT(levels[0], -20.0);
    RecordProperty("mean_db", std::to_string(levels[0]));
    RecordProperty("peak_db", std::to_string(levels[1]));
}

} // namespace
