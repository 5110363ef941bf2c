// The command line over a small music library as people use it: names as a
// shell's wildcards give them, options some files cannot take, runs again
// with other options, names that would collide, outputs that are not
// pictures.  Each case starts from the same library, made afresh.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "cli_checks.h"
#include "files.h"
#include "fixtures.h"
#include "png_reader.h"
#include "temporary_folder.h"
#include "terminal_run.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

// lib/ten.flac and lib/ten.mp3 (one name, two formats), lib/low/phone.flac
// at 8 kHz (frequencies up to 4 kHz), lib/short/blip.mp3 (0.05 s), and a
// note that is not taken.
void make_library(const fs::path& lib)
{
    // copy_file does not make folders, so both subfolders must exist before the copies;
    // create_directories makes lib itself on the way to lib/low.
    fs::create_directories(lib / "low");
    fs::create_directories(lib / "short");
    fs::copy_file(fixture("tone.flac"), lib / "ten.flac");
    fs::copy_file(fixture("tone.mp3"), lib / "ten.mp3");
    fs::copy_file(fixture("tone_8k.flac"), lib / "low/phone.flac");
    fs::copy_file(fixture("three_frames.mp3"), lib / "short/blip.mp3");
    // A recursive run over lib has to pass over this file without counting it: the cases below
    // expect four pictures and 0 failed, not a fifth input that fails.
    write_file((lib / "notes.txt").string(), "recorded in one take");
}

// The lower-case copy serves the test of the ending alone. The name goes into the list as it is on
// disk, so TAKE.PNG is found and still compared in capitals. The order is the one files_under
// gives, and a case must list its pictures in that order, since whole vectors are compared.
std::vector<std::string> pictures_under(const fs::path& folder)
{
    std::vector<std::string> pictures;
    for (const std::string& name : files_under(folder)) {
        std::string lower = name;
        // std::tolower is undefined for negative values other than EOF, which a signed char holds
        // for bytes above 0x7f, hence the step through unsigned char.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.ends_with(".png")) pictures.push_back(name);
    }
    return pictures;
}

// The summary without its time: "vorl: 4 rendered (4 new), 0 up to date, 0 failed".
std::string summary_of(const std::string& err)
{
    const auto lines = split_lines(err);
    // The search goes from the end, so the last line with both phrases is taken. The cut is at the
    // last " in ", where the time begins; a line without one is kept whole, because rfind then
    // gives npos and substr takes everything.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->find(" rendered") != std::string::npos && line->find(" up to date, ") != std::string::npos)
            return line->substr(0, line->rfind(" in "));
    // Reached when a run printed no summary, as the cases with one input or a refused command line
    // expect.
    return "";
}

// One row holds an optional earlier run, the run under test, and what it must leave in the folder
// and say. `line` stands last and has a default, so a row with nothing particular to find on
// standard error leaves it out.
struct library_case {
    const char* what;
    std::vector<std::string> before; // run first, when not empty
    std::vector<std::string> arguments;
    std::vector<std::string> pictures; // every picture in the folder afterwards
    const char* summary;               // empty: none (one file)
    int status;
    const char* line = ""; // a line on standard error must hold this
};

// GoogleTest finds this overload through the argument's type and shows a failing parameter with
// it; without it a library_case would be printed as raw bytes.
void PrintTo(const library_case& c, std::ostream* out) { *out << c.what; }

// The table below copies this list while the program starts. Such objects in one file are
// initialised in the order they are defined, so the list has to stand above the table, or its rows
// would copy a vector not yet made.
const std::vector<std::string> every_picture_under_out = {"out/low/phone.png", "out/short/blip.png",
                                                          "out/ten.flac.png", "out/ten.mp3.png"};

