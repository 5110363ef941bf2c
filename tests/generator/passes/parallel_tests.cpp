// Many workers draw the picture one pass draws: segments decoded apart and
// joined, or one decoder feeding pooled transforms, in every format that
// can be cut; and progress keeps its contract with workers running at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "decode/decode.h"
#include "failure.h"
#include "system/file_ops.h"
#include "png_reader.h"
#include "render.h"
#include "entry_recorder.h"
#include "fixtures.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

struct rendered {
    vorl::render_report report;
    std::optional<read_image> image;
    std::vector<float> fractions;
    std::vector<std::thread::id> progress_threads;
};

rendered render(const fs::path& input, const fs::path& output, const vorl::pass_options& options,
                int steps = 100, vorl::column_mode columns = vorl::column_mode::mean)
{
    entry_call log;
    log.steps = steps;
    vorl::progress_reporter progress(record_progress, &log.steps);
    rendered result;
    vorl::render_options render_options;
    render_options.passes = options;
    render_options.picture.columns = columns;
    // The plot and its frame alone: with segments this short the loudness
    // loses blocks at every cut (the analysis's figures tests check them on
    // segments of their usual length).
    render_options.output.analysis = false;
    result.report = vorl::render_spectrogram(input.string(), output.string(), render_options, progress);
    result.image = read_image::load(output.string());
    result.fractions = log.fractions;
    result.progress_threads = log.callback_threads;
    return result;
}

vorl::pass_options one_pass()
{
    vorl::pass_options options;
    options.workers = 1;
    return options;
}

// Short segments, so that the 12-second fixtures are cut several times.
vorl::pass_options segments(int workers)
{
    vorl::pass_options options;
    options.workers = workers;
    options.minimum_segment_s = 0.5;
    return options;
}

vorl::pass_options pooled(int workers)
{
    vorl::pass_options options;
    options.workers = workers;
    options.allow_segments = false;
    options.chunk_samples = 20000;
    return options;
}

// At most 2 levels apart in any plot pixel, below 0.1 on average, and the
// same everywhere else.
void expect_same_picture(const read_image& one, const read_image& many)
{

    const picture_difference difference = compare_pictures(one, many);
    ASSERT_TRUE(difference.same_layout) << "the pictures differ in size or in their plot areas";
    ASSERT_GT(difference.plot_pixels, 0);
    EXPECT_LE(difference.worst, 2);
    EXPECT_LT(difference.mean, 0.1);
    EXPECT_EQ(difference.other_pixels_changed, 0);
}

// Named apart from the thread-sanitizer selection: decoding every format
// twice under it takes minutes; the parallel_workers tests below cover the
// threads there.
class split_render : public ::testing::TestWithParam<const char*> {};

TEST_P(split_render, in_segments_equals_one_pass)
{
    temporary_folder out;
    const fs::path input = fixture(GetParam());
    const auto single = render(input, out / "one.png", one_pass());
    const auto split = render(input, out / "many.png", segments(6));
    ASSERT_TRUE(single.image);
    ASSERT_TRUE(split.image);
    EXPECT_EQ(single.report.method, vorl::pass_method::one_pass);
    EXPECT_EQ(split.report.method, vorl::pass_method::segments);
    EXPECT_EQ(split.report.workers, 6);
    expect_same_picture(*single.image, *split.image);
}

TEST_P(split_render, with_pooled_transforms_equals_one_pass)
{
    temporary_folder out;
    const fs::path input = fixture(GetParam());
    const auto single = render(input, out / "one.png", one_pass());
    const auto shared = render(input, out / "many.png", pooled(4));
    ASSERT_TRUE(single.image);
    ASSERT_TRUE(shared.image);
    EXPECT_EQ(shared.report.method, vorl::pass_method::pooled_transforms);
    expect_same_picture(*single.image, *shared.image);
}

INSTANTIATE_TEST_SUITE_P(formats, split_render,
                         ::testing::Values("music.wav", "music.flac", "music.mp3", "music.ogg",
                                           "music.wv", "music.tta", "music.w64", "clicks.ogg", "music.opus"),
                         [](const auto& test) {
                             std::string name = test.param;
                             for (char& ch : name) if (ch == '.') ch = '_';
                             return name;
                         });

