// The console's prompt on a real terminal (a pseudo-terminal), where readline
// edits the line: paths as terminals paste and file managers drop them,
// quoted, backslash-escaped, as file:// URLs, with a blank after them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "console_run.h"
#include "files.h"
#include "temporary_folder.h"
#include "terminal_run.h"

namespace fs = std::filesystem;

namespace {

class terminal_prompt : public ::testing::Test {
protected:
    temporary_folder folder;
    std::string home, record_path;

    void SetUp() override
    {
        home = folder.path() + "/start";
        make_starting_folder(home, TEST_GENERATOR_PATH);
        record_path = folder.path() + "/record.txt";
        fs::create_directories(home + "/My Music");
        write_file(home + "/My Music/a take.flac", "not really audio; the stand-in never reads it");
        write_file(home + "/it's.flac", "a name with a quote in it");
    }

    // What the console shows after each answer is typed at its prompt, and
    // the input the library was given.
    struct answered {
        terminal_result terminal;
        std::string input;
    };
    answered answer(const std::vector<std::string>& answers)
    {
        fs::remove(record_path);
        child_options options = started_in(home, {{"VORL_TEST_RECORD", record_path},
                                                  {"DISPLAY", std::nullopt},
                                                  {"WAYLAND_DISPLAY", std::nullopt},
                                                  {"TERM", "xterm"}});
        std::vector<typed_text> typed;
        for (const std::string& text : answers) typed.push_back({"File: ", text + "\r"});
        // The pause at the end waits for a key.
        typed.push_back({"Press any key", "x"});
        answered result;
        result.terminal = run_in_terminal({VORL_CONSOLE_PATH}, options, typed, 30);
        for (const std::string& line : split_lines(read_file(record_path)))
            if (line.rfind("argv[1]=", 0) == 0) result.input = line.substr(8);
        return result;
    }
};

} // namespace

TEST_F(terminal_prompt, takes_a_path_as_a_shell_writes_it)
{
    const std::string take = home + "/My Music/a take.flac";
    const std::map<std::string, std::string> answers = {
        {"single quotes", "'" + take + "'"},
        {"double quotes and a blank after", "\"" + take + "\" "},
        {"backslash escapes", home + "/My\\ Music/a\\ take.flac"},
        {"a file URL", "file://" + home + "/My%20Music/a%20take.flac"},
        {"a file URL with its host, quoted", "'file://localhost" + home + "/My%20Music/a%20take.flac'"},
        {"relative, quoted in parts", "'My Music'/a\\ take.flac"},
        {"as it is, spaces and all", "My Music/a take.flac"},
    };
    for (const auto& [what, typed] : answers) {
        SCOPED_TRACE(what + ": " + typed);
        const answered run = answer({typed});
        EXPECT_FALSE(run.terminal.timed_out) << run.terminal.shown;
        EXPECT_EQ(run.terminal.status, 0);
        EXPECT_EQ(run.input, take) << run.terminal.shown;
    }
    // A name that holds a quote is taken as it is typed.
    EXPECT_EQ(answer({"it's.flac"}).input, home + "/it's.flac");
}

TEST_F(terminal_prompt, names_both_readings_of_a_path_that_is_not_there)
{
    const answered run = answer({"'" + home + "/My Music/gone.flac'", "'" + home + "/Other Music/a.flac'",
                                 "'My Music/a take.flac'"});
    EXPECT_EQ(run.input, home + "/My Music/a take.flac") << run.terminal.shown;
    EXPECT_NE(run.terminal.shown.find("The file '" + home + "/'" + home + "/My Music/gone.flac'' does not exist, nor '" +
                                      home + "/My Music/gone.flac' (what was typed, read as a shell reads it)."),
              std::string::npos)
        << run.terminal.shown;
    EXPECT_NE(run.terminal.shown.find("The folder '" + home + "/'" + home + "/Other Music' does not exist, nor '" +
                                      home + "/Other Music' (what was typed, read as a shell reads it)."),
              std::string::npos)
        << run.terminal.shown;
}
