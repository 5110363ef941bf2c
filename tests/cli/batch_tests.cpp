// The command line for many files: folders, failures named one by one,
// pictures that are up to date left alone, structure kept, files side by
// side drawing what one at a time draws.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cli_checks.h"
#include "files.h"
#include "fixtures.h"
#include "png_reader.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

// One failed input is enough for this status, however many others were drawn.
constexpr int batch_failed = 20;

// music/: two good files, a damaged one, a picture under an audio name,
// and what a music folder holds besides (notes, a hidden file) that is
// not taken at all.
void make_music_folder(const fs::path& music)
{
    fs::create_directories(music);
    fs::copy_file(fixture("tone.flac"), music / "tone.flac");
    fs::copy_file(fixture("music.mp3"), music / "music.mp3");
    write_file((music / "cut.flac").string(), read_file(fixture("music.flac").string()).substr(0, 3000));
    // The extension gets this one picked up from the folder and its content gets it refused, so it
    // must be named as a failure, unlike the notes, which are never tried.
    fs::copy_file(fixture("picture.png"), music / "cover.mp3");
    write_file((music / "notes.txt").string(), "recorded in one take");
    // A good WAV file, so nothing but its name can be the reason it is passed over.
    fs::copy_file(fixture("tone.wav"), music / ".hidden.wav");
}

TEST(command_line_batch, renders_every_good_file_names_each_failure_and_skips_what_is_up_to_date)
{
    temporary_folder work;
    make_music_folder(work / "music");

    const vorl_run first = run_vorl({"-r", "-o", "pictures", "music"}, started_in(work.path()));
    EXPECT_EQ(first.status, batch_failed) << first.err;
    // The paths start below the folder given: music/tone.flac becomes pictures/tone.png, and
    // pictures/music.png is the picture of music.mp3. The two failures leave no file behind.
    EXPECT_EQ(files_under(work / "pictures"), (std::vector<std::string>{"music.png", "tone.png"})) << first.err;
    EXPECT_EQ(not_a_picture(work / "pictures/music.png"), "");
    EXPECT_EQ(not_a_picture(work / "pictures/tone.png"), "");
    const auto damaged = lines_with(first.err, "music/cut.flac");
    // Exactly one line for a failure, and ASSERT because that line is read next.
    ASSERT_EQ(damaged.size(), 1u) << first.err;
    EXPECT_NE(damaged[0].find("damaged"), std::string::npos) << damaged[0];
    const auto not_audio = lines_with(first.err, "music/cover.mp3");
    ASSERT_EQ(not_audio.size(), 1u) << first.err;
    EXPECT_NE(not_audio[0].find("not in a format this program reads"), std::string::npos) << not_audio[0];
    EXPECT_TRUE(lines_with(first.err, "notes.txt").empty()) << first.err;
    EXPECT_TRUE(lines_with(first.err, "hidden").empty()) << first.err;
    EXPECT_EQ(lines_with(first.err, "rendered 'music/tone.flac' as 'pictures/tone.png'").size(), 1u) << first.err;
    ASSERT_FALSE(split_lines(first.err).empty());
    EXPECT_EQ(split_lines(first.err).back().rfind("vorl: 2 rendered (2 new), 0 up to date, 2 failed in ", 0), 0u)
        << first.err;

    // Kept to show that the second run does not touch the picture: drawing it again, even with the
    // same pixels, would change the time.
    const auto written = fs::last_write_time(work / "pictures/tone.png");
    const vorl_run second = run_vorl({"-r", "-o", "pictures", "music"}, started_in(work.path()));
    // The failures have no picture to be up to date, so they are tried and fail again, and the
    // status stays the same.
    EXPECT_EQ(second.status, batch_failed) << second.err;
    EXPECT_EQ(split_lines(second.err).back().rfind("vorl: 0 rendered, 2 up to date, 2 failed in ", 0), 0u)
        << second.err;
    EXPECT_TRUE(lines_with(second.err, "rendered '").empty()) << second.err;
    EXPECT_EQ(fs::last_write_time(work / "pictures/tone.png"), written);

    // An input changed after its picture was drawn is drawn again.
    fs::last_write_time(work / "music/tone.flac", written + std::chrono::seconds(10));
    const vorl_run changed = run_vorl({"-r", "-o", "pictures", "music"}, started_in(work.path()));
    EXPECT_EQ(split_lines(changed.err).back().rfind("vorl: 1 rendered (1 input changed), 1 up to date, 2 failed in ", 0), 0u)
        << changed.err;
    EXPECT_EQ(lines_with(changed.err, "rendered 'music/tone.flac'").size(), 1u) << changed.err;

    const vorl_run forced = run_vorl({"-r", "-o", "pictures", "--force", "music"}, started_in(work.path()));
    EXPECT_EQ(forced.status, batch_failed) << forced.err;
    // Both good files are drawn again, music.mp3 too, whose picture was up to date, and the
    // summary gives --force as the reason for both.
    EXPECT_EQ(split_lines(forced.err).back().rfind("vorl: 2 rendered (2 --force), 0 up to date, 2 failed in ", 0), 0u)
        << forced.err;
}

