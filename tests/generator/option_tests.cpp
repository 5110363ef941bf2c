// The options after the two paths, through the entry: each one's effect read
// back from the image and its Plot area chunks, and every refusal with its
// exact message and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "picture/colour_map.h"
#include "png_reader.h"
#include "progress.h"
#include "render.h"
#include "entry_recorder.h"
#include "fixtures.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs the entry on fixtures with options added and judges either the picture or the refusal. A
// table pairs option lists with a check on the loaded picture, helped by functions that turn hertz
// and seconds into rows and columns of the plot areas stored with it. Separate tests cover the
// title, the palettes and the transform's size and window, and a second table holds refused
// options with their full messages. The last test goes beneath the entry and calls the renderer
// directly, so that it can choose how the file is analysed and compare the pictures.
struct rendered {
    entry_call record;
    std::optional<read_image> image;
};

// Keeps the call's record whether or not it succeeded, but holds an image only after a good result
// and a good load, so callers check before they dereference it.
rendered render(const std::string& file, const std::vector<std::string>& options)
{
    temporary_folder out;
    const std::string output = (out / "o.png").string();
    std::vector<std::string> arguments = {"vorl", fixture(file).string(), output};
    arguments.insert(arguments.end(), options.begin(), options.end());
    rendered result{call_entry(arguments), std::nullopt};
    if (result.record.result == vorl_ok) result.image = read_image::load(output);
    return result;
}

// The plot row whose span holds `hz`.
int row_of(const read_plot_area& area, double hz)
{
    // Row 0 is the top and the highest frequency; the walk goes down until a row's lower edge is
    // at or below hz. On 512 rows of 0 to 22050 Hz, 1 kHz stops at row 488, which spans 990.5 to
    // 1033.6 Hz. A frequency above the plot gives row 0, one below it the last row, and one right
    // on an edge the row above that edge.
    int row = 0;
    while (row + 1 < area.height && area.hz_below_row(row) > hz) ++row;
    return row;
}

double level_at(const read_image& image, const read_plot_area& area, double hz, double seconds)
{
    // A time at or past the plot's end, or before its start, is read from the nearest column.
    const int column = std::clamp(area.column_of(seconds), 0, area.width - 1);
    return image.level_db(area, area.x + column, area.y + row_of(area, hz));
}

int brightest_row(const read_image& image, const read_plot_area& area)
{
    // Searches the middle half of the columns, so whatever the signal's beginning and end do at
    // the sides has no say.
    return image.brightest_row(area, area.width / 4, area.width * 3 / 4);
}

// The row a tone is brightest in holds its frequency, give or take a row.
void expect_tone_in_row(const read_image& image, const read_plot_area& area, double hz)
{
    const int row = brightest_row(image, area);
    // The allowance is the height of the row found, so it suits log and mel scales too, where the
    // rows span different numbers of hertz.
    const double low = area.hz_below_row(row), high = area.hz_above_row(row);
    EXPECT_GE(hz, low - (high - low)) << "row " << row << " spans " << low << " to " << high << " Hz";
    EXPECT_LE(hz, high + (high - low)) << "row " << row << " spans " << low << " to " << high << " Hz";
}

