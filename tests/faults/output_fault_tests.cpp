// Where the image cannot go, or not safely: a missing or closed folder, a
// full disk, names already taken, a run that is killed.  The image appears
// whole at its path or not at all, and nothing else is left or lost.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fault_checks.h"
#include "fault_inputs.h"
#include "files.h"
#include "fixtures.h"
#include "privileges.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

class output_faults : public ::testing::Test {
protected:
    temporary_folder work;
    std::string at(const std::string& name) const { return work.path() + "/" + name; }
};

TEST_F(output_faults, a_missing_folder_is_reported)
{
    const std::string image = at("not_there/out.png");
    const vorl_run outcome = run_vorl({fixture("tone.flac"), image});
    expect_clean_failure(outcome, vorl_output_folder_missing, "not_there", "does not exist", image, {});
    EXPECT_FALSE(fs::exists(at("not_there")));
}

// Closed to everyone, its owner too: as root the program runs as an
// unprivileged user, anyone else runs it as themself.
TEST_F(output_faults, a_folder_the_user_may_not_write_is_reported)
{
    const permission_bound_user user = permission_bound();
    if (!user.why_not.empty()) GTEST_SKIP() << user.why_not;
    fs::permissions(work.path(), open_to_all);
    fs::create_directory(at("sealed"));
    fs::permissions(at("sealed"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(fixture("tone.flac"), at("tone.flac"));
    fs::permissions(at("tone.flac"), fs::perms::owner_read | fs::perms::others_read);
    const std::string image = at("sealed/out.png");
    child_options options;
    options.user = user.switch_to;
    const vorl_run outcome = run_vorl({at("tone.flac"), image}, options);
    expect_clean_failure(outcome, vorl_output_not_writable, "out.png", "permission", image, {});
}

TEST_F(output_faults, a_read_only_file_system_is_reported)
{
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    fs::create_directory(at("read_only"));
    const std::string why = mount_small_file_system(at("read_only"), "size=1m", MS_RDONLY);
    if (!why.empty()) GTEST_SKIP() << "cannot mount a read-only file system here (" << why << ")";
    const std::string image = at("read_only/out.png");
    const vorl_run outcome = run_vorl({fixture("tone.flac"), image});
    umount(at("read_only").c_str());
    expect_clean_failure(outcome, vorl_output_not_writable, "out.png", "", image, {});
}

// A file size limit is a full disk for this image: the write past it fails
// with EFBIG whether SIGXFSZ is ignored or left to end the process, as a
// shell's `ulimit -f` leaves it, and nothing stays behind.
TEST_F(output_faults, a_full_disk_by_a_file_size_limit_is_reported)
{
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ as it comes");
        const std::string image = at("out.png");
        child_options options;
        options.file_size = 16384;
        options.ignore_file_size_signal = ignored;
        const vorl_run outcome = run_vorl({fixture("tone.flac"), image}, options);
        expect_clean_failure(outcome, vorl_disk_full, "out.png", "the file size limit (ulimit -f)", image, {});
    }
}

// A path longer than the system takes, in folders that exist: its own
// cause, not a missing folder.
TEST_F(output_faults, an_output_path_longer_than_the_system_allows_says_so)
{
    // Made a level at a time from the one above, which no call given the
    // whole path could do, and removed so too: the temporary folder's own
    // removal goes by whole paths.
    struct levels {
        std::vector<int> folders;
        std::string name = std::string(200, 'd');
        ~levels()
        {
            for (std::size_t i = folders.size(); i-- > 1;) {
                ::close(folders[i]);
                ::unlinkat(folders[i - 1], name.c_str(), AT_REMOVEDIR);
            }
            if (!folders.empty()) ::close(folders[0]);
        }
    } made;
    std::string folder = work.path();
    made.folders.push_back(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(made.folders.back(), 0);
    while (folder.size() <= PATH_MAX) {
        ASSERT_EQ(::mkdirat(made.folders.back(), made.name.c_str(), 0755), 0);
        const int below = ::openat(made.folders.back(), made.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(below, 0);
        made.folders.push_back(below);
        folder += "/" + made.name;
    }
    const std::string image = folder + "/out.png";
    const vorl_run outcome = run_vorl({fixture("tone.flac"), image}, started_in(work.path()));
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.status, vorl_output_not_writable) << describe(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u) << describe(outcome);
    EXPECT_NE(outcome.errors[0].find("longer than the system allows"), std::string::npos) << describe(outcome);
}

// Progress is a side channel: a reader that went away before the first
// line (`vorl IN OUT 2>&1 | head -1` a little sooner) must not stop the
// render, however the program's parent left SIGPIPE.
TEST_F(output_faults, a_closed_progress_pipe_does_not_stop_the_render)
{
    const std::string image = at("out.png");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]); // every write into the pipe now fails
    const std::string input = fixture("music.flac");
    const std::string program = vorl_path();
    const exec_arguments exec({program, input, image}, {});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(ends[1], STDERR_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        ::execve(program.c_str(), exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_image::load(image));
    EXPECT_EQ(names_in(work.path()), (std::set<std::string>{"out.png"}));
}

TEST_F(output_faults, a_full_disk_on_a_small_file_system_is_reported)
{
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    fs::create_directory(at("small"));
    // Room for some of the image, not all of it.
    const std::string why = mount_small_file_system(at("small"), "size=32k");
    if (!why.empty()) GTEST_SKIP() << "cannot mount a small file system here (" << why << ")";
    write_file(at("small/notes.txt"), "kept");
    const std::string image = at("small/out.png");
    const vorl_run outcome = run_vorl({fixture("tone.flac"), image});
    const auto left = names_in(at("small"));
    const std::string kept = read_file(at("small/notes.txt"));
    umount(at("small").c_str());
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.status, vorl_disk_full) << describe(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u) << describe(outcome);
    EXPECT_NE(outcome.errors[0].find("no space"), std::string::npos) << describe(outcome);
    EXPECT_EQ(left, std::set<std::string>{"notes.txt"}) << "neither the image nor its temporary may stay";
    EXPECT_EQ(kept, "kept");
}

