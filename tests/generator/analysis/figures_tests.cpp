// The analysis made alongside the picture, each figure on a small signal
// that shows it: clipped runs, padded bits, copied and inverted channels, DC
// offset, silence at the ends, loudness and true peak as libebur128 reads the
// same samples, the same figures from many workers as from one; and how the
// picture, its Analysis chunk and the JSON object tell them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <ebur128.h>
#include <fftw3.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "decode/decode.h"
#include "passes/run_passes.h"
#include "spectrum/band_spectrum.h"
#include "spectrum/transform_plan.h"
#include "system/file_ops.h"
#include "output/analysis_line.h"
#include "files.h"
#include "picture/image.h"
#include "png_reader.h"
#include "render.h"
#include "entry_recorder.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
constexpr int rate = 44100;

// Samples as integer codes (bits 16 or 24) or floats (bits 32, float).
struct signal {
    int bits = 16;
    bool floating = false;
    std::vector<std::vector<double>> channels; // full scale 1
};

std::int32_t code_of(double x, int bits)
{
    const double scale = std::ldexp(1.0, bits - 1);
    return static_cast<std::int32_t>(std::clamp(std::round(x * scale), -scale, scale - 1));
}

// The value the decoder hands out for a sample: integer codes are exact.
double decoded(double x, int bits, bool floating)
{
    if (floating) return static_cast<float>(x);
    return code_of(x, bits) / std::ldexp(1.0, bits - 1);
}

void write_wav(const std::string& path, const signal& s)
{
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto channels = static_cast<std::uint32_t>(s.channels.size());
    const auto frames = static_cast<std::uint32_t>(s.channels.front().size());
    const std::uint32_t width = s.floating ? 4 : static_cast<std::uint32_t>(s.bits / 8);
    const std::uint32_t bytes = frames * channels * width;
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(s.floating ? 3 : 1);
    u16(static_cast<std::uint16_t>(channels));
    u32(rate);
    u32(rate * channels * width);
    u16(static_cast<std::uint16_t>(channels * width));
    u16(static_cast<std::uint16_t>(width * 8));
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : s.channels) {
            if (s.floating) {
                const auto v = static_cast<float>(channel[i]);
                out.write(reinterpret_cast<const char*>(&v), 4);
            } else {
                const std::int32_t code = code_of(channel[i], s.bits);
                out.write(reinterpret_cast<const char*>(&code), width); // little-endian low bytes
            }
        }
}

std::vector<double> sine(double hz, double amplitude, double seconds, double phase = 0)
{
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase);
    return x;
}

// Noise whose loudness wanders, so that the loudness range is not zero.
std::vector<double> wandering_noise(double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = 0.3 + 0.7 * std::pow(std::sin(2 * std::numbers::pi * t / 7.0), 2);
        x[i] = std::clamp(normal(random) * envelope, -0.9, 0.9);
    }
    return x;
}

// White noise with nothing above `cutoff` Hz: a brick wall in one long transform.
std::vector<double> band_limited_noise(double seconds, double cutoff, unsigned seed)
{
    const auto n = static_cast<int>(seconds * rate);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = normal(random);
    auto* spectrum = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    fftw_plan forward = fftw_plan_dft_r2c_1d(n, x.data(), spectrum, FFTW_ESTIMATE);
    fftw_execute(forward);
    for (int k = 0; k <= n / 2; ++k)
        if (static_cast<double>(k) * rate / n > cutoff) spectrum[k][0] = spectrum[k][1] = 0;
    fftw_plan backward = fftw_plan_dft_c2r_1d(n, spectrum, x.data(), FFTW_ESTIMATE);
    fftw_execute(backward);
    for (double& v : x) v /= n;
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(spectrum);
    return x;
}

struct analysed {
    int result = -1;
    std::vector<std::string> errors;
    json object;
    std::optional<read_image> image;
};

// Through the entry, as a caller does; the JSON read back from its file.
analysed analyse(const temporary_folder& out, const signal& s, std::vector<std::string> options = {},
                 const std::string& name = "input.wav")
{
    const std::string input = (out / name).string();
    write_wav(input, s);
    const std::string picture = (out / "picture.png").string();
    const std::string json_path = (out / "analysis.json").string();
    std::vector<std::string> arguments = {"vorl", input, picture, "--json=" + json_path};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const entry_call record = call_entry(arguments);
    analysed result{record.result, record.errors, {}, read_image::load(picture)};
    const std::string text = read_file(json_path);
    if (!text.empty()) result.object = json::parse(text);
    return result;
}

signal mono(std::vector<double> x, int bits = 16, bool floating = false) { return {bits, floating, {std::move(x)}}; }

