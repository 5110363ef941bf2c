// The command line for one file: its help, its version, the arguments it
// refuses, where the picture goes, and what it prints.
#include <gtest/gtest.h>

#include <png.h>

#include <cctype>
#include <filesystem>
#include <regex>

#include "cli_checks.h"
#include "files.h"
#include "fixtures.h"
#include "options.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest takes only letters, digits and underscores in a test's name, so "no input" becomes
// "no_input". Two cases whose words differ only in punctuation would get the same name, which it
// refuses. The cast is needed because isalnum is undefined for negative values.
std::string test_name(std::string words)
{
    for (char& c : words)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return words;
}

TEST(command_line_help, lists_every_option_with_its_default_and_range)
{
    temporary_folder work;
    const vorl_run run = run_vorl({"--help"}, started_in(work.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string help = one_line(run.out);
    const std::vector<std::string> lines = split_lines(run.out);
    // Goes by the library's own table, so an option added there is looked for in the help without
    // a change to this test.
    for (const vorl::option_entry& entry : vorl::option_table()) {
        SCOPED_TRACE(std::string(entry.name));
        if (entry.name == std::string_view("json")) continue; // the command line's own, below
        // Builds the option as the help prints it: the short form first if there is one, as in
        // "-t,--title", then a space and the value's name if it takes one, as in "--width PX".
        std::string names = "--" + std::string(entry.name);
        if (entry.short_name) names = std::string("-") + entry.short_name + "," + names;
        if (!entry.value_name.empty()) names += " " + std::string(entry.value_name);
        // The option's line, and the lines its words are wrapped onto.
        std::string own;
        // Nothing is collected until the line that starts with the names is met. Lines indented by
        // at least six spaces are then added to it, and the first other line ends the entry. The
        // space asked for after the names keeps an option from matching a longer one that begins
        // alike.
        for (const std::string& line : lines) {
            if (!own.empty() && line.rfind("      ", 0) == 0)
                own += line;
            else if (!own.empty())
                break;
            else if (line.rfind("  " + names + " ", 0) == 0 || line == "  " + names)
                own = line;
        }
        ASSERT_NE(own, "") << run.out;
        // Wrapping may break the words anywhere, so both sides are flattened before the search.
        // The lines were joined with their indent, so the words at a break do not run together.
        own = one_line(own);
        EXPECT_NE(own.find(one_line(std::string(entry.help))), std::string::npos) << own;
        EXPECT_NE(own.find("default: " + one_line(std::string(entry.default_text))), std::string::npos) << own;
        EXPECT_NE(own.find(one_line(std::string(entry.range_text))), std::string::npos) << own;
    }
    // These are not checked from the table, so they are listed by hand. The space on each side
    // makes them whole words: "-r" must not be found inside "--report".
    for (const std::string own : {"-o PATH", "-r", "-j N", "--force", "-q", "--version", "--json [=PATH]",
                                  "--jsonl PATH", "--report DIR"})
        EXPECT_NE(help.find(" " + own + " "), std::string::npos) << own;
    EXPECT_NE(help.find("Usage: vorl [OPTIONS] INPUT [OUTPUT]"), std::string::npos);
    EXPECT_NE(help.find("Exit status: 0 the picture was written"), std::string::npos) << help;
    EXPECT_NE(help.find(" 1 the command line is wrong"), std::string::npos) << help;
    // This number is what the batch tests expect from a run with failures.
    EXPECT_NE(help.find(" 20 some files failed"), std::string::npos) << help;
    // Every result of the library is there for one file.
    for (int result = vorl_input_missing; result <= vorl_internal_error; ++result)
        EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|  )" + std::to_string(result) + " +[a-z]")))
            << result;
}

TEST(command_line_version, names_vorl_and_the_libraries_in_use)
{
    temporary_folder work;
    const vorl_run run = run_vorl({"--version"}, started_in(work.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    // Seven lines exactly, and ASSERT because each is read by its index below.
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[0], "vorl " VORL_VERSION);
    // regex_match must cover the whole line, so anything printed after the version numbers fails
    // the test, save the one ending allowed in parentheses.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("FFmpeg [0-9][^ ]*: libavformat [0-9]+\\.[0-9]+\\.[0-9]+, "
                                                      "libavcodec [0-9]+\\.[0-9]+\\.[0-9]+( \\(built into pnglib/vorl\\.dll\\))?")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("FFTW 3\\.[0-9]+\\.[0-9]+.*"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("libFLAC 1\\.[0-9]+\\.[0-9]+"))) << lines[3];
    // The one library asked for its version here, so the line must match exactly; for the others
    // only the form of the number is checked.
    EXPECT_EQ(lines[4], std::string("libpng ") + png_get_libpng_ver(nullptr));
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("FreeType 2\\.[0-9]+\\.[0-9]+"))) << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("HarfBuzz [0-9]+\\.[0-9]+\\.[0-9]+"))) << lines[6];
}

