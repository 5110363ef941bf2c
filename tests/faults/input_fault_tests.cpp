// Inputs a user can hand the vorl command line by mistake or through damage:
// each ends in its own result with one message, no image and nothing left
// behind, or, for a damaged file that still holds audio, in a valid image.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fault_checks.h"
#include "fault_inputs.h"
#include "files.h"
#include "fixtures.h"
#include "privileges.h"
#include "temporary_folder.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

class input_faults : public ::testing::Test {
protected:
    temporary_folder work;
    std::string output() const { return work.path() + "/out.png"; }
    std::string at(const std::string& name) const { return work.path() + "/" + name; }
};

TEST_F(input_faults, a_zero_byte_file_is_empty)
{
    write_file(at("empty.flac"), "");
    const auto before = names_in(work.path());
    const cli_outcome outcome = run_cli(at("empty.flac"), output(), {});
    expect_clean_failure(outcome, vorl_input_empty, "empty.flac", "empty", output(), before);
}

TEST_F(input_faults, random_bytes_under_each_audio_extension_are_refused)
{
    const char* extensions[] = {".aac", ".m4a", ".ape", ".flac", ".mp3", ".mpc",
                                ".ogg", ".tta", ".wav", ".wma", ".wv"};
    unsigned seed = 1;
    for (const char* extension : extensions) {
        SCOPED_TRACE(extension);
        const std::string name = std::string("noise") + extension;
        write_file(at(name), random_bytes(65536, seed++));
        const auto before = names_in(work.path());
        const cli_outcome outcome = run_cli(at(name), output(), {});
        expect_clean_failure(outcome, -1, name, "", output(), before);
    }
}

// Damage past the header: a reader that skips the broken frames renders the
// rest; one that gives up must do so cleanly.
TEST_F(input_faults, every_format_cut_at_a_quarter_and_a_half_renders_or_fails_cleanly)
{
    for_each_format([&](const format_sample& format, int index) {
        const std::string whole = read_file(format.path);
        for (const auto& [label, share] : {std::pair{"quarter", 4}, std::pair{"half", 2}}) {
            const std::string name = "cut_" + std::to_string(index) + "_" + label + format.extension;
            SCOPED_TRACE(fs::path(format.path).filename().string() + " cut at a " + label);
            write_file(at(name), whole.substr(0, whole.size() / static_cast<std::size_t>(share)));
            const auto before = names_in(work.path());
            const cli_outcome outcome = run_cli(at(name), output(), {});
            ASSERT_EQ(outcome.run.signal, 0) << describe(outcome);
            if (outcome.result == 0) {
                expect_image(outcome, output(), before);
                fs::remove(output());
            } else {
                // Only what the input itself can cause.
                EXPECT_TRUE(outcome.result == vorl_unsupported_format || outcome.result == vorl_no_audio_stream ||
                            outcome.result == vorl_damaged || outcome.result == vorl_no_samples)
                    << describe(outcome);
                expect_clean_failure(outcome, outcome.result, name, "", output(), before);
            }
        }
    });
}

TEST_F(input_faults, every_format_cut_inside_its_header_fails_cleanly)
{
    for_each_format([&](const format_sample& format, int index) {
        const std::string name = "header_" + std::to_string(index) + format.extension;
        SCOPED_TRACE(fs::path(format.path).filename().string() + " cut after " + std::to_string(format.header_cut) +
                     " bytes");
        write_file(at(name), read_file(format.path).substr(0, format.header_cut));
        const auto before = names_in(work.path());
        const cli_outcome outcome = run_cli(at(name), output(), {});
        expect_clean_failure(outcome, -1, name, "", output(), before);
        EXPECT_TRUE(outcome.result == vorl_unsupported_format || outcome.result == vorl_damaged)
            << describe(outcome);
    });
}

TEST_F(input_faults, a_folder_chosen_as_the_file_is_not_a_file)
{
    fs::create_directory(at("album.flac"));
    const auto before = names_in(work.path());
    const cli_outcome outcome = run_cli(at("album.flac"), output(), {});
    expect_clean_failure(outcome, vorl_input_not_a_file, "album.flac", "folder", output(), before);
}

