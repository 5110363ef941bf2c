// The stages on their own: the window's leakage, the level scale, the
// colour map, progress steps, and the analysis contract later parallel
// segments rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <thread>
#include <type_traits>

#include "picture/colour_map.h"
#include "picture/image.h"
#include "output/plot_area_text.h"
#include "picture/frequency_ticks.h"
#include "picture/header_line.h"
#include "picture/number_text.h"
#include "picture/time_axis.h"
#include "progress.h"
#include "spectrum/band_spectrum.h"
#include "spectrum/frame_stream.h"
#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"
#include "spectrum/window.h"

namespace {

constexpr int rate = 44100;

// The product with i is taken in double before the division by rate, so no integer division creeps
// in. The default phase keeps the first sample off zero: at amplitude 0.5 it is 0.5 * sin(0.3),
// about 0.148.
std::vector<float> sine(int count, double hz, double amplitude, double phase = 0.3)
{
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate + phase));
    return samples;
}

// The input is a power, hence 10 and not 20 times the logarithm. The floor keeps silence at a
// finite -300 dB; without it log10(0) would be minus infinity, and the difference of two silent
// values no number at all.
double db(float power) { return 10 * std::log10(std::max(power, 1e-30f)); }

// One row per transform bin, so rows read as the bare spectrum.
vorl::transform_plan bin_per_row_plan()
{
    // 2048 rows over 22050 Hz are about 10.8 Hz each, the bin spacing of the 4096 points the tests
    // check or rely on.
    return vorl::make_transform_plan(rate, 1, 2048, rate, 1000);
}

