// The loudness, its range and the true peak, read as the workers read them
// (the stream cut into stretches that are measured apart and joined), on a
// table of signals made here: silence, one tone, the cases of EBU Tech 3341
// and 3342, noise whose level wanders, and material whose true peak lies
// between its samples; at 44.1, 48 and 96 kHz, mono, stereo and 5.1.  Cut
// any way, the figures are those of one pass to the last bit; the integrated
// loudness within 0.01 LU and the true peak within 0.01 dB of libebur128
// given every sample in one go, the range within 0.2 LU of FFmpeg's ebur128
// filter, and the EBU cases within the tolerances their documents give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <ebur128.h>

#include "analysis/stretch_figures.h"
#include "child_process.h"
#include "temporary_folder.h"

namespace {

using planes = std::vector<std::vector<float>>;

struct signal_case {
    std::string name;
    int rate = 48000;
    std::vector<std::string> ids; // the channels, as FFmpeg names them
    planes x;
    // What the EBU documents say the figures must be, where they say it.
    std::optional<double> integrated, range, true_peak_db;
};

std::vector<std::string> stereo() { return {"FL", "FR"}; }
std::vector<std::string> five_one() { return {"FL", "FR", "FC", "LFE", "SL", "SR"}; }

// A 1 kHz sine on every channel, `seconds` at each peak level in turn (EBU's levels are peaks).
planes tone_steps(int rate, int channels, const std::vector<std::pair<double, double>>& steps)
{
    planes x(static_cast<std::size_t>(channels));
    std::int64_t n = 0;
    for (const auto& [db, seconds] : steps) {
        const double amplitude = std::pow(10.0, db / 20.0);
        const auto count = static_cast<std::int64_t>(std::llround(seconds * rate));
        for (std::int64_t i = 0; i < count; ++i, ++n) {
            const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate));
            for (auto& channel : x) channel.push_back(v);
        }
    }
    return x;
}

// Noise with plenty below 100 Hz (where the K filter's memory is longest)
// and a level that wanders over some 20 dB, so that the range is wide.
planes wandering_noise(int rate, int channels, double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto n = static_cast<std::size_t>(rate * seconds);
    planes x(static_cast<std::size_t>(channels), std::vector<float>(n));
    std::vector<double> low(static_cast<std::size_t>(channels), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double level = std::pow(10.0, (-20 + 10 * std::sin(t * 0.7) + 4 * std::sin(t * 3.1)) / 20);
        for (std::size_t c = 0; c < x.size(); ++c) {
            low[c] = 0.999 * low[c] + 0.03 * noise(random);
            x[c][i] = static_cast<float>(level * (0.3 * noise(random) + low[c]) / (1.0 + 0.3 * static_cast<double>(c)));
        }
    }
    return x;
}

// Noise driven hard into a soft limiter, with a tone a quarter of the rate
// whose samples fall 3 dB under its peak in the middle: most chunks come
// near the peak, and the peak lies between samples.
planes limited_master(int rate, double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto n = static_cast<std::size_t>(rate * seconds);
    planes x(2, std::vector<float>(n));
    double low = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 2; ++c) {
            low = 0.995 * low + 0.1 * noise(random);
            const double drive = 2.5 + std::sin(static_cast<double>(i) / rate * 3.0);
            x[c][i] = static_cast<float>(0.9 * std::tanh(drive * (0.3 * noise(random) + low)));
        }
    for (std::size_t i = n / 2; i < n / 2 + static_cast<std::size_t>(rate / 10); ++i)
        x[1][i] = static_cast<float>(0.99 * std::sin(std::numbers::pi / 2 * static_cast<double>(i) + std::numbers::pi / 4));
    return x;
}

