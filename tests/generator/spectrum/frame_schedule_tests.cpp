// Which frames a stream yields, whatever blocks its samples come in and
// wherever it is cut, and how they spread out once a stream runs on past
// the length it announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "spectrum/frame_schedule.h"
#include "spectrum/band_spectrum.h"
#include "spectrum/frame_stream.h"
#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"
#include "spectrum/window.h"

namespace {

constexpr int rate = 44100;

// Centres of the frames given, in order.
struct taken {
    std::vector<std::int64_t> centres;

    void add(const vorl::frame_run& run)
    {
        ASSERT_GT(run.hop, 0);
        ASSERT_LT(run.first, run.end);
        for (std::int64_t c = run.first; c < run.end; c += run.hop) centres.push_back(c);
    }
    void drain(vorl::frame_schedule& schedule, std::int64_t received, bool ended)
    {
        while (const auto run = schedule.next(received, ended)) add(*run);
    }
};

// The samples [from, to) of a file arriving `block` at a time, then its end.
std::vector<std::int64_t> fed(vorl::frame_schedule schedule, std::int64_t from, std::int64_t to,
                              std::int64_t block)
{
    taken frames;
    for (std::int64_t at = from; at < to;) {
        at = std::min(to, at + block);
        frames.drain(schedule, at, false);
    }
    frames.drain(schedule, to, true);
    return frames.centres;
}

std::vector<std::int64_t> fed_at_once(const vorl::transform_plan& plan, std::int64_t count)
{
    return fed(vorl::frame_schedule(plan), 0, count, count);
}

std::vector<std::int64_t> gaps(const std::vector<std::int64_t>& centres)
{
    std::vector<std::int64_t> result;
    for (std::size_t i = 1; i < centres.size(); ++i) result.push_back(centres[i] - centres[i - 1]);
    return result;
}

struct stream_case {
    const char* name;
    std::int64_t announced; // samples; 0: not known
    std::int64_t count;     // samples the stream really has
};

void PrintTo(const stream_case& c, std::ostream* out) { *out << c.name; }

// The spacings below are laid out for a transform of 4096, whatever length
// the rows would choose.
vorl::plan_choices transform_of_4096()
{
    vorl::plan_choices choices;
    choices.fft_size = 4096;
    return choices;
}

const stream_case stream_cases[] = {
    {"as_announced", 3 * rate, 3 * rate},
    {"unknown_length", 0, 2 * rate + 17},
    {"shorter_than_a_transform", rate, 1000},
    {"twice_as_long_as_announced", rate, 2 * rate + 5},
    {"sixteen_times_as_long_as_announced", rate / 4, 4 * rate},
};

class schedule_of : public ::testing::TestWithParam<stream_case> {};

TEST_P(schedule_of, frames_do_not_depend_on_the_blocks_samples_come_in)
{
    const auto& c = GetParam();
    const auto plan = vorl::make_transform_plan(rate, 2, 128, c.announced, 200, transform_of_4096());
    const auto whole = fed_at_once(plan, c.count);
    ASSERT_FALSE(whole.empty());
    for (std::int64_t block : {1, 7, 1152, 4096, 100000})
        EXPECT_EQ(fed(vorl::frame_schedule(plan), 0, c.count, block), whole) << "blocks of " << block;
}

TEST_P(schedule_of, segments_together_yield_the_frames_of_the_whole)
{
    // As a worker that seeked there does: each segment from half a transform
    // before its first frame, to half a transform past its last.
    const auto& c = GetParam();
    const auto plan = vorl::make_transform_plan(rate, 2, 128, c.announced, 200, transform_of_4096());
    const std::int64_t half = plan.fft_size / 2;
    const std::int64_t cuts[] = {0, c.count / 3 / plan.hop * plan.hop, c.count / 2 / plan.hop * plan.hop,
                                 vorl::frame_schedule::unbounded};
    std::vector<std::int64_t> joined;
    for (std::size_t s = 0; s + 1 < std::size(cuts); ++s) {
        const std::int64_t from = std::max<std::int64_t>(0, cuts[s] - half);
        const std::int64_t to = cuts[s + 1] == vorl::frame_schedule::unbounded ? c.count
                                                                              : std::min(c.count, cuts[s + 1] + half);
        const auto part = fed(vorl::frame_schedule(plan, cuts[s], cuts[s + 1]), from, to, 1152);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, fed_at_once(plan, c.count));
}

TEST_P(schedule_of, frames_lie_on_their_spacing_from_the_first_sample_to_the_last)
{
    const auto& c = GetParam();
    const auto plan = vorl::make_transform_plan(rate, 2, 128, c.announced, 200, transform_of_4096());
    const auto centres = fed_at_once(plan, c.count);
    EXPECT_EQ(centres.front(), 0);
    EXPECT_LT(centres.back(), c.count);
    const auto spacing = gaps(centres);
    EXPECT_EQ(spacing.empty() ? plan.hop : spacing.front(), plan.hop);
    // The frame after the last lies past the end, and spacing never shrinks
    // nor grows past a quarter transform.
    EXPECT_GE(centres.back() + (spacing.empty() ? plan.hop : spacing.back()), c.count);
    EXPECT_TRUE(std::is_sorted(spacing.begin(), spacing.end()));
    for (std::int64_t gap : spacing) EXPECT_LE(gap, std::max(plan.hop, plan.fft_size / 4));
}

INSTANTIATE_TEST_SUITE_P(streams, schedule_of, ::testing::ValuesIn(stream_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(frame_schedule, a_stream_longer_than_announced_spreads_its_frames_out_as_the_bins_widen)
{
    // About a quarter second announced: 200 bins of 56 samples, frames 56
    // apart, a transform of 4096.
    const auto plan = vorl::make_transform_plan(rate, 1, 64, 11200, 100, transform_of_4096());
    ASSERT_EQ(plan.fft_size, 4096);
    ASSERT_EQ(plan.bin_count, 200);
    ASSERT_EQ(plan.samples_per_bin, 56);
    ASSERT_EQ(plan.hop, 56);
    const std::int64_t count = 8 * rate;
    const auto centres = fed_at_once(plan, count);

    // Each frame that falls past the bins doubles their span; the frames
    // after it are as far apart as the bins are wide, up to a quarter
    // transform, and sit on multiples of their new spacing.
    struct stretch {
        std::int64_t first, last, hop;
    };
    const stretch expected[] = {
        {0, 11200, 56},            // 11200 = 200 bins of 56
        {11312, 22400, 112},       // 11256 rounded up to a multiple of 112
        {22624, 44800, 224},
        {45248, 89600, 448},
        {90496, 179200, 896},
        {180224, count - 1, 1024}, // the widest: on to the end
    };
    std::size_t i = 0;
    for (const stretch& s : expected) {
        ASSERT_LT(i, centres.size());
        EXPECT_EQ(centres[i], s.first) << "spacing " << s.hop;
        for (; i < centres.size() && centres[i] <= s.last; ++i) {
            ASSERT_EQ(centres[i] % s.hop, 0) << centres[i];
            if (centres[i] > s.first) {
                ASSERT_EQ(centres[i] - centres[i - 1], s.hop) << centres[i];
            }
        }
        if (s.last < count - 1) {
            EXPECT_EQ(centres[i - 1], s.last) << "spacing " << s.hop;
        }
    }
    EXPECT_EQ(i, centres.size());
}

TEST(frame_schedule, a_frame_waits_for_the_end_of_its_window_until_the_stream_ends)
{
    const auto plan = vorl::make_transform_plan(rate, 1, 64, rate, 100);
    const std::int64_t half = plan.fft_size / 2;
    vorl::frame_schedule schedule(plan);
    EXPECT_FALSE(schedule.next(half - 1, false)) << "frame 0 needs samples up to " << half - 1;
    const auto first = schedule.next(half, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 0);
    EXPECT_EQ(first->end, 1);
    EXPECT_FALSE(schedule.next(half, false));
    EXPECT_EQ(schedule.next_centre(), plan.hop);

    // At the end, the frames centred on samples that came are taken, the
    // rest of their windows silent; none past the last sample.
    const std::int64_t count = half + 3 * plan.hop + 1;
    taken rest;
    rest.drain(schedule, count, false);
    rest.drain(schedule, count, true);
    std::vector<std::int64_t> expected;
    for (std::int64_t c = plan.hop; c < count; c += plan.hop) expected.push_back(c);
    EXPECT_EQ(rest.centres, expected);
    EXPECT_FALSE(schedule.next(count, true));
}

TEST(frame_schedule, a_stream_without_samples_yields_no_frame)
{
    const auto plan = vorl::make_transform_plan(rate, 1, 64, 0, 100);
    vorl::frame_schedule schedule(plan);
    EXPECT_FALSE(schedule.next(0, false));
    EXPECT_FALSE(schedule.next(0, true));
}

TEST(frame_schedule, a_segment_takes_only_the_frames_centred_within_it)
{
    const auto plan = vorl::make_transform_plan(rate, 1, 64, rate, 100);
    const std::int64_t hop = plan.hop;
    // Bounds off the frame grid: the first frame is the next on it, and a
    // frame on the end belongs to the next segment.
    const auto centres = fed(vorl::frame_schedule(plan, 10 * hop + 1, 20 * hop), 0, rate, 500);
    std::vector<std::int64_t> expected;
    for (std::int64_t c = 11 * hop; c < 20 * hop; c += hop) expected.push_back(c);
    EXPECT_EQ(centres, expected);
}

} // namespace

namespace {

struct length_case {
    std::int64_t declared; // what the plan is made for
    std::int64_t total;    // what the stream holds
    bool shares_out;       // the bins go into the columns exactly, with no second pass
};

void PrintTo(const length_case& c, std::ostream* out) { *out << c.total << " of " << c.declared << " samples"; }

class column_assignment : public ::testing::TestWithParam<length_case> {};

// Every frame's power is its own centre, plus one: with peak columns each
// column then reads the last centre that falls in it, which must be the
// last c with floor(c * columns / total) equal to the column.
TEST_P(column_assignment, puts_every_frame_in_the_column_its_centre_falls_in)
{
    const length_case& c = GetParam();
    const int columns = 100;
    // The spacings below are those of a transform of 4096.
    vorl::plan_choices choices = transform_of_4096();
    choices.columns = vorl::column_mode::peak;
    const auto plan = vorl::make_transform_plan(rate, 1, 1, c.declared, columns, choices);
    vorl::time_bins bins(1, 1, plan.bin_count, plan.layout_samples, vorl::column_mode::peak);
    std::vector<float> last(columns, 0.0f);
    vorl::frame_schedule schedule(plan);
    while (const auto run = schedule.next(c.total, true))
        for (std::int64_t centre = run->first; centre < run->end; centre += run->hop) {
            const float power = static_cast<float>(centre + 1);
            bins.add_frame(centre, &power);
            last[static_cast<std::size_t>(centre * columns / c.total)] = power;
        }
    const auto column_of_bin = vorl::columns_of_bins(plan, bins.layout_samples(), columns, c.total);
    ASSERT_EQ(column_of_bin.has_value(), c.shares_out);
    if (!column_of_bin) return;
    EXPECT_EQ(bins.columns(columns, *column_of_bin), last);
}

INSTANTIATE_TEST_SUITE_P(lengths, column_assignment,
                         ::testing::Values(length_case{rate * 7, rate * 7, true},
                                           length_case{rate * 61 + 17, rate * 61 + 17, true},
                                           length_case{99991, 99991, true},
                                           // Short: a frame per bin, whatever the length.
                                           length_case{rate * 3 + 1872, rate * 3, true},
                                           length_case{rate * 2, rate * 3 / 2, true},
                                           // Long, frames closer than a bin: only the
                                           // true length shares out.
                                           length_case{rate * 300, rate * 120, false},
                                           length_case{rate * 240 + 1728, rate * 240, false}),
                         [](const auto& test) {
                             return std::to_string(test.param.total) + "_of_" + std::to_string(test.param.declared) +
                                    "_samples";
                         });

} // namespace
