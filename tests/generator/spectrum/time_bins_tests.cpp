// The time bins a picture's transforms fill come out the same however they
// are filled: from segments analysed apart and joined, or streamed in blocks
// of any size, and a stream far longer than expected still spans the columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "signals.h"
#include "spectrum/frame_stream.h"
#include "spectrum/frame_transform.h"
#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"

namespace {

using namespace spectrum_tests;

// Two tones and a burst of noise, stereo, a few seconds.
std::vector<std::vector<float>> test_signal(int count)
{
    std::vector<std::vector<float>> channels{sine(count, 3000, 0.5), sine(count, 7000, 0.25)};
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int i = count / 3; i < count / 2; ++i) channels[1][static_cast<std::size_t>(i)] += noise(random);
    return channels;
}

// The reference the tests below compare with: one call takes the frames centred in [0, count) with
// all samples at hand, and the bins are read out as 200 columns, the number the plans of both
// callers are made for.
std::vector<float> analysed_whole(const vorl::transform_plan& plan, const std::vector<std::vector<float>>& signal)
{
    vorl::time_bins bins(plan.channels, plan.rows, plan.bin_count, plan.layout_samples);
    vorl::frame_transform transform(plan);
    const float* planes[] = {signal[0].data(), signal[1].data()};
    const auto count = static_cast<std::int64_t>(signal[0].size());
    transform.add_frames(planes, 0, count, 0, count, bins);
    return bins.columns(200, count);
}

// Levels are compared in decibels, so 0.01 allows about 0.23 percent of difference in power
// whether a value is loud or faint. Zero power counts as -300 dB through the floor in db, so two
// silent values compare equal.
void expect_close(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(db(a[i]), db(b[i]), 0.01) << "value " << i;
}

TEST(time_bins, segments_analysed_apart_and_joined_equal_the_whole)
{
    const int count = 3 * rate;
    const auto signal = test_signal(count);
    const auto plan = vorl::make_transform_plan(rate, 2, 128, count, 200);
    const auto whole = analysed_whole(plan, signal);

    // Each segment sees only its own samples plus half a transform either
    // side, as a worker that seeked there would.
    vorl::time_bins joined(plan.channels, plan.rows, plan.bin_count, plan.layout_samples);
    // The cuts are uneven: the second segment is 1111 samples long, and the noise, samples 44100
    // to 66149, lies wholly in the third.
    const std::int64_t cuts[] = {0, 40000, 41111, 97000, count};
    const std::int64_t margin = plan.fft_size / 2;
    for (std::size_t s = 0; s + 1 < std::size(cuts); ++s) {
        const std::int64_t begin = std::max<std::int64_t>(0, cuts[s] - margin);
        const std::int64_t end = std::min<std::int64_t>(count, cuts[s + 1] + margin);
        // The planes start at sample begin, which add_frames is told as well, so that centres
        // still count from the start of the signal.
        const float* planes[] = {signal[0].data() + begin, signal[1].data() + begin};
        vorl::time_bins part(plan.channels, plan.rows, plan.bin_count, plan.layout_samples);
        vorl::frame_transform transform(plan);
        // Only frames centred in [cuts[s], cuts[s + 1]) go into the part; the margins merely fill
        // their windows. Frames taken from the margins too would count twice in the join.
        transform.add_frames(planes, begin, end - begin, cuts[s], cuts[s + 1], part);
        joined.join(part);
    }
    expect_close(joined.columns(200, count), whole);
}

TEST(frame_stream, streaming_in_any_block_sizes_equals_the_whole)
{
    const int count = 2 * rate + 123;
    const auto signal = test_signal(count);
    const auto plan = vorl::make_transform_plan(rate, 2, 128, count, 200);
    const auto whole = analysed_whole(plan, signal);
    // Of the 88323 samples, blocks of 1000 leave a last one of 323, and 100000 takes them all in a
    // single push.
    for (int block : {1, 1000, 4096, 100000}) {
        vorl::frame_stream stream(plan, vorl::time_bins(plan.channels, plan.rows, plan.bin_count, plan.layout_samples));
        for (int at = 0; at < count; at += block) {
            const float* planes[] = {signal[0].data() + at, signal[1].data() + at};
            stream.push({planes, at, std::min(block, count - at)});
        }
        // Frames whose windows reach past the last sample wait for the end of the stream, so the
        // bins are complete only after this.
        stream.finish();
        EXPECT_EQ(stream.samples(), count);
        expect_close(stream.bins().columns(200, count), whole);
    }
}

TEST(frame_stream, a_stream_far_longer_than_expected_still_spans_the_columns)
{
    // Expected a quarter second, got four: a 1 kHz tone in the second half.
    const int count = 4 * rate;
    std::vector<float> samples(static_cast<std::size_t>(count), 0.0f);
    const auto tone = sine(count / 2, 1000, 0.5);
    std::copy(tone.begin(), tone.end(), samples.begin() + count / 2);
    const auto plan = vorl::make_transform_plan(rate, 1, 64, rate / 4, 100);
    vorl::frame_stream stream(plan, vorl::time_bins(1, plan.rows, plan.bin_count, plan.layout_samples));
    for (int at = 0; at < count; at += 4410) {
        const float* planes[] = {samples.data() + at};
        stream.push({planes, at, std::min(4410, count - at)});
    }
    stream.finish();
    const auto columns = stream.bins().columns(100, count);
    // Rows are 22050 / 64, about 344.5 Hz, wide: 1000 Hz lies 2.9 rows up and so falls in row 2.
    const int tone_row = static_cast<int>(1000.0 / (rate / 2.0) * 64);
    for (int c = 0; c < 100; ++c) {
        const float level = columns[static_cast<std::size_t>(c) * 64 + static_cast<std::size_t>(tone_row)];
        // The tone starts at column 50 of 100. Columns 45 to 55 go unchecked, since windows and
        // widened bins smear the start over its neighbours. Half amplitude is about -6 dB, so the
        // -10 below leaves 4 dB of room.
        if (c < 45) {
            EXPECT_LT(db(level), -110) << "column " << c;
        }
        if (c > 55) {
            EXPECT_GT(db(level), -10) << "column " << c;
        }
    }
}

} // namespace
