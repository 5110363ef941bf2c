// vorl_console with the real pnglib/vorl.dll, on the tone the step
// "fixtures" made: the lines a user sees and the picture left behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>

#include "console_run.h"
#include "files.h"
#include "fixtures.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs the console program with the real library in a new starting folder, once on a generated
// tone and once on bytes that are not audio. The setup puts the library and the tone in place; a
// test then types a file name through standard input and checks both the printed lines and what
// the folder holds afterwards.
class real_library : public ::testing::Test {
protected:
    temporary_folder folder;
    std::string home;

    void SetUp() override
    {
        home = folder.path() + "/start";
        make_starting_folder(home, VORL_LIBRARY_PATH);
        fs::copy_file(fixture("tone.flac"), home + "/tone.flac");
    }
};

} // namespace

TEST_F(real_library, a_tone_becomes_a_picture_in_the_starting_folder)
{
    const console_run r = run_console(started_in(home, {}, "tone.flac\n\n"));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;

    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9A-F]{16}"))) << lines[0];

    const std::regex progress("percent=([0-9]+\\.[0-9]{2})%, size=100");
    // Starting at -1 lets a first report of 0.00 pass, and makes the check for 100.0 fail if there
    // were no reports at all. Equal neighbours are allowed, a step back is not.
    double last = -1;
    size_t reports = 0;
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, progress)) << lines[i];
        double value = std::stod(m[1]);
        EXPECT_GE(value, last) << "progress went back at line " << i;
        last = value;
        ++reports;
    }
    EXPECT_LE(reports, 101u);
    EXPECT_EQ(last, 100.0);

    std::smatch result;
    const std::string& result_line = lines[lines.size() - 2];
    ASSERT_TRUE(std::regex_match(result_line, result,
                                 std::regex("generate file '(" + home + "/[0-9A-F]{32}\\.png)' success!")))
        << result_line;
    EXPECT_EQ(lines.back(), "Press any key to continue . . . ");

    std::string image = read_file(result[1]);
    ASSERT_GT(image.size(), 1000u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Nothing else is left beside it: no temporary file.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(home)) {
        (void)entry;
        ++entries;
    }
    // The iterator does not enter subfolders, so pnglib counts as one entry whatever it holds.
    EXPECT_EQ(entries, 3u) << "pnglib, tone.flac and the picture";
}

TEST_F(real_library, a_file_that_is_not_audio_is_reported_and_fails)
{
    // The name passes the prompt because the file exists; only the library finds that 4096 equal
    // bytes are no audio.
    write_file(home + "/noise.mp3", std::string(4096, '\x5a'));
    const console_run r = run_console(started_in(home, {}, "noise.mp3\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    // The error line is searched for in the whole output, so its place among other reports does
    // not matter, but it must name the file.
    bool reported = false;
    for (const std::string& line : lines)
        if (std::regex_match(line, std::regex("error occurred\\.\\(.*noise\\.mp3.*\\)"))) reported = true;
    EXPECT_TRUE(reported) << r.out;
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex("generate file '.*\\.png' fail!")));
    for (const auto& entry : fs::directory_iterator(home))
        EXPECT_NE(entry.path().extension(), ".png") << "no picture may be left: " << entry.path();
}