TEST(figures, counts_clipped_runs_of_three_or_more_full_scale_samples_and_tells_when)
{
    temporary_folder out;
    std::vector<double> x = sine(440, 0.5, 2.0);
    const auto clip = [&](std::size_t at, int length, double value) {
        for (int i = 0; i < length; ++i) x[at + static_cast<std::size_t>(i)] = value;
    };
    clip(10000, 3, 1.0);   // the highest code, 32767
    clip(20000, 5, -1.0);  // the lowest, -32768
    clip(30000, 2, 1.0);   // too short to count
    clip(40000, 4, 1.0);
    clip(50000, 3, 0.999); // one code short of full scale
    const analysed a = analyse(out, mono(x));
    ASSERT_EQ(a.result, 0) << (a.errors.empty() ? "" : a.errors.front());
    const json& channel = a.object["channels"][0];
    EXPECT_EQ(channel["clipped_runs"], 3);
    ASSERT_EQ(channel["clipped_at_s"].size(), 3u);
    EXPECT_NEAR(channel["clipped_at_s"][0].get<double>(), 10000.0 / rate, 1e-4);
    EXPECT_NEAR(channel["clipped_at_s"][1].get<double>(), 20000.0 / rate, 1e-4);
    EXPECT_NEAR(channel["clipped_at_s"][2].get<double>(), 40000.0 / rate, 1e-4);
    EXPECT_NEAR(channel["peak_dbfs"].get<double>(), 0.0, 0.01);
    EXPECT_TRUE(a.object["verdict"]["suspicious"].get<bool>());
    ASSERT_TRUE(a.image);
    EXPECT_EQ(chunk_fields(a.image->value_of("Analysis").value_or(""))["clipped_runs"], "3");

    // A stretch's runs are told in the file's own times, as its time axis is.
    const analysed part = analyse(out, mono(x), {"--start=0.3"});
    ASSERT_EQ(part.result, 0);
    ASSERT_EQ(part.object["channels"][0]["clipped_runs"], 2);
    EXPECT_NEAR(part.object["channels"][0]["clipped_at_s"][0].get<double>(), 20000.0 / rate, 1e-4);

    // In float, full scale is |x| >= 1 wherever the run lies, also at the very start and end.
    std::vector<double> f = sine(440, 0.5, 1.0);
    for (int i = 0; i < 3; ++i) f[static_cast<std::size_t>(i)] = 1.5;
    for (int i = 1; i <= 4; ++i) f[f.size() - static_cast<std::size_t>(i)] = -1.0;
    const analysed b = analyse(out, mono(f, 32, true));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(b.object["channels"][0]["clipped_runs"], 2);
    EXPECT_EQ(b.object["channels"][0]["clipped_at_s"][0], 0.0);
}

struct bits_case {
    const char* name;
    int bits;
    int step;        // every code a multiple of this
    bool floating;
    json expected;   // effective_bits
};

TEST(figures, effective_bits_are_the_lowest_bit_any_sample_uses)
{
    const std::vector<bits_case> cases = {
        {"16-bit", 16, 1, false, 16},
        {"24-bit padded from 16", 24, 256, false, 16},
        {"real 24-bit", 24, 1, false, 24},
        {"16-bit using 12 bits", 16, 16, false, 12},
        {"float", 32, 1, true, nullptr},
    };
    for (const bits_case& c : cases) {
        SCOPED_TRACE(c.name);
        temporary_folder out;
        // Full-band noise, so that only the bits can make the file suspicious.
        std::vector<double> x = wandering_noise(1.0, 12);
        const double scale = std::ldexp(1.0, c.bits - 1);
        if (!c.floating)
            for (double& v : x) v = std::round(v * scale / c.step) * c.step / scale;
        const analysed a = analyse(out, mono(x, c.bits, c.floating));
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.object["verdict"]["effective_bits"], c.expected);
        EXPECT_EQ(a.object["format"]["bits"], c.floating ? json() : json(c.bits));
        EXPECT_EQ(a.object["verdict"]["suspicious"].get<bool>(), c.expected.is_number() && c.expected != c.bits);
    }
}

TEST(figures, tells_dual_mono_and_an_inverted_channel)
{
    const std::vector<double> left = wandering_noise(1.0, 1);
    std::vector<double> inverted = left, other = wandering_noise(1.0, 2);
    for (double& v : inverted) v = -v;
    struct stereo_case {
        const char* name;
        std::vector<double> right;
        bool dual, opposite;
    };
    for (const stereo_case& c : {stereo_case{"copies", left, true, false}, stereo_case{"inverted", inverted, false, true},
                                 stereo_case{"different", other, false, false}}) {
        SCOPED_TRACE(c.name);
        temporary_folder out;
        const analysed a = analyse(out, signal{16, false, {left, c.right}});
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.object["verdict"]["dual_mono"], c.dual);
        EXPECT_EQ(a.object["verdict"]["inverted"], c.opposite);
    }
}

TEST(figures, measures_dc_offset_rms_and_the_silence_at_either_end)
{
    temporary_folder out;
    // 1 s of silence, 2 s of a -6 dBFS sine riding on +0.25, 0.5 s of silence.
    std::vector<double> x(static_cast<std::size_t>(rate), 0.0);
    for (const double v : sine(100, 0.5, 2.0)) x.push_back(v + 0.25);
    x.resize(x.size() + rate / 2, 0.0);
    const analysed a = analyse(out, mono(x));
    ASSERT_EQ(a.result, 0);
    const json& c = a.object["channels"][0];
    EXPECT_NEAR(c["dc_offset"].get<double>(), 0.25 * 2.0 / 3.5, 1e-4);
    // Mean square over the whole file: (0.25² + 0.5²/2) for 2 of 3.5 s.
    EXPECT_NEAR(c["rms_dbfs"].get<double>(), 10 * std::log10((0.0625 + 0.125) * 2.0 / 3.5), 0.01);
    EXPECT_NEAR(c["silence_start_s"].get<double>(), 1.0, 1.5 / rate);
    EXPECT_NEAR(c["silence_end_s"].get<double>(), 0.5, 1.5 / rate);
    EXPECT_NEAR(c["peak_dbfs"].get<double>(), 20 * std::log10(0.75), 0.01);
}