// Three bytes a pixel with no padding between rows. The position is not checked, so x and y must
// lie in the image.
std::array<std::uint8_t, 3> pixel(const read_image& image, int x, int y)
{
    const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

// The colour bar's top and bottom colours: the map's loudest and quietest.
std::pair<std::array<std::uint8_t, 3>, std::array<std::uint8_t, 3>> bar_ends(const read_image& image)
{
    // One bar serves the whole stack of plots, from the top of the first to the bottom of the
    // last, so with two channels its ends are read beside different areas. The pair gives the top,
    // the loudest colour, first.
    const read_plot_area& first = image.areas.front();
    const read_plot_area& last = image.areas.back();
    const int x = first.x + first.width + 18 + 8; // the bar's middle column
    return {pixel(image, x, first.y), pixel(image, x, last.y + last.height - 1)};
}

// Gives the program's colours the type pixel() returns, so that the two can be compared.
std::array<std::uint8_t, 3> as_array(vorl::rgb c) { return {c.r, c.g, c.b}; }

struct option_case {
    const char* name;
    const char* file;
    std::vector<std::string> options;
    // Called once the test has made sure of an image with at least one area, so a check may use
    // areas[0] at once; those that go further assert the number of areas first.
    std::function<void(const read_image&)> check;
};

void PrintTo(const option_case& c, std::ostream* out) { *out << c.name; }

// tone.wav: 3 s of stereo, 3 kHz left and 5 kHz right at -18 dBFS.
// tone_1k.wav: 1 kHz mono.  burst.flac: 2 kHz from 6 to 7 s in 10 s.
// channels_5_1.flac: FL 500, FR 1000, FC 1500, LFE 100, BL 2500, BR 3000 Hz.
const std::vector<option_case> option_cases = {
    {"default", "tone.wav", {},
     [](const read_image& image) {
         ASSERT_EQ(image.areas.size(), 2u);
         // The width of the plot itself, without the labels and the colour bar beside it.
         EXPECT_EQ(image.areas[0].width, 1000);
         EXPECT_EQ(image.areas[0].scale, "linear");
         EXPECT_EQ(image.value_of("Palette"), "magma");
     }},
    {"width_and_height", "tone.wav", {"--width=640", "--height=200"},
     [](const read_image& image) {
         ASSERT_EQ(image.areas.size(), 2u);
         for (const auto& area : image.areas) {
             EXPECT_EQ(area.width, 640);
             EXPECT_EQ(area.height, 200);
         }
         // Each channel has its own plot, left above right, so the two frequencies also show that
         // the channels are not swapped.
         expect_tone_in_row(image, image.areas[0], 3000);
         expect_tone_in_row(image, image.areas[1], 5000);
     }},
    {"level_range", "tone.wav", {"--min-db=-90", "--max-db=-10"},
     [](const read_image& image) {
         const auto& area = image.areas[0];
         EXPECT_EQ(area.min_db, -90);
         EXPECT_EQ(area.max_db, -10);
         const int row = brightest_row(image, area);
         // Shows that the range is used in drawing and not just recorded. On the default -120 to 0
         // dB, -18 lies 85 % up the colours; read as -90 to -10 dB, that colour would give -22,
         // outside the tolerance.
         EXPECT_NEAR(image.level_db(area, area.x + area.width / 2, area.y + row), -18.0, 1.0);
     }},
    {"linear_scale_range", "tone_1k.wav", {"--min-freq=500", "--max-freq=4000"},
     [](const read_image& image) {
         EXPECT_EQ(image.areas[0].min_hz, 500);
         EXPECT_EQ(image.areas[0].max_hz, 4000);
         expect_tone_in_row(image, image.areas[0], 1000);
     }},
    {"log_scale", "tone_1k.wav", {"--scale=log"},
     [](const read_image& image) {
         const auto& area = image.areas[0];
         EXPECT_EQ(area.scale, "log");
         // The start when none is given: a logarithmic axis cannot begin at 0 Hz.
         EXPECT_EQ(area.min_hz, 20);
         EXPECT_EQ(area.max_hz, 22050);
         expect_tone_in_row(image, area, 1000);
         // Even steps of ln f: 1 kHz lies 56 % of the way up from 20 Hz.
         EXPECT_NEAR(1.0 - (brightest_row(image, area) + 0.5) / area.height,
                     std::log(1000.0 / 20) / std::log(22050.0 / 20), 2.0 / area.height);
     }},
    {"log_scale_range", "tone_1k.wav", {"--scale=log", "--min-freq=100", "--max-freq=8000", "--height=300"},
     [](const read_image& image) {
         EXPECT_EQ(image.areas[0].min_hz, 100);
         EXPECT_EQ(image.areas[0].max_hz, 8000);
         expect_tone_in_row(image, image.areas[0], 1000);
     }},
    {"mel_scale", "tone_1k.wav", {"--scale=mel"},
     [](const read_image& image) {
         EXPECT_EQ(image.areas[0].scale, "mel");
         EXPECT_EQ(image.areas[0].min_hz, 20);
         expect_tone_in_row(image, image.areas[0], 1000);
     }},
    {"time_stretch", "burst.flac", {"--start=5", "--end=8"},
     [](const read_image& image) {
         const auto& area = image.areas[0];
         EXPECT_NEAR(area.start_s, 5.0, 1e-9);
         EXPECT_NEAR(area.end_s, 8.0, 1e-3);
         // The times are the file's, not counted from the stretch's start: the burst at 6 to 7 s
         // must be there at 6.5 s and absent a half second outside either end. A stretch decoded
         // from the wrong place would shift it.
         EXPECT_GT(level_at(image, area, 2000, 6.5), -20.0);
         EXPECT_LT(level_at(image, area, 2000, 5.5), -100.0);
         EXPECT_LT(level_at(image, area, 2000, 7.5), -100.0);
     }},
    {"time_stretch_by_duration_in_clock_notation", "burst.flac", {"--start=0:00:05.5", "--duration=0:02"},
     [](const read_image& image) {
         // 0:00:05.5 is h:mm:ss, 5.5 s, and 0:02 is m:ss, 2 s, so the stretch ends at 7.5 s.
         const auto& area = image.areas[0];
         EXPECT_NEAR(area.start_s, 5.5, 1e-9);
         EXPECT_NEAR(area.end_s, 7.5, 1e-3);
         EXPECT_GT(level_at(image, area, 2000, 6.5), -20.0);
         EXPECT_LT(level_at(image, area, 2000, 5.7), -100.0);
     }},
    // ADTS has no timestamps to seek by: decoded from the start, the stretch kept.
    {"time_stretch_without_seeking", "burst.aac", {"--start=5", "--end=8"},
     [](const read_image& image) {
         const auto& area = image.areas[0];
         EXPECT_NEAR(area.start_s, 5.0, 1e-9);
         EXPECT_NEAR(area.end_s, 8.0, 1e-2);
         EXPECT_GT(level_at(image, area, 2000, 6.5), -20.0);
         // The limit for silence is 10 dB higher than for the FLAC file, since a lossy codec need
         // not give silence back exactly.
         EXPECT_LT(level_at(image, area, 2000, 5.5), -90.0);
         EXPECT_LT(level_at(image, area, 2000, 7.5), -90.0);
     }},
    {"time_stretch_in_one_pass", "burst.flac", {"--start=5.5", "--threads=1"},
     [](const read_image& image) {
         const auto& area = image.areas[0];
         EXPECT_NEAR(area.start_s, 5.5, 1e-9);
         // With no end given the stretch runs to the end of the 10 s file.
         EXPECT_NEAR(area.end_s, 10.0, 1e-3);
         EXPECT_GT(level_at(image, area, 2000, 6.5), -20.0);
         EXPECT_LT(level_at(image, area, 2000, 8.0), -100.0);
     }},
    {"channels_listed_by_name_and_number", "channels_5_1.flac", {"--channels=LFE,2"},
     [](const read_image& image) {
         ASSERT_EQ(image.areas.size(), 2u);
         // The plots follow the order of the list, not of the file: LFE, the fourth channel, comes
         // first. Numbers count from 1, so 2 is FR at 1000 Hz; counting from 0 would show FC's
         // 1500 Hz.
         expect_tone_in_row(image, image.areas[0], 100);
         expect_tone_in_row(image, image.areas[1], 1000);
     }},
    {"channels_each", "channels_5_1.flac", {"--channels=each"},
     [](const read_image& image) {
         ASSERT_EQ(image.areas.size(), 6u);
         // Index 4 is the fifth channel, BL, which shows that the plots keep the file's order past
         // the LFE.
         expect_tone_in_row(image, image.areas[4], 2500);
     }},
    {"channels_mixed", "channels_5_1.flac", {"--channels=mix"},
     [](const read_image& image) {
         ASSERT_EQ(image.areas.size(), 1u);
         // One tone from each of the six channels must read near -18 dBFS in the single plot, so a
         // mix that leaves out a channel, the LFE included, fails.
         for (double hz : {100.0, 500.0, 1000.0, 1500.0, 2500.0, 3000.0})
             EXPECT_NEAR(level_at(image, image.areas[0], hz, 1.0), -18.0, 1.5) << hz << " Hz";
     }},
    {"light_theme", "tone.wav", {"--light"},
     [](const read_image& image) {
         // A point near the corner lies on the page's background, where the theme alone sets the
         // colour.
         for (auto v : pixel(image, 2, 2)) EXPECT_GT(v, 240);
     }},
    {"dark_by_default", "tone.wav", {},
     [](const read_image& image) {
         for (auto v : pixel(image, 2, 2)) EXPECT_LT(v, 40);
     }},
    {"no_legend", "tone.wav", {"--no-legend"},
     [](const read_image& image) {
         ASSERT_EQ(image.areas.size(), 2u);
         // Without the legend the image is nothing but the plots, stacked with no margin or gap:
         // the second starts where the first ends, and the image's size is the plots' width by the
         // sum of their heights.
         EXPECT_EQ(image.areas[0].x, 0);
         EXPECT_EQ(image.areas[0].y, 0);
         EXPECT_EQ(image.areas[1].y, image.areas[0].height);
         EXPECT_EQ(image.width, image.areas[0].width);
         EXPECT_EQ(image.height, image.areas[0].height + image.areas[1].height);
         expect_tone_in_row(image, image.areas[1], 5000);
     }},
};

class option_effect : public ::testing::TestWithParam<option_case> {};

TEST_P(option_effect, shows_in_the_image_and_its_plot_areas)
{
    const option_case& c = GetParam();
    const rendered result = render(c.file, c.options);
    // The first message is added only if there is one, since a wrong result may come without any.
    ASSERT_EQ(result.record.result, vorl_ok) << (result.record.errors.empty() ? "" : result.record.errors[0]);
    ASSERT_TRUE(result.image);
    ASSERT_FALSE(result.image->areas.empty());
    // An assertion that fails inside a check returns from the check alone, so nothing that depends
    // on it may follow here.
    c.check(*result.image);
}

INSTANTIATE_TEST_SUITE_P(options, option_effect, ::testing::ValuesIn(option_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// The title takes the file name's place on the header's first line, and
// nothing else changes.
TEST(title, replaces_the_file_name_in_the_header_alone)
{
    const rendered plain = render("tone.wav", {});
    const rendered titled = render("tone.wav", {"--title=Take 3, left mic"});
    ASSERT_TRUE(plain.image && titled.image);
    const read_image& one = *plain.image;
    const read_image& other = *titled.image;
    ASSERT_EQ(one.width, other.width);
    ASSERT_EQ(one.height, other.height);
    // y grows downwards, so the lowest changed pixel is the one with the largest y.
    int changed = 0, lowest = 0;
    for (int y = 0; y < one.height; ++y)
        for (int x = 0; x < one.width; ++x)
            if (pixel(one, x, y) != pixel(other, x, y)) {
                ++changed;
                lowest = std::max(lowest, y);
            }
    // Guards against a title that is accepted but not drawn, which would leave the two pictures
    // equal and let the check on the lowest row pass.
    EXPECT_GT(changed, 50);
    EXPECT_LT(lowest, 32) << "only the title line (baseline 24) may change";
    // The title changes only what is drawn; the stored source stays the file's name.
    EXPECT_EQ(other.value_of("Source"), "tone.wav");
}

// Every palette: the bar's ends are the map's ends, and levels read back
// through the map the image names.
TEST(palette, ends_are_the_maps_and_levels_read_back_under_each)
{
    // Each pair runs from the quietest colour to the loudest. For magma the ends come from the
    // program's own map, so that row shows only that the bar agrees with the map; the others are
    // held to fixed colours.
    const std::vector<std::pair<std::string, std::array<std::array<std::uint8_t, 3>, 2>>> ends = {
        {"magma", {as_array(vorl::make_colour_map()[0]), as_array(vorl::make_colour_map()[255])}},
        {"viridis", {{{68, 1, 84}, {253, 231, 37}}}},
        {"inferno", {{{0, 0, 4}, {252, 255, 164}}}},
        {"plasma", {{{13, 8, 135}, {240, 249, 33}}}},
        {"cividis", {{{0, 34, 78}, {254, 232, 56}}}},
        {"grey", {{{0, 0, 0}, {255, 255, 255}}}},
    };
    for (const auto& [name, colours] : ends) {
        const rendered result = render("tone.wav", {"--palette=" + name});
        ASSERT_EQ(result.record.result, vorl_ok) << name;
        const read_image& image = *result.image;
        EXPECT_EQ(image.palette, name);
        // bar_ends gives the top first while the table gives the quiet end first, hence the
        // crossed indexes below.
        const auto [top, bottom] = bar_ends(image);
        EXPECT_EQ(bottom, colours[0]) << name;
        EXPECT_EQ(top, colours[1]) << name;
        const auto& area = image.areas[0];
        EXPECT_NEAR(image.level_db(area, area.x + area.width / 2, area.y + brightest_row(image, area)), -18.0, 1.0)
            << name;
        // Row 2 is close to the plot's highest frequency, far above the 3 kHz tone, so this reads
        // the quiet end of the map as the line before reads the loud part.
        EXPECT_LT(image.level_db(area, area.x + area.width / 2, area.y + 2), -100.0)
            << name << ": nothing above the tones";
    }
}

// Rows lit above -100 dBFS around a tone in the middle column: the width of
// its line in the picture.
int lit_rows(const read_image& image)
{
    // Counts lit rows anywhere in the column, joined or not, so a window's side lobes above the
    // limit add to the width as its main lobe does.
    const auto& area = image.areas[0];
    int lit = 0;
    for (int row = 0; row < area.height; ++row)
        if (image.level_db(area, area.x + area.width / 2, area.y + row) > -100.0) ++lit;
    return lit;
}

TEST(pass_options, a_shorter_transform_and_a_leakier_window_draw_a_wider_line)
{
    const auto width = [](const std::vector<std::string>& options) {
        const rendered result = render("tone_1k.wav", options);
        EXPECT_EQ(result.record.result, vorl_ok);
        // The 0 only keeps the test running; the expectation above has already recorded the
        // failure.
        return result.image ? lit_rows(*result.image) : 0;
    };
    const int kaiser = width({});
    // 256 points put the bins 172 Hz apart instead of the 43 Hz of the default 1024, so each bin
    // alone covers four rows.
    EXPECT_GT(width({"--fft-size=256"}), 4 * kaiser);
    // At 16384 points the bins are 2.7 Hz apart and about 16 of them share a row, so the line
    // shrinks towards the row that holds the tone.
    EXPECT_LT(width({"--fft-size=16384"}), kaiser);
    // Hann's nearest side lobes are only some 31 dB below its peak, so many rows around the tone
    // stay above the limit. Those of Blackman-Harris are about 92 dB down, which makes its line
    // the narrower of the two.
    EXPECT_GT(width({"--window=hann"}), 2 * kaiser);
    EXPECT_LT(width({"--window=blackman-harris"}), width({"--window=hann"}));
}

struct refusal {
    const char* file;
    // Must hold at least one option, since the first one labels the failures.
    std::vector<std::string> options;
    std::string message; // "@" stands for the input's path, quoted
};

TEST(refused_options, each_is_a_usage_error_with_its_message_and_writes_nothing)
{
    // The messages are compared whole, so a change of wording has to be made here too. An option
    // given alone is judged against the other's default: -10 is only 10 dB below a maximum of 0,
    // and -250 is 250 below it. When both are given, as -50 and -40, the message names both. The
    // rows with "@" depend on the input itself, its sample rate, length or channels.
    const std::vector<refusal> refusals = {
        {"tone.wav", {"--width=50"}, "bad option '--width=50': PX in --width=PX runs from 100 to 20000"},
        {"tone.wav", {"--height=8001"}, "bad option '--height=8001': PX in --height=PX runs from 64 to 8000"},
        {"tone.wav", {"--width=wide"}, "bad option '--width=wide': PX in --width=PX runs from 100 to 20000"},
        {"tone.wav", {"--width"}, "bad option '--width': --width=PX needs a value"},
        {"tone.wav", {"--threads=0"}, "bad option '--threads=0': N in --threads=N runs from 1 to 1024"},
        {"tone.wav", {"--min-db=-10"}, "bad option '--min-db=-10': --min-db must lie 20 to 200 dB below --max-db (0)"},
        {"tone.wav", {"--min-db=-250"},
         "bad option '--min-db=-250': --min-db must lie 20 to 200 dB below --max-db (0)"},
        {"tone.wav", {"--max-db=-130"},
         "bad option '--max-db=-130': --max-db must lie 20 to 200 dB above --min-db (-120)"},
        {"tone.wav", {"--min-db=-50", "--max-db=-40"},
         "bad options '--min-db=-50' and '--max-db=-40': --max-db must lie 20 to 200 dB above --min-db"},
        {"tone.wav", {"--max-db=loud"},
         "bad option '--max-db=loud': DB in --max-db=DB is a number, 20 to 200 dB above --min-db"},
        {"tone.wav", {"--scale=bark"}, "bad option '--scale=bark': --scale is linear, log or mel"},
        {"tone.wav", {"--scale=log", "--min-freq=0"},
         "bad option '--min-freq=0': a log or mel scale starts above 0 Hz"},
        {"tone.wav", {"--min-freq=3000", "--max-freq=2000"},
         "bad option '--max-freq=2000': --max-freq must lie above --min-freq (3000 Hz)"},
        {"tone.wav", {"--max-freq=30000"},
         "bad option '--max-freq=30000': @ holds frequencies up to 22050 Hz (half its sample rate)"},
        {"tone.wav", {"--start=1:75"}, "bad option '--start=1:75': TIME in --start=TIME is seconds, m:ss or h:mm:ss"},
        {"tone.wav", {"--start=-1"}, "bad option '--start=-1': TIME in --start=TIME is seconds, m:ss or h:mm:ss"},
        {"tone.wav", {"--end=2", "--duration=1"},
         "bad options '--end=2' and '--duration=1': give --end or --duration, not both"},
        {"tone.wav", {"--start=2", "--end=1"}, "bad option '--end=1': --end must come after --start"},
        {"tone.wav", {"--duration=0"},
         "bad option '--duration=0': TIME in --duration=TIME is seconds, m:ss or h:mm:ss, above 0"},
        {"tone.wav", {"--start=5"},
         "bad option '--start=5': @ lasts 0:03.000, so nothing lies after the start asked for"},
        {"tone.wav", {"--window=flat"}, "bad option '--window=flat': --window is kaiser, hann or blackman-harris"},
        {"tone.wav", {"--fft-size=1000"},
         "bad option '--fft-size=1000': N in --fft-size=N is a power of two from 256 to 65536"},
        {"tone.wav", {"--fft-size=131072"},
         "bad option '--fft-size=131072': N in --fft-size=N is a power of two from 256 to 65536"},
        {"tone.wav", {"--channels=FL,,FR"},
         "bad option '--channels=FL,,FR': --channels is each, mix, or 1-based numbers or names such as FL,FR,LFE"},
        {"channels_5_1.flac", {"--channels=FL,SL,9"},
         "bad option '--channels=FL,SL,9': @ has no channels SL, 9; its channels are 1 FL, 2 FR, 3 FC, 4 LFE, 5 BL, "
         "6 BR"},
        {"tone.wav", {"--channels=FL"}, "bad option '--channels=FL': @ has no channel FL; its channels are 1, 2"},
        {"tone.wav", {"--palette=jet"},
         "bad option '--palette=jet': --palette is magma, viridis, inferno, plasma, cividis or grey"},
        {"tone.wav", {"--light=yes"}, "bad option '--light=yes': --light takes no value"},
        {"tone.wav", {"--later"}, "unknown option '--later'"},
        {"tone.wav", {"--later=2"}, "unknown option '--later=2'"},
        {"tone.wav", {"width=500"}, "bad argument 'width=500': options after the two paths take the form --name=VALUE"},
    };
    for (const refusal& r : refusals) {
        temporary_folder out;
        const std::string input = fixture(r.file).string();
        std::vector<std::string> arguments = {"vorl", input, (out / "o.png").string()};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        const entry_call record = call_entry(arguments);
        std::string expected = r.message;
        // Only the first "@" is replaced, so a message may hold one at most. The quotes are added
        // here.
        if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, "'" + input + "'");
        EXPECT_EQ(record.result, vorl_usage) << r.options[0];
        // Stops the whole test at this row, as the next line reads the first error; the rows after
        // it are then not tried.
        ASSERT_EQ(record.errors.size(), 1u) << r.options[0];
        EXPECT_EQ(record.errors[0], expected);
        // Looks at the folder and not just the output's path, so a temporary file left beside it
        // counts as well.
        EXPECT_TRUE(fs::is_empty(fs::path(out.path()))) << r.options[0] << ": nothing may be written";
    }
}

// A stretch of time is found by seeking where the format allows; however
// the file is then analysed (one pass, segments, pooled transforms) and from
// whichever lossless format, the stretch's picture is the same.
read_image render_stretch(const std::string& file, const vorl::pass_options& analysis, const fs::path& output,
                          vorl::pass_method* method = nullptr)
{
    vorl::render_options options;
    options.passes = analysis;
    // A stretch of 7.5 s that starts and ends off the whole second and inside the file, so that
    // both cuts have to be placed.
    options.picture.start_s = 3.2;
    options.picture.end_s = 10.7;
    vorl::progress_reporter progress(nullptr, nullptr);
    const auto report = vorl::render_spectrogram(fixture(file).string(), output.string(), options, progress);
    // Filled in only for a caller that asks which way the analysis went.
    if (method) *method = report.method;
    return *read_image::load(output.string());
}

void expect_same_plots(const read_image& one, const read_image& other, const std::string& what)
{
    const picture_difference difference = compare_pictures(one, other);
    // Levels can be compared point by point only where the plots coincide, so a different layout
    // ends the comparison. The assertion returns from this function alone, and the test goes on
    // with the next picture.
    ASSERT_TRUE(difference.same_layout) << what << ": the plot areas differ";
    // Two limits, because each misses something: the worst point catches a small spot that is far
    // off, the mean a slight difference spread over the whole plot.
    EXPECT_LE(difference.worst, 2) << what;
    EXPECT_LT(difference.mean, 0.1) << what;
}

TEST(time_stretch, is_the_same_picture_by_every_path_and_from_every_lossless_format)
{
    temporary_folder out;
    vorl::pass_options one_pass;
    one_pass.workers = 1;
    vorl::pass_options segments;
    segments.workers = 4;
    // Half a second is short enough for the 7.5 s stretch to be cut for four workers, whose even
    // shares would be about 1.9 s each.
    segments.minimum_segment_s = 0.5;
    vorl::pass_options pooled;
    pooled.workers = 3;
    // With segments ruled out, several workers have to share the transforms of one decoding pass
    // instead.
    pooled.allow_segments = false;
    pooled.chunk_samples = 20000;
    // A single pass over the WAV is the yardstick for the other lossless files. Its own start and
    // end are checked first, so that the pictures cannot all agree on a wrong stretch.
    const read_image reference = render_stretch("music.wav", one_pass, out / "reference.png");
    ASSERT_EQ(reference.areas.size(), 2u);
    EXPECT_NEAR(reference.areas[0].start_s, 3.2, 1e-4);
    EXPECT_NEAR(reference.areas[0].end_s, 10.7, 1e-3);
    for (const char* file :
         {"music.wav", "music.flac", "music.wv", "music.tta", "music.w64", "music.ogg", "music.mp3"}) {
        // Vorbis and MP3 do not give back the WAV's samples, so these two are compared only with
        // their own single pass.
        const bool lossless = std::string(file) != "music.ogg" && std::string(file) != "music.mp3";
        // The same three output names serve for each file in turn; that works because a picture is
        // loaded into memory before the next render overwrites it.
        const read_image single = render_stretch(file, one_pass, out / "one.png");
        if (lossless) expect_same_plots(reference, single, std::string(file) + " against the WAV");
        // Set by the render inside the call below, so it can be read only after that statement.
        vorl::pass_method method{};
        expect_same_plots(single, render_stretch(file, segments, out / "split.png", &method),
                          std::string(file) + " in segments");
        // Without this, a quiet fall back to one pass would make the comparison above hold while
        // proving nothing about segments.
        EXPECT_EQ(method, vorl::pass_method::segments) << file;
        expect_same_plots(single, render_stretch(file, pooled, out / "pooled.png"), std::string(file) + " pooled");
    }
}

} // namespace