TEST_F(input_faults, a_file_removed_before_the_call_is_missing)
{
    fs::copy_file(fixture("tone.flac"), at("gone.flac"));
    fs::remove(at("gone.flac"));
    const auto before = names_in(work.path());
    const cli_outcome outcome = run_cli(at("gone.flac"), output(), {});
    expect_clean_failure(outcome, vorl_input_missing, "gone.flac", "does not exist", output(), before);
}

// Permissions do not bind root, so as root the program runs as an
// unprivileged user, with an output folder that user may write; anyone
// else runs it as themself.
TEST_F(input_faults, a_file_made_unreadable_before_the_call_is_not_permitted)
{
    const permission_bound_user user = permission_bound();
    if (!user.why_not.empty()) GTEST_SKIP() << user.why_not;
    fs::permissions(work.path(), open_to_all);
    fs::create_directory(at("images"));
    ASSERT_EQ(chown(at("images").c_str(), user.uid, static_cast<gid_t>(-1)), 0);
    fs::copy_file(fixture("tone.flac"), at("locked.flac"));
    fs::permissions(at("locked.flac"), fs::perms::none);
    const std::string image = at("images/out.png");
    child_options options;
    options.user = user.switch_to;
    const cli_outcome outcome = run_cli(at("locked.flac"), image, options);
    expect_clean_failure(outcome, vorl_input_not_permitted, "locked.flac", "permission", image, {});
}

// A list of other files is refused as it is; were it followed, the tone it
// names would render.
TEST_F(input_faults, a_playlist_is_refused_not_followed)
{
    fs::copy_file(fixture("tone.wav"), at("tone.wav"));
    const std::string tone = at("tone.wav");
    const std::pair<const char*, std::string> lists[] = {
        {"list.m3u", "#EXTM3U\n#EXTINF:2,tone\n" + tone + "\ntone.wav\n"},
        {"plain.m3u", "tone.wav\n"},
        {"live.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\ntone.wav\n#EXT-X-ENDLIST\n"},
        {"joined.ffconcat", "ffconcat version 1.0\nfile 'tone.wav'\nfile '" + tone + "'\n"},
        {"joined.wav", "ffconcat version 1.0\nfile 'tone.wav'\n"},
        {"joined.mp3", "ffconcat version 1.0\nfile '" + tone + "'\n"},
    };
    for (const auto& [name, text] : lists) {
        SCOPED_TRACE(name);
        write_file(at(name), text);
        const auto before = names_in(work.path());
        const cli_outcome outcome = run_cli(at(name), output(), {});
        expect_clean_failure(outcome, vorl_unsupported_format, name, "", output(), before);
    }
}

// "concat:", "http:" and the like are FFmpeg's protocols; to this program a
// name is a local file's name and nothing more.
TEST_F(input_faults, a_name_with_a_protocol_prefix_opens_only_the_local_file_of_that_name)
{
    for (const std::string prefix : {"concat:", "http:", "pipe:", "file:", "subfile:", "async:"}) {
        SCOPED_TRACE(prefix);
        const std::string name = prefix + "tone.wav";
        // No plain tone.wav beside it: through the protocol nothing would open.
        fs::copy_file(fixture("tone.wav"), at(name));
        const std::string image = "out.png";
        child_options options;
        options.folder = work.path();
        const auto before = names_in(work.path());
        const cli_outcome outcome = run_cli(name, image, options);
        expect_image(outcome, output(), before);
        const auto png = read_image::load(output());
        ASSERT_TRUE(png);
        const auto source = png->value_of("Source");
        ASSERT_TRUE(source);
        EXPECT_EQ(*source, name);
        EXPECT_NEAR(plotted_seconds(*png), tone_seconds, 0.05) << "the image shows the local file's length";
        fs::remove(output());
        fs::remove(at(name));
    }
}

TEST_F(input_faults, a_protocol_prefix_before_an_existing_name_is_a_missing_file)
{
    fs::copy_file(fixture("tone.wav"), at("a.wav"));
    child_options options;
    options.folder = work.path();
    for (const std::string name : {"concat:a.wav|a.wav", "file:a.wav", "pipe:0", "http://127.0.0.1:9/a.wav"}) {
        SCOPED_TRACE(name);
        const auto before = names_in(work.path());
        const cli_outcome outcome = run_cli(name, "out.png", options);
        expect_clean_failure(outcome, vorl_input_missing, name, "does not exist", output(), before);
    }
}

} // namespace