// Quiet noise, then a 1 kHz tone, then a tone at a quarter of the sample
// rate whose samples fall 3 dB under its peak, then quiet noise again.
std::vector<double> peaks_between_samples(unsigned seed)
{
    std::vector<double> x = wandering_noise(4.0, seed);
    for (double& v : x) v *= 0.2;
    for (const double v : sine(1000, 0.5, 1.0)) x.push_back(v);
    for (const double v : sine(rate / 4.0, 0.65, 0.5, std::numbers::pi / 4)) x.push_back(v);
    std::vector<double> after = wandering_noise(7.0, seed + 1);
    for (const double v : after) x.push_back(v * 0.2);
    return x;
}

TEST(figures, loudness_and_true_peak_are_libebur128s_on_the_same_samples)
{
  for (const bool between : {false, true}) {
    SCOPED_TRACE(between ? "peaks between samples" : "noise");
    temporary_folder out;
    const signal s = between ? signal{16, false, {peaks_between_samples(13), wandering_noise(12.5, 14)}}
                             : signal{16, false, {wandering_noise(12.0, 3), wandering_noise(12.0, 4)}};
    const analysed a = analyse(out, s, {"--threads=1"});
    ASSERT_EQ(a.result, 0);

    // libebur128 given every sample, in its exact mode (no histograms).
    ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(state, nullptr);
    std::vector<float> frames;
    for (std::size_t i = 0; i < s.channels[0].size(); ++i)
        for (const auto& channel : s.channels) frames.push_back(static_cast<float>(decoded(channel[i], 16, false)));
    ebur128_add_frames_float(state, frames.data(), s.channels[0].size());
    double integrated = 0, peak0 = 0, peak1 = 0;
    ebur128_loudness_global(state, &integrated);
    ebur128_true_peak(state, 0, &peak0);
    ebur128_true_peak(state, 1, &peak1);
    ebur128_destroy(&state);

    EXPECT_NEAR(a.object["loudness"]["integrated_lufs"].get<double>(), integrated, 0.01);
    EXPECT_NEAR(a.object["channels"][0]["true_peak_dbtp"].get<double>(), 20 * std::log10(peak0), 0.01);
    EXPECT_NEAR(a.object["channels"][1]["true_peak_dbtp"].get<double>(), 20 * std::log10(peak1), 0.01);
    EXPECT_NEAR(a.object["loudness"]["true_peak_dbtp"].get<double>(), 20 * std::log10(std::max(peak0, peak1)), 0.01);
    if (between) {
        // 3 dB over the samples; libebur128's short filter reads 0.1 dB high there.
        EXPECT_NEAR(20 * std::log10(peak0), 20 * std::log10(0.65), 0.2) << "the tone's peak between samples";
    }
  }
}

// FFmpeg's own meter agrees on the same file (a peer's reading: the
// integrated loudness to 0.1 LU, the range, which both take from a
// short-term window every 100 ms as EBU Tech 3342 asks, to 0.2 LU).
TEST(figures, loudness_agrees_with_ffmpegs_ebur128_filter)
{
    temporary_folder out;
    const analysed a = analyse(out, signal{16, false, {wandering_noise(10.0, 5), wandering_noise(10.0, 6)}});
    ASSERT_EQ(a.result, 0);
    const child_result ffmpeg = run_child({"/usr/bin/ffmpeg", "-nostats", "-hide_banner", "-i", (out / "input.wav").string(),
                                           "-af", "ebur128=peak=true", "-f", "null", "-"});
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;
    // The summary at the end: "I:         -20.1 LUFS", "LRA:         3.4 LU", "Peak:       -1.2 dBFS".
    const auto value_after = [&](const std::string& label) {
        const std::size_t summary = ffmpeg.err.rfind("Summary:");
        const std::size_t at = ffmpeg.err.find(label, summary);
        return at == std::string::npos ? NAN : std::stod(ffmpeg.err.substr(at + label.size()));
    };
    EXPECT_NEAR(a.object["loudness"]["integrated_lufs"].get<double>(), value_after("I:"), 0.1);
    EXPECT_NEAR(a.object["loudness"]["range_lu"].get<double>(), value_after("LRA:"), 0.2);
    EXPECT_GT(value_after("LRA:"), 1.0) << "the fixture's loudness should wander";
    // FFmpeg oversamples the true peak with its own resampler: it agrees more loosely.
    EXPECT_NEAR(a.object["loudness"]["true_peak_dbtp"].get<double>(), value_after("Peak:"), 0.25);
}

vorl::render_options with_workers(int workers)
{
    vorl::render_options options;
    options.passes.workers = workers;
    return options;
}