TEST(window, full_scale_leakage_stays_below_minus_100_db_beyond_two_percent)
{
    const auto plan = bin_per_row_plan();
    ASSERT_EQ(plan.fft_size, 4096);
    vorl::frame_transform analyser(plan);
    std::vector<float> rows(static_cast<std::size_t>(plan.rows));
    // Whole rows: 40 to each side of the tone's row are left out of the search for the worst leak.
    const int guard = plan.rows * 2 / 100;
    // On a bin, half way between bins, and in between.
    for (double hz : {1000.0 * rate / 44100.0 * 4096 / 4096, 5012.3, 10000.0 + 0.5 * rate / 4096.0, 17123.9}) {
        const auto samples = sine(plan.fft_size, hz, 1.0);
        analyser.frame_rows(samples.data(), rows.data());
        // Rounded to the nearest row: 1000 Hz is 92.88 rows up, so row 93 is the middle of the
        // guard.
        const int tone_row = static_cast<int>(std::lround(hz / (rate / 2.0) * plan.rows));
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
        // Each row count gets a transform of its own, since the plan picks the length from the
        // rows and the window has to hold at each of them.
        vorl::frame_transform analyser(plan);
        std::vector<float> levels(static_cast<std::size_t>(rows));
        const double row_hz = rate / 2.0 / rows;
        // Two percent of the band is 441 Hz here. It is kept in hertz because rows differ in
        // width: about 344.5 Hz with 64 rows, but 22 Hz with 1000.
        const double guard_hz = 0.02 * rate / 2.0;
        // The middle tone is moved by half a bin of this plan's own transform, so its frequency
        // changes with the length chosen.
        for (double hz : {1234.5, 7000.0 + 0.5 * rate / plan.fft_size, 15000.25}) {
            const auto samples = sine(plan.fft_size, hz, 1.0);
            analyser.frame_rows(samples.data(), levels.data());
            double worst = -400;
            // Rows are judged by their edges, r * row_hz and (r + 1) * row_hz. A row that only
            // partly clears the guard may hold some of the tone's own power and is left out.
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
    vorl::frame_transform analyser(plan);
    std::vector<float> rows(static_cast<std::size_t>(plan.rows));
    const double on_bin = 200 * static_cast<double>(rate) / plan.fft_size;
    for (auto [hz, tolerance] : {std::pair{on_bin, 0.05}, std::pair{on_bin + 0.5 * rate / plan.fft_size, 0.3}}) {
        const auto samples = sine(plan.fft_size, hz, 1.0);
        analyser.frame_rows(samples.data(), rows.data());
        // The loudest row stands for the tone, so the test need not know which row that is.
        const float peak = *std::max_element(rows.begin(), rows.end());
        EXPECT_NEAR(db(peak), 0.0, tolerance) << hz << " Hz";
        // Keeps the 0.3 dB allowed between bins from passing a reading above full scale.
        EXPECT_LE(db(peak), 0.05);
    }
}

TEST(level_scale, maps_zero_to_minus_120_dbfs_onto_the_whole_map)
{
    // The argument is a power, 1.0 being 0 dBFS. 120 dB spread over entries 0 to 255 makes 2.125
    // entries per decibel.
    EXPECT_EQ(vorl::level_entry(1.0f), 255);
    EXPECT_EQ(vorl::level_entry(4.0f), 255);    // above full scale clips
    EXPECT_EQ(vorl::level_entry(1e-12f), 0);    // -120 dB
    EXPECT_EQ(vorl::level_entry(1e-15f), 0);
    // Zero has no finite logarithm, yet silence must land on the lowest entry like anything below
    // -120 dB.
    EXPECT_EQ(vorl::level_entry(0.0f), 0);
    // 60 dB above the bottom is 60 * 2.125 = 127.5, so either neighbour, 127 or 128, passes.
    EXPECT_NEAR(vorl::level_entry(1e-6f), 127.5, 0.5); // -60 dB, the middle
}

TEST(colour_map, lightness_rises_evenly_from_dark_to_light)
{
    const auto table = vorl::make_colour_map();
    EXPECT_LT(vorl::lightness(table.front()), 0.1);
    EXPECT_GT(vorl::lightness(table.back()), 0.9);
    double smallest = 1, largest = 0;
    for (std::size_t i = 1; i < table.size(); ++i) {
        // Equal neighbours pass; only a fall in lightness fails.
        EXPECT_GE(vorl::lightness(table[i]), vorl::lightness(table[i - 1])) << i;
        // Steps are measured from one multiple of 8 to the next, so that small unevenness between
        // single neighbours does not decide the ratio checked below.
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

TEST(time_labels, use_clock_notation_for_long_files)
{
    EXPECT_EQ(vorl::format_time(2.5, 0.5, vorl::time_style::seconds), "2.5");
    EXPECT_EQ(vorl::format_time(30, 10, vorl::time_style::seconds), "30");
    // 65 seconds are 1 minute and 5 seconds. The style alone decides the fields: the same time
    // gains a leading zero hour in the next line, and its minutes then take two digits.
    EXPECT_EQ(vorl::format_time(65, 5, vorl::time_style::minutes), "1:05");
    EXPECT_EQ(vorl::format_time(65, 5, vorl::time_style::hours), "0:01:05");
    // 3723 = 1 * 3600 + 2 * 60 + 3.
    EXPECT_EQ(vorl::format_time(3723, 60, vorl::time_style::hours), "1:02:03");
}

// The axis title names the spelling of the ticks under it, and every tick
// is spelt alike.
TEST(time_labels, the_title_names_the_ticks_format)
{
    // A stretch of time and what its axis must show: the tick labels in order, and the title that
    // goes with their spelling.
    struct axis_case {
        double start, duration;
        std::vector<std::string> labels;
        std::string title;
    };
    // Ticks stay within the stretch: 59 seconds end at 50, as 60 would lie beyond. The style
    // follows the ticks and not the duration: 700 seconds from 3000 on reach 3600 and so show
    // hours, while 3599.5 seconds from 0 have their last tick at 3000 and stay with minutes.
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
        // Whole lists are compared, so a missing or extra tick fails as well as a misspelt one.
        EXPECT_EQ(labels, c.labels) << c.start << " + " << c.duration;
        EXPECT_EQ(axis.title, c.title) << c.start << " + " << c.duration;
    }
}

TEST(header_facts, name_format_depth_rate_channels_duration_and_bit_rate)
{
    // The separator between facts: a middle dot in UTF-8 with two spaces on either side.
    const std::string dot = "  \xC2\xB7  ";
    // A thin space in UTF-8, which groups digits by three.
    const std::string thin = "\xE2\x80\x89";
    // The facts and the sample format both carry a rate, a channel count or names, and a length is
    // given apart, so a case can make them disagree and show which one the line uses.
    struct header_case {
        vorl::stream_facts facts;
        vorl::sample_format format;
        double duration;
        std::string line;
    };
    // In the Opus case the facts say 48000 and the format 192000, and the line shows the format's
    // rate. Bit rates are shown in whole kilobits: 1411200 reads as 1411 kb/s. With a bit rate of
    // 0 the figure is dropped, but the mark for a variable rate stays, as in the last case.
    const header_case cases[] = {
        {{"FLAC", "16-bit", 44100, 2, 1411200, 3.0},
         {44100, "stereo", {"front left", "front right"}},
         3.0,
         "FLAC" + dot + "16-bit" + dot + "44" + thin + "100 Hz" + dot + "stereo" + dot + "0:03.000" + dot + "1" + thin +
             "411 kb/s"},
        // No bit rate known: none shown.  A layout FFmpeg only counts reads
        // as a count, in words.
        {{"WAV", "8-bit", 8000, 1, 0, -1},
         {8000, "1 channels", {"front centre"}},
         61.25,
         "WAV" + dot + "8-bit" + dot + "8" + thin + "000 Hz" + dot + "1 channel" + dot + "1:01.250"},
        {{"Opus", "", 48000, 3, 96000, 3723.5, true},
         {192000, "", {"a", "b", "c"}},
         3723.5,
         "Opus" + dot + "192" + thin + "000 Hz" + dot + "3 channels" + dot + "1:02:03.500" + dot + "96 kb/s VBR"},
        // A truncated file's size over the length its header claims is no
        // bit rate to show.
        {{"FLAC", "16-bit", 22050, 1, 54, 1200.0},
         {22050, "mono", {"front centre"}},
         1200.0,
         "FLAC" + dot + "16-bit" + dot + "22" + thin + "050 Hz" + dot + "mono" + dot + "20:00.000"},
        {{"Musepack SV8", "", 44100, 2, 0, 1, true},
         {44100, "stereo", {"front left", "front right"}},
         1,
         "Musepack SV8" + dot + "44" + thin + "100 Hz" + dot + "stereo" + dot + "0:01.000" + dot + "VBR"},
    };
    for (const auto& c : cases) EXPECT_EQ(vorl::facts_line(c.facts, c.format, c.duration), c.line);
}

TEST(header_facts, durations_round_to_the_millisecond_and_numbers_group_by_three)
{
    EXPECT_EQ(vorl::duration_text(0), "0:00.000");
    // Rounding has to come before the split into minutes and seconds: 59.9996 becomes 60.000 and
    // carries into the minute. Split first, it would read 0:60.000.
    EXPECT_EQ(vorl::duration_text(59.9996), "1:00.000");
    // One millisecond short of the hour, so there is no hour field yet.
    EXPECT_EQ(vorl::duration_text(3599.999), "59:59.999");
    EXPECT_EQ(vorl::duration_text(36000), "10:00:00.000");
    EXPECT_EQ(vorl::grouped(999), "999");
    // The literal is split because a hex escape takes in as many hex digits as follow it: written
    // in one piece, the zeros would become part of the escape.
    EXPECT_EQ(vorl::grouped(1000), "1\xE2\x80\x89" "000");
    EXPECT_EQ(vorl::grouped(1234567), "1\xE2\x80\x89" "234\xE2\x80\x89" "567");
}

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
    // Everything but the value of end_s is fixed text. The decibel limits and the scale are not
    // set above, so these strings also pin their defaults: -120, 0 and linear.
    const std::string before = "x=64 y=72 width=1000 height=300 start_s=0 end_s=";
    const std::string after = " min_hz=0 max_hz=22050 min_db=-120 max_db=0 scale=linear columns=peak";
    ASSERT_EQ(text.substr(0, before.size()), before);
    // Makes sure something is left between the two fixed parts. The subtractions below are
    // unsigned and would wrap round on a shorter text.
    ASSERT_GT(text.size(), before.size() + after.size());
    EXPECT_EQ(text.substr(text.size() - after.size()), after);
    const std::string end = text.substr(before.size(), text.size() - before.size() - after.size());
    // Compared for equality, not nearness: the text must give back the very same double.
    EXPECT_EQ(std::stod(end), area.end_s) << end;
    // 17 significant digits are enough to tell any two doubles apart; with the decimal point that
    // makes 18 characters.
    EXPECT_LE(end.size(), 18u) << "the shortest spelling: " << end;
}

// The context for the progress callback. The reporter is handed a pointer to steps alone, and
// record gets from there back to the whole struct, so steps must stay the first member.
struct recorded_progress {
    int steps;
    std::vector<float> fractions;
};
// In a standard-layout struct a pointer to the first member can be cast to a pointer to the
// struct. That is what record depends on, so a change of layout stops the build here.
static_assert(std::is_standard_layout_v<recorded_progress> && offsetof(recorded_progress, steps) == 0 &&
                  std::is_same_v<decltype(recorded_progress::steps), int>,
              "the progress context points to the steps, which the record must start with");

// Works only with the steps of a recorded_progress, never with a lone int. The push takes no lock,
// so the reporter must make its calls one at a time even when many threads report.
void record(float fraction, int* size) { reinterpret_cast<recorded_progress*>(size)->fractions.push_back(fraction); }

// Eight threads send 16000 fractions in no order, and what reaches the callback must still rise
// strictly and stay within the number of steps.
TEST(progress_reporter, reports_rising_steps_from_many_threads_and_one_at_the_end)
{
    recorded_progress seen{50, {}};
    vorl::progress_reporter reporter(record, &seen.steps);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&reporter, t] {
            // A seed per thread, so the threads report different sequences.
            std::mt19937 random(static_cast<unsigned>(t));
            // About half the values fall outside 0 to 1, so the reporter also has to cope with
            // fractions below the start and past the end.
            std::uniform_real_distribution<double> fraction(-0.5, 1.5);
            for (int i = 0; i < 2000; ++i) reporter.report(fraction(random));
        });
    // The recorded fractions are read only once the threads are done, as nothing guards the vector
    // against them.
    for (auto& t : threads) t.join();
    EXPECT_LT(seen.fractions.back(), 1.0f); // only finish() completes
    reporter.finish();
    // The second call must add nothing: another 1.0 would break the strict rise checked at the
    // end.
    reporter.finish();
    // 50 steps have 51 marks from 0 to 50, so no more calls than that may come.
    ASSERT_LE(seen.fractions.size(), 51u);
    EXPECT_EQ(seen.fractions.back(), 1.0f);
    for (std::size_t i = 1; i < seen.fractions.size(); ++i) EXPECT_GT(seen.fractions[i], seen.fractions[i - 1]);
}