TEST(command_line_batch, ends_with_status_0_when_every_picture_is_drawn_or_up_to_date)
{
    temporary_folder work;
    fs::create_directories(work / "in");
    fs::copy_file(fixture("tone.flac"), work / "in/a.flac");
    fs::copy_file(fixture("tone.ogg"), work / "in/b.ogg");
    // The same command twice in one folder: the first round draws both pictures, the second finds
    // them there. Neither may end with another status than 0.
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        // The folder "out" does not exist before the first round. With two inputs, -o names a
        // folder, and the run makes it.
        const vorl_run run = run_vorl({"-o", "out", "in/a.flac", "in/b.ogg"}, started_in(work.path()));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(files_under(work / "out"), (std::vector<std::string>{"a.png", "b.png"}));
    }
}

TEST(command_line_batch, keeps_the_folders_structure_under_the_output_folder_or_beside_each_file)
{
    temporary_folder work;
    fs::create_directories(work / "music/live/2024");
    fs::create_directories(work / "music/studio");
    fs::copy_file(fixture("tone.flac"), work / "music/live/2024/opening.flac");
    fs::copy_file(fixture("tone.wav"), work / "music/studio/take.wav");
    fs::copy_file(fixture("tone.mp3"), work / "music/intro.mp3");

    // The folders below "music" are made again under "pictures", without "music" itself:
    // music/live/2024/opening.flac goes to pictures/live/2024/opening.png.
    const vorl_run under = run_vorl({"-r", "-o", "pictures", "music"}, started_in(work.path()));
    ASSERT_EQ(under.status, 0) << under.err;
    EXPECT_EQ(files_under(work / "pictures"),
              (std::vector<std::string>{"intro.png", "live/2024/opening.png", "studio/take.png"}));
    for (const std::string& name : files_under(work / "pictures")) EXPECT_EQ(not_a_picture(work / "pictures" / name), "");

    // Without -o each picture goes into its input's own folder. The pictures under "pictures" do
    // not count for this run, since they are not where it would write.
    const vorl_run beside = run_vorl({"-r", "music"}, started_in(work.path()));
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(files_under(work / "music"),
              (std::vector<std::string>{"intro.mp3", "intro.png", "live/2024/opening.flac", "live/2024/opening.png",
                                        "studio/take.png", "studio/take.wav"}));

    // Without -r a folder is named as one, and the other files still drawn.
    const vorl_run flat = run_vorl({"-o", "flat", "music", "music/intro.mp3"}, started_in(work.path()));
    EXPECT_EQ(flat.status, batch_failed) << flat.err;
    EXPECT_EQ(lines_with(flat.err, "'music' is a folder: give -r to render the files in it").size(), 1u)
        << flat.err;
    // A file given by its own path is drawn straight into the output folder, so the "music/"
    // before it does not come back here.
    EXPECT_EQ(files_under(work / "flat"), std::vector<std::string>{"intro.png"});
}

TEST(command_line_batch, names_two_inputs_that_would_share_a_picture)
{
    temporary_folder work;
    fs::create_directories(work / "a");
    fs::create_directories(work / "b");
    // Both inputs are called take.flac, and their fixtures differ in the number of channels, so
    // the picture itself can tell which one was drawn.
    fs::copy_file(fixture("tone.flac"), work / "a/take.flac");
    fs::copy_file(fixture("sweep.flac"), work / "b/take.flac");
    const vorl_run run = run_vorl({"-o", "out", "a/take.flac", "b/take.flac"}, started_in(work.path()));
    EXPECT_EQ(run.status, batch_failed) << run.err;
    // The first input keeps the picture and the second is the failure, named together with the
    // file it clashes with. The names here keep the old extension, take.flac.png, where a lone
    // a.flac gives a.png.
    EXPECT_EQ(
        lines_with(run.err, "'b/take.flac' would be drawn to 'out/take.flac.png', the picture of 'a/take.flac'").size(),
        1u)
        << run.err;
    // Without the check that follows, a picture that failed to load would be read through an empty
    // result.
    const auto image = read_image::load((work / "out/take.flac.png").string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->areas.size(), 2u) << "the stereo tone's picture, not the mono sweep's";
}