TEST(figures, many_workers_give_the_figures_of_one_pass)
{
    temporary_folder out;
    // Long enough for four segments of their usual length, with clipped runs
    // spread over it so that some fall near the cuts.
    signal s{16, false, {wandering_noise(40.0, 7), wandering_noise(40.0, 8)}};
    for (std::size_t at = 5000; at + 10 < s.channels[0].size(); at += 150001)
        for (std::size_t i = 0; i < 4; ++i) s.channels[0][at + i] = 1.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(rate); ++i) s.channels[1][i] = 0; // silence at the start
    const std::string input = (out / "long.wav").string();
    write_wav(input, s);
    std::vector<json> objects;
    const vorl::pass_method methods[] = {vorl::pass_method::one_pass, vorl::pass_method::segments,
                                             vorl::pass_method::pooled_transforms,
                                             vorl::pass_method::segments};
    for (const vorl::pass_method method : methods) {
        // The last: sixteen segments of 2.5 s, closer than the loudness
        // range's 3-s windows.
        const bool many_short = objects.size() == 3;
        vorl::render_options options = with_workers(method == vorl::pass_method::one_pass ? 1 : many_short ? 16 : 4);
        options.passes.allow_segments = method != vorl::pass_method::pooled_transforms;
        if (many_short) options.passes.minimum_segment_s = 2.5;
        const std::string json_path = (out / (std::to_string(objects.size()) + ".json")).string();
        options.output.json_path = json_path;
        vorl::progress_reporter progress(nullptr, nullptr);
        const vorl::render_report report =
            vorl::render_spectrogram(input, (out / "p.png").string(), options, progress);
        EXPECT_EQ(report.method, method);
        objects.push_back(json::parse(read_file(json_path)));
    }
    const json& one = objects[0];
    // The pooled transforms have one decoder and one meter: the very figures of one pass.
    EXPECT_EQ(objects[2]["loudness"], one["loudness"]);
    EXPECT_EQ(objects[2]["channels"], one["channels"]);
    for (const std::size_t segmented : {1, 3}) {
        SCOPED_TRACE(segmented == 1 ? "4 segments" : "16 segments");
        const json& many = objects[segmented];
        // The loudness follows from each 100 ms block's energy, and the true
        // peak is a maximum: cut anywhere, they come out the same.
        EXPECT_EQ(one["loudness"], many["loudness"]);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            const json& a = one["channels"][c];
            const json& b = many["channels"][c];
            for (const char* exact : {"peak_dbfs", "clipped_runs", "clipped_at_s", "silence_start_s", "silence_end_s",
                                      "cutoff_hz", "rms_dbfs", "true_peak_dbtp"})
                EXPECT_EQ(a[exact], b[exact]) << exact;
            EXPECT_NEAR(a["dc_offset"].get<double>(), b["dc_offset"].get<double>(), 1e-6);
        }
        EXPECT_EQ(one["verdict"], many["verdict"]);
    }
    EXPECT_GT(one["channels"][0]["clipped_runs"].get<int>(), 5);
}

// The band judgement's spectrum has frames of its own, longer than the
// picture's: cut into segments anywhere, or its frames handed to a pool in
// small jobs, the band figures are one pass's to the last digit.
TEST(figures, many_workers_judge_the_band_as_one_pass)
{
    temporary_folder out;
    signal s{16, false, {band_limited_noise(30.0, 16000, 11), band_limited_noise(30.0, 15500, 12)}};
    // A sample at full scale here and there, some near the cuts: the frames
    // holding one are kept out of the mean, the peak hold and the frames'
    // ends alike however the file is cut.
    for (std::size_t at = 30011; at < s.channels[0].size(); at += 88211) s.channels[0][at] = 1.0;
    const std::string input = (out / "cut.wav").string();
    write_wav(input, s);
    struct way {
        int workers;
        bool segments;
        double minimum_segment_s;
        std::int64_t chunk_samples;
        vorl::pass_method method;
    };
    const way ways[] = {{1, true, 8.0, 0, vorl::pass_method::one_pass},
                        {3, true, 8.0, 0, vorl::pass_method::segments},
                        {7, true, 0.5, 0, vorl::pass_method::segments},
                        {4, false, 8.0, 20000, vorl::pass_method::pooled_transforms},
                        {3, false, 8.0, 0, vorl::pass_method::pooled_transforms}};
    std::vector<json> objects;
    for (const way& w : ways) {
        vorl::render_options options = with_workers(w.workers);
        options.passes.allow_segments = w.segments;
        options.passes.minimum_segment_s = w.minimum_segment_s;
        options.passes.chunk_samples = w.chunk_samples;
        const std::string json_path = (out / (std::to_string(objects.size()) + ".json")).string();
        options.output.json_path = json_path;
        vorl::progress_reporter progress(nullptr, nullptr);
        const vorl::render_report report = vorl::render_spectrogram(input, (out / "p.png").string(), options, progress);
        EXPECT_EQ(report.method, w.method);
        objects.push_back(json::parse(read_file(json_path)));
    }
    const json& one = objects[0];
    ASSERT_EQ(one["verdict"]["band_limit"], "lossy_steep");
    EXPECT_NEAR(one["verdict"]["cutoff_hz"].get<double>(), 16000, 300);
    for (std::size_t k = 1; k < objects.size(); ++k) {
        SCOPED_TRACE(k);
        for (int c = 0; c < 2; ++c)
            for (const char* exact : {"band_limit", "cutoff_hz", "edge_db_per_khz", "floor_db"})
                EXPECT_EQ(one["channels"][c][exact], objects[k]["channels"][c][exact]) << exact << " of channel " << c;
        EXPECT_EQ(one["verdict"], objects[k]["verdict"]);
    }
    // Under the rounded figures, the spectrum itself: the same frames, and
    // sums that do not depend on the order they were added in.
    const auto spectrum_of = [&](const way& w) {
        vorl::input_source source(input);
        vorl::audio_decoder decoder(source);
        const vorl::sample_format format = *decoder.format();
        const int channels = static_cast<int>(format.channel_names.size());
        const auto expected = static_cast<std::int64_t>(std::ceil(decoder.facts().duration_s * format.sample_rate));
        const vorl::transform_plan plan = vorl::make_transform_plan(format.sample_rate, channels, 513, expected, 1000);
        vorl::pass_options options;
        options.workers = w.workers;
        options.allow_segments = w.segments;
        options.minimum_segment_s = w.minimum_segment_s;
        options.chunk_samples = w.chunk_samples;
        vorl::pass_wants wants;
        wants.band = vorl::make_band_spectrum_plan(format.sample_rate, channels, 0, 16);
        vorl::progress_reporter reporter(nullptr, nullptr);
        vorl::pass_result result =
            vorl::run_passes(decoder, source, plan, vorl::progress_span(reporter, 0.0, 1.0), options, wants);
        EXPECT_EQ(result.method, w.method);
        return std::move(result.spectrum);
    };
    const vorl::long_term_spectrum single = spectrum_of(ways[0]);
    ASSERT_EQ(single.bins, 4096 / 2 + 1);
    // The frames centred on the multiples of the hop that lie wholly inside
    // the 30 s, two for each sample at full scale left out of the left's.
    const std::int64_t whole = (30 * rate - 2048) / 2048;
    EXPECT_EQ(single.frames(1), whole);
    EXPECT_EQ(single.clipped_frames(0), 2 * 15);
    EXPECT_EQ(single.frames(0), whole - single.clipped_frames(0));
    const auto tops_of = [](const vorl::long_term_spectrum& spectrum, int c) {
        std::vector<std::int64_t> counts;
        for (int step = 0; step < vorl::frame_tops::loudness_steps; ++step)
            for (int cell = 0; cell <= spectrum.tops.cells(); ++cell) counts.push_back(spectrum.tops.count(c, step, cell));
        return counts;
    };
    std::int64_t ended = 0;
    for (const std::int64_t n : tops_of(single, 0)) ended += n;
    EXPECT_EQ(ended, single.frames(0)) << "every frame the mean takes ends somewhere, or nowhere, once";
    for (std::size_t k = 1; k < std::size(ways); ++k) {
        SCOPED_TRACE(k);
        const vorl::long_term_spectrum many = spectrum_of(ways[k]);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(many.frames(c), single.frames(c));
            EXPECT_EQ(many.clipped_frames(c), single.clipped_frames(c));
            EXPECT_TRUE(many.mean(c) == single.mean(c)) << "the mean spectrum of channel " << c;
            EXPECT_TRUE(many.peak(c) == single.peak(c)) << "the peak hold of channel " << c;
            EXPECT_TRUE(tops_of(many, c) == tops_of(single, c)) << "where the frames of channel " << c << " end";
        }
    }
}