// Cut often, segments are still placed where one pass finds their samples
// and joined rather than thrown away: in Vorbis of many short blocks, where a
// seek lands on many a frame FFmpeg's Ogg demuxer stamps apart from its
// samples (the first short block after a long one, 448 samples late), and
// in Opus, whose decoder at some cuts needs more than the pre-roll to come
// to the same bits.
TEST(parallel_workers, many_segments_are_placed_and_joined)
{
    struct cut_case {
        const char* file;
        int workers;
    };
    const cut_case cases[] = {{"clicks.ogg", 12}, {"clicks.ogg", 24}, {"music.opus", 5},
                              {"music.opus", 10}, {"music.opus", 15}, {"music.opus", 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in " + std::to_string(c.workers));
        temporary_folder out;
        const fs::path input = fixture(c.file);
        const auto single = render(input, out / "one.png", one_pass());
        const auto split = render(input, out / "many.png", segments(c.workers));
        ASSERT_TRUE(single.image && split.image);
        EXPECT_EQ(split.report.method, vorl::pass_method::segments);
        EXPECT_EQ(split.report.workers, c.workers);
        expect_same_picture(*single.image, *split.image);
    }
}

// Files whose timestamps or length cannot be trusted, and AAC, whose noise
// substitution decodes differently after a seek, are decoded once, with the
// transforms spread over the workers, and still come out as one pass.
class unsplittable_render : public ::testing::TestWithParam<const char*> {};

TEST_P(unsplittable_render, uses_one_decoder_and_equals_one_pass)
{
    temporary_folder out;
    const fs::path input = fixture(GetParam());
    const auto single = render(input, out / "one.png", one_pass());
    vorl::pass_options options = segments(6);
    options.chunk_samples = 20000;
    const auto shared = render(input, out / "many.png", options);
    ASSERT_TRUE(single.image);
    ASSERT_TRUE(shared.image);
    EXPECT_EQ(shared.report.method, vorl::pass_method::pooled_transforms);
    expect_same_picture(*single.image, *shared.image);
}

INSTANTIATE_TEST_SUITE_P(files, unsplittable_render,
                         ::testing::Values("music.aac", "music.m4a", "steps_vbr_no_header.mp3", "tone_v2.wma",
                                           "silence_noise_vbr.mp3"),
                         [](const auto& test) {
                             std::string name = test.param;
                             for (char& ch : name) if (ch == '.') ch = '_';
                             return name;
                         });

// Headers that disagree with their samples: a WAV whose byte rate alone is
// half the true one, a FLAC whose STREAMINFO claims a hundred times its
// samples.  Their timestamps would place segments elsewhere than a single
// pass finds the samples; the workers' pictures must still be one pass's.
struct misleading_header {
    const char* name;
    const char* fixture;
    void (*damage)(std::string& bytes);
    bool samples_misplaced; // by the timestamps, so that segments cannot be joined
};

void PrintTo(const misleading_header& header, std::ostream* out) { *out << header.name; }

void halve_wav_byte_rate(std::string& bytes)
{
    // "RIFF" size "WAVE" "fmt " size, tag, channels, rate, then the byte rate.
    auto rate = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[28])) |
                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[29])) << 8 |
                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[30])) << 16 |
                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[31])) << 24;
    ASSERT_EQ(rate, 176400u) << "music.wav is 16-bit stereo at 44.1 kHz";
    rate /= 2;
    for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<char>(rate >> (8 * i) & 0xff);
}

void overstate_flac_length(std::string& bytes)
{
    // "fLaC", the STREAMINFO block's header, then 10 bytes before the 36
    // bits of the total sample count (the low nibble of byte 21, 22 to 25).
    ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
    std::uint64_t total = static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[21]) & 0x0f) << 32;
    for (int i = 22; i < 26; ++i) total |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (25 - i));
    ASSERT_EQ(total, 12u * 44100u);
    total *= 100;
    bytes[21] = static_cast<char>((static_cast<unsigned char>(bytes[21]) & 0xf0) | (total >> 32 & 0x0f));
    for (int i = 22; i < 26; ++i) bytes[i] = static_cast<char>(total >> (8 * (25 - i)) & 0xff);
}