// A picture takes its input's name with .png for the extension, unless two inputs would then share
// it: ten.flac and ten.mp3 would both give ten.png, so they become ten.flac.png and ten.mp3.png. A
// --max-freq above phone.flac's 4000 Hz is refused when that file is the one input, but is a
// remark beside a drawn picture when it is one of four. With --start=1 the 0.05 s blip.mp3 fails
// and the other three are drawn, with status 20. Rows that fill `before` run over the same lib
// twice, so their second summary tells what was judged out of date.
const library_case library_cases[] = {
    {"several inputs without -o are drawn each beside its file",
     {},
     {"lib/ten.flac", "lib/low/phone.flac", "lib/short/blip.mp3"},
     {"lib/low/phone.png", "lib/short/blip.png", "lib/ten.png"},
     "vorl: 3 rendered (3 new), 0 up to date, 0 failed",
     0},
    {"a second audio file is an input, never the output",
     {},
     {"lib/ten.flac", "lib/low/phone.flac"},
     {"lib/low/phone.png", "lib/ten.png"},
     "vorl: 2 rendered (2 new), 0 up to date, 0 failed",
     0},
    {"names that would collide are each named after the whole name",
     {},
     {"lib/ten.mp3", "lib/ten.flac"},
     {"lib/ten.flac.png", "lib/ten.mp3.png"},
     "vorl: 2 rendered (2 new), 0 up to date, 0 failed",
     0},
    {"a folder under -o keeps its structure",
     {},
     {"-r", "-o", "out", "lib"},
     every_picture_under_out,
     "vorl: 4 rendered (4 new), 0 up to date, 0 failed",
     0},
    {"one input and its picture",
     {},
     {"lib/ten.flac", "take.png"},
     {"take.png"},
     "",
     0},
    {"a picture's name in capitals",
     {},
     {"lib/ten.flac", "TAKE.PNG"},
     {"TAKE.PNG"},
     "",
     0},
    {"a --max-freq above a file's half rate draws it to half its rate",
     {},
     {"-r", "-o", "out", "--max-freq=8k", "lib"},
     every_picture_under_out,
     "vorl: 4 rendered (4 new), 0 up to date, 0 failed",
     0,
     "vorl: 'lib/low/phone.flac' holds frequencies up to 4000 Hz (half its sample rate): drawn up to there, not "
     "to --max-freq=8000 Hz"},
    {"a --start a short file does not reach fails that file alone",
     {},
     {"-r", "-o", "out", "--start=1", "lib"},
     {"out/low/phone.png", "out/ten.flac.png", "out/ten.mp3.png"},
     "vorl: 3 rendered (3 new), 0 up to date, 1 failed",
     20,
     "vorl: bad option '--start=1': 'lib/short/blip.mp3' lasts"},
    {"one file keeps the refusal of a --max-freq it cannot reach",
     {},
     {"--max-freq=8000", "lib/low/phone.flac"},
     {},
     "",
     vorl_usage,
     "vorl: bad option '--max-freq=8000': 'lib/low/phone.flac' holds frequencies up to 4000 Hz (half its sample "
     "rate)"},
    {"run again, every picture is up to date",
     {"-r", "-o", "out", "lib"},
     {"-r", "-o", "out", "lib"},
     every_picture_under_out,
     "vorl: 0 rendered, 4 up to date, 0 failed",
     0},
    {"the same options spelled otherwise are the same",
     {"-r", "-o", "out", "lib"},
     {"-r", "-o", "out", "--width=1000", "-p", "magma", "--min-db", "-120", "--fit-max-freq", "lib"},
     every_picture_under_out,
     "vorl: 0 rendered, 4 up to date, 0 failed",
     0},
    {"other options draw every picture again, and say so",
     {"-r", "-o", "out", "lib"},
     {"-r", "-o", "out", "--palette=grey", "--light", "lib"},
     every_picture_under_out,
     "vorl: 4 rendered (4 options changed), 0 up to date, 0 failed",
     0},
    {"--force draws again what is up to date",
     {"-r", "-o", "out", "lib"},
     {"-r", "-o", "out", "--force", "lib"},
     every_picture_under_out,
     "vorl: 4 rendered (4 --force), 0 up to date, 0 failed",
     0},
    {"the pictures of colliding names are the same on a second run",
     {"-r", "lib"},
     {"-r", "lib"},
     {"lib/low/phone.png", "lib/short/blip.png", "lib/ten.flac.png", "lib/ten.mp3.png"},
     "vorl: 0 rendered, 4 up to date, 0 failed",
     0},
    {"an output that is not a PNG name",
     {},
     {"lib/ten.flac", "take.svg"},
     {},
     "",
     vorl_usage,
     "vorl: 'take.svg' is not a PNG name: vorl writes PNG pictures only, so the picture's name ends in .png (or is - "
     "for standard output)"},
    {"-o that is not a PNG name",
     {},
     {"-o", "take.jpg", "lib/ten.flac"},
     {},
     "",
     vorl_usage,
     "vorl: -o 'take.jpg' is not a PNG name"},
    {"a picture's name after several inputs",
     {},
     {"lib/ten.flac", "lib/ten.mp3", "take.png"},
     {},
     "",
     vorl_usage,
     "vorl: 'take.png' is a picture's name, but an OUTPUT is for one input: with several, each picture goes beside "
     "its file, or under -o DIR"},
    {"a mistyped option is named with the one meant",
     {},
     {"--pallete=grey", "lib/ten.flac"},
     {},
     "",
     vorl_usage,
     "vorl: unknown option '--pallete=grey': did you mean --palette? (see vorl --help)"},
    {"a frequency in kHz",
     {},
     {"--max-freq=2kHz", "lib/ten.flac"},
     {"lib/ten.png"},
     "",
     0},
};