// Neither reporter gets a callback or reports anything; only the choice of steps is looked at.
TEST(progress_reporter, without_a_context_uses_the_default_steps)
{
    vorl::progress_reporter reporter(nullptr, nullptr);
    EXPECT_EQ(reporter.steps(), vorl::progress_reporter::default_steps);
    // A context that asks for zero steps is treated like no context.
    int zero = 0;
    EXPECT_EQ(vorl::progress_reporter(nullptr, &zero).steps(), vorl::progress_reporter::default_steps);
}

// Two tones and a burst of noise, stereo, a few seconds.
std::vector<std::vector<float>> test_signal(int count)
{
    std::vector<std::vector<float>> channels{sine(count, 3000, 0.5), sine(count, 7000, 0.25)};
    // Seeded with a constant, so that the noise does not change from run to run.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // Only the second channel gets the noise. In a signal of 132300 samples it covers 44100 to
    // 66149.
    for (int i = count / 3; i < count / 2; ++i) channels[1][static_cast<std::size_t>(i)] += noise(random);
    return channels;
}

// One pass over all the samples, with the frames centred in [0, count): the result that segments
// and streams have to match.
std::vector<float> analysed_whole(const vorl::transform_plan& plan, const std::vector<std::vector<float>>& signal)
{
    vorl::time_bins bins(plan.channels, plan.rows, plan.bin_count, plan.layout_samples);
    vorl::frame_transform analyser(plan);
    const float* planes[] = {signal[0].data(), signal[1].data()};
    const auto count = static_cast<std::int64_t>(signal[0].size());
    analyser.analyse(planes, 0, count, 0, count, bins);
    return bins.columns(200, count);
}

