// Memory and company: a long file renders in the memory a short one needs,
// a render short of memory fails cleanly, and renders side by side, in
// separate programs or in one, keep out of each other's way.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "entry_recorder.h"
#include "fault_checks.h"
#include "fixtures.h"
#include "privileges.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kib = 1024;

// The address space a run needed and its resident peak, read as it exits.
struct footprint {
    long peak_vm_kib = 0;
    long max_rss_kib = 0;
};

// glibc reserves 64 MiB of address space for each malloc arena, and how
// many arenas a run makes depends on how its threads happen to meet; with
// one, the address space a run needs is the program's, not the timing's.
child_options one_arena()
{
    child_options options;
    options.environment["MALLOC_ARENA_MAX"] = "1";
    return options;
}

footprint measure(const std::string& input, const std::string& output, std::string& problem,
                  const std::vector<std::string>& flags = {})
{
    child_options options = one_arena();
    options.stop_at_exit = true;
    std::vector<std::string> arguments = {input, output};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    const vorl_run outcome = run_vorl(arguments, options, 120);
    if (outcome.status != 0) problem = describe(outcome);
    return {outcome.peak_vm_kib, outcome.max_rss_kib};
}

class resource_faults : public ::testing::Test {
protected:
    temporary_folder work;
    std::string at(const std::string& name) const { return work.path() + "/" + name; }

    // Two renders by the command line at once, each given its input and output.
    std::pair<child_result, child_result> side_by_side(const std::pair<std::string, std::string>& one,
                                                       const std::pair<std::string, std::string>& other) const
    {
        child_process first({vorl_path(), one.first, one.second}, started_in(work.path()));
        child_process second({vorl_path(), other.first, other.second}, started_in(work.path()));
        first.close_input();
        second.close_input();
        child_result a = first.wait(120);
        return {std::move(a), second.wait(120)};
    }
};

// Twenty times the length in the memory of the short run plus twice its
// resident peak again: a render that kept the whole stream (about 100 MiB
// of samples here) or grew with the length would run out.  Both with the
// same workers, each of which has a stack of its own whatever the length.
TEST_F(resource_faults, a_long_file_renders_in_the_memory_of_a_short_one)
{
    if (sanitizer_build()) GTEST_SKIP() << "a sanitizer's shadow memory makes an address space limit meaningless";
    std::string problem;
    const std::string workers = "--threads=4";
    const footprint short_run = measure(fixture("short.flac"), at("short.png"), problem, {workers});
    ASSERT_TRUE(problem.empty()) << problem;
    if (short_run.peak_vm_kib == 0) GTEST_SKIP() << "cannot read a child's address space at its exit here (ptrace)";
    ASSERT_GT(short_run.max_rss_kib, 0);
    const std::uint64_t limit = (static_cast<std::uint64_t>(short_run.peak_vm_kib) +
                                 2 * static_cast<std::uint64_t>(short_run.max_rss_kib)) * kib;

    child_options options = one_arena();
    options.address_space = limit;
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({fixture("long.flac"), at("long.png"), workers}, options, 120);
    expect_image(outcome, at("long.png"), before);
    EXPECT_NEAR(plotted_seconds(at("long.png")), 1200.0, 1.0);
    std::cout << "[ NOTE     ] 1 minute: address space " << short_run.peak_vm_kib / 1024 << " MiB, resident "
              << short_run.max_rss_kib / 1024 << " MiB; 20 minutes rendered within " << limit / kib / 1024
              << " MiB, resident " << outcome.max_rss_kib / 1024 << " MiB" << std::endl;
}

