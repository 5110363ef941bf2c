// vorl_console run as a user runs it: a fresh starting folder holding
// pnglib/vorl.dll (the stand-in library), no graphical display, so the
// dialog is the terminal one, answered through standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "console_run.h"
#include "files.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string pause_text = "Press any key to continue . . . \n";

// A run with the stand-in library, and what the library was given.
struct stand_in_run : console_run {
    // Keyed by the text before '='. Empty means the library was not called. Looking up a missing
    // key with [] yields "" and also adds the key, so empty() has to be checked before such a
    // lookup.
    std::map<std::string, std::string> record;
};

class console : public ::testing::Test {
protected:
    temporary_folder folder;
    std::string home;
    std::string record_path;

    void SetUp() override
    {
        home = folder.path() + "/start";
        make_starting_folder(home, TEST_GENERATOR_PATH);
        record_path = folder.path() + "/record.txt";
        write_file(home + "/song.flac", "not really audio; the stand-in never reads it");
    }

    stand_in_run run(const std::string& input, environment_changes environment = {},
                     std::vector<std::string> arguments = {}, const std::string& start = "")
    {
        environment["VORL_TEST_RECORD"] = record_path;
        // Some tests call run() several times; a record left from the previous run would look like
        // a call in this one.
        fs::remove(record_path);
        stand_in_run r;
        // Only the console_run part is assigned; the record is filled in below, after the program
        // has ended.
        static_cast<console_run&>(r) =
            run_console(started_in(start.empty() ? home : start, environment, input), arguments, 30);
        for (const std::string& line : split_lines(read_file(record_path))) {
            // Split at the first '=', so a value may hold more of them: "argv[1]=/a=b" gives the
            // value "/a=b".
            size_t eq = line.find('=');
            if (eq != std::string::npos) r.record[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return r;
    }
};

const std::regex address_line("[0-9A-F]{16}");
// Kept as text and not as a regex, since it is joined into longer patterns for the image's path.
const std::string hex32 = "[0-9A-F]{32}";

} // namespace

TEST_F(console, full_run_prints_address_reports_result_and_pause)
{
    // The first line answers the file prompt and the empty one the pause. The eight lines expected
    // below are one address, three progress reports, two errors, the result and the pause.
    stand_in_run r = run("song.flac\n\n", {{"VORL_TEST_PROGRESS", "0,0.5,1"},
                                          {"VORL_TEST_ERRORS", "cannot read 'x'|NULL"}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 8u) << r.out;
    EXPECT_TRUE(std::regex_match(r.lines[0], address_line)) << r.lines[0];
    EXPECT_EQ(r.lines[1], "percent=0.00%, size=100");
    EXPECT_EQ(r.lines[2], "percent=50.00%, size=100");
    EXPECT_EQ(r.lines[3], "percent=100.00%, size=100");
    EXPECT_EQ(r.lines[4], "error occurred.(cannot read 'x')");
    EXPECT_EQ(r.lines[5], "error occurred.((null))");
    EXPECT_TRUE(std::regex_match(r.lines[6], std::regex("generate file '" + home + "/" + hex32 +
                                                         "\\.png' success!")))
        << r.lines[6];
    EXPECT_EQ(r.lines[7], "Press any key to continue . . . ");
    // The raw output is compared as well, because the split lines do not show the newline that
    // ends the pause text.
    EXPECT_EQ(r.out.substr(r.out.size() - pause_text.size()), pause_text);
}

TEST_F(console, the_library_receives_the_argument_contract)
{
    stand_in_run r = run("song.flac\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.record["count"], "3");
    EXPECT_EQ(r.record["argv[0]"], "vorl");
    EXPECT_EQ(r.record["argv[1]"], home + "/song.flac");
    EXPECT_TRUE(std::regex_match(r.record["argv[2]"], std::regex(home + "/" + hex32 + "\\.png")));
    EXPECT_EQ(r.record["progress_context"], "100");
    EXPECT_EQ(r.record["error_context"], "null");
    // The library runs with its own folder as the current one, so a relative path would not lead
    // it to the user's files; both paths above are therefore absolute.
    EXPECT_EQ(r.record["current_folder"], home + "/pnglib");
    // The result line names the same path the library was given.
    EXPECT_NE(r.out.find("generate file '" + r.record["argv[2]"] + "' success!"),
              std::string::npos);
}

TEST_F(console, any_non_zero_result_prints_fail)
{
    for (const char* result : {"1", "-1", "42"}) {
        stand_in_run r = run("song.flac\n", {{"VORL_TEST_RESULT", result}});
        // The exit status stays 0 when the library fails; only the line before the pause tells the
        // result.
        EXPECT_EQ(r.status, 0);
        ASSERT_GE(r.lines.size(), 3u);
        EXPECT_TRUE(std::regex_match(r.lines[r.lines.size() - 2],
                                     std::regex("generate file '.*\\.png' fail!")))
            << "result " << result << ": " << r.out;
    }
}

TEST_F(console, null_progress_context_prints_size_zero)
{
    stand_in_run r = run("song.flac\n", {{"VORL_TEST_PROGRESS", "0.25"}, {"VORL_TEST_NULL_SIZE", "1"}});
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1], "percent=25.00%, size=0");
}

TEST_F(console, cancelling_prints_only_the_pause)
{
    for (const char* input : {"\n", ""}) { // an empty line, or end of input
        stand_in_run r = run(input);
        EXPECT_EQ(r.status, 0);
        // The whole output is compared, so even the address line must be absent after a cancel.
        EXPECT_EQ(r.out, pause_text) << "input '" << input << "'";
        EXPECT_TRUE(r.record.empty()) << "the library must not be called";
    }
}

TEST_F(console, without_the_library_nothing_is_printed_and_there_is_no_pause)
{
    fs::remove(home + "/pnglib/vorl.dll");
    stand_in_run r = run("song.flac\n");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The prompt goes to standard error, so an empty err also shows that no file was asked for.
    EXPECT_EQ(r.err, "");

    fs::remove_all(home + "/pnglib"); // no library folder at all
    r = run("song.flac\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(console, a_library_without_the_entry_is_not_called)
{
    // Any shared object without the entry will do: take one of the system's.
    fs::remove(home + "/pnglib/vorl.dll");
    const char* candidates[] = {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                                "/lib64/libm.so.6"};
    bool copied = false;
    for (const char* c : candidates) {
        if (fs::exists(c)) {
            fs::copy_file(c, home + "/pnglib/vorl.dll");
            copied = true;
            break;
        }
    }
    if (!copied) GTEST_SKIP() << "no libm.so.6 found to stand in for a library without the entry";
    stand_in_run r = run("song.flac\n");
    EXPECT_EQ(r.status, 0);
    // The message stands where the address line would be. Unlike a missing library, this case
    // still prints a result and the pause.
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    EXPECT_EQ(r.lines[0], "cannot find the entry 'vorl_generate_spectrogram' in the library 'vorl.dll'");
    EXPECT_TRUE(std::regex_match(r.lines[1], std::regex("generate file '.*\\.png' fail!")));
    EXPECT_EQ(r.lines[2], "Press any key to continue . . . ");
}

TEST_F(console, typed_paths_are_resolved_against_the_starting_folder)
{
    fs::create_directories(home + "/music/set");
    write_file(home + "/music/set/take.ogg", "x");
    struct typed_case {
        std::string typed;
        std::string chosen;
    };
    // An empty chosen means the name must be refused. The second newline sent below then cancels
    // the repeated prompt, so the library is not called; after an accepted name it answers the
    // pause.
    const typed_case cases[] = {
        {"music/set/take.ogg", home + "/music/set/take.ogg"},
        {"./music/../music/set//take.ogg", home + "/music/set/take.ogg"},
        {home + "/song.flac", home + "/song.flac"},
        {"SONG.flac", ""}, // names are exact on Linux
    };
    for (const typed_case& c : cases) {
        stand_in_run r = run(c.typed + "\n\n");
        if (c.chosen.empty()) {
            EXPECT_TRUE(r.record.empty()) << c.typed;
        } else {
            EXPECT_EQ(r.record["argv[1]"], c.chosen) << c.typed;
        }
    }
}

TEST_F(console, a_display_that_cannot_be_opened_falls_back_to_the_terminal_prompt)
{
    // As over a remote shell whose display has gone: the graphical dialog
    // cannot start, so the typed answer must still be taken.
    // GTK makes its cache folder even when it fails, so it gets folders of
    // its own.
    const std::string user = folder.path() + "/user";
    stand_in_run r = run("song.flac\n\n", {{"WAYLAND_DISPLAY", folder.path() + "/no-such-display"},
                                            {"HOME", user},
                                            {"XDG_CACHE_HOME", user + "/cache"},
                                            {"XDG_CONFIG_HOME", user + "/config"},
                                            {"XDG_DATA_HOME", user + "/data"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.record["argv[1]"], home + "/song.flac") << r.err;
    // The prompt on standard error proves that the answer was taken by the terminal dialog.
    EXPECT_NE(r.err.find("File: "), std::string::npos) << r.err;
}

TEST_F(console, missing_files_and_folders_are_refused_and_asked_again)
{
    fs::create_directories(home + "/folder");
    // The first three answers are refused, each for a different reason, and the fourth is
    // accepted. Input ends there, so the pause meets end of input and must not hang.
    stand_in_run r = run("missing.flac\nnowhere/a.flac\nfolder\nsong.flac\n");
    EXPECT_EQ(r.record["argv[1]"], home + "/song.flac");
    EXPECT_NE(r.err.find("The file '" + home + "/missing.flac' does not exist."), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("The folder '" + home + "/nowhere' does not exist."), std::string::npos);
    EXPECT_NE(r.err.find("'" + home + "/folder' is a folder"), std::string::npos);
    // The prompt and its messages stay off standard output.
    EXPECT_EQ(r.out.find("does not exist"), std::string::npos);
    EXPECT_EQ(r.out.find("File:"), std::string::npos);
}

TEST_F(console, command_line_arguments_change_nothing)
{
    stand_in_run plain = run("\n");
    stand_in_run with_arguments = run("\n", {}, {"--help", "song.flac", "-x"});
    EXPECT_EQ(with_arguments.out, plain.out);
    EXPECT_EQ(with_arguments.status, 0);

    // A file named as an argument must not replace the one typed at the prompt.
    stand_in_run full = run("song.flac\n", {}, {"other.wav"});
    EXPECT_EQ(full.record["argv[1]"], home + "/song.flac");
}

TEST_F(console, reports_from_many_threads_never_mix_within_a_line)
{
    for (int threads : {8, 16}) {
    std::string fractions;
    // Makes 101 fractions, 0 to 1 in steps of a hundredth, with a comma before all but the first.
    // The 50 messages below are joined by '|' in the same way.
    for (int i = 0; i <= 100; ++i) fractions += (i ? "," : "") + std::to_string(i / 100.0);
    std::string errors;
    for (int i = 0; i < 50; ++i) errors += (i ? "|" : "") + std::string("damaged frame ") + std::to_string(i);
    stand_in_run r = run("song.flac\n", {{"VORL_TEST_THREADS", std::to_string(threads)},
                                         {"VORL_TEST_PROGRESS", fractions},
                                         {"VORL_TEST_ERRORS", errors}});
    ASSERT_EQ(r.status, 0);
    const std::regex report("percent=[0-9]{1,3}\\.[0-9]{2}%, size=100|error occurred\\.\\(damaged frame [0-9]+\\)");
    size_t reports = 0;
    // Skips the address line in front and the result and pause at the end. Writing i + 2 < size
    // avoids size - 2, which would wrap round to a huge number with fewer than two lines.
    for (size_t i = 1; i + 2 < r.lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(r.lines[i], report)) << "line " << i << ": " << r.lines[i];
        ++reports;
    }
    // Each thread is expected to send the full list: 8 threads give 8 * 151 = 1208 lines and 16
    // give 2416. Their order is not checked, as threads may interleave whole lines.
    EXPECT_EQ(reports, (size_t)threads * (101 + 50));
    }
}

// Builds a starting folder whose path is exactly `length` characters.
static std::string folder_of_length(const std::string& base, size_t length)
{
    std::string path = base;
    while (path.size() < length) {
        size_t room = length - path.size() - 1; // one for the separator
        size_t part = std::min<size_t>(room, 200);
        // Never leave a remainder too small for a separator and a name.
        if (room > 200 && room - part < 2) part -= 2;
        path += "/" + std::string(part, 'd');
    }
    fs::create_directories(path);
    return path;
}

TEST_F(console, long_starting_folders_end_with_a_clear_line_and_no_overrun)
{
    struct length_case {
        size_t length;
        const char* expect; // a piece of the line, or "" for a full run
    };
    // The limit is 259 characters. The image adds 37 to the folder, a separator, 32 digits and
    // ".png": 222 + 37 = 259 fits, 223 gives 260. "/pnglib" adds 7, so 252 still fits and 253 does
    // not.
    const length_case cases[] = {
        {222, ""}, // the image path is exactly 259 characters
        {223, "cannot name the image"},
        {252, "cannot name the image"}, // the library folder is exactly 259
        {253, "the library folder"},
        {300, "the path of the current folder is longer than 259 characters"},
    };
    for (const length_case& c : cases) {
        ASSERT_LT(folder.path().size() + 2, c.length);
        std::string start = folder_of_length(folder.path() + "/long", c.length);
        ASSERT_EQ(start.size(), c.length);
        // The same sum as above: from 253 on no library folder is made, and the program has to
        // stop before it needs one.
        if (start.size() + 7 < 260) make_starting_folder(start, TEST_GENERATOR_PATH);
        write_file(start + "/a.wav", "x");
        stand_in_run r = run("a.wav\n", {}, {}, start);
        EXPECT_EQ(r.status, 0) << c.length;
        EXPECT_FALSE(r.timed_out);
        // The min keeps substr in range when the output is shorter than the pause text; the
        // comparison then fails instead of throwing.
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), pause_text.size())),
                  pause_text)
            << c.length;
        if (*c.expect == '\0') {
            EXPECT_EQ(r.record["argv[2]"].size(), 259u) << c.length;
            EXPECT_NE(r.out.find("success!"), std::string::npos);
        } else {
            EXPECT_TRUE(r.record.empty()) << c.length << ": the library must not be called";
            // Just the message and the pause: no address line and no result line.
            ASSERT_EQ(r.lines.size(), 2u) << c.length << ": " << r.out;
            EXPECT_NE(r.lines[0].find(c.expect), std::string::npos) << r.lines[0];
        }
    }
}
