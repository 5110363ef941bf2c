// The band-limit judgement on long-term spectra drawn from known shapes: the
// levels a channel's mean power per bin takes when noise of that shape goes
// through the library's Kaiser window, at several transform sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

#include "analysis/band_limit.h"
#include "spectrum/band_spectrum.h"
#include "spectrum/frame_stream.h"
#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"
#include "spectrum/window.h"

namespace {

using vorl::band_verdict;

// dB per hertz relative to the 1-5 kHz level, at each frequency; -400 for
// nothing at all.
using shape = std::function<double(double hz)>;

// How much of a noise's power at a bin spills into its neighbours with the
// library's window: the window's power response over each bin's width.
std::vector<double> leakage(int fft_size)
{
    const auto window = vorl::make_window(vorl::window_kind::kaiser, fft_size);
    constexpr int reach = 8, steps = 8;
    std::vector<double> kernel(2 * reach + 1, 0.0);
    double total = 0;
    for (int j = -reach; j <= reach; ++j)
        for (int q = 0; q < steps; ++q) {
            const double offset = j - 0.5 + (q + 0.5) / steps;
            std::complex<double> sum = 0;
            for (int n = 0; n < fft_size; ++n)
                sum += double(window[n]) * std::polar(1.0, -2 * std::numbers::pi * offset * n / fft_size);
            kernel[j + reach] += std::norm(sum);
            total += std::norm(sum);
        }
    for (auto& k : kernel) k /= total;
    return kernel;
}

std::vector<double> spectrum(const shape& level_db, int sample_rate, int fft_size, double reference_db = -60)
{
    const double bin_hz = double(sample_rate) / fft_size;
    const int bins = fft_size / 2 + 1;
    std::vector<double> density(bins);
    for (int k = 0; k < bins; ++k) {
        const double db = level_db(k * bin_hz);
        density[k] = db <= -400 ? 0.0 : std::pow(10.0, (db + reference_db) / 10.0) * bin_hz;
    }
    const auto kernel = leakage(fft_size);
    const int reach = int(kernel.size() / 2);
    std::vector<double> power(bins, 0.0);
    for (int k = 0; k < bins; ++k)
        for (int j = -reach; j <= reach; ++j) {
            const int from = std::abs(k - j) < bins ? std::abs(k - j) : 2 * (bins - 1) - (k - j);
            power[k] += density[from] * kernel[j + reach];
        }
    return power;
}

// A steady sound's peak hold: every bin's largest power over the frames of
// a noise reads some 8 dB over its mean (the greatest of a few hundred
// exponentially distributed powers).
std::vector<double> held(std::vector<double> power, double over_db = 8)
{
    for (auto& p : power) p *= std::pow(10.0, over_db / 10);
    return power;
}

// The mean and peak-hold spectra judged together.
vorl::band_limit judge(const std::vector<double>& mean, double bin_hz, bool lossy_source = false)
{
    return vorl::judge_band_limit(mean, held(mean), bin_hz, lossy_source);
}

// Pink-ish content (3 dB an octave) to `cutoff_hz`, then a floor.
shape cut_at(double cutoff_hz, double floor_db = -85)
{
    return [=](double hz) { return hz < cutoff_hz ? -3 * std::log2(std::max(hz, 100.0) / 2500) : floor_db; };
}

struct verdict_case {
    const char* what;
    shape level;
    int sample_rate;
    band_verdict verdict;
    double cutoff_hz;  // 0: none
    const char* words;
};

void PrintTo(const verdict_case& c, std::ostream* out) { *out << c.what; }

class verdicts : public ::testing::TestWithParam<verdict_case> {};

TEST_P(verdicts, are_the_same_at_every_transform_size)
{
    const auto& c = GetParam();
    for (int fft_size : {256, 1024, 4096, 8192}) {
        SCOPED_TRACE(fft_size);
        const double bin_hz = double(c.sample_rate) / fft_size;
        const auto b = judge(spectrum(c.level, c.sample_rate, fft_size), bin_hz);
        EXPECT_EQ(vorl::band_verdict_name(b.verdict), std::string(vorl::band_verdict_name(c.verdict)));
        if (c.cutoff_hz > 0) {
            ASSERT_TRUE(b.cutoff_hz);
            EXPECT_NEAR(*b.cutoff_hz, c.cutoff_hz, std::max(300.0, 3 * bin_hz));
        }
        if (fft_size == 4096) {
            EXPECT_EQ(vorl::band_limit_words(b), c.words);
        }
    }
}

double gentle(double hz, double knee_hz, double db_per_octave)
{
    const double base = -3 * std::log2(std::max(hz, 100.0) / 2500);
    return hz <= knee_hz ? base : base - db_per_octave * std::log2(hz / knee_hz);
}

INSTANTIATE_TEST_SUITE_P(
    band_limit, verdicts,
    ::testing::Values(
        verdict_case{"mp3_128", cut_at(16800), 44100, band_verdict::lossy_steep, 16800,
                     "band-limited at 16.8 kHz (steep edge: typical of a lossy encoder, e.g. MP3 ≈ 128 kbit/s)"},
        verdict_case{"mp3_256", cut_at(19500), 44100, band_verdict::lossy_steep, 19500,
                     "band-limited at 19.5 kHz (steep edge: typical of a lossy encoder, e.g. MP3 ≈ 256 kbit/s or AAC ≈ 192 kbit/s)"},
        verdict_case{"mp2", cut_at(12650), 44100, band_verdict::lossy_steep, 12650,
                     "band-limited at 12.7 kHz (steep edge: typical of a lossy encoder, e.g. MP2 ≈ 192 kbit/s)"},
        verdict_case{"aac_128", cut_at(17300), 44100, band_verdict::lossy_steep, 17300,
                     "band-limited at 17.3 kHz (steep edge: typical of a lossy encoder, e.g. AAC or Vorbis ≈ 128 kbit/s)"},
        // A steep edge where no encoder's signature lies: no encoder named.
        verdict_case{"content_only_below_4k", cut_at(4000), 44100, band_verdict::lossy_steep, 4000,
                     "band-limited at 4.0 kHz (steep edge: typical of a lossy encoder)"},
        // A floor only 40 dB under the content is still an empty band.
        verdict_case{"shallow_floor", cut_at(16000, -48), 44100, band_verdict::lossy_steep, 16000,
                     "band-limited at 16.0 kHz (steep edge: typical of a lossy encoder, e.g. MP3 ≈ 128 kbit/s)"},
        // High-rate encoders and anti-alias filters both end there.
        verdict_case{"steep_at_21k", cut_at(21000), 44100, band_verdict::cannot_tell, 21000,
                     "cannot tell (content reaches 21.0 kHz)"},
        verdict_case{"full_band_cd", cut_at(30000), 44100, band_verdict::cannot_tell, 0,
                     "cannot tell (content reaches 22.1 kHz)"},
        verdict_case{"full_band_96k", cut_at(60000), 96000, band_verdict::full_band, 0, "full band"},
        verdict_case{"gentle_rolloff", [](double hz) { return std::max(gentle(hz, 6000, 36), -85.0); }, 44100,
                     band_verdict::rolloff, 13600, "band-limited at 13.6 kHz (gentle roll-off: probably the recording)"},
        verdict_case{"gentle_below_4k", [](double hz) { return std::max(gentle(hz, 1500, 30), -85.0); }, 44100,
                     band_verdict::rolloff, 5000, "band-limited at 5.0 kHz (gentle roll-off: probably the recording)"},
        // Nothing but an even floor: no edge and no band to call empty.
        verdict_case{"all_floor", [](double) { return -80.0; }, 44100, band_verdict::cannot_tell, 0,
                     "cannot tell (content reaches 22.1 kHz)"},
        verdict_case{"silent", [](double) { return -400.0; }, 44100, band_verdict::silent, 0, "silent"}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(band_limit, a_lossy_format_keeps_its_measured_cut_off)
{
    const auto cut = judge(spectrum(cut_at(16800), 44100, 4096), 44100.0 / 4096, true);
    EXPECT_EQ(cut.verdict, band_verdict::lossy_format);
    ASSERT_TRUE(cut.cutoff_hz);
    EXPECT_NEAR(*cut.cutoff_hz, 16800, 300);
    EXPECT_GT(cut.edge_db_per_khz, 20);
    EXPECT_LT(cut.floor_db, -60);
    EXPECT_EQ(vorl::band_limit_words(cut), "lossy source, band-limited at 16.8 kHz");
    const auto full = judge(spectrum(cut_at(30000), 44100, 4096), 44100.0 / 4096, true);
    EXPECT_EQ(full.verdict, band_verdict::lossy_format);
    EXPECT_EQ(vorl::band_limit_words(full), "lossy source");
}

TEST(band_limit, a_steep_edge_and_a_gentle_one_differ_by_their_steepness_and_floor)
{
    const auto steep = judge(spectrum(cut_at(16000), 44100, 4096), 44100.0 / 4096);
    const auto gentle_one = judge(spectrum([](double hz) { return std::max(gentle(hz, 8000, 24), -85.0); }, 44100, 4096),
                                  44100.0 / 4096);
    EXPECT_GT(steep.edge_db_per_khz, 40);
    EXPECT_LT(gentle_one.edge_db_per_khz, 10);
    EXPECT_NEAR(steep.floor_db, -85, 6);
}

TEST(band_limit, a_silent_channel_is_silent_at_any_size_and_broken_bins_are_empty)
{
    for (int fft_size : {256, 65536}) {
        std::vector<double> zeros(fft_size / 2 + 1, 0.0);
        const auto b = judge(zeros, 44100.0 / fft_size);
        EXPECT_TRUE(b.silent);
        EXPECT_EQ(b.verdict, band_verdict::silent);
        EXPECT_FALSE(b.cutoff_hz);
        EXPECT_EQ(vorl::band_limit_words(b), "silent");
        EXPECT_EQ(vorl::upsampled_from(zeros, 96000.0 / fft_size, 96000), 0);
    }
    EXPECT_EQ(vorl::judge_band_limit({}, {}, 0, false).verdict, band_verdict::cannot_tell);
    // Bins a damaged stream left infinite or not a number count as empty.
    auto power = spectrum(cut_at(16800), 44100, 4096);
    power[100] = std::numeric_limits<double>::quiet_NaN();
    power[200] = std::numeric_limits<double>::infinity();
    const auto b = judge(power, 44100.0 / 4096);
    EXPECT_EQ(b.verdict, band_verdict::lossy_steep);
    ASSERT_TRUE(b.cutoff_hz);
    EXPECT_NEAR(*b.cutoff_hz, 16800, 300);
}

TEST(band_limit, the_most_telling_channel_is_a_steep_edge_reaching_highest)
{
    const auto judged = [](const shape& level) {
        return judge(spectrum(level, 44100, 4096), 44100.0 / 4096);
    };
    const auto silent = judged([](double) { return -400.0; });
    const auto full = judged(cut_at(30000));
    const auto left = judged(cut_at(12600));
    const auto right = judged(cut_at(11800));
    const auto dull = judged([](double hz) { return std::max(gentle(hz, 6000, 36), -85.0); });
    const std::vector<vorl::band_limit> mp2 = {left, right};
    EXPECT_EQ(vorl::most_telling_channel(mp2), 0u);
    // Content to the top of the band in one channel: no low-pass cut the file.
    const std::vector<vorl::band_limit> mixed = {silent, full, dull, right};
    EXPECT_EQ(vorl::most_telling_channel(mixed), 1u);
    const std::vector<vorl::band_limit> with_dull = {silent, dull, right};
    EXPECT_EQ(vorl::most_telling_channel(with_dull), 2u) << "a gentle roll-off is no edge";
    const std::vector<vorl::band_limit> only_dull = {silent, dull};
    EXPECT_EQ(vorl::most_telling_channel(only_dull), 1u);
    const std::vector<vorl::band_limit> none = {silent, silent};
    EXPECT_EQ(vorl::most_telling_channel(none), 2u);
}

// An encoder cuts every channel alike: one channel's steep edge with another
// channel's content far above it is the material's own end.
TEST(band_limit, a_steep_edge_with_another_channel_reaching_far_above_is_no_transcode)
{
    const auto judged = [](const shape& level) { return judge(spectrum(level, 44100, 4096), 44100.0 / 4096); };
    const auto sweep_end = judged(cut_at(9100));
    const auto to_top = judged(cut_at(30000));
    ASSERT_EQ(sweep_end.verdict, band_verdict::lossy_steep);
    const std::vector<vorl::band_limit> music = {sweep_end, to_top};
    const auto as_file = vorl::across_channels(music);
    EXPECT_EQ(as_file[0].verdict, band_verdict::lossy_steep) << "each channel keeps its own verdict";
    EXPECT_EQ(vorl::most_telling_channel(as_file), 1u);
    EXPECT_NE(as_file[vorl::most_telling_channel(as_file)].verdict, band_verdict::lossy_steep);
    // Joint stereo's narrower channel stays a transcode's.
    const std::vector<vorl::band_limit> mp2 = {judged(cut_at(12600)), judged(cut_at(11800))};
    const auto mp2_file = vorl::across_channels(mp2);
    EXPECT_EQ(mp2_file[0].verdict, band_verdict::lossy_steep);
    EXPECT_EQ(mp2_file[1].verdict, band_verdict::lossy_steep);
}

// The encoder hints are stereo signatures: a mono file cut where a stereo
// MP3 at 128 kbit/s is cut keeps its verdict but names no encoder.
TEST(band_limit, names_an_encoder_for_stereo_alone)
{
    const auto mp3_edge = judge(spectrum(cut_at(16800), 44100, 4096), 44100.0 / 4096);
    ASSERT_EQ(mp3_edge.verdict, band_verdict::lossy_steep);
    ASSERT_FALSE(mp3_edge.encoder_hint.empty());
    const std::vector<vorl::band_limit> stereo = {mp3_edge, mp3_edge};
    EXPECT_EQ(vorl::across_channels(stereo)[0].encoder_hint, mp3_edge.encoder_hint);
    const std::vector<vorl::band_limit> mono = {mp3_edge};
    const auto as_file = vorl::across_channels(mono);
    EXPECT_EQ(as_file[0].verdict, band_verdict::lossy_steep);
    EXPECT_EQ(as_file[0].encoder_hint, "");
    EXPECT_EQ(vorl::band_limit_words(as_file[0]).find("e.g."), std::string::npos) << vorl::band_limit_words(as_file[0]);
}

// A file of a tone or two ends in the window's skirt, as steep as any
// encoder's edge, but no band was cut.
TEST(band_limit, tones_alone_are_no_transcode)
{
    const auto tone = judge(spectrum([](double hz) { return std::abs(hz - 10000) < 300 ? 0.0 : -140.0; }, 96000, 1024),
                            96000.0 / 1024);
    EXPECT_NE(tone.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(tone);
}

struct upsampling_case {
    const char* what;
    shape level;
    int sample_rate;
    int from;  // 0: not upsampled
};

void PrintTo(const upsampling_case& c, std::ostream* out) { *out << c.what; }

class upsampling : public ::testing::TestWithParam<upsampling_case> {};

TEST_P(upsampling, is_found_from_the_empty_band_above_the_source_rate)
{
    const auto& c = GetParam();
    for (int fft_size : {1024, 8192}) {
        SCOPED_TRACE(fft_size);
        EXPECT_EQ(vorl::upsampled_from(spectrum(c.level, c.sample_rate, fft_size, -60),
                                       double(c.sample_rate) / fft_size, c.sample_rate),
                  c.from);
    }
}

INSTANTIATE_TEST_SUITE_P(
    band_limit, upsampling,
    ::testing::Values(upsampling_case{"from_44k", cut_at(22050, -400), 96000, 44100},
                      upsampling_case{"from_48k", cut_at(24000, -400), 96000, 48000},
                      upsampling_case{"from_an_mp3", cut_at(16800, -400), 88200, 44100},
                      upsampling_case{"genuine_96k", cut_at(60000), 96000, 0},
                      upsampling_case{"genuine_quiet_ultrasonics", cut_at(60000, -40),  96000, 0},
                      // A recording's own fall carries on past 24 kHz.
                      upsampling_case{"genuine_rolloff",
                                      [](double hz) { return std::max(gentle(hz, 8000, 12), -120.0); }, 96000, 0},
                      upsampling_case{"at_48k", cut_at(22050, -400), 48000, 0}),
    [](const auto& test) { return std::string(test.param.what); });

} // namespace

namespace {

// The mean spectrum of a sweep ending at 10 kHz over a noise burst reaching
// the top in a few frames: a cliff at 10 kHz, the burst's mean 25 dB lower.
// The peak hold: the sweep's top and the burst's, the burst 20 dB over its
// mean (heard in one frame of a hundred).
std::vector<double> sweep_over_burst(double burst_db)
{
    return spectrum([=](double hz) { return hz < 10000 ? 0.0 : burst_db; }, 44100, 4096);
}

} // namespace

TEST(band_limit, a_cliff_in_the_mean_with_content_above_it_in_the_peak_hold_is_no_low_pass)
{
    const double bin_hz = 44100.0 / 4096;
    const auto mean = sweep_over_burst(-28);
    // Judged from the mean alone, the cliff reads as a low-pass.
    EXPECT_EQ(vorl::judge_band_limit(mean, {}, bin_hz, false).verdict, band_verdict::lossy_steep);
    // In the peak hold the burst comes back above it, loud.
    const auto peak = held(sweep_over_burst(-8));
    const auto b = vorl::judge_band_limit(mean, peak, bin_hz, false);
    EXPECT_NE(b.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(b);
    EXPECT_EQ(b.verdict, band_verdict::cannot_tell) << vorl::band_limit_words(b);
}

TEST(band_limit, a_low_pass_in_both_the_mean_and_the_peak_hold_is_a_lossy_edge_at_its_own_place)
{
    const double bin_hz = 44100.0 / 4096;
    // The sweep's cliff at 10 kHz, the burst's content above it to 16.5 kHz
    // and nothing past that in any frame: an encoder's edge at 16.5 kHz.
    const auto level = [](double top_db) {
        return [=](double hz) { return hz < 10000 ? 0.0 : hz < 16500 ? top_db : -85.0; };
    };
    const auto mean = spectrum(level(-28), 44100, 4096);
    const auto peak = held(spectrum(level(-8), 44100, 4096));
    const auto b = vorl::judge_band_limit(mean, peak, bin_hz, false);
    EXPECT_EQ(b.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(b);
    ASSERT_TRUE(b.cutoff_hz);
    EXPECT_NEAR(*b.cutoff_hz, 16500, 300);
    // And a plain low-pass, the peak hold a steady sound's over its mean.
    const auto plain = judge(spectrum(cut_at(16800), 44100, 4096), bin_hz);
    EXPECT_EQ(plain.verdict, band_verdict::lossy_steep);
}

TEST(band_limit, where_content_comes_back_above_every_cliff_of_the_mean_the_peak_holds_own_edge_is_the_low_pass)
{
    const double bin_hz = 44100.0 / 4096;
    // A VBR encoder cutting most frames at 16 kHz and a few at 18.7 kHz: the
    // mean falls at 16 kHz into little more than the floor, the peak hold
    // keeps the wider frames to 18.7 kHz and nothing above.
    const auto mean = spectrum([](double hz) { return hz < 16000 ? 0.0 : -82.0; }, 44100, 4096);
    const auto peak = spectrum([](double hz) { return hz < 16000 ? 8.0 : hz < 18700 ? -30.0 : -74.0; }, 44100, 4096);
    const auto b = vorl::judge_band_limit(mean, peak, bin_hz, false);
    EXPECT_EQ(b.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(b);
    ASSERT_TRUE(b.cutoff_hz);
    EXPECT_NEAR(*b.cutoff_hz, 18700, 300);
    // Were the wider frames' content to reach the top, nothing was cut.
    const auto to_top = spectrum([](double hz) { return hz < 16000 ? 8.0 : -30.0; }, 44100, 4096);
    EXPECT_NE(vorl::judge_band_limit(mean, to_top, bin_hz, false).verdict, band_verdict::lossy_steep);
}

// Content filling the 2 kHz past a cliff of the mean, with nothing in any
// frame above it: the material ends at the lower cliff (a sweep's end) and
// the encoder cuts at the upper one (MP2 keeping a sweep's channel to its
// own edge).  Unless the stretch's peak hold stands barely over the floor,
// as a VBR encoder's occasional wider frames leave it: then the lower cliff
// is where the encoder cut most frames.
TEST(band_limit, a_stretch_of_content_just_past_a_cliff_moves_the_edge_up_unless_it_is_near_the_floor)
{
    const double bin_hz = 44100.0 / 4096;
    struct stretch_case {
        const char* name;
        double mean_db, held_db; // in 10-12.6 kHz, against the level below 10 kHz
        double edge_hz;
    };
    const stretch_case cases[] = {
        {"material to the encoder's edge", -32, -15, 12600},
        {"quieter material, well over the floor", -45, -25, 12600},
        {"wider frames near the floor", -85, -63, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto level = [](double stretch_db, double floor_db) {
            return [=](double hz) { return hz < 10000 ? 0.0 : hz < 12600 ? stretch_db : floor_db; };
        };
        const auto mean = spectrum(level(c.mean_db, -85), 44100, 4096);
        const auto peak = spectrum(level(c.held_db, -77), 44100, 4096);
        const auto held_below = held(spectrum(level(0, 0), 44100, 4096));
        std::vector<double> hold(peak.size());
        for (std::size_t k = 0; k < hold.size(); ++k) hold[k] = double(k) * bin_hz < 10000 ? held_below[k] : peak[k];
        const auto b = vorl::judge_band_limit(mean, hold, bin_hz, false);
        EXPECT_EQ(b.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(b);
        ASSERT_TRUE(b.cutoff_hz);
        EXPECT_NEAR(*b.cutoff_hz, c.edge_hz, 300);
    }
}

namespace {

// Pink-ish content, and from the first point on the levels (dB under it)
// joined by straight lines, the last held to the top: an edge's shape as a
// resampler or an encoder leaves it.
shape falling_through(std::vector<std::pair<double, double>> points)
{
    return [=](double hz) {
        const double content = -3 * std::log2(std::max(hz, 100.0) / 2500);
        if (hz <= points.front().first) return content;
        for (std::size_t k = 1; k < points.size(); ++k)
            if (hz <= points[k].first) {
                const double t = (hz - points[k - 1].first) / (points[k].first - points[k - 1].first);
                return content + points[k - 1].second + t * (points[k].second - points[k - 1].second);
            }
        return content + points.back().second;
    };
}

// sox from 32 kHz at its default quality, and LAME at 96 kbit/s, as the
// long-term spectrum of music-like noise through each reads (bench/analysis).
const std::vector<std::pair<double, double>> sox_from_32k = {
    {14300, 0}, {15000, -5}, {15200, -10}, {15400, -19}, {15600, -35}, {15800, -57}, {15900, -58}};
const std::vector<std::pair<double, double>> lame_96k = {
    {15000, 0}, {15100, -2}, {15200, -9}, {15300, -25}, {15400, -37}, {15500, -52}, {15600, -58}, {15700, -61}, {15800, -63}};

// Where the loud frames end: `at` of them in the cell nearest each frequency.
vorl::frame_ends ends_at(std::vector<std::pair<double, std::int64_t>> at)
{
    vorl::frame_ends ends;
    ends.cell_hz = 96.9;
    ends.first_hz = 48.4;
    ends.tops.assign(230, 0);
    for (const auto& [hz, count] : at) ends.tops[static_cast<std::size_t>(std::lround((hz - ends.first_hz) / ends.cell_hz))] += count;
    return ends;
}

} // namespace

// Material made at 32 kHz and resampled keeps nothing above 16 kHz: a
// resampler's fall ends just under it, gentler than an encoder's, and every
// loud frame ends there.  LAME's low-pass at 96 kbit/s lies as far under
// it, but falls twice as steeply; an encoder that leaves holes ends many
// frames just below its edge; a fall between the two names both.
TEST(band_limit, an_edge_just_under_half_a_lower_rate_is_that_rates_where_a_resamplers_fall_ends_every_frame)
{
    const double bin_hz = 44100.0 / 4096;
    const auto judged = [&](const shape& level, const vorl::frame_ends& ends) {
        const auto mean = spectrum(level, 44100, 4096);
        return vorl::judge_band_limit(mean, held(mean), bin_hz, false, &ends);
    };
    const auto steady = ends_at({{15300, 400}, {9000, 20}});
    const auto sox = judged(falling_through(sox_from_32k), steady);
    EXPECT_EQ(sox.verdict, band_verdict::cannot_tell) << vorl::band_limit_words(sox);
    EXPECT_TRUE(sox.resampled);
    EXPECT_EQ(sox.origin_rate, 32000);
    EXPECT_EQ(vorl::band_limit_words(sox).find("cannot tell (content reaches 15.3 kHz: recorded at 32 kHz)"), 0u)
        << vorl::band_limit_words(sox);
    // Twice as steep, and a wall: an encoder's.
    const auto lame = judged(falling_through(lame_96k), steady);
    EXPECT_EQ(lame.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(lame);
    EXPECT_EQ(lame.origin_rate, 0);
    const auto wall = judged(falling_through({{15250, 0}, {15300, -60}}), steady);
    EXPECT_EQ(wall.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(wall);
    EXPECT_EQ(wall.origin_rate, 0);
    // Holes: most loud frames end a band or two below the edge.
    const auto holes = judged(falling_through(sox_from_32k), ends_at({{15300, 100}, {14200, 160}, {13500, 140}}));
    EXPECT_EQ(holes.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(holes);
    EXPECT_FALSE(holes.resampled);
    // Between a resampler's fall and an encoder's: both named.
    const auto either =
        judged(falling_through({{15050, 0}, {15200, -4}, {15350, -12}, {15450, -26}, {15550, -44}, {15700, -58}}), steady);
    EXPECT_EQ(either.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(either);
    EXPECT_FALSE(either.resampled);
    EXPECT_EQ(either.origin_rate, 32000) << either.edge_db_per_khz;
    EXPECT_EQ(vorl::band_limit_words(either).rfind(", or a recording made at 32 kHz"),
              vorl::band_limit_words(either).size() - std::string(", or a recording made at 32 kHz").size())
        << vorl::band_limit_words(either);
    // Far from half of any common rate, a gentle cliff is still a transcode's.
    std::vector<std::pair<double, double>> lower = sox_from_32k;
    for (auto& [hz, db] : lower) hz -= 1500;
    const auto elsewhere = judged(falling_through(lower), ends_at({{13800, 400}}));
    EXPECT_EQ(elsewhere.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(elsewhere);
    EXPECT_EQ(elsewhere.origin_rate, 0);
}

// A sweep to 8 kHz has a cliff in its mean as steep as any encoder's, but its
// loud frames end all over the band up to it; a low-pass ends them at one
// frequency, a sweep's frames ending below it or not.
TEST(band_limit, a_steep_edge_the_loud_frames_do_not_hold_to_is_content_ending)
{
    const double bin_hz = 44100.0 / 4096;
    const auto mean = spectrum(cut_at(8000), 44100, 4096);
    std::vector<std::pair<double, std::int64_t>> sweeping;
    for (double hz = 200; hz <= 8000; hz += 100) sweeping.push_back({hz, 10});
    const auto sweeping_ends = ends_at(sweeping);
    const auto sweep = vorl::judge_band_limit(mean, held(mean), bin_hz, false, &sweeping_ends);
    EXPECT_EQ(sweep.verdict, band_verdict::cannot_tell) << vorl::band_limit_words(sweep);
    EXPECT_EQ(vorl::band_limit_words(sweep), "cannot tell (content reaches 8.0 kHz)");
    // The same frames under a low-pass that broadband frames reach.
    sweeping.push_back({8000, 300});
    const auto cut_ends = ends_at(sweeping);
    const auto cut = vorl::judge_band_limit(mean, held(mean), bin_hz, false, &cut_ends);
    EXPECT_EQ(cut.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(cut);
    // Too few loud frames end anywhere to say: the spectrum's word stands.
    const auto few_ends = ends_at({{3000, 5}, {6000, 5}});
    const auto few = vorl::judge_band_limit(mean, held(mean), bin_hz, false, &few_ends);
    EXPECT_EQ(few.verdict, band_verdict::lossy_steep) << vorl::band_limit_words(few);
}

// The file's cut-off is the channel reaching highest where joint stereo
// narrows another; a steep edge within a cut-off's accuracy of it stands.
TEST(band_limit, the_file_reads_at_the_channel_reaching_highest_and_a_steep_edge_near_it_stands)
{
    const auto judged = [](const shape& level) { return judge(spectrum(level, 44100, 4096), 44100.0 / 4096); };
    vorl::band_limit reaching = judged(cut_at(30000));
    reaching.verdict = band_verdict::cannot_tell;
    reaching.cutoff_hz = 20900;
    const auto narrowed = judged(cut_at(19400));
    ASSERT_EQ(narrowed.verdict, band_verdict::lossy_steep);
    const std::vector<vorl::band_limit> mp2 = {reaching, narrowed};
    EXPECT_EQ(vorl::most_telling_channel(mp2), 0u);
    vorl::band_limit just_above = reaching;
    just_above.cutoff_hz = *narrowed.cutoff_hz + 250;
    const std::vector<vorl::band_limit> near = {just_above, narrowed};
    EXPECT_EQ(vorl::most_telling_channel(near), 1u);
}

// A resampler treats every channel alike: a steep edge where one channel
// shows a lower rate's resampler is that rate's too.
TEST(band_limit, a_steep_edge_where_another_channel_shows_a_lower_rates_resampler_is_that_rates)
{
    vorl::band_limit resampled{band_verdict::cannot_tell, 12000.0, 35, -80, "", 0, false, 22050, true};
    vorl::band_limit steep{band_verdict::lossy_steep, 12490.0, 57, -80, "MP2 ≈ 192 kbit/s", 0, false, 0, false};
    vorl::band_limit elsewhere{band_verdict::lossy_steep, 16700.0, 140, -80, "", 0, false, 0, false};
    const std::vector<vorl::band_limit> channels = {steep, resampled, elsewhere};
    const auto file = vorl::across_channels(channels);
    EXPECT_EQ(file[0].verdict, band_verdict::cannot_tell);
    EXPECT_TRUE(file[0].resampled);
    EXPECT_EQ(file[0].origin_rate, 22050);
    EXPECT_EQ(file[0].encoder_hint, "");
    EXPECT_EQ(file[2].verdict, band_verdict::lossy_steep) << "an edge no resampler of that rate leaves";
}
