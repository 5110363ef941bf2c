// The true peak the loudness meters read, stretch by stretch as workers
// read it, against libebur128 given every sample of the stream in one go:
// they must agree to the last bit, on material where the meter may leave
// out little (a loud, limited master), where it leaves out much (quiet
// passages around one loud one), and on material that keeps raising the
// peak (a fade-in), at each of libebur128's oversampling factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <ebur128.h>

#include "analysis/true_peak.h"
#include "analysis/stretch_figures.h"

namespace {

using planes = std::vector<std::vector<float>>;

planes limited_master(int rate, double seconds, unsigned seed)
{
    // Noise with a wandering level, driven hard into a soft limiter: most
    // chunks come within a few dB of the peak.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto n = static_cast<std::size_t>(rate * seconds);
    planes x(2, std::vector<float>(n));
    double low = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 2; ++c) {
            low = 0.995 * low + 0.1 * noise(random);
            const double drive = 2.5 + std::sin(static_cast<double>(i) / rate * 3.0);
            x[c][i] = static_cast<float>(0.98 * std::tanh(drive * (0.3 * noise(random) + low)));
        }
    return x;
}

planes quiet_with_one_loud_moment(int rate, double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    const auto n = static_cast<std::size_t>(rate * seconds);
    planes x(2, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 2; ++c) x[c][i] = static_cast<float>(noise(random));
    // A tone at a quarter of the rate whose samples fall 3 dB under its peak.
    for (std::size_t i = n / 2; i < n / 2 + static_cast<std::size_t>(rate / 10); ++i)
        x[0][i] = static_cast<float>(0.7 * std::sin(std::numbers::pi / 2 * static_cast<double>(i) + std::numbers::pi / 4));
    return x;
}

planes fade_in(int rate, double seconds)
{
    const auto n = static_cast<std::size_t>(rate * seconds);
    planes x(2, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double level = static_cast<double>(i) / static_cast<double>(n);
        x[0][i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * 11025.0 / rate * static_cast<double>(i) + 0.3));
        x[1][i] = static_cast<float>(-level * std::sin(2 * std::numbers::pi * 997.0 / rate * static_cast<double>(i)));
    }
    return x;
}