// A worker's stretch starts in the middle of loud sound: the true peak's
// interpolator must see the samples before the cut, or the stretch's first
// values ring against the silence it would imagine there.  Half-scale
// samples alternating in sign (a tone at half the sample rate) peak at the
// samples themselves; after a fade-in, nothing anywhere reads above -6 dBTP.
TEST(figures, a_cut_in_loud_sound_leaves_the_true_peak_as_one_pass_reads_it)
{
    temporary_folder out;
    std::vector<double> x(static_cast<std::size_t>(40.0 * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 2 ? -0.5 : 0.5) * std::min(1.0, static_cast<double>(i) / rate);
    const std::string input = (out / "alternating.wav").string();
    write_wav(input, mono(x));
    std::vector<json> objects;
    for (const int workers : {1, 4}) {
        vorl::render_options options = with_workers(workers);
        const std::string json_path = (out / (std::to_string(workers) + ".json")).string();
        options.output.json_path = json_path;
        vorl::progress_reporter progress(nullptr, nullptr);
        const vorl::render_report report =
            vorl::render_spectrogram(input, (out / "p.png").string(), options, progress);
        EXPECT_EQ(report.method, workers == 1 ? vorl::pass_method::one_pass : vorl::pass_method::segments);
        objects.push_back(json::parse(read_file(json_path)));
    }
    EXPECT_NEAR(objects[0]["channels"][0]["true_peak_dbtp"].get<double>(), -6.02, 0.05);
    EXPECT_EQ(objects[1]["channels"][0]["true_peak_dbtp"], objects[0]["channels"][0]["true_peak_dbtp"]);
}

TEST(figures, the_header_has_an_analysis_line_and_no_analysis_leaves_the_picture_as_it_was)
{
    temporary_folder out;
    std::vector<double> noise = band_limited_noise(4.0, 12000, 9);
    const analysed with = analyse(out, mono(noise));
    ASSERT_EQ(with.result, 0);
    ASSERT_TRUE(with.image);
    const analysed without = analyse(out, mono(noise), {"--no-analysis"});
    ASSERT_EQ(without.result, 0);
    ASSERT_TRUE(without.image);
    ASSERT_EQ(with.image->width, without.image->width);
    ASSERT_EQ(with.image->height, without.image->height);
    const read_plot_area& area = with.image->areas.at(0);

    // Between the facts line and the plot: words with the analysis, the bare background without.
    const auto differs = [](const read_image& image, int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
        const std::size_t corner = 0;
        return !std::equal(image.rgb.begin() + static_cast<long>(at), image.rgb.begin() + static_cast<long>(at) + 3,
                           image.rgb.begin() + static_cast<long>(corner));
    };
    int inked_with = 0, inked_without = 0, widest = 0;
    for (int y = 52; y < 68; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            if (differs(*with.image, x, y)) {
                ++inked_with;
                widest = std::max(widest, x - area.x);
            }
            inked_without += differs(*without.image, x, y);
        }
    EXPECT_GT(inked_with, 300) << "no analysis line in the header";
    EXPECT_GT(widest, 200) << "the line should hold several figures";
    EXPECT_EQ(inked_without, 0);

    // Everything else is the same picture, pixel for pixel, apart from the cut-off mark.
    long long changed = 0;
    for (int y = 0; y < with.image->height; ++y)
        for (int x = 0; x < with.image->width; ++x) {
            if (y >= 52 && y < 68 && x >= area.x && x < area.x + area.width) continue;
            if (x > area.x + area.width && x <= area.x + area.width + 6) continue;
            const std::size_t at = (static_cast<std::size_t>(y) * with.image->width + x) * 3;
            changed += !std::equal(with.image->rgb.begin() + static_cast<long>(at),
                                   with.image->rgb.begin() + static_cast<long>(at) + 3,
                                   without.image->rgb.begin() + static_cast<long>(at));
        }
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(with.image->value_of("Analysis"));
    EXPECT_FALSE(without.image->value_of("Analysis"));
    std::vector<std::string> keywords_with, keywords_without;
    for (const auto& t : with.image->texts) keywords_with.push_back(t.keyword);
    for (const auto& t : without.image->texts) keywords_without.push_back(t.keyword);
    keywords_with.erase(std::remove(keywords_with.begin(), keywords_with.end(), "Analysis"), keywords_with.end());
    EXPECT_EQ(keywords_with, keywords_without);

    // --no-analysis keeps the stream's facts and the geometry in the JSON, the figures null.
    EXPECT_EQ(without.object["format"]["sample_rate"], rate);
    EXPECT_TRUE(without.object["loudness"]["integrated_lufs"].is_null());
    EXPECT_TRUE(without.object["verdict"]["band_limit"].is_null());
    EXPECT_TRUE(without.object["channels"][0]["peak_dbfs"].is_null());
    EXPECT_EQ(without.object["image"]["plot_areas"][0]["height"], area.height);
}

TEST(figures, marks_the_cut_off_beside_the_pane_at_its_row)
{
    temporary_folder out;
    const analysed a = analyse(out, signal{16, false, {band_limited_noise(4.0, 12000, 10), band_limited_noise(4.0, 15000, 11)}});
    ASSERT_EQ(a.result, 0);
    ASSERT_TRUE(a.image);
    ASSERT_EQ(a.image->areas.size(), 2u);
    const auto chunk = chunk_fields(a.image->value_of("Analysis").value_or(""));
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const json& channel = a.object["channels"][c];
        ASSERT_TRUE(channel["cutoff_hz"].is_number()) << channel.dump();
        const double cutoff = channel["cutoff_hz"].get<double>();
        EXPECT_NEAR(cutoff, c == 0 ? 12000 : 15000, c == 0 ? 600 : 750); // within 5 %
        EXPECT_EQ(channel["band_limit"], "lossy_steep");
        const read_plot_area& area = a.image->areas[static_cast<std::size_t>(c)];
        const vorl::frequency_axis axis{vorl::frequency_scale::linear, area.min_hz, area.max_hz};
        const int row = vorl::row_of_frequency(axis, area.y, area.height, cutoff);
        // The tip touches the frame at the row; nothing of the mark's colour a few rows off.
        const auto colour_at = [&](int x, int y) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.image->width + x) * 3;
            return vorl::rgb{a.image->rgb[at], a.image->rgb[at + 1], a.image->rgb[at + 2]};
        };
        const int x = area.x + area.width + 1;
        EXPECT_EQ(colour_at(x, row), vorl::cutoff_mark_colour);
        EXPECT_EQ(colour_at(x + 4, row - 4), vorl::cutoff_mark_colour);
        EXPECT_NE(colour_at(x, row - 2), vorl::cutoff_mark_colour);
        EXPECT_NE(colour_at(x, row + 8), vorl::cutoff_mark_colour);
    }
    // The chunk holds the same facts as the JSON.
    EXPECT_EQ(chunk.at("band_limit"), a.object["verdict"]["band_limit"].get<std::string>());
    EXPECT_EQ(std::stod(chunk.at("cutoff_hz")), a.object["verdict"]["cutoff_hz"].get<double>());
    EXPECT_EQ(chunk.at("channel_cutoffs_hz"),
              std::to_string(std::lround(a.object["channels"][0]["cutoff_hz"].get<double>())) + "," +
                  std::to_string(std::lround(a.object["channels"][1]["cutoff_hz"].get<double>())));
    EXPECT_NEAR(std::stod(chunk.at("integrated_lufs")), a.object["loudness"]["integrated_lufs"].get<double>(), 0.006);
    EXPECT_EQ(chunk.at("effective_bits"), "16");
    EXPECT_EQ(chunk.at("suspicious"), "1");
    EXPECT_EQ(chunk.at("dual_mono"), "0");
    // Joint stereo narrows some channels below the encoder's own edge: among
    // steep edges the highest speaks for the file.
    EXPECT_EQ(a.object["verdict"]["cutoff_hz"], a.object["channels"][1]["cutoff_hz"]) << "the highest steep edge speaks";
}