// The temporary is ".NAME.<12 random hex digits>.tmp", opened with O_EXCL,
// so its exact name cannot be taken beforehand; names of that shape and the
// obvious ones are planted instead, and must come through untouched.
TEST_F(output_faults, files_under_temporary_names_are_left_alone)
{
    const std::string planted[] = {".out.png.000000000000.tmp", ".out.png.ffffffffffff.tmp",
                                   ".out.png.tmp", "out.png.tmp", "out.png~", ".out.png"};
    for (const std::string& name : planted) write_file(at(name), "planted " + name);
    const auto before = names_in(work.path());

    const vorl_run rendered = run_vorl({fixture("tone.flac"), at("out.png")});
    expect_image(rendered, at("out.png"), before);
    fs::remove(at("out.png"));

    write_file(at("broken.flac"), "fLaC" + random_bytes(4000, 7));
    const auto with_input = names_in(work.path());
    const vorl_run failed = run_vorl({at("broken.flac"), at("out.png")});
    expect_clean_failure(failed, -1, "broken.flac", "", at("out.png"), with_input);

    for (const std::string& name : planted) EXPECT_EQ(read_file(at(name)), "planted " + name) << name;
}

// A failed run keeps an earlier image; a successful one replaces it whole.
TEST_F(output_faults, an_existing_image_survives_a_failed_run_and_is_replaced_by_a_good_one)
{
    write_file(at("out.png"), "an earlier image");
    write_file(at("empty.wav"), "");
    const auto before = names_in(work.path());
    const vorl_run failed = run_vorl({at("empty.wav"), at("out.png")});
    expect_clean_failure(failed, vorl_input_empty, "empty.wav", "empty", at("out.png"), before);
    EXPECT_EQ(read_file(at("out.png")), "an earlier image");

    const vorl_run rendered = run_vorl({fixture("tone.flac"), at("out.png")});
    ASSERT_EQ(rendered.status, 0) << describe(rendered);
    EXPECT_TRUE(read_image::load(at("out.png")));
    EXPECT_EQ(names_in(work.path()), before);
}

// SIGKILL gives the program no chance to tidy up: the image must not appear
// at its path, a hidden temporary may stay (where the file system has no
// unnamed files), and the next run succeeds.
TEST_F(output_faults, a_run_killed_mid_render_leaves_no_image)
{
    const std::string image = at("out.png");
    // Not on a terminal, the command line reports every tenth on a line of
    // its own; the first one past 0 % means the render is under way.
    child_options options;
    options.folder = work.path();
    options.kill_at = [](const std::string& line) {
        return line.size() > 7 && line.rfind("vorl: ", 0) == 0 && line.back() == '%' && line != "vorl: 0%";
    };
    const vorl_run killed = run_vorl({fixture("long.flac"), image}, options);
    ASSERT_TRUE(killed.killed) << "the render ended before it could be killed:\n" << killed.err;
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_FALSE(fs::exists(image)) << "a killed run may not leave an image";
    const auto left = names_in(work.path());
    EXPECT_EQ(temporaries_among(left, "out.png").size(), left.size()) << "only its hidden temporary may stay";

    const vorl_run again = run_vorl({fixture("tone.flac"), image});
    ASSERT_EQ(again.status, 0) << describe(again);
    EXPECT_TRUE(read_image::load(image));
    for (const std::string& name : left) EXPECT_TRUE(fs::exists(at(name))) << "not someone else's to remove: " << name;
}

} // namespace