// One command line that must be refused. The runs of all cases share the test below, which adds
// "vorl: " to the message.
struct refused_case {
    // Serves twice: as the words for a failure's output and, through test_name(), as the name of
    // the test. It must therefore differ from case to case.
    const char* what;
    std::vector<std::string> arguments;
    const char* message; // the whole line on standard error, after "vorl: "
};

// GoogleTest finds this by the type of its argument, so it must stay in the same namespace as the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const refused_case& c, std::ostream* out) { *out << c.what; }

// In a folder holding tone.flac, copy.wav and notes.txt.
const refused_case refused_cases[] = {
    {"an unknown long option", {"--bogus", "tone.flac"}, "The following argument was not expected: --bogus (see vorl --help)"},
    {"an unknown short option", {"-x", "tone.flac"}, "The following argument was not expected: -x (see vorl --help)"},
    {"jobs out of range", {"-j", "0", "tone.flac"}, "-j: Value 0 not in range 1 to 1024 (see vorl --help)"},
    {"jobs not a number", {"-j", "many", "tone.flac"}, "-j: Value many not in range 1 to 1024 (see vorl --help)"},
    {"an option without its value", {"tone.flac", "--width"}, "--width: 1 required PX missing (see vorl --help)"},
    {"a value given to a flag", {"--light=maybe", "tone.flac"}, "Could not convert: --light = maybe (see vorl --help)"},
    {"an option given twice", {"--title=a", "-t", "b", "tone.flac"}, "--title: At Most 1 required but received 2 (see vorl --help)"},
    {"no input", {}, "usage: vorl [OPTIONS] INPUT [OUTPUT]: no input was given"},
    {"a picture's name after two inputs",
     {"tone.flac", "copy.wav", "out.png"},
     "'out.png' is a picture's name, but an OUTPUT is for one input: with several, each picture goes beside its "
     "file, or under -o DIR"},
    {"an output that is no PNG name",
     {"tone.flac", "out.jpg"},
     "'out.jpg' is not a PNG name: vorl writes PNG pictures only, so the picture's name ends in .png (or is - for "
     "standard output)"},
    {"standard input without an output name",
     {"-"},
     "reading standard input, the picture needs a name: -o PATH, or -o - for standard output"},
    {"standard input among several",
     {"-o", "pictures", "-", "tone.flac"},
     "standard input ('-') can only be rendered alone"},
    {"several pictures to standard output",
     {"-o", "-", "tone.flac", "copy.wav"},
     "several pictures cannot all go to standard output (-o -): name a folder with -o DIR"},
    {"a file as the folder for several",
     {"-o", "notes.txt", "tone.flac", "copy.wav"},
     "-o 'notes.txt' is not a folder: with several inputs or -r, -o names the folder for the pictures"},
    {"a bad thread count, refused by the library",
     {"tone.flac", "--threads=0"},
     "bad option '--threads=0': N in --threads=N runs from 1 to 1024"},
    {"a thread count that is no number, through --name VALUE",
     {"--threads", "two", "tone.flac"},
     "bad option '--threads=two': N in --threads=N runs from 1 to 1024"},
};

// Holds nothing of its own; it only hands the case to the test through GetParam().
class refused_arguments : public ::testing::TestWithParam<refused_case> {};

TEST_P(refused_arguments, end_with_status_1_a_message_naming_them_and_nothing_written)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    fs::copy_file(fixture("tone.wav"), work / "copy.wav");
    write_file((work / "notes.txt").string(), "notes");
    // Taken after the files are in place, so the comparison after the run shows anything added or
    // removed.
    const auto before = work.names();
    const vorl_run run = run_vorl(GetParam().arguments, started_in(work.path()));
    EXPECT_EQ(run.status, vorl_usage) << run.err;
    EXPECT_EQ(run.out, "");
    // Compares all of standard error as a list of one line, so a second line, such as a hint or
    // progress, fails as well.
    EXPECT_EQ(split_lines(run.err), std::vector<std::string>{std::string("vorl: ") + GetParam().message}) << run.err;
    EXPECT_EQ(work.names(), before);
    // The names alone would not show a file written over. copy.wav stands second in several cases,
    // where an OUTPUT may stand, so its bytes are compared with the fixture's.
    EXPECT_EQ(read_file((work / "copy.wav").string()), read_file(fixture("tone.wav").string()));
}

// Makes a separate test of each case, so that one failure does not hide the others and a single
// case can be run by its name.
INSTANTIATE_TEST_SUITE_P(each, refused_arguments, ::testing::ValuesIn(refused_cases),
                         [](const auto& test) { return test_name(test.param.what); });

// One accepted command line and the one picture it may write.
struct output_case {
    const char* what;
    std::vector<std::string> arguments;
    // Must sort after "album/take.one.flac", because the test puts it second in a list that it
    // compares with sorted names.
    const char* picture; // where it must appear, in the folder
};