// The header's words for the figures, as a reader sees them.
TEST(figures, the_analysis_line_says_the_verdicts_and_key_figures)
{
    vorl::file_figures lossy;
    lossy.lossy = true;
    lossy.format_name = "MP3";
    lossy.band = vorl::band_limit{vorl::band_verdict::lossy_format, 16832.0, 60, -80, "", 0, false};
    lossy.channels.resize(2);
    lossy.channels[0].clipped_runs = 2;
    lossy.true_peak_dbtp = -0.06;
    lossy.integrated_lufs = -9.84;
    EXPECT_EQ(vorl::analysis_line(lossy), "lossy source (MP3, cut at 16.8 kHz) \u00b7 true peak \u22120.1 dBTP \u00b7 "
                                          "2 clipped runs \u00b7 \u22129.8 LUFS");

    vorl::file_figures padded;
    padded.format_bits = 24;
    padded.effective_bits = 16;
    padded.channels.resize(2);
    padded.true_peak_dbtp = 0.04;
    padded.dual_mono = true;
    padded.band = vorl::band_limit{vorl::band_verdict::full_band, std::nullopt, 0, 0, "", 0, false};
    const std::string line = vorl::analysis_line(padded);
    EXPECT_EQ(line, vorl::band_limit_words(*padded.band) + " \u00b7 true peak +0.04 dBTP \u00b7 16-bit (padded to 24) \u00b7 dual mono");
    // An over is never shown as 0.0.
    for (const auto& [dbtp, words] : std::vector<std::pair<double, std::string>>{
             {0.46, "+0.5"}, {0.001, "+0.01"}, {0.0, "0.0"}, {-0.04, "0.0"}, {-3.26, "\u22123.3"}}) {
        padded.true_peak_dbtp = dbtp;
        EXPECT_NE(vorl::analysis_line(padded).find(" true peak " + words + " dBTP "), std::string::npos)
            << dbtp << ": " << vorl::analysis_line(padded);
    }
    EXPECT_TRUE(padded.suspicious());
    EXPECT_EQ(chunk_fields(vorl::analysis_chunk_text(padded))["effective_bits"], "16");
    EXPECT_EQ(chunk_fields(vorl::analysis_chunk_text(padded))["integrated_lufs"], "none");

    // Silence says so, and no true peak; a file cut short gives both
    // lengths; a lower rate's resampler names the rate.
    vorl::file_figures silent;
    silent.silent = true;
    silent.channels.resize(2);
    silent.true_peak_dbtp = std::nan("");
    silent.band = vorl::band_limit{vorl::band_verdict::silent, std::nullopt, 0, 0, "", 0, true};
    silent.declared_s = 61.752;
    silent.decoded_s = 49.213;
    silent.truncated = true;
    EXPECT_EQ(vorl::analysis_line(silent), "silent \u00b7 truncated: 49.2 of 61.8 s");
    EXPECT_TRUE(silent.suspicious());
    const auto silent_chunk = chunk_fields(vorl::analysis_chunk_text(silent));
    EXPECT_EQ(silent_chunk.at("band_limit"), "silent");
    EXPECT_EQ(silent_chunk.at("true_peak_dbtp"), "none");
    EXPECT_EQ(silent_chunk.at("truncated"), "1");
    EXPECT_EQ(silent_chunk.at("declared_s"), "61.752");
    EXPECT_EQ(silent_chunk.at("decoded_s"), "49.213");

    vorl::file_figures resampled = padded;
    resampled.effective_bits = 24;
    resampled.dual_mono = false;
    resampled.true_peak_dbtp = -1.26;
    resampled.band = vorl::band_limit{vorl::band_verdict::cannot_tell, 10540.0, 55, -80, "", 0, false, 22050, true};
    resampled.upsampled = true;
    resampled.upsampled_from_hz = 22050;
    EXPECT_EQ(vorl::analysis_line(resampled), "cannot tell (content reaches 10.5 kHz: recorded at 22.05 kHz) \u00b7 "
                                              "upsampled from 22.05 kHz \u00b7 true peak \u22121.3 dBTP \u00b7 24-bit");
    EXPECT_EQ(chunk_fields(vorl::analysis_chunk_text(resampled)).at("upsampled_from_hz"), "22050");
    // Where a resampler's fall and an encoder's cannot be told apart, both.
    const vorl::band_limit either{vorl::band_verdict::lossy_steep, 15300.0, 95, -80, "", 0, false, 32000, false};
    EXPECT_EQ(vorl::band_limit_words(either), "steep edge at 15.3 kHz: a lossy encoder, or a recording made at 32 kHz");
}

