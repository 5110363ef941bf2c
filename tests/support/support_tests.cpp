// The test support itself: what every suite relies on when it starts a
// program or leaves a folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "child_process.h"
#include "files.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// Splits at the first '=', so "A=b=c" gives `A` the value "b=c". Lines without '=', such as the
// rest of a value that spans lines, are skipped.
std::map<std::string, std::string> environment_of(const child_result& run)
{
    std::map<std::string, std::string> variables;
    for (const std::string& line : split_lines(run.out)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) variables[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return variables;
}

TEST(child_process, every_child_has_a_home_and_xdg_folders_of_its_own)
{
    const child_result run = run_child({"/usr/bin/env"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto variables = environment_of(run);
    const char* base = getenv("TMPDIR");
    // Builds the same prefix as `temporary_folder` does, including the fall back to /tmp when
    // TMPDIR is unset or empty; the two must change together.
    const std::string temporary = std::string(base && *base ? base : "/tmp") + "/vorl-test-";
    const char* real_home = getenv("HOME");
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        SCOPED_TRACE(name);
        const auto found = variables.find(name);
        ASSERT_NE(found, variables.end());
        // `rfind` from position 0 can match only at the start, so 0 means "begins with". The
        // folder is looked for after the child has ended, so it must outlive the run.
        EXPECT_EQ(found->second.rfind(temporary, 0), 0u) << found->second;
        EXPECT_TRUE(fs::is_directory(found->second)) << found->second;
        if (real_home) {
            EXPECT_NE(found->second.rfind(real_home, 0), 0u) << "inside the real home: " << found->second;
        }
    }
}

TEST(child_process, environment_changes_set_and_remove_variables)
{
    // Set in this process first, so that the child would inherit it and the removal has something
    // to remove.
    setenv("VORL_SUPPORT_REMOVED", "there", 1);
    const child_result run =
        run_child({"/usr/bin/env"}, started_in("", {{"VORL_SUPPORT_SET", "a value"}, {"VORL_SUPPORT_REMOVED", std::nullopt}}));
    // Comes before the assertions, since a failing `ASSERT` leaves the test at once and the
    // variable would stay set for later tests.
    unsetenv("VORL_SUPPORT_REMOVED");
    const auto variables = environment_of(run);
    EXPECT_EQ(variables.count("VORL_SUPPORT_REMOVED"), 0u);
    ASSERT_EQ(variables.count("VORL_SUPPORT_SET"), 1u);
    EXPECT_EQ(variables.at("VORL_SUPPORT_SET"), "a value");
}

TEST(child_process, input_folder_output_and_status_come_through)
{
    temporary_folder folder;
    const child_result run = run_child({"/bin/sh", "-c", "read answer; echo \"$answer in $(pwd)\"; echo said >&2; exit 3"},
                                       started_in(folder.path(), {}, "yes\n"));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.signal, 0);
    // `canonical` resolves symbolic links in the expected path, as TMPDIR may lead through one.
    EXPECT_EQ(run.out, "yes in " + fs::canonical(folder.path()).string() + "\n");
    EXPECT_EQ(run.err, "said\n");
    EXPECT_FALSE(run.timed_out);
}

// The bound of 20 seconds lies below the child's sleep of 30, so a run that merely waits for the
// child fails. "three" must be absent from the output, which shows that the shell did not go on
// after "two".
TEST(child_process, kill_at_ends_the_child_at_the_first_line_it_accepts)
{
    child_options options;
    options.kill_at = [](const std::string& line) { return line == "two"; };
    const auto start = std::chrono::steady_clock::now();
    const child_result run = run_child({"/bin/sh", "-c", "echo one >&2; echo two >&2; sleep 30; echo three >&2"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(run.killed);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(run.err, "one\ntwo\n");
}

// Both this and `kill_at` end in SIGKILL; `timed_out` and `killed` tell the two apart. A child
// ended by a signal has no exit status, hence -1.
TEST(child_process, a_child_past_its_time_is_killed)
{
    const child_result run = run_child({"/bin/sh", "-c", "sleep 30"}, {}, 0.2);
    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(run.status, -1);
}

TEST(child_process, limits_reach_the_child)
{
    child_options options;
    // 4096 bytes are 8 blocks of 512, the number the shell is expected to print.
    options.file_size = 4096;
    options.ignore_file_size_signal = true;
    const child_result run = run_child({"/bin/sh", "-c", "ulimit -f"}, options);
    EXPECT_EQ(run.out, "8\n") << "ulimit -f counts blocks of 512 bytes";
}

// What the work does to its process stays there; its report and its end
// come back.
TEST(run_forked, returns_the_report_and_the_status_and_keeps_changes_in_the_copy)
{
    const forked_result done = run_forked([](std::string& report) {
        setenv("VORL_FORKED_ONLY", "1", 1);
        report = std::string(5000, 'r');  // more than one pipe read
        return 7;
    });
    EXPECT_EQ(done.status, 7);
    EXPECT_EQ(done.signal, 0);
    EXPECT_EQ(done.report, std::string(5000, 'r'));
    // The variable was set in the forked copy, so finding it here would mean that the work ran in
    // this process.
    EXPECT_EQ(getenv("VORL_FORKED_ONLY"), nullptr);

    const forked_result killed = run_forked([](std::string& report) {
        report = "before";
        // SIGKILL cannot be caught, so the `return 0` is never reached and the status must be -1,
        // not 0.
        raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(killed.signal, SIGKILL);
}

TEST(temporary_folder, is_removed_with_folders_and_files_closed_to_their_owner)
{
    // Kept outside the inner block, because the folder object is gone by the time the path is
    // checked.
    std::string path;
    {
        temporary_folder folder;
        path = folder.path();
        fs::create_directories(folder / "a/b");
        write_file((folder / "a/b/file").string(), "x");
        write_file((folder / "closed_file").string(), "x");
        // Permissions are taken away from the inside out: once "a" is closed, an ordinary user can
        // no longer reach "a/b" to change it. The destructor has to go the other way and open "a"
        // before it looks inside.
        fs::permissions(folder / "closed_file", fs::perms::none);
        fs::permissions(folder / "a/b", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(folder / "a", fs::perms::none);
        // The top folder itself is still readable, so its names can be listed although both
        // entries are closed.
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"a", "closed_file"}));
    }
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