std::vector<signal_case> signal_table()
{
    std::vector<signal_case> cases;
    cases.push_back({"silence, 48 kHz stereo", 48000, stereo(), planes(2, std::vector<float>(48000 * 5)), {}, {}, {}});
    // EBU Tech 3341, its cases 1 to 5 (stereo, 48 kHz) and 6 (5.0, the LFE
    // here loud with noise that must count for nothing).
    cases.push_back({"one tone at -23 dBFS (Tech 3341 case 1), 44.1 kHz", 44100, stereo(),
                     tone_steps(44100, 2, {{-23, 20}}), -23.0, {}, -23.0});
    cases.push_back({"Tech 3341 case 2", 48000, stereo(), tone_steps(48000, 2, {{-33, 20}}), -33.0, {}, {}});
    cases.push_back({"Tech 3341 case 3", 48000, stereo(), tone_steps(48000, 2, {{-36, 10}, {-23, 60}, {-36, 10}}),
                     -23.0, {}, {}});
    cases.push_back({"Tech 3341 case 4", 48000, stereo(),
                     tone_steps(48000, 2, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), -23.0, {}, {}});
    cases.push_back({"Tech 3341 case 5", 48000, stereo(), tone_steps(48000, 2, {{-26, 20}, {-20, 20.1}, {-26, 20}}),
                     -23.0, {}, {}});
    {
        signal_case c{"Tech 3341 case 6 (5.1, the LFE loud)", 48000, five_one(), {}, -23.0, {}, {}};
        const planes front = tone_steps(48000, 1, {{-28, 20}});
        const planes centre = tone_steps(48000, 1, {{-24, 20}});
        const planes surround = tone_steps(48000, 1, {{-30, 20}});
        c.x = {front[0], front[0], centre[0], wandering_noise(48000, 1, 20, 9)[0], surround[0], surround[0]};
        for (float& v : c.x[3]) v *= 8;
        cases.push_back(std::move(c));
    }
    // EBU Tech 3342, its cases 1 to 4: the loudness range.
    cases.push_back({"Tech 3342 case 1", 48000, stereo(), tone_steps(48000, 2, {{-20, 20}, {-30, 20}}), {}, 10.0, {}});
    cases.push_back({"Tech 3342 case 2", 48000, stereo(), tone_steps(48000, 2, {{-20, 20}, {-15, 20}}), {}, 5.0, {}});
    cases.push_back({"Tech 3342 case 3", 48000, stereo(), tone_steps(48000, 2, {{-40, 20}, {-20, 20}}), {}, 20.0, {}});
    cases.push_back({"Tech 3342 case 4", 48000, stereo(),
                     tone_steps(48000, 2, {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}), {}, 15.0, {}});
    // Few short-term windows, ramping in and out of a burst: which ranks
    // the percentiles take moves the range by a LU or more.
    cases.push_back({"a one-second burst in ten seconds of silence, 44.1 kHz", 44100, stereo(),
                     tone_steps(44100, 2, {{-200, 6}, {-6, 1}, {-200, 3}}), {}, {}, {}});
    cases.push_back({"wandering noise, 44.1 kHz stereo", 44100, stereo(), wandering_noise(44100, 2, 40, 1), {}, {}, {}});
    cases.push_back({"wandering noise, 96 kHz mono", 96000, {"FC"}, wandering_noise(96000, 1, 20, 2), {}, {}, {}});
    cases.push_back({"wandering noise, 48 kHz 5.1", 48000, five_one(), wandering_noise(48000, 6, 20, 3), {}, {}, {}});
    // The true peak between samples: a sine at a quarter of the rate, 45
    // degrees off its samples, 6 dB down (Tech 3341's true-peak cases).
    {
        signal_case c{"a quarter of the rate between samples (Tech 3341), 48 kHz", 48000, {"FC"}, planes(1), {}, {}, -6.0};
        for (int i = 0; i < 48000 * 3; ++i)
            c.x[0].push_back(static_cast<float>(0.5 * std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4)));
        cases.push_back(std::move(c));
    }
    cases.push_back({"limited master, 44.1 kHz", 44100, stereo(), limited_master(44100, 8, 4), {}, {}, {}});
    cases.push_back({"limited master, 96 kHz (2x)", 96000, stereo(), limited_master(96000, 4, 5), {}, {}, {}});
    cases.push_back({"limited master, 192 kHz (none)", 192000, stereo(), limited_master(192000, 2, 6), {}, {}, {}});
    return cases;
}

struct reading {
    std::optional<double> integrated, range;
    std::vector<double> peaks;
};