class misleading_render : public ::testing::TestWithParam<misleading_header> {};

TEST_P(misleading_render, workers_draw_what_one_pass_draws)
{
    temporary_folder out;
    std::ifstream in(fixture(GetParam().fixture), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 64u);
    GetParam().damage(bytes);
    const fs::path input = out / (std::string("damaged") + fs::path(GetParam().fixture).extension().string());
    std::ofstream(input, std::ios::binary) << bytes;

    const auto single = render(input, out / "one.png", one_pass());
    const auto split = render(input, out / "many.png", segments(6));
    ASSERT_TRUE(single.image);
    ASSERT_TRUE(split.image);
    if (GetParam().samples_misplaced) {
        EXPECT_EQ(split.report.method, vorl::pass_method::pooled_transforms);
    }
    ASSERT_FALSE(single.image->areas.empty());
    EXPECT_NEAR(single.image->areas[0].end_s, 12.0, 0.05) << "the samples' own length";
    expect_same_picture(*single.image, *split.image);
}

INSTANTIATE_TEST_SUITE_P(headers, misleading_render,
                         ::testing::Values(misleading_header{"wav_byte_rate_halved", "music.wav", halve_wav_byte_rate, true},
                                           misleading_header{"flac_length_a_hundredfold", "music.flac",
                                                             overstate_flac_length, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Every fixture, as the defaults take it with several cores and on one
// thread: the same result and message, or the same picture.  Named apart
// from the thread-sanitizer selection, under which it takes minutes.
TEST(fixtures_both_ways, every_fixture_draws_alike)
{
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(fixture("tone.wav").parent_path()))
        if (entry.is_regular_file() && entry.path().filename() != "fixtures.done") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GT(inputs.size(), 40u);
    const auto attempt = [](const fs::path& input, const fs::path& output, const vorl::pass_options& options) {
        try {
            return std::pair{render(input, output, options).image, std::string()};
        } catch (const vorl::failure& error) {
            return std::pair{std::optional<read_image>(), std::to_string(error.code()) + " " + error.what()};
        }
    };
    vorl::pass_options several;
    several.workers = 4;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        temporary_folder out;
        const auto [single, single_error] = attempt(input, out / "one.png", one_pass());
        const auto [many, many_error] = attempt(input, out / "many.png", several);
        EXPECT_EQ(single_error, many_error);
        ASSERT_EQ(single.has_value(), many.has_value());
        if (single) expect_same_picture(*single, *many);
    }
}

TEST(parallel_workers, segments_and_pooled_transforms_equal_one_pass)
{
    temporary_folder out;
    const auto single = render(fixture("music.mp3"), out / "one.png", one_pass());
    const auto split = render(fixture("music.mp3"), out / "split.png", segments(4));
    const auto shared = render(fixture("music.mp3"), out / "shared.png", pooled(3));
    ASSERT_TRUE(single.image && split.image && shared.image);
    EXPECT_EQ(split.report.method, vorl::pass_method::segments);
    EXPECT_EQ(shared.report.method, vorl::pass_method::pooled_transforms);
    expect_same_picture(*single.image, *split.image);
    expect_same_picture(*single.image, *shared.image);
}

// The strongest frame of a column is the same whichever worker analysed it.
TEST(parallel_workers, peak_columns_equal_one_pass)
{
    temporary_folder out;
    const auto peak = vorl::column_mode::peak;
    const auto single = render(fixture("music.flac"), out / "one.png", one_pass(), 100, peak);
    const auto split = render(fixture("music.flac"), out / "split.png", segments(4), 100, peak);
    const auto shared = render(fixture("music.flac"), out / "shared.png", pooled(3), 100, peak);
    ASSERT_TRUE(single.image && split.image && shared.image);
    EXPECT_EQ(split.report.method, vorl::pass_method::segments);
    expect_same_picture(*single.image, *split.image);
    expect_same_picture(*single.image, *shared.image);
    const auto mean = render(fixture("music.flac"), out / "mean.png", one_pass());
    ASSERT_TRUE(mean.image);
    EXPECT_NE(single.image->rgb, mean.image->rgb) << "peak columns draw something else";
}

TEST(parallel_workers, progress_keeps_its_contract)
{
    for (const auto& options : {segments(8), pooled(8)}) {
        for (int steps : {100, 7}) {
            temporary_folder out;
            const auto result = render(fixture("music.flac"), out / "p.png", options, steps);
            ASSERT_TRUE(result.image);
            const auto& f = result.fractions;
            ASSERT_FALSE(f.empty());
            EXPECT_LE(f.size(), static_cast<std::size_t>(steps) + 1);
            EXPECT_EQ(f.back(), 1.0f);
            EXPECT_EQ(std::count(f.begin(), f.end(), 1.0f), 1);
            for (std::size_t i = 1; i < f.size(); ++i) EXPECT_GT(f[i], f[i - 1]);
        }
    }
}

TEST(parallel_workers, progress_and_errors_come_from_the_calling_thread_only)
{
    struct path_case {
        vorl::pass_options options;
        vorl::pass_method method;
    };
    const path_case cases[] = {{one_pass(), vorl::pass_method::one_pass},
                               {segments(8), vorl::pass_method::segments},
                               {pooled(8), vorl::pass_method::pooled_transforms}};
    for (const auto& c : cases) {
        temporary_folder out;
        const auto result = render(fixture("music.flac"), out / "p.png", c.options, 100);
        ASSERT_TRUE(result.image);
        EXPECT_EQ(result.report.method, c.method);
        ASSERT_FALSE(result.progress_threads.empty());
        for (const auto id : result.progress_threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
    // Through the entry, with workers, and a run that fails.
    temporary_folder out;
    const std::string input = fixture("music.flac").string();
    const auto made = call_entry({"vorl", input, (out / "a.png").string(), "--threads=8"});
    EXPECT_EQ(made.result, vorl_ok);
    const auto failed = call_entry({"vorl", input, (out / "missing" / "b.png").string(), "--threads=8"});
    EXPECT_EQ(failed.result, vorl_output_folder_missing);
    EXPECT_EQ(failed.errors.size(), 1u);
    for (const auto* record : {&made, &failed}) {
        ASSERT_FALSE(record->callback_threads.empty());
        for (const auto id : record->callback_threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(parallel_workers, one_worker_decodes_in_one_pass)
{
    temporary_folder out;
    const auto result = render(fixture("music.flac"), out / "p.png", one_pass());
    EXPECT_EQ(result.report.method, vorl::pass_method::one_pass);
    EXPECT_EQ(result.report.workers, 1);
}

TEST(parallel_workers, a_short_file_is_not_cut_into_segments)
{
    // Three seconds against the usual minimum segment: too short to seek
    // about in; its transforms are shared out instead.
    temporary_folder out;
    vorl::pass_options options;
    options.workers = 8;
    const auto result = render(fixture("tone.flac"), out / "p.png", options);
    EXPECT_EQ(result.report.method, vorl::pass_method::pooled_transforms);
}

TEST(parallel_workers, the_entry_takes_a_thread_count)
{
    temporary_folder out;
    const std::string input = fixture("tone.flac").string();
    EXPECT_EQ(call_entry({"vorl", input, (out / "a.png").string(), "--threads=1"}).result, vorl_ok);
    EXPECT_EQ(call_entry({"vorl", input, (out / "b.png").string(), "--threads=3"}).result, vorl_ok);
    for (const char* bad : {"--threads=0", "--threads=x", "--threads="}) {
        const auto record = call_entry({"vorl", input, (out / "c.png").string(), bad});
        EXPECT_EQ(record.result, vorl_usage) << bad;
        ASSERT_EQ(record.errors.size(), 1u);
        EXPECT_NE(record.errors[0].find("--threads"), std::string::npos);
    }
}

} // namespace