void expect_close(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    // A tolerance in decibels is relative to the power, so faint values are held to the same
    // standard as loud ones.
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(db(a[i]), db(b[i]), 0.01) << "value " << i;
}

TEST(analysis, segments_analysed_apart_and_joined_equal_the_whole)
{
    const int count = 3 * rate;
    const auto signal = test_signal(count);
    const auto plan = vorl::make_transform_plan(rate, 2, 128, count, 200);
    const auto whole = analysed_whole(plan, signal);

    // Each segment sees only its own samples plus half a transform either
    // side, as a worker that seeked there would.
    vorl::time_bins joined(plan.channels, plan.rows, plan.bin_count, plan.layout_samples);
    const std::int64_t cuts[] = {0, 40000, 41111, 97000, count};
    // A frame's window reaches half a transform to either side of its centre, so this is all a
    // segment needs beyond its cuts.
    const std::int64_t margin = plan.fft_size / 2;
    for (std::size_t s = 0; s + 1 < std::size(cuts); ++s) {
        // The margin stops at the ends of the signal: the first segment begins at 0, and the last
        // ends at count.
        const std::int64_t begin = std::max<std::int64_t>(0, cuts[s] - margin);
        const std::int64_t end = std::min<std::int64_t>(count, cuts[s + 1] + margin);
        const float* planes[] = {signal[0].data() + begin, signal[1].data() + begin};
        // The part has the same channels, rows, bins and layout as the joined bins, so that bin
        // for bin they cover the same time.
        vorl::time_bins part(plan.channels, plan.rows, plan.bin_count, plan.layout_samples);
        vorl::frame_transform analyser(plan);
        // The second and third arguments say which samples the planes hold, the next two which
        // centres to take. The margins overlap between segments but the centres do not, so each
        // frame enters the join once.
        analyser.analyse(planes, begin, end - begin, cuts[s], cuts[s + 1], part);
        joined.join(part);
    }
    expect_close(joined.columns(200, count), whole);
}