// python3-jsonschema checks the objects against docs/analysis.schema.json.
void expect_valid(const temporary_folder& out, const std::string& json_path)
{
    const std::string schema = std::string(VORL_SOURCE_DIR) + "/docs/analysis.schema.json";
    const child_result check = run_child(
        {"/usr/bin/python3", "-c",
         "import json, sys, jsonschema\n"
         "schema = json.load(open(sys.argv[1]))\n"
         "jsonschema.Draft202012Validator.check_schema(schema)\n"
         "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))\n",
         schema, json_path},
        started_in(out.path()));
    EXPECT_EQ(check.status, 0) << check.err;
}

TEST(figures, the_json_object_follows_its_schema_with_the_fixed_names)
{
    if (access("/usr/bin/python3", X_OK) != 0 ||
        run_child({"/usr/bin/python3", "-c", "import jsonschema"}).status != 0)
        GTEST_SKIP() << "python3-jsonschema (scripts/debian-packages-test) is not installed";
    struct json_case {
        const char* name;
        signal s;
        std::vector<std::string> options;
    };
    const std::vector<json_case> cases = {
        {"mono", mono(sine(1000, 0.5, 1.0)), {}},
        {"stereo float", signal{32, true, {sine(1000, 0.5, 1.0), sine(500, 0.5, 1.0)}}, {}},
        {"silent", mono(std::vector<double>(rate, 0.0)), {}},
        {"no analysis", mono(sine(1000, 0.5, 1.0)), {"--no-analysis"}},
        {"no image", mono(sine(1000, 0.5, 1.0)), {"--no-image"}},
    };
    for (const json_case& c : cases) {
        SCOPED_TRACE(c.name);
        temporary_folder out;
        const analysed a = analyse(out, c.s, c.options);
        ASSERT_EQ(a.result, 0) << (a.errors.empty() ? "" : a.errors.front());
        expect_valid(out, (out / "analysis.json").string());
        const std::string text = read_file((out / "analysis.json").string());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line, ending in a newline";
        EXPECT_EQ(text.back(), '\n');
        for (const char* name : {"file", "format", "verdict", "loudness", "channels", "image"})
            EXPECT_TRUE(a.object.contains(name)) << name;
        EXPECT_EQ(a.object["file"], (out / "input.wav").string());
        EXPECT_EQ(a.object["format"]["name"], "WAV");
        EXPECT_EQ(a.object["format"]["codec"], c.s.floating ? "pcm_f32le" : "pcm_s16le");
        EXPECT_EQ(a.object["image"].is_null(), c.name == std::string("no image"));
    }
}