// Limits from what the short run needed down to where the program can no
// longer be loaded: each run either renders or reports the shortage once,
// cleanly.  A thread or a transform buffer that cannot be had is memory
// running out like any other.
// FFTW's planner, which would end the process itself when it cannot
// allocate ("assertion failed: p"), is given its room first.
TEST_F(resource_faults, a_render_short_of_memory_fails_cleanly)
{
    if (sanitizer_build()) GTEST_SKIP() << "a sanitizer's shadow memory makes an address space limit meaningless";
    std::string problem;
    const footprint needed = measure(fixture("short.flac"), at("short.png"), problem);
    ASSERT_TRUE(problem.empty()) << problem;
    if (needed.peak_vm_kib == 0) GTEST_SKIP() << "cannot read a child's address space at its exit here (ptrace)";
    fs::remove(at("short.png"));

    int reached_the_library = 0;
    for (int tenths = 10; tenths >= 2; --tenths) {
        const std::uint64_t limit = static_cast<std::uint64_t>(needed.peak_vm_kib) * kib * tenths / 10;
        SCOPED_TRACE("address space limit " + std::to_string(limit / kib / 1024) + " MiB");
        child_options options = one_arena();
        options.address_space = limit;
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({fixture("short.flac"), at("out.png")}, options);
        ASSERT_EQ(outcome.signal, 0) << describe(outcome);
        // 127: the dynamic loader could not map the libraries; the program
        // never ran.
        if (outcome.status == 127) break;
        ++reached_the_library;
        if (outcome.status == 0) {
            expect_image(outcome, at("out.png"), before);
            fs::remove(at("out.png"));
        } else {
            expect_clean_failure(outcome, vorl_out_of_memory, "short.flac", "memory", at("out.png"), before);
        }
    }
    EXPECT_GT(reached_the_library, 1) << "the limits hardly reached the program";
}

// No descriptor left once the input is open: the cause in words, not a
// missing font, and nothing left behind.
TEST_F(resource_faults, a_process_out_of_file_descriptors_says_so)
{
    // UndefinedBehaviorSanitizer reads the process's maps for its type
    // checks, and finds no descriptor for them either.
    if (sanitizer_build()) GTEST_SKIP() << "a sanitizer's runtime needs file descriptors of its own";
    const auto before = names_in(work.path());
    // Standard input, output and error and the input: no descriptors of the
    // shell's may stay open to take the program's place.
    const std::string script =
        "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n 4 && exec \"$0\" \"$1\" \"$2\"";
    const child_result run = run_child({"/bin/sh", "-c", script, vorl_path(), fixture("tone.flac"), at("out.png")},
                                       started_in(work.path()));
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.status, vorl_internal_error) << run.err;
    EXPECT_NE(run.err.find("as many files open as its limit allows"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("font package"), std::string::npos) << run.err;
    EXPECT_EQ(names_in(work.path()), before);
}

TEST_F(resource_faults, concurrent_renders_in_two_programs_both_succeed)
{
    const auto [a, b] = side_by_side({fixture("tone.flac"), at("out.png")}, {fixture("tone.ogg"), at("out.2.png")});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(read_image::load(at("out.png")));
    EXPECT_TRUE(read_image::load(at("out.2.png")));
    EXPECT_EQ(names_in(work.path()), (std::set<std::string>{"out.2.png", "out.png"}));
}

// Through the library itself, so that a sanitizer sees both renders.
TEST_F(resource_faults, concurrent_renders_in_one_program_both_succeed)
{
    const std::vector<std::pair<std::string, std::string>> jobs = {
        {fixture("tone.flac"), at("a.png")}, {fixture("tone.mp3"), at("b.png")}, {fixture("tone.ogg"), at("c.png")}};
    std::vector<entry_call> calls(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] { calls[i] = call_entry({"vorl", jobs[i].first, jobs[i].second}); });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].first);
        EXPECT_EQ(calls[i].result, 0);
        EXPECT_TRUE(calls[i].errors.empty()) << calls[i].errors.front();
        ASSERT_FALSE(calls[i].fractions.empty());
        EXPECT_EQ(calls[i].fractions.back(), 1.0f);
        EXPECT_TRUE(read_image::load(jobs[i].second));
    }
    EXPECT_EQ(names_in(work.path()), (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

// The same picture asked for twice at once: whichever finishes last wins,
// whole, and neither leaves a temporary.
TEST_F(resource_faults, concurrent_renders_to_one_path_leave_one_whole_image)
{
    const auto [a, b] = side_by_side({fixture("tone.flac"), at("out.png")}, {fixture("tone.wv"), at("out.png")});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(read_image::load(at("out.png")));
    EXPECT_EQ(names_in(work.path()), std::set<std::string>{"out.png"});
}

} // namespace
