// What users see: every format renders, the picture is where the plot-area
// chunks say, tones, silence and sweeps land where they belong.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "png_reader.h"
#include "entry_recorder.h"
#include "fixtures.h"
#include "temporary_folder.h"
#include "vorl_run.h"

namespace fs = std::filesystem;

namespace {

// Renders audio fixtures through the library's entry, reads the PNG back and judges it by its
// pixels, text chunks and recorded plot areas. The usual path is call_entry, whose record holds
// the result, errors and progress, then read_image::load, then brightest_row and hz_of_row, which
// turn pixels into a frequency to compare. Every test writes into a temporary folder. The last two
// tests take other ways in: one opens the library with dlopen and looks the entry up by name, the
// other goes through run_vorl and checks its status and error text.
struct format_case {
    const char* name;
    const char* file;
    bool shared;                // from the read-only shared folder
    std::vector<double> tones;  // per channel, Hz; empty: no tone to check
};

void PrintTo(const format_case& c, std::ostream* out) { *out << c.name; }

// The number of tones is also the number of plot areas expected: six entries of 2000 demand six
// areas, each with its peak at 2000 Hz. An empty list, as for mpc_sv7, drops both checks but still
// needs at least one area.
const std::vector<format_case> format_cases = {
    {"wav", "tone.wav", false, {3000, 5000}},
    {"flac", "tone.flac", false, {3000, 5000}},
    {"mp3", "tone.mp3", false, {3000, 5000}},
    {"aac_adts", "tone.aac", false, {3000, 5000}},
    {"aac_m4a", "tone.m4a", false, {3000, 5000}},
    {"ogg_vorbis", "tone.ogg", false, {3000, 5000}},
    {"tta", "tone.tta", false, {3000, 5000}},
    {"wma_v1", "tone_v1.wma", false, {3000, 5000}},
    {"wma_v2", "tone_v2.wma", false, {3000, 5000}},
    {"wavpack", "tone.wv", false, {3000, 5000}},
    {"mpc_sv8", "tone.mpc", false, {3000, 5000}},
    {"ape", "mac-399.ape", true, {440, 440}},
    {"wma_lossless", "lossless.wma", true, {440, 440}},
    {"mpc_sv7", "click.mpc", true, {}},
    {"mono_8k_u8", "mono_8k_u8.wav", false, {1000}},
    {"mono_192k_s24", "mono_192k_s24.wav", false, {30000}},
    {"surround_5_1_flac", "surround_5_1_48k.flac", false, std::vector<double>(6, 2000)},
    {"surround_7_1_96k_f32", "surround_7_1_96k_f32.wav", false, std::vector<double>(8, 10000)},
};

fs::path input_of(const format_case& c)
{
    return c.shared ? shared_fixture(c.file) : fixture(c.file);
}

class renders_format : public ::testing::TestWithParam<format_case> {};

TEST_P(renders_format, with_plot_areas_and_the_tone_in_its_row)
{
    const format_case& c = GetParam();
    const fs::path input = input_of(c);
    // Only a shared file may be absent; a missing fixture of the other kind is not excused and
    // goes on to the render.
    if (c.shared && !fs::exists(input)) GTEST_SKIP() << "shared fixture missing: " << input;
    temporary_folder out;
    const auto record = call_entry({"vorl", input.string(), (out / "image.png").string()});
    ASSERT_EQ(record.result, vorl_ok) << (record.errors.empty() ? "" : record.errors.front());
    EXPECT_TRUE(record.errors.empty());
    EXPECT_EQ(out.names(), std::vector<std::string>{"image.png"}); // no temporary left

    const auto image = read_image::load((out / "image.png").string());
    ASSERT_TRUE(image) << "not a valid PNG";
    EXPECT_EQ(image->values_of("Source"), std::vector<std::string>{c.file});
    ASSERT_EQ(image->values_of("Software").size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // value begins with the program's name and a space, whatever follows.
    EXPECT_EQ(image->values_of("Software")[0].rfind("vorl ", 0), 0u);
    ASSERT_FALSE(image->areas.empty());
    // This has to stop the test on a mismatch, because the loop over the channels indexes the
    // areas by the position of the tone.
    if (!c.tones.empty()) {
        ASSERT_EQ(image->areas.size(), c.tones.size());
    }
    for (const auto& area : image->areas) {
        EXPECT_GE(area.x, 0);
        // The sum is one past the last column, so an area that touches the picture's right edge
        // still passes.
        EXPECT_LE(area.x + area.width, image->width);
        EXPECT_LE(area.y + area.height, image->height);
        EXPECT_EQ(area.start_s, 0);
        EXPECT_GT(area.end_s, 0);
        EXPECT_EQ(area.min_db, -120);
        EXPECT_EQ(area.max_db, 0);
    }
    for (std::size_t channel = 0; channel < c.tones.size(); ++channel) {
        const auto& area = image->areas[channel];
        // The middle of the file: away from the onset's splatter.
        const int row = image->brightest_row(area, area.width / 5, area.width * 4 / 5);
        // The tolerance comes from the area itself, since a peak read from pixels can be no finer
        // than the rows, and the cases run from 8 kHz to 192 kHz files.
        EXPECT_NEAR(area.hz_of_row(row), c.tones[channel], area.row_hz())
            << "channel " << channel;
    }
}

// Objects in one source file are initialised from top to bottom, so format_cases has to be defined
// above this line for ValuesIn to find it filled.
INSTANTIATE_TEST_SUITE_P(formats, renders_format, ::testing::ValuesIn(format_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(render, silence_sits_at_the_floor_of_the_scale)
{
    temporary_folder out;
    ASSERT_EQ(call_entry({"vorl", fixture("silence.wav").string(), (out / "s.png").string()}).result, vorl_ok);
    const auto image = read_image::load((out / "s.png").string());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->areas.size(), 2u);
    // Every pixel of both areas must read back as level 0. ASSERT leaves the test at the first one
    // that does not, instead of reporting each of them.
    for (const auto& area : image->areas)
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) ASSERT_EQ(image->level(area.x + x, area.y + y), 0) << x << "," << y;
}

TEST(render, a_sweep_rises_column_by_column_at_its_frequency)
{
    temporary_folder out;
    ASSERT_EQ(call_entry({"vorl", fixture("sweep.flac").string(), (out / "s.png").string()}).result, vorl_ok);
    const auto image = read_image::load((out / "s.png").string());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->areas.size(), 1u);
    const auto& area = image->areas[0];
    // Checked before the columns because end_s scales every time below: a wrong length would shift
    // each expected frequency.
    EXPECT_NEAR(area.end_s, 10.0, 1e-3);
    double previous = 0;
    // The first and last fiftieth are left out: on an area 1000 columns wide, columns 20 to 979
    // are checked.
    for (int x = area.width / 50; x < area.width * 49 / 50; ++x) {
        const int row = image->brightest_row(area, x, x + 1);
        const double hz = area.hz_of_row(row);
        // Takes the time at the column's centre. With 1000 columns over 10 s, column 500 is at
        // 5.005 s, where the sweep should be at 200 + 1780 * 5.005, about 9109 Hz.
        const double t = (x + 0.5) / area.width * area.end_s;
        EXPECT_NEAR(hz, 200 + 1780 * t, 2 * area.row_hz()) << "column " << x;
        EXPECT_GE(hz, previous - area.row_hz()) << "column " << x;
        // Keeps the highest frequency so far, not the last one. A column may fall back by one
        // row's worth, but a series of small falls cannot add up unnoticed.
        previous = std::max(previous, hz);
    }
}

// 1 kHz then 6 kHz, 2 s each, in files whose headers misstate the length.
class renders_untold_length : public ::testing::TestWithParam<const char*> {};

TEST_P(renders_untold_length, over_the_real_duration)
{
    temporary_folder out;
    ASSERT_EQ(call_entry({"vorl", fixture(GetParam()).string(), (out / "s.png").string()}).result, vorl_ok);
    const auto image = read_image::load((out / "s.png").string());
    ASSERT_TRUE(image);
    const auto& area = image->areas.at(0);
    // MP3 framing may add up to a frame or two of silence.
    EXPECT_NEAR(area.end_s, 4.0, 0.06);
    // Seconds 1 and 3 are the middles of the two tones, as far as possible from the change at 2 s.
    // That leaves room for the slight shift the length check allows and for the 20 columns taken
    // on either side.
    const int first = area.column_of(1.0), second = area.column_of(3.0);
    EXPECT_NEAR(area.hz_of_row(image->brightest_row(area, first - 20, first + 20)), 1000, area.row_hz());
    EXPECT_NEAR(area.hz_of_row(image->brightest_row(area, second - 20, second + 20)), 6000, area.row_hz());
}

INSTANTIATE_TEST_SUITE_P(files, renders_untold_length,
                         ::testing::Values("steps_unknown_length.wav", "steps_vbr_no_header.mp3"),
                         [](const auto& test) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so the dot is replaced: steps_vbr_no_header.mp3
                             // becomes steps_vbr_no_header_mp3. The cast is needed because isalnum
                             // is undefined for negative char values.
                             std::string name = test.param;
                             for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(render, damaged_frames_are_skipped_and_the_rest_drawn)
{
    temporary_folder work;
    std::ifstream in(fixture("tone.flac"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::mt19937 random(42);
    // Overwrites the bytes from 40% up to 50% of the file, so 40000 to 49999 of 100000, leaving
    // the start and the end intact. The fixed seed gives the same damage on every run.
    for (std::size_t i = bytes.size() * 4 / 10; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(random());
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before the render opens it.
    std::ofstream(work / "hurt.flac", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const auto record = call_entry({"vorl", (work / "hurt.flac").string(), (work / "hurt.png").string()});
    ASSERT_EQ(record.result, vorl_ok);
    const auto image = read_image::load((work / "hurt.png").string());
    ASSERT_TRUE(image);
    const auto& left = image->areas.at(0);
    // One window early in the picture and one late: the tone has to be found again after the
    // damage, at its own pitch, not just before it.
    EXPECT_NEAR(left.hz_of_row(image->brightest_row(left, 50, 250)), 3000, left.row_hz());
    EXPECT_NEAR(left.hz_of_row(image->brightest_row(left, 800, 950)), 3000, left.row_hz());
}

TEST(render, source_chunk_keeps_names_latin1_cannot_hold)
{
    temporary_folder work;
    const std::string latin = "caf\xC3\xA9.wav";          // café
    const std::string cyrillic = "\xD1\x82\xD0\xBE\xD0\xBD.wav"; // тон
    for (const std::string& name : {latin, cyrillic}) {
        fs::copy_file(fixture("tone.wav"), work / name);
        ASSERT_EQ(call_entry({"vorl", (work / name).string(), (work / (name + ".png")).string()}).result, vorl_ok);
        const auto image = read_image::load((work / (name + ".png")).string());
        ASSERT_TRUE(image);
        const read_text* source = nullptr;
        // The pointer refers into image->texts, so it is valid only while image lives. It stays
        // null when no chunk has the keyword, which the next check catches.
        for (const auto& t : image->texts) if (t.keyword == "Source") source = &t;
        ASSERT_TRUE(source);
        if (name == latin) {
            // PNG's plain text chunks hold Latin-1, where the accented letter is the single byte
            // E9 and not the two UTF-8 bytes of the file name. The Cyrillic name has no Latin-1
            // form and needs the international chunk, which holds UTF-8.
            EXPECT_FALSE(source->international);
            EXPECT_EQ(source->value, "caf\xE9.wav");
        } else {
            EXPECT_TRUE(source->international);
            EXPECT_EQ(source->value, cyrillic);
        }
    }
}

TEST(render, a_name_with_a_protocol_prefix_is_just_a_local_file)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.wav"), work / "concat:tone.wav");
    const fs::path before = fs::current_path();
    // The name has to be passed bare, as with a folder in front it would no longer begin with
    // "concat:", which FFmpeg knows as a protocol. That takes a change of the working directory,
    // which the whole process shares.
    fs::current_path(work.path());
    const auto record = call_entry({"vorl", "concat:tone.wav", "out.png"});
    // Restored before the first ASSERT, which may leave the test early; otherwise later tests
    // would run inside a folder that is gone.
    fs::current_path(before);
    ASSERT_EQ(record.result, vorl_ok);
    const auto image = read_image::load((work / "out.png").string());
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->areas.at(0).end_s, 3.0, 1e-3);
}

TEST(render, an_existing_output_is_replaced)
{
    temporary_folder out;
    std::ofstream(out / "image.png") << "old";
    ASSERT_EQ(call_entry({"vorl", fixture("tone.wav").string(), (out / "image.png").string()}).result, vorl_ok);
    EXPECT_TRUE(read_image::load((out / "image.png").string()));
    // Counts the files in the folder, so a temporary left beside the replaced picture would fail
    // here.
    EXPECT_EQ(out.names().size(), 1u);
}

// The progress contract, as the console relies on it.
TEST(progress, rises_in_the_steps_asked_for_and_ends_at_one)
{
    for (int steps : {100, 7, 1}) {
        temporary_folder out;
        const auto record = call_entry({"vorl", fixture("tone.flac").string(), (out / "p.png").string()}, steps);
        ASSERT_EQ(record.result, vorl_ok);
        ASSERT_FALSE(record.fractions.empty());
        // With 7 steps the possible values are 0/7 to 7/7, which makes eight, hence the one added.
        EXPECT_LE(record.fractions.size(), static_cast<std::size_t>(steps) + 1);
        EXPECT_EQ(record.fractions.back(), 1.0f);
        EXPECT_EQ(std::count(record.fractions.begin(), record.fractions.end(), 1.0f), 1);
        for (std::size_t i = 0; i < record.fractions.size(); ++i) {
            const float f = record.fractions[i];
            EXPECT_GE(f, 0.0f);
            EXPECT_LE(f, 1.0f);
            if (i > 0) {
                EXPECT_GT(f, record.fractions[i - 1]);
            }
            // A fraction times the step count must be a whole number: 3/7 times 7 gives 3, while
            // 0.5 times 7 gives 3.5 and fails. The tolerance covers float rounding.
            EXPECT_NEAR(f * static_cast<float>(steps), std::round(f * static_cast<float>(steps)), 1e-4f)
                << "not on a step: " << f;
            // Compares addresses, not values: the callback must be handed the caller's own
            // pointer. A plain copy of the record has its steps at another address and would fail
            // here.
            EXPECT_EQ(record.progress_contexts[i], &record.steps);
        }
        EXPECT_EQ(record.steps, steps); // the library only reads it
    }
}

TEST(progress, a_failed_run_never_reports_completion)
{
    temporary_folder out;
    const auto record = call_entry({"vorl", fixture("no_samples.wav").string(), (out / "p.png").string()});
    ASSERT_NE(record.result, vorl_ok);
    // A run that fails before any progress is reported passes too, as the loop then has nothing to
    // check.
    for (float f : record.fractions) EXPECT_LT(f, 1.0f);
}

TEST(progress, a_null_context_gets_a_sensible_default)
{
    temporary_folder out;
    const entry_call call = call_entry_without_context({"vorl", fixture("tone.flac").string(), (out / "p.png").string()});
    ASSERT_EQ(call.result, vorl_ok);
    for (const int* context : call.progress_contexts) EXPECT_EQ(context, nullptr);
    const std::vector<float>& fractions = call.fractions;
    // At least two reports are wanted, so that a lone 1.0 at the end does not pass; the upper
    // bound of 101 is that of 100 steps.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_LE(fractions.size(), 101u);
    EXPECT_EQ(fractions.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
}

TEST(concurrent_calls, two_at_once_both_succeed_with_the_images_of_single_calls)
{
    temporary_folder out;
    const std::string a = fixture("tone.flac").string(), b = fixture("sweep.flac").string();
    // The pictures of single calls are made first and serve as the reference for each of the three
    // rounds below.
    ASSERT_EQ(call_entry({"vorl", a, (out / "a_alone.png").string()}).result, vorl_ok);
    ASSERT_EQ(call_entry({"vorl", b, (out / "b_alone.png").string()}).result, vorl_ok);
    for (int round = 0; round < 3; ++round) {
        // Each thread fills a record of its own, and both are read only after the joins, so no
        // lock is needed.
        entry_call first, second;
        std::thread one([&] { first = call_entry({"vorl", a, (out / "a.png").string()}); });
        std::thread two([&] { second = call_entry({"vorl", b, (out / "b.png").string()}); });
        one.join();
        two.join();
        ASSERT_EQ(first.result, vorl_ok);
        ASSERT_EQ(second.result, vorl_ok);
        // Beside another render a picture is deflated on one thread rather
        // than in stripes on every core: other bytes, the same pixels and chunks.
        const auto same = [](const fs::path& x, const fs::path& y) {
            const auto p = read_image::load(x.string()), q = read_image::load(y.string());
            // The counts are compared before the loop indexes both lists by the same position.
            // Chunks must therefore agree in order as well as in keyword and value.
            if (!p || !q || p->rgb != q->rgb || p->texts.size() != q->texts.size()) return false;
            for (std::size_t i = 0; i < p->texts.size(); ++i)
                if (p->texts[i].keyword != q->texts[i].keyword || p->texts[i].value != q->texts[i].value) return false;
            return true;
        };
        EXPECT_TRUE(same(out / "a.png", out / "a_alone.png"));
        EXPECT_TRUE(same(out / "b.png", out / "b_alone.png"));
    }
}

// The boundary the console uses: the file by name, the entry by name.
using entry_type = int (*)(int, char**, void (*)(float, int*), int*, void (*)(const char*, void*), void*);

TEST(boundary, the_console_finds_the_entry_in_pnglib_vorl_dll)
{
    const fs::path library = VORL_LIBRARY_PATH;
    EXPECT_EQ(library.filename(), "vorl.dll");
    EXPECT_EQ(library.parent_path().filename(), "pnglib");
    // RTLD_NOW resolves every function at loading, so an unresolved one fails here with dlerror's
    // text rather than at a later call. RTLD_LOCAL keeps the library's names from serving other
    // lookups.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // dlsym checks no types, so entry_type must match the library's function exactly; a mismatch
    // would still compile and link.
    auto entry = reinterpret_cast<entry_type>(dlsym(handle, "vorl_generate_spectrogram"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN4vorl13make_colour_mapEv"), nullptr); // internals stay hidden

    temporary_folder out;
    int size = 100;
    std::string name = "vorl", input = fixture("tone.wav").string(), output = (out / "c.png").string();
    // The entry takes char** and not const text, so the pointers come from named strings that stay
    // alive and unchanged in size during the call.
    char* argv[3] = {name.data(), input.data(), output.data()};
    // Lambdas convert to plain function pointers only without captures, so the step count is
    // checked through the context pointer.
    EXPECT_EQ(entry(3, argv, [](float, int* s) { EXPECT_EQ(*s, 100); }, &size, [](const char*, void*) {}, nullptr),
              0);
    EXPECT_TRUE(read_image::load(output));
    // Unloading has to come last, as entry points into the library's code.
    dlclose(handle);
}

TEST(command_line, renders_and_exits_with_the_entry_result)
{
    temporary_folder out;
    const vorl_run rendered = run_vorl({fixture("tone.wav").string(), (out / "c.png").string()});
    EXPECT_EQ(rendered.status, 0);
    EXPECT_TRUE(read_image::load((out / "c.png").string()));
    EXPECT_NE(rendered.err.find("100%"), std::string::npos) << rendered.err;

    const vorl_run missing = run_vorl({(out / "missing.flac").string(), (out / "d.png").string()});
    // The exit status must be the library's own result code, so a script can tell a missing input
    // from wrong usage, which the run without arguments checks below.
    EXPECT_EQ(missing.status, vorl_input_missing);
    EXPECT_NE(missing.err.find("missing.flac"), std::string::npos) << missing.err;
    const vorl_run usage = run_vorl({});
    EXPECT_EQ(usage.status, vorl_usage);
    EXPECT_NE(usage.err.find("usage"), std::string::npos) << usage.err;
}

} // namespace
