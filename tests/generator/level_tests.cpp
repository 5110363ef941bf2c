// Levels and sharpness read back from the picture: a short burst and a
// click stay as narrow as a few columns and near their level, and a steady
// tone reads its level wherever it falls between the transform's bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "png_reader.h"
#include "entry_recorder.h"
#include "temporary_folder.h"

namespace {

// Builds float signals, renders them through the program's entry as WAV files and measures the
// picture that comes back. For the short events the picture is reduced to one peak level per
// column, from which the event's column, level and width are taken. The steady tones are read
// along a single row instead, averaged over the middle of the picture. The signals are mono at
// this one rate, which the sample positions, the header and the expected frequencies share.
constexpr int rate = 44100;

// A mono 32-bit float WAV, so that levels down to -60 dBFS and below are exact.
void write_float_wav(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    // Copies the number's bytes as they lie in memory, which matches WAV's little-endian order on
    // a little-endian host.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data chunk's head make 36, then the samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(rate);
    // Bytes per second: 44100 frames of one 4-byte sample, 176400.
    u32(rate * 4);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
}

// Loads the picture while its folder, a local, is still in scope. A failed render gives no image,
// so callers must test for one before reading.
std::optional<read_image> render_samples(const std::vector<float>& samples, const std::vector<std::string>& options)
{
    temporary_folder folder;
    const std::string input = (folder / "signal.wav").string();
    const std::string output = (folder / "signal.png").string();
    write_float_wav(input, samples);
    std::vector<std::string> arguments = {"vorl", input, output};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const entry_call record = call_entry(arguments);
    EXPECT_EQ(record.result, vorl_ok);
    if (record.result != vorl_ok) return std::nullopt;
    return read_image::load(output);
}

// Adds to what is there, over [from, to), which must lie inside the samples. The level is that of
// the sine's peak: -20 dBFS gives an amplitude of 0.1. The phase follows the absolute index, so it
// does not restart at from.
void add_sine(std::vector<float>& samples, std::int64_t from, std::int64_t to, double hz, double dbfs)
{
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    for (std::int64_t i = from; i < to; ++i)
        samples[static_cast<std::size_t>(i)] +=
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate + 0.3));
}

// Each column's strongest row, in dB.
std::vector<double> column_peaks(const read_image& image)
{
    const auto& area = image.areas.at(0);
    std::vector<double> peaks(static_cast<std::size_t>(area.width), -1000.0);
    for (int x = 0; x < area.width; ++x)
        for (int y = 0; y < area.height; ++y)
            peaks[static_cast<std::size_t>(x)] =
                std::max(peaks[static_cast<std::size_t>(x)], image.level_db(area, area.x + x, area.y + y));
    return peaks;
}

struct event_reading {
    int peak_column = -1;
    double peak_db = -1000;
    int wide = 0; // columns within 20 dB of the peak
};

// On a tie the first column wins. The width needs a second pass, since it is measured from the
// final peak; it counts columns anywhere in the picture, so a stray echo far from the event widens
// it too.
event_reading read_event(const read_image& image)
{
    const auto peaks = column_peaks(image);
    event_reading reading;
    for (std::size_t x = 0; x < peaks.size(); ++x)
        if (peaks[x] > reading.peak_db) {
            reading.peak_db = peaks[x];
            reading.peak_column = static_cast<int>(x);
        }
    reading.wide = static_cast<int>(
        std::count_if(peaks.begin(), peaks.end(), [&](double db) { return db >= reading.peak_db - 20.0; }));
    return reading;
}

TEST(short_events, a_10_ms_burst_at_minus_6_dbfs_in_10_s_reads_near_its_level_in_its_own_column)
{
    // 1000 columns of 10 ms; the burst fills column 425.
    std::vector<float> samples(static_cast<std::size_t>(10 * rate), 0.0f);
    // Sample 187425, which is 425 times the 441 samples of a column, so the burst starts and ends
    // exactly on column edges.
    const std::int64_t from = 4250 * rate / 1000;
    add_sine(samples, from, from + rate / 100, 2000.0, -6.0);
    const auto image = render_samples(samples, {});
    ASSERT_TRUE(image);
    const event_reading burst = read_event(*image);
    EXPECT_EQ(burst.peak_column, image->areas[0].column_of(4.255));
    EXPECT_GE(burst.peak_db, -12.0);
    EXPECT_LE(burst.wide, 4);
}

TEST(short_events, a_single_sample_click_is_at_most_4_columns_wide)
{
    std::vector<float> samples(static_cast<std::size_t>(10 * rate), 0.0f);
    // Sample 220720, about half way through column 500, clear of its neighbours on either side.
    samples[static_cast<std::size_t>(5005 * rate / 1000)] = 1.0f;
    const auto image = render_samples(samples, {});
    ASSERT_TRUE(image);
    const event_reading click = read_event(*image);
    EXPECT_EQ(click.peak_column, image->areas[0].column_of(5.005));
    EXPECT_LE(click.wide, 4);
}

struct tone_case {
    double bins_off; // from the transform bin below
    double dbfs;
};

class steady_tone : public testing::TestWithParam<tone_case> {};

TEST_P(steady_tone, reads_its_level_within_0_3_db_in_the_row_of_its_frequency)
{
    // A mono 44.1 kHz file on its default 512 rows of 0 to 22.05 kHz: 1024
    // points, one bin per row.
    constexpr int size = 1024;
    // Bins are 43.07 Hz apart, so bin 93 is 4005.2 Hz and half a bin more is 4026.7 Hz, the
    // hardest place to read a level.
    const double hz = (93 + GetParam().bins_off) * rate / size;
    std::vector<float> samples(static_cast<std::size_t>(rate), 0.0f);
    add_sine(samples, 0, rate, hz, GetParam().dbfs);
    // A 20 dB scale draws levels in steps of 0.08 dB.
    const auto image = render_samples(samples, {"--min-db=" + std::to_string(GetParam().dbfs - 10),
                                                "--max-db=" + std::to_string(GetParam().dbfs + 10)});
    ASSERT_TRUE(image);
    const auto& area = image->areas.at(0);
    // Only the middle half is read, away from the columns near the file's start and end, where a
    // transform may reach past the samples.
    const int first = area.width / 4;
    const int end = area.width * 3 / 4;
    const int row = image->brightest_row(area, first, end);
    // The slack of 1e-6 Hz lets a tone that lies right on a row's edge pass despite rounding.
    EXPECT_LE(area.hz_below_row(row), hz + 1e-6);
    EXPECT_GE(area.hz_above_row(row), hz - 1e-6);
    double sum = 0;
    for (int x = first; x < end; ++x) sum += image->level_db(area, area.x + x, area.y + row);
    EXPECT_NEAR(sum / (end - first), GetParam().dbfs, 0.3) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(on_a_bin_and_between, steady_tone,
                         testing::Values(tone_case{0.0, 0.0}, tone_case{0.25, 0.0}, tone_case{0.5, 0.0},
                                         tone_case{0.0, -20.0}, tone_case{0.25, -20.0}, tone_case{0.5, -20.0},
                                         tone_case{0.0, -60.0}, tone_case{0.25, -60.0}, tone_case{0.5, -60.0}),
                         [](const auto& test) {
                             // Test names allow no dot or minus sign, hence the factor of 100 and
                             // the negation: 0.25 bins at -20 dBFS becomes off_25_bin_at_20_dbfs.
                             return "off_" + std::to_string(static_cast<int>(test.param.bins_off * 100)) +
                                    "_bin_at_" + std::to_string(static_cast<int>(-test.param.dbfs)) + "_dbfs";
                         });

} // namespace