TEST(analysis, streaming_in_any_block_sizes_equals_the_whole)
{
    // The odd 123 samples leave a short last block: 323 samples in blocks of 1000, and 2307 in
    // blocks of 4096.
    const int count = 2 * rate + 123;
    const auto signal = test_signal(count);
    const auto plan = vorl::make_transform_plan(rate, 2, 128, count, 200);
    const auto whole = analysed_whole(plan, signal);
    for (int block : {1, 1000, 4096, 100000}) {
        vorl::frame_stream stream(plan, vorl::time_bins(plan.channels, plan.rows, plan.bin_count, plan.layout_samples));
        for (int at = 0; at < count; at += block) {
            const float* planes[] = {signal[0].data() + at, signal[1].data() + at};
            // Each block carries its position in the stream and its true length, cut short at the
            // end of the signal.
            stream.push({planes, at, std::min(block, count - at)});
        }
        // Must come before the bins are read: the last frames need samples past the end and are
        // taken only once the stream is known to be over.
        stream.finish();
        EXPECT_EQ(stream.samples(), count);
        expect_close(stream.bins().columns(200, count), whole);
    }
}

TEST(analysis, a_stream_far_longer_than_expected_still_spans_the_columns)
{
    // Expected a quarter second, got four: a 1 kHz tone in the second half.
    const int count = 4 * rate;
    std::vector<float> samples(static_cast<std::size_t>(count), 0.0f);
    const auto tone = sine(count / 2, 1000, 0.5);
    std::copy(tone.begin(), tone.end(), samples.begin() + count / 2);
    // The plan is told 11025 samples and the stream brings 176400, 16 times as many, so the bins
    // have to widen on the way.
    const auto plan = vorl::make_transform_plan(rate, 1, 64, rate / 4, 100);
    vorl::frame_stream stream(plan, vorl::time_bins(1, plan.rows, plan.bin_count, plan.layout_samples));
    for (int at = 0; at < count; at += 4410) {
        const float* planes[] = {samples.data() + at};
        stream.push({planes, at, std::min(4410, count - at)});
    }
    stream.finish();
    const auto columns = stream.bins().columns(100, count);
    // 1000 / 22050 * 64 is 2.9, cut down to row 2, which spans about 689 to 1034 Hz.
    const int tone_row = static_cast<int>(1000.0 / (rate / 2.0) * 64);
    for (int c = 0; c < 100; ++c) {
        // With one channel the values lie column after column, 64 rows to each.
        const float level = columns[static_cast<std::size_t>(c) * 64 + static_cast<std::size_t>(tone_row)];
        // The tone sets in at column 50. The columns around it are not checked, as frames there
        // may hold both silence and tone.
        if (c < 45) {
            EXPECT_LT(db(level), -110) << "column " << c;
        }
        // An amplitude of 0.5 reads about -6 dB, which -10 lets through with 4 dB to spare.
        if (c > 55) {
            EXPECT_GT(db(level), -10) << "column " << c;
        }
    }
}

} // namespace