// Adds nothing to the base; TEST_P and the instantiation below need a class of their own to tie
// the cases to the test.
class library_runs : public ::testing::TestWithParam<library_case> {};

// Each case gets its own folder, and both runs start in it, so the relative names in the table
// serve as arguments, as expected files and as the names quoted in messages.
TEST_P(library_runs, draw_the_pictures_expected_and_sum_them_up)
{
    const library_case& c = GetParam();
    temporary_folder work;
    make_library(work / "lib");
    // The earlier run has to succeed, or the second would start from another state than the case
    // describes; ASSERT therefore ends the case here.
    if (!c.before.empty()) {
        const vorl_run before = run_vorl(c.before, started_in(work.path()));
        ASSERT_EQ(before.status, 0) << describe(before);
    }
    const vorl_run run = run_vorl(c.arguments, started_in(work.path()));
    EXPECT_EQ(run.status, c.status) << describe(run);
    // Equality of the whole list catches a picture too many as well as one missing, so a refused
    // command line, whose list is empty, must leave none behind.
    EXPECT_EQ(pictures_under(work.path()), c.pictures) << describe(run);
    // A name alone proves little: each expected file is also checked to be a picture.
    for (const std::string& picture : c.pictures) EXPECT_EQ(not_a_picture(work / picture), "");
    EXPECT_EQ(summary_of(run.err), c.summary) << describe(run);
    // A row without `line` has an empty string there, whose first character is the terminating
    // zero, so the check is skipped. Otherwise exactly one line must hold the text; a remark
    // printed twice fails too.
    if (*c.line) {
        EXPECT_EQ(lines_with(run.err, c.line).size(), 1u) << describe(run);
    }
    // An input must come through every case byte for byte as it was copied, including those where
    // it stands last on the command line, where a picture's name could stand.
    EXPECT_EQ(read_file((work / "lib/ten.mp3").string()), read_file(fixture("tone.mp3").string()));
}

// GoogleTest accepts letters, digits and underscores in a parameter's name, so other characters
// are replaced: "a frequency in kHz" becomes a_frequency_in_kHz. Names must also be distinct, so
// two cases may not differ in punctuation alone.
std::string case_name(std::string words)
{
    for (char& c : words)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return words;
}

INSTANTIATE_TEST_SUITE_P(each, library_runs, ::testing::ValuesIn(library_cases),
                         [](const auto& test) { return case_name(test.param.what); });

// Five spellings of one frequency must give the same top of the plot, read back from the picture
// itself and not from what vorl prints.
TEST(command_line_library, draws_a_picture_to_the_top_of_a_frequency_in_kilohertz)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    // Each value is an argument of its own, so "8 kHz" reaches vorl in one piece, its space
    // included.
    for (const char* value : {"8k", "8kHz", "8000Hz", "8 kHz", "8000"}) {
        SCOPED_TRACE(value);
        const vorl_run run = run_vorl({"tone.flac", "--max-freq", value}, started_in(work.path()));
        ASSERT_EQ(run.status, 0) << describe(run);
        const auto image = read_image::load((work / "tone.png").string());
        // Both halves are needed before areas[0] below: the file may not load, or may load without
        // a plot area.
        ASSERT_TRUE(image && !image->areas.empty());
        // The comparison is exact, which 8000 allows as a double; a factor of 1024 for k would
        // give 8192 and fail.
        EXPECT_EQ(image->areas[0].max_hz, 8000.0);
    }
}

TEST(command_line_library, writes_no_picture_to_a_terminal)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    // The two ways to ask for standard output: as the OUTPUT after the input, and through -o.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"tone.flac", "-"}, {"-o", "-", "tone.flac"}}) {
        std::vector<std::string> command = {vorl_path()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const terminal_result shown = run_in_terminal(command, started_in(work.path()), {});
        EXPECT_EQ(shown.status, vorl_usage) << shown.shown;
        // A PNG file has the letters PNG in its signature, so finding none shows that no picture
        // reached the terminal. The search minds case, and the picture.png in the expected message
        // does not set it off.
        EXPECT_EQ(shown.shown.find("PNG"), std::string::npos) << shown.shown;
        EXPECT_NE(shown.shown.find("vorl: a picture is not written to a terminal: send standard output to a file or "
                                   "a pipe (vorl INPUT - > picture.png), or name the picture"),
                  std::string::npos)
            << shown.shown;
    }
    // Checked after both runs: neither may leave a picture, nor a file that is really named "-".
    EXPECT_EQ(files_under(work.path()), std::vector<std::string>{"tone.flac"});
}