// libebur128 given every sample in one go; its exact mode, not histograms.
reading oracle(const signal_case& s)
{
    const auto channels = static_cast<unsigned>(s.x.size());
    ebur128_state* state = ebur128_init(channels, static_cast<unsigned long>(s.rate),
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    for (unsigned c = 0; c < channels; ++c) {
        const std::string& id = s.ids[c];
        const int weight = channels == 1      ? EBUR128_CENTER
                           : id == "LFE"      ? EBUR128_UNUSED
                           : id == "SL"       ? EBUR128_LEFT_SURROUND
                           : id == "SR"       ? EBUR128_RIGHT_SURROUND
                           : id == "FR"       ? EBUR128_RIGHT
                           : id == "FC"       ? EBUR128_CENTER
                                              : EBUR128_LEFT;
        ebur128_set_channel(state, c, weight);
    }
    std::vector<float> frames;
    for (std::size_t i = 0; i < s.x[0].size(); ++i)
        for (const auto& channel : s.x) frames.push_back(channel[i]);
    ebur128_add_frames_float(state, frames.data(), s.x[0].size());
    reading r;
    double value = 0;
    if (ebur128_loudness_global(state, &value) == EBUR128_SUCCESS && std::isfinite(value)) r.integrated = value;
    if (ebur128_loudness_range(state, &value) == EBUR128_SUCCESS) r.range = value;
    for (unsigned c = 0; c < channels; ++c) {
        ebur128_true_peak(state, c, &value);
        r.peaks.push_back(value);
    }
    ebur128_destroy(&state);
    return r;
}

// FFmpeg's ebur128 filter on the same samples: its loudness range, which
// takes a short-term window every 100 ms as EBU Tech 3342 asks.
double ffmpeg_range(const signal_case& s)
{
    temporary_folder folder;
    const std::string raw = (folder / "samples.f32").string();
    {
        std::ofstream out(raw, std::ios::binary);
        for (std::size_t i = 0; i < s.x[0].size(); ++i)
            for (const auto& channel : s.x) out.write(reinterpret_cast<const char*>(&channel[i]), sizeof(float));
    }
    const std::string layout = s.x.size() == 1 ? "mono" : s.x.size() == 2 ? "stereo" : "5.1";
    const child_result ffmpeg = run_child({"/usr/bin/ffmpeg", "-nostats", "-hide_banner", "-f", "f32le", "-ar",
                                           std::to_string(s.rate), "-ch_layout", layout, "-i", raw, "-af", "ebur128",
                                           "-f", "null", "-"});
    EXPECT_EQ(ffmpeg.status, 0) << ffmpeg.err;
    // The summary at the end: "LRA:         3.4 LU".
    const std::size_t summary = ffmpeg.err.rfind("Summary:");
    const std::size_t at = summary == std::string::npos ? summary : ffmpeg.err.find("LRA:", summary);
    return at == std::string::npos ? NAN : std::stod(ffmpeg.err.substr(at + 4));
}

// The stretches that begin at 0 and at each cut, measured apart as workers
// measure them (each given what it wants, in blocks of uneven sizes) and
// joined in order.
reading in_stretches(const signal_case& s, const std::vector<std::int64_t>& cuts, unsigned seed)
{
    const auto length = static_cast<std::int64_t>(s.x[0].size());
    const vorl::figure_gathering gathering({0, s.rate, s.ids});
    std::unique_ptr<vorl::sample_consumer> joined;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> block(1, 6000);
    std::vector<const float*> at(s.x.size());
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        std::unique_ptr<vorl::sample_consumer> stretch = gathering.make(cuts, k);
        const std::int64_t from = std::max<std::int64_t>(0, stretch->wanted_from());
        const std::int64_t to = std::min(length, stretch->wanted_to());
        for (std::int64_t i = from; i < to;) {
            const std::int64_t n = std::min<std::int64_t>(block(random), to - i);
            for (std::size_t c = 0; c < s.x.size(); ++c) at[c] = s.x[c].data() + i;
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
    reading r{figures.loudness.integrated_lufs(), figures.loudness.range_lu(), {}};
    for (std::size_t c = 0; c < s.x.size(); ++c) r.peaks.push_back(figures.peaks.true_peak(static_cast<int>(c)));
    return r;
}

// Ways to cut a stream: cuts seconds apart, closer than the short-term
// window, two in one second, one in the first second, on the grid and just
// off it, and one a second.
std::vector<std::vector<std::int64_t>> cut_sets(const signal_case& s)
{
    const double seconds = static_cast<double>(s.x[0].size()) / s.rate;
    const auto at = [&](double t) { return static_cast<std::int64_t>(t * s.rate); };
    std::vector<std::vector<std::int64_t>> sets;
    sets.push_back({at(seconds * 0.31), at(seconds * 0.62), at(seconds * 0.8)});
    sets.push_back({at(0.4), at(2.5), at(2.9), at(seconds / 2), at(seconds / 2) + 1});
    sets.push_back({at(1.0), at(2.0), at(seconds / 2) - 1});
    std::vector<std::int64_t> close;
    for (double t = 1.7; t < seconds; t += 1.7) close.push_back(at(t) + 37);
    sets.push_back(close);
    std::vector<std::int64_t> each;
    for (double t = 1; t < seconds; t += 1) each.push_back(at(t) + 100);
    sets.push_back(each);
    for (auto& cuts : sets) {
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        std::erase_if(cuts, [&](std::int64_t cut) { return cut <= 0 || cut >= static_cast<std::int64_t>(s.x[0].size()); });
    }
    return sets;
}

double decibels(double linear) { return 20 * std::log10(linear); }

TEST(loudness, cut_any_way_reads_one_pass_and_agrees_with_libebur128_ffmpeg_and_ebu)
{
    for (const signal_case& s : signal_table()) {
        SCOPED_TRACE(s.name);
        const reading one = in_stretches(s, {}, 1);
        const reading expected = oracle(s);

        ASSERT_EQ(one.integrated.has_value(), expected.integrated.has_value());
        if (expected.integrated) { EXPECT_NEAR(*one.integrated, *expected.integrated, 0.01); }
        ASSERT_EQ(one.peaks.size(), expected.peaks.size());
        for (std::size_t c = 0; c < one.peaks.size(); ++c) {
            if (expected.peaks[c] == 0) {
                EXPECT_EQ(one.peaks[c], 0) << "channel " << c;
            } else {
                EXPECT_NEAR(decibels(one.peaks[c]), decibels(expected.peaks[c]), 0.01) << "channel " << c;
            }
        }
        ASSERT_TRUE(one.range.has_value());
        if (static_cast<double>(s.x[0].size()) / s.rate >= 10) { EXPECT_NEAR(*one.range, ffmpeg_range(s), 0.2); }

        // EBU Tech 3341: ±0.1 LU for the integrated loudness, +0.2/-0.4 dB
        // for the true peak; Tech 3342: ±1 LU for the range.
        if (s.integrated) { EXPECT_NEAR(*one.integrated, *s.integrated, 0.1); }
        if (s.range) { EXPECT_NEAR(*one.range, *s.range, 1.0); }
        if (s.true_peak_db) {
            const double highest = decibels(*std::max_element(one.peaks.begin(), one.peaks.end()));
            EXPECT_LE(highest, *s.true_peak_db + 0.2);
            EXPECT_GE(highest, *s.true_peak_db - 0.4);
        }

        unsigned seed = 2;
        for (const auto& cuts : cut_sets(s)) {
            SCOPED_TRACE(std::to_string(cuts.size()) + " cuts");
            const reading cut = in_stretches(s, cuts, seed++);
            EXPECT_EQ(cut.integrated, one.integrated);
            EXPECT_EQ(cut.range, one.range);
            EXPECT_EQ(cut.peaks, one.peaks);
        }
    }
}

TEST(loudness, a_rate_beyond_any_audio_format_gets_no_figures)
{
    const vorl::figure_gathering gathering({0, 1000000, stereo()});
    const auto stretch = gathering.make({}, 0);
    std::vector<float> x(100000, 0.5f);
    const float* at[] = {x.data(), x.data()};
    stretch->push({at, 0, 100000});
    stretch->finish();
    const auto& figures = dynamic_cast<const vorl::stretch_figures&>(*stretch);
    EXPECT_FALSE(figures.loudness.integrated_lufs());
    EXPECT_FALSE(figures.loudness.range_lu());
    EXPECT_TRUE(std::isnan(figures.peaks.true_peak(0)));
}

} // namespace