// Needed for the same reason as the one for refused_case: a failure then names the case in words.
void PrintTo(const output_case& c, std::ostream* out) { *out << c.what; }

// In a folder holding "album/take.one.flac" and an empty folder "pictures".
const output_case output_cases[] = {
    {"beside the input by default", {"album/take.one.flac"}, "album/take.one.png"},
    {"named by -o", {"-o", "cover.png", "album/take.one.flac"}, "cover.png"},
    {"named after -o, options after the paths", {"album/take.one.flac", "-o", "cover.png", "--threads=1"},
     "cover.png"},
    {"named by the second path", {"album/take.one.flac", "second.png"}, "second.png"},
    {"in the folder -o names", {"-o", "pictures", "album/take.one.flac"}, "pictures/take.one.png"},
};

class output_names : public ::testing::TestWithParam<output_case> {};

TEST_P(output_names, put_the_picture_there_and_nothing_else)
{
    temporary_folder work;
    fs::create_directories(work / "album");
    // Made beforehand because an existing folder is what lets "-o pictures" mean a place to put
    // the picture, while "-o cover.png" is the picture itself.
    fs::create_directories(work / "pictures");
    // Two dots in the name, to show that only the last part is replaced: take.one.flac gives
    // take.one.png and not take.png.
    fs::copy_file(fixture("tone.flac"), work / "album/take.one.flac");
    const vorl_run run = run_vorl(GetParam().arguments, started_in(work.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(not_a_picture(work / GetParam().picture), "");
    // The input and the picture must be all there is. The empty folder does not show here, since
    // files_under() lists regular files only.
    EXPECT_EQ(files_under(work.path()), (std::vector<std::string>{"album/take.one.flac", GetParam().picture}));
}

INSTANTIATE_TEST_SUITE_P(each, output_names, ::testing::ValuesIn(output_cases),
                         [](const auto& test) { return test_name(test.param.what); });

TEST(command_line_one_file, shows_progress_and_ends_with_the_library_result)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    // Gives an option and its value after the input, which must still be read as an option and not
    // as an OUTPUT.
    const vorl_run rendered = run_vorl({"tone.flac", "--threads", "2"}, started_in(work.path()));
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.out, "");
    const std::vector<std::string> lines = split_lines(rendered.err);
    ASSERT_FALSE(lines.empty());
    // Progress goes to standard error and runs from 0% to 100%. Only the two ends are fixed, since
    // the steps between them may vary.
    EXPECT_EQ(lines.front(), "vorl: 0%");
    EXPECT_EQ(lines.back(), "vorl: 100%");
    EXPECT_EQ(not_a_picture(work / "tone.png"), "");

    write_file((work / "empty.wav").string(), "");
    const vorl_run failed = run_vorl({"empty.wav"}, started_in(work.path()));
    // For a single file the status is the library's own result and not the 20 of a batch, so a
    // caller can tell an empty input from, say, a missing one.
    EXPECT_EQ(failed.status, vorl_input_empty);
    ASSERT_EQ(lines_with(failed.err, "empty.wav").size(), 1u) << failed.err;
    // A failed run must not leave a picture, not even an empty one.
    EXPECT_FALSE(fs::exists(work / "empty.png"));
}

TEST(command_line_one_file, picture_options_are_taken_in_every_form)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    // The same kinds of option written with an equals sign, as two arguments, before and after the
    // input, and with the value joined to the short name, as in -W800. The last one mixes a flag
    // with a value that holds a space.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--threads=3", "tone.flac"}, {"--threads", "3", "tone.flac"},
          {"tone.flac", "-W", "800"}, {"tone.flac", "-W800"}, {"--light", "--title", "a take", "tone.flac"}}) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const vorl_run run = run_vorl(arguments, started_in(work.path()));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(not_a_picture(work / "tone.png"), "");
        // Each round must draw its own picture; one left by the round before would pass the check
        // in its place.
        fs::remove(work / "tone.png");
    }
}

TEST(command_line_one_file, quiet_prints_nothing_on_success_and_the_error_alone_on_failure)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    const vorl_run rendered = run_vorl({"-q", "tone.flac"}, started_in(work.path()));
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.out, "");
    // Without -q the same run prints its progress here, so both streams must be empty, and the
    // picture is checked to show that the silence is not a run that did nothing.
    EXPECT_EQ(rendered.err, "");
    EXPECT_EQ(not_a_picture(work / "tone.png"), "");

    const vorl_run failed = run_vorl({"-q", "missing.flac"}, started_in(work.path()));
    // Nothing makes this file, so the run ends with the library's result for a missing input, as
    // it would without -q.
    EXPECT_EQ(failed.status, vorl_input_missing);
    EXPECT_EQ(failed.out, "");
    // Quiet leaves out the progress but not the reason: one line remains, and it must name the
    // file.
    ASSERT_EQ(split_lines(failed.err).size(), 1u) << failed.err;
    EXPECT_NE(failed.err.find("'missing.flac'"), std::string::npos) << failed.err;
}

} // namespace
