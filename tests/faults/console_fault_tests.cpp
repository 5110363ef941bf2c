// A few of the faults as a user meets them, through vorl_console with the
// real library: one error line, "fail", the pause, exit status 0, and no
// image or temporary left in the starting folder.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fault_checks.h"
#include "fault_inputs.h"
#include "console_run.h"
#include "files.h"
#include "fixtures.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

class console_faults : public ::testing::Test {
protected:
    temporary_folder work;
    std::string home;

    void SetUp() override
    {
        home = work.path() + "/start";
        make_starting_folder(home, VORL_LIBRARY_PATH);
    }

    // The console given `name`, then the key that ends the pause.
    console_run choose(const std::string& name, child_options options = {}) const
    {
        options.folder = home;
        options.input = name + "\n\n";
        return run_console(options);
    }

    void expect_fail(const console_run& outcome, const std::string& named, const std::set<std::string>& before)
    {
        std::string shown;
        for (const std::string& line : outcome.lines) shown += line + "\n";
        shown += outcome.err;
        EXPECT_EQ(outcome.status, 0) << shown;
        EXPECT_EQ(outcome.signal, 0) << shown;
        ASSERT_EQ(outcome.errors.size(), 1u) << "exactly one error line\n" << shown;
        EXPECT_NE(outcome.errors[0].find(named), std::string::npos) << shown;
        EXPECT_EQ(outcome.verdict, "fail") << shown;
        ASSERT_FALSE(outcome.image.empty()) << shown;
        EXPECT_EQ(outcome.image.rfind(home + "/", 0), 0u) << "the image is named in the starting folder\n" << shown;
        EXPECT_FALSE(fs::exists(outcome.image)) << shown;
        ASSERT_GE(outcome.lines.size(), 2u) << shown;
        EXPECT_EQ(outcome.lines.back(), "Press any key to continue . . . ") << shown;
        EXPECT_NE(outcome.lines[outcome.lines.size() - 2].find("' fail!"), std::string::npos) << shown;
        EXPECT_EQ(names_in(home), before) << "nothing may be left in the starting folder\n" << shown;
    }
};

TEST_F(console_faults, a_zero_byte_file_fails)
{
    write_file(home + "/empty.flac", "");
    const auto before = names_in(home);
    expect_fail(choose("empty.flac"), "empty.flac", before);
}

TEST_F(console_faults, random_bytes_named_as_audio_fail)
{
    write_file(home + "/noise.ogg", random_bytes(32768, 3));
    const auto before = names_in(home);
    expect_fail(choose("noise.ogg"), "noise.ogg", before);
}

// The dialog itself turns a folder down and asks again; the empty answer
// that follows cancels, and the library is never called.
TEST_F(console_faults, a_folder_chosen_as_the_file_is_turned_down_by_the_dialog)
{
    fs::create_directory(home + "/album.wav");
    const auto before = names_in(home);
    const console_run outcome = choose("album.wav");
    std::string shown;
    for (const std::string& line : outcome.lines) shown += line + "\n";
    // The dialog talks on standard error, the run's report on standard output.
    shown += outcome.err;
    EXPECT_EQ(outcome.status, 0) << shown;
    EXPECT_NE(outcome.err.find("album.wav' is a folder"), std::string::npos) << shown;
    EXPECT_TRUE(outcome.verdict.empty()) << shown;
    ASSERT_FALSE(outcome.lines.empty()) << shown;
    EXPECT_EQ(outcome.lines.back(), "Press any key to continue . . . ") << shown;
    EXPECT_TRUE(outcome.errors.empty()) << shown;
    EXPECT_EQ(names_in(home), before) << shown;
}

TEST_F(console_faults, a_playlist_fails)
{
    fs::copy_file(fixture("tone.wav"), home + "/tone.wav");
    write_file(home + "/list.m3u", "#EXTM3U\n#EXTINF:2,tone\ntone.wav\n");
    const auto before = names_in(home);
    expect_fail(choose("list.m3u"), "list.m3u", before);
}

TEST_F(console_faults, a_header_cut_short_fails)
{
    write_file(home + "/cut.flac", read_file(fixture("tone.flac")).substr(0, 20));
    const auto before = names_in(home);
    expect_fail(choose("cut.flac"), "cut.flac", before);
}

TEST_F(console_faults, a_full_disk_fails)
{
    fs::copy_file(fixture("tone.flac"), home + "/tone.flac");
    const auto before = names_in(home);
    child_options options;
    options.file_size = 16384;
    options.ignore_file_size_signal = true;
    expect_fail(choose("tone.flac", options), "the file size limit (ulimit -f)", before);
}

} // namespace