std::vector<double> whole_stream_true_peak(const planes& x, int rate)
{
    ebur128_state* state = ebur128_init(static_cast<unsigned>(x.size()), static_cast<unsigned long>(rate),
                                        EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames;
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (const auto& channel : x) frames.push_back(channel[i]);
    ebur128_add_frames_float(state, frames.data(), x[0].size());
    std::vector<double> peaks(x.size());
    for (std::size_t c = 0; c < x.size(); ++c) ebur128_true_peak(state, static_cast<unsigned>(c), &peaks[c]);
    ebur128_destroy(&state);
    return peaks;
}

// As the workers read it: each stretch primed with the frames before it,
// then its own frames and some after it.
std::vector<double> stretched_true_peak(const planes& x, int rate, int stretches)
{
    const auto length = static_cast<std::int64_t>(x[0].size());
    std::vector<double> peaks(x.size(), 0.0);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> block(1, 3000);
    for (int k = 0; k < stretches; ++k) {
        // Cuts off the chunk grid, as a segment's begin usually is.
        const std::int64_t begin = k == 0 ? 0 : length * k / stretches + 5;
        const std::int64_t end = k + 1 == stretches ? length : length * (k + 1) / stretches + 5;
        vorl::true_peak_meter meter(rate, 2, begin, end < length ? end : vorl::sample_consumer::unbounded);
        // Its neighbours before, its own frames and its neighbours after, in
        // blocks of uneven sizes, which may end anywhere among the
        // neighbours too.
        const std::int64_t from = std::max<std::int64_t>(0, meter.wanted_from());
        const std::int64_t to = std::min(length, meter.wanted_to());
        for (std::int64_t i = from; i < to;) {
            const std::int64_t n = std::min<std::int64_t>(block(random), to - i);
            const std::vector<const float*> at{x[0].data() + i, x[1].data() + i};
            meter.push({at.data(), i, n});
            i += n;
        }
        meter.finish();
        for (std::size_t c = 0; c < x.size(); ++c)
            peaks[c] = std::max(peaks[c], meter.true_peak(static_cast<int>(c)));
    }
    return peaks;
}

TEST(true_peak, stretch_by_stretch_reads_what_libebur128_reads_over_every_sample)
{
    struct case_ {
        std::string name;
        int rate;
        planes x;
    };
    const std::vector<case_> cases = {
        {"limited master, 44.1 kHz (4x)", 44100, limited_master(44100, 6.0, 1)},
        {"limited master, 96 kHz (2x)", 96000, limited_master(96000, 3.0, 2)},
        {"limited master, 192 kHz (none)", 192000, limited_master(192000, 1.5, 3)},
        {"quiet with one loud moment, 48 kHz", 48000, quiet_with_one_loud_moment(48000, 6.0, 4)},
        {"quiet with one loud moment, 176.4 kHz", 176400, quiet_with_one_loud_moment(176400, 2.0, 5)},
        {"fade-in, 44.1 kHz", 44100, fade_in(44100, 4.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> expected = whole_stream_true_peak(c.x, c.rate);
        for (const int stretches : {1, 3, 8}) {
            SCOPED_TRACE(std::to_string(stretches) + " stretches");
            const std::vector<double> read = stretched_true_peak(c.x, c.rate, stretches);
            ASSERT_EQ(read.size(), expected.size());
            for (std::size_t ch = 0; ch < read.size(); ++ch) EXPECT_EQ(read[ch], expected[ch]) << "channel " << ch;
        }
    }
}

} // namespace

// The loudness and its range the same way: each stretch's meters given what
// a worker gives them, from the blocks it decodes around its cut, against
// libebur128 over every sample.  Cuts a few seconds apart, cuts closer than
// the short-term window, two in one second and one in the first second.
planes wandering_loudness(int rate, double seconds, unsigned seed)
{
    // Noise with plenty below 100 Hz (where the K filter's memory is long)
    // and a level that wanders over some 20 dB, so the range is wide.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto n = static_cast<std::size_t>(rate * seconds);
    planes x(2, std::vector<float>(n));
    double low[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double level = std::pow(10.0, (-20 + 10 * std::sin(t * 0.7) + 4 * std::sin(t * 3.1)) / 20);
        for (std::size_t c = 0; c < 2; ++c) {
            low[c] = 0.999 * low[c] + 0.03 * noise(random);
            x[c][i] = static_cast<float>(level * (0.3 * noise(random) + low[c]));
        }
    }
    return x;
}

struct loudness_reading {
    double integrated = 0, range = 0;
};

loudness_reading whole_stream_loudness(const planes& x, int rate)
{
    ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(rate),
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
    ebur128_set_channel(state, 0, EBUR128_LEFT);
    ebur128_set_channel(state, 1, EBUR128_RIGHT);
    std::vector<float> frames;
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (const auto& channel : x) frames.push_back(channel[i]);
    ebur128_add_frames_float(state, frames.data(), x[0].size());
    loudness_reading r;
    ebur128_loudness_global(state, &r.integrated);
    ebur128_loudness_range(state, &r.range);
    ebur128_destroy(&state);
    return r;
}

loudness_reading stretched_loudness(const planes& x, int rate, const std::vector<double>& cuts_s)
{
    const auto length = static_cast<std::int64_t>(x[0].size());
    std::vector<std::int64_t> cuts;
    for (const double s : cuts_s) cuts.push_back(static_cast<std::int64_t>(s * rate));
    const vorl::figure_gathering gathering({0, rate, {"FL", "FR"}});
    std::unique_ptr<vorl::sample_consumer> joined;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> block(1, 5000);
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        std::unique_ptr<vorl::sample_consumer> stretch = gathering.make(cuts, k);
        const std::int64_t from = std::max<std::int64_t>(0, stretch->wanted_from());
        const std::int64_t to = std::min(length, stretch->wanted_to());
        for (std::int64_t i = from; i < to;) {
            const std::int64_t n = std::min<std::int64_t>(block(random), to - i);
            const std::vector<const float*> at{x[0].data() + i, x[1].data() + i};
            stretch->push({at.data(), i, n});
            i += n;
        }
        stretch->finish();
        if (joined)
            joined->join(*stretch);
        else
            joined = std::move(stretch);
    }
    const auto& figures = dynamic_cast<const vorl::stretch_figures&>(*joined);
    return {figures.loudness.integrated_lufs().value_or(NAN), figures.loudness.range_lu().value_or(NAN)};
}

TEST(loudness, stretch_by_stretch_reads_what_libebur128_reads_over_every_sample)
{
    const std::vector<std::vector<double>> cut_sets = {
        {},
        {13.37, 26.0, 31.99},
        {5.2, 6.1, 7.9, 8.05, 8.95, 20.0},
        {0.4, 2.5, 4.0},
    };
    for (const int rate : {44100, 48000}) {
        const planes x = wandering_loudness(rate, 40.0, static_cast<unsigned>(rate));
        const loudness_reading expected = whole_stream_loudness(x, rate);
        ASSERT_GT(expected.range, 5.0) << "the fixture's loudness should wander";
        std::vector<std::vector<double>> sets = cut_sets;
        sets.emplace_back();
        for (double s = 1.7; s < 40; s += 1.7) sets.back().push_back(s); // closer than the short-term window
        for (const auto& cuts : sets) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(cuts.size()) + " cuts");
            const loudness_reading read = stretched_loudness(x, rate, cuts);
            // Each meter starts its filters from silence, which may move a
            // block across one of the histogram's steps: a few ten-thousandths
            // of a LU with a cut every 1.7 s, a fifth of the hundredth the
            // figures are given to.  Cut at the cut, without the spans, the
            // figures were 0.05 to 0.12 LU off, and the range 0.1 to 15.
            EXPECT_NEAR(read.integrated, expected.integrated, 2e-3);
            EXPECT_NEAR(read.range, expected.range, 2e-3);
        }
    }
}