TEST(frequency_ticks, follow_the_scale_and_keep_their_distance)
{
    const auto labels = [](const vorl::frequency_axis& axis, int rows) {
        std::vector<std::string> out;
        // 26 is the least distance between two ticks, counted in rows.
        for (const auto& tick : vorl::frequency_ticks(axis, rows, 26.0)) out.push_back(tick.label);
        return out;
    };
    using scale = vorl::frequency_scale;
    // Labels run 1, 2, 5 in each decade. The closest pairs, such as 100 and 200, are still about
    // 50 rows apart on 512 rows, so none is dropped.
    EXPECT_EQ(labels({scale::log, 20, 22050}, 512),
              (std::vector<std::string>{"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}));
    // Ends at 5k, because 10k would lie above the 8000 Hz of this axis.
    EXPECT_EQ(labels({scale::log, 100, 8000}, 300),
              (std::vector<std::string>{"100", "200", "500", "1k", "2k", "5k"}));
    // The linear labels count in kilohertz. Steps of 1 kHz would be 511 / 22.05, about 23 rows
    // apart and too close; 2 kHz gives about 46.
    EXPECT_EQ(labels({scale::linear, 0, 22050}, 512),
              (std::vector<std::string>{"0", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20", "22"}));
    // On 96 rows the logarithmic axis has about 31 rows to a decade and only 9 between 1 and 2, so
    // most of the 1, 2, 5 ticks have to go to keep the distance.
    for (const auto& axis : {vorl::frequency_axis{scale::mel, 20, 22050}, vorl::frequency_axis{scale::log, 20, 24000}})
        for (int rows : {96, 320, 512}) {
            const auto ticks = vorl::frequency_ticks(axis, rows, 26.0);
            ASSERT_GE(ticks.size(), 3u) << rows;
            // The difference of two fractions times rows - 1 is their distance in rows.
            for (std::size_t i = 1; i < ticks.size(); ++i)
                EXPECT_GE((axis.fraction_of(ticks[i].hz) - axis.fraction_of(ticks[i - 1].hz)) * (rows - 1), 26.0)
                    << ticks[i].label << " on " << rows << " rows";
        }
}

TEST(frequency_axis, rows_map_to_frequencies_by_the_scale_and_back)
{
    using scale = vorl::frequency_scale;
    const vorl::frequency_axis log{scale::log, 20, 20000};
    // Equal steps on a logarithmic scale are equal ratios, so half way between 20 and 20000 Hz
    // lies about 632 Hz and not 10010.
    EXPECT_NEAR(log.frequency_at(0.5), std::sqrt(20.0 * 20000.0), 1e-6); // the geometric middle
    // On this axis 1000 Hz sits at about 0.352 of the height; a linear one would put it at 0.125.
    const vorl::frequency_axis mel{scale::mel, 0, 8000};
    // 1000 Hz is about 1000 mel, and 8000 Hz about 2840.
    EXPECT_NEAR(mel.fraction_of(1000), 1000.0 / 2840.0, 0.002);
    // Both ends are among the fractions, so the limits of each axis have to come back as exactly
    // as its middle.
    for (const auto& axis : {log, mel, vorl::frequency_axis{scale::linear, 100, 4000}})
        for (double u : {0.0, 0.1, 0.5, 0.93, 1.0}) EXPECT_NEAR(axis.fraction_of(axis.frequency_at(u)), u, 1e-9);
}