TEST(figures, no_image_writes_no_picture_and_leaves_the_output_alone)
{
    temporary_folder out;
    write_file((out / "kept.png").string(), "not touched");
    write_wav((out / "input.wav").string(), mono(sine(1000, 0.5, 1.0)));
    const entry_call record = call_entry({"vorl", (out / "input.wav").string(), (out / "kept.png").string(),
                                                  "--no-image", "--json=" + (out / "a.json").string()});
    ASSERT_EQ(record.result, 0);
    EXPECT_EQ(read_file((out / "kept.png").string()), "not touched");
    // A path that names nothing is not made either, and "-" writes nothing to standard output.
    const entry_call second = call_entry({"vorl", (out / "input.wav").string(), (out / "none.png").string(),
                                                  "--no-image", "--json=" + (out / "b.json").string()});
    ASSERT_EQ(second.result, 0);
    EXPECT_FALSE(fs::exists(out / "none.png"));
    EXPECT_TRUE(json::parse(read_file((out / "b.json").string()))["image"].is_null());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.json", "b.json", "input.wav", "kept.png"}));
}

TEST(figures, a_json_path_that_cannot_be_written_fails_before_anything_is_written)
{
    temporary_folder out;
    write_wav((out / "input.wav").string(), mono(sine(1000, 0.5, 1.0)));
    const entry_call record =
        call_entry({"vorl", (out / "input.wav").string(), (out / "p.png").string(),
                            "--json=" + (out / "missing" / "a.json").string()});
    EXPECT_EQ(record.result, vorl_output_folder_missing);
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_NE(record.errors[0].find("a.json"), std::string::npos) << record.errors[0];
    EXPECT_FALSE(fs::exists(out / "p.png"));
    const entry_call empty = call_entry({"vorl", (out / "input.wav").string(), (out / "p.png").string(), "--json="});
    EXPECT_EQ(empty.result, vorl_usage);
}

} // namespace

namespace {

// The file's verdict, through the entry as a caller runs it.
json verdict_of(const temporary_folder& out, const std::string& input)
{
    const std::string json_path = (out / "verdict.json").string();
    const entry_call record =
        call_entry({"vorl", input, (out / "verdict.png").string(), "--json=" + json_path});
    EXPECT_EQ(record.result, 0) << input;
    const std::string text = read_file(json_path);
    return text.empty() ? json() : json::parse(text)["verdict"];
}

void ffmpeg(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    const child_result made = run_child(arguments);
    ASSERT_EQ(made.status, 0) << made.err;
}

} // namespace

// A genuine recording whose steady content ends sharply in pitch (a sweep to
// 10.1 kHz on the left, chords and a 5 kHz tone now and then on the right)
// while a short burst of pink noise reaches the top: its mean spectrum has a
// cliff at the sweep's end, but the peak hold shows the burst above it, so it
// is no transcode.  The same through LAME at 128 kbit/s is one, at LAME's edge
// (where the burst is cut), not at the sweep's end.
TEST(figures, content_ending_sharply_under_a_noise_burst_is_no_transcode_and_its_mp3_is_one_at_the_encoders_edge)
{
    temporary_folder out;
    const std::string chords = "0.2*sin(2*PI*220*t)+0.15*sin(2*PI*330*t)+0.1*sin(2*PI*440*t)";
    const std::string sweep = "0.3*sin(2*PI*(3000*mod(t\\,5)+710*mod(t\\,5)*mod(t\\,5)))";
    const std::string tone = "0.25*sin(2*PI*5000*t)*lt(mod(t\\,4)\\,1)";
    const std::string genuine = (out / "take.flac").string();
    ffmpeg({"-f", "lavfi", "-i", "aevalsrc=" + chords + "+" + sweep + "|" + chords + "+" + tone + ":sample_rate=44100:duration=15",
            "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=7:sample_rate=44100:duration=15:amplitude=0.5",
            "-filter_complex",
            "[1]aformat=channel_layouts=stereo,volume=eval=frame:volume='between(t\\,9\\,10.5)'[n];"
            "[0][n]amix=inputs=2:normalize=0,volume=-6dB",
            "-c:a", "flac", genuine});
    const std::string mp3 = (out / "take.mp3").string();
    const std::string transcode = (out / "take-from-mp3.flac").string();
    ffmpeg({"-i", genuine, "-c:a", "libmp3lame", "-b:a", "128k", mp3});
    ffmpeg({"-i", mp3, "-c:a", "flac", "-sample_fmt", "s16", transcode});

    const json original = verdict_of(out, genuine);
    ASSERT_TRUE(original.is_object());
    EXPECT_NE(original["band_limit"], "lossy_steep") << original.dump();
    const json lossy = verdict_of(out, transcode);
    ASSERT_TRUE(lossy.is_object());
    EXPECT_EQ(lossy["band_limit"], "lossy_steep") << lossy.dump();
    ASSERT_TRUE(lossy["cutoff_hz"].is_number()) << lossy.dump();
    EXPECT_GE(lossy["cutoff_hz"].get<double>(), 15500) << lossy.dump();
    EXPECT_LE(lossy["cutoff_hz"].get<double>(), 17500) << lossy.dump();
}