TEST(command_line_library, escapes_control_characters_in_the_names_it_prints)
{
    temporary_folder work;
    fs::create_directories(work / "in");
    // The name holds a real newline and the next one a real bell, byte 0x07; the doubled
    // backslashes in the expectations below stand for the escaped text vorl prints.
    fs::copy_file(fixture("tone.flac"), work / "in/two\nlines.flac");
    fs::copy_file(fixture("tone.flac"), work / "in/bell\a.flac");
    const vorl_run run = run_vorl({"-r", "in"}, started_in(work.path()));
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(lines_with(run.err, "rendered 'in/two\\nlines.flac' as 'in/two\\nlines.png'").size(), 1u) << run.err;
    EXPECT_EQ(lines_with(run.err, "rendered 'in/bell\\x07.flac' as 'in/bell\\x07.png'").size(), 1u) << run.err;
    // One line for each of the two files and one more. Printed raw, the newline would occur twice
    // in its file's line, once in each name, and make 5 lines of the 3.
    EXPECT_EQ(split_lines(run.err).size(), 3u) << run.err;
}

} // namespace

namespace {

// The largest difference in level, in colour-map steps, between the columns
// of `stretch` and those of `whole` from column `offset` on.
int worst_column_difference(const read_image& stretch, const read_image& whole, int offset)
{
    // The first plot area of each picture is compared; at() throws if a picture has none.
    const read_plot_area& s = stretch.areas.at(0);
    const read_plot_area& w = whole.areas.at(0);
    int worst = 0;
    // Positions count from each area's own corner, so margins of different size do not matter. The
    // whole's area must be at least `offset` plus the stretch's width wide and as high as the
    // stretch's; nothing here checks that.
    for (int x = 0; x < s.width; ++x)
        for (int y = 0; y < s.height; ++y)
            worst = std::max(worst, std::abs(stretch.level(s.x + x, s.y + y) - whole.level(w.x + offset + x, w.y + y)));
    return worst;
}

} // namespace

// The whole file is drawn once, then the stretch with one thread and with four, and each stretch
// is laid over the whole at its offset.
TEST(command_line_library, a_stretch_draws_what_the_whole_file_draws_over_it_up_to_either_edge)
{
    temporary_folder work;
    // Columns of one width in the whole and the stretch, the stretch's from
    // the whole's `offset` on: 3 s over 300 columns and 1 s over 100 (one
    // pass, the pooled transforms), 60 s over 600 and 20 s over 200 (in
    // segments on four workers).
    struct stretch_case {
        // The numbers are text because they go to the command line as they stand. The offset is
        // the start times the columns per second: 0.5 s at 100 columns a second is 50, and 10 s at
        // 10 a second is 100.
        const char* file;
        const char* whole_width;
        const char* start;
        const char* end;
        const char* width;
        int offset;
    };
    for (const stretch_case& c : {stretch_case{"tone.flac", "300", "0.5", "1.5", "100", 50},
                                  stretch_case{"short.flac", "600", "10", "30", "200", 100}}) {
        fs::copy_file(fixture(c.file), work / c.file);
        ASSERT_EQ(run_vorl({"-W", c.whole_width, c.file, "whole.png"}, started_in(work.path())).status, 0);
        for (const char* threads : {"--threads=1", "--threads=4"}) {
            SCOPED_TRACE(std::string(c.file) + " " + threads);
            const vorl_run run = run_vorl({"-W", c.width, "--start", c.start, "--end", c.end, threads, c.file,
                                           "stretch.png"},
                                          started_in(work.path()));
            ASSERT_EQ(run.status, 0) << describe(run);
            const auto whole = read_image::load((work / "whole.png").string());
            const auto stretch = read_image::load((work / "stretch.png").string());
            ASSERT_TRUE(whole && stretch);
            // Equal counts, so that the first area of one picture answers to the first of the
            // other.
            ASSERT_EQ(stretch->areas.size(), whole->areas.size());
            EXPECT_EQ(stretch->areas[0].width, std::stoi(c.width));
            // The columns of a long file hold frames a little apart from
            // the whole's (a level step or three on a steady tone); a frame
            // that read silence past an edge is a stripe a hundred steps off.
            EXPECT_LE(worst_column_difference(*stretch, *whole, c.offset), 4);
        }
    }
}