TEST(command_line_batch, refuses_a_value_no_file_can_take_before_drawing_any)
{
    temporary_folder work;
    fs::create_directories(work / "in");
    for (const char* name : {"a.flac", "b.flac", "c.flac"}) fs::copy_file(fixture("tone.flac"), work / "in" / name);
    // The bad value stands after the inputs, so the whole command line must be looked at before
    // any drawing starts.
    const vorl_run run = run_vorl({"-r", "-o", "out", "in", "--threads=0"}, started_in(work.path()));
    // The status of a wrong command line and not that of a batch with failures: no file was ever
    // tried.
    EXPECT_EQ(run.status, vorl_usage);
    // The whole of standard error is compared: the complaint comes once and not again for each of
    // the three files.
    EXPECT_EQ(split_lines(run.err),
              std::vector<std::string>{"vorl: bad option '--threads=0': N in --threads=N runs from 1 to 1024"});
    // Refused before even the output folder is made.
    EXPECT_FALSE(fs::exists(work / "out"));
}

TEST(command_line_batch, quiet_prints_nothing_but_the_failures)
{
    temporary_folder work;
    make_music_folder(work / "music");
    const vorl_run run = run_vorl({"-q", "-r", "-o", "pictures", "music"}, started_in(work.path()));
    EXPECT_EQ(run.status, batch_failed);
    EXPECT_EQ(run.out, "");
    const auto lines = split_lines(run.err);
    // One line for each of the two failures, which leaves no room for progress or a summary.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines_with(run.err, "music/cut.flac").size(), 1u) << run.err;
    EXPECT_EQ(lines_with(run.err, "music/cover.mp3").size(), 1u) << run.err;

    fs::remove(work / "music/cut.flac");
    fs::remove(work / "music/cover.mp3");
    // The pictures of the first run are still there, so without --force this run would have
    // nothing to draw and its silence would prove little.
    const vorl_run clean = run_vorl({"-q", "-r", "-o", "pictures", "--force", "music"}, started_in(work.path()));
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

// The thread count each file gets changes with the files beside it; the
// pictures keep within what the library's own workers allow.
TEST(command_line_batch, files_rendered_in_parallel_draw_what_one_at_a_time_draws)
{
    temporary_folder work;
    fs::create_directories(work / "in");
    // Several formats of the same names: music.flac, music.ogg and music.wv would all ask for one
    // picture if copied as they are.
    const std::vector<std::string> names = {"music.flac", "music.ogg", "music.wv", "sweep.flac", "tone.mp3"};
    for (const std::string& name : names) {
        std::string distinct = name;
        // Moves the format into the name: music.flac becomes music_flac, and with the extension
        // put back music_flac.flac. Each input then has a picture name of its own.
        distinct[distinct.find('.')] = '_';
        fs::copy_file(fixture(name), work / "in" / (distinct + fs::path(name).extension().string()));
    }
    const vorl_run one = run_vorl({"-j", "1", "-r", "-o", "one", "in"}, started_in(work.path()));
    ASSERT_EQ(one.status, 0) << one.err;
    // Five jobs for five files, so all can be in work at once, against one at a time in the run
    // before. The two write to separate folders, so the second finds nothing up to date.
    const vorl_run all = run_vorl({"-j", "5", "-r", "-o", "all", "in"}, started_in(work.path()));
    ASSERT_EQ(all.status, 0) << all.err;
    // Both runs must leave the same names before the pictures can be compared in pairs. The count
    // after it rules out two runs that lack the same file.
    ASSERT_EQ(files_under(work / "one"), files_under(work / "all"));
    ASSERT_EQ(files_under(work / "all").size(), names.size());
    for (const std::string& name : files_under(work / "all")) {
        SCOPED_TRACE(name);
        const auto a = read_image::load((work / "one" / name).string());
        const auto b = read_image::load((work / "all" / name).string());
        ASSERT_TRUE(a && b);
        const picture_difference difference = compare_pictures(*a, *b);
        // The layout must agree first, since the differences below are measured between pictures
        // laid out alike.
        ASSERT_TRUE(difference.same_layout);
        // Small differences inside the plots are allowed, up to 2 at worst and under 0.1 on
        // average, because the split of work among threads differs. Pixels counted as other must
        // not change at all.
        EXPECT_LE(difference.worst, 2);
        EXPECT_LT(difference.mean, 0.1);
        EXPECT_EQ(difference.other_pixels_changed, 0);
    }
}

} // namespace
