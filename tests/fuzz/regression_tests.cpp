// Every input the fuzzer found trouble with, and its kept corpus, replayed
// through the entry of the library that ships: each must end in a clean
// result, with the same promises the fuzz target checks (among them the same
// result and picture on one thread as with the default workers).
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "one_input.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// A kept input is a few kilobytes that a sound build renders or refuses in
// well under a second of processor time, a sanitizer build in a few: a run
// that needs more is spinning.  The wall clock only catches a run that waits.
constexpr rlim_t processor_seconds = 10;
constexpr unsigned replay_seconds = 120;

std::vector<std::string> kept_inputs(const char* folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
            entry.path().extension() != ".md")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_name(const std::string& file)
{
    std::string name;
    for (char c : file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// In a child of its own, so that a crash or a hang is this input's failure
// and not the end of the whole run.  Each input is rendered with the
// default workers and on one thread, which must agree.
void replay(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});

    const temporary_folder folder;
    const forked_result run = run_forked([&](std::string& report) {
        // SIGXCPU at the soft limit says why; the hard one is the backstop.
        const rlimit processor{processor_seconds, processor_seconds + 5};
        setrlimit(RLIMIT_CPU, &processor);
        alarm(replay_seconds);
        const input_outcome outcome =
            render_one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), folder.path());
        report = "as " + outcome.extension + ": result " + std::to_string(outcome.result) + ", message \"" +
                 outcome.message + "\"\n" + outcome.problem;
        return outcome.problem.empty() ? 0 : 1;
    });

    if (run.signal != 0) {
        FAIL() << path.filename().string() << ": killed by signal " << run.signal
               << (run.signal == SIGXCPU   ? " (still busy after " + std::to_string(processor_seconds) + " s of processor time)"
                   : run.signal == SIGALRM ? " (still waiting after " + std::to_string(replay_seconds) + " s)"
                                           : std::string());
    }
    const std::size_t split = run.report.find('\n');
    const std::string what = run.report.substr(0, split);
    const std::string problem = split == std::string::npos ? "" : run.report.substr(split + 1);
    EXPECT_EQ(run.status, 0) << path.filename().string() << " " << what << ": broke the promise of " << problem;
}

class kept_input : public ::testing::TestWithParam<std::string> {};
TEST_P(kept_input, ends_cleanly) { replay(fs::path(VORL_FUZZ_REGRESSIONS) / GetParam()); }

// The fuzzer's corpus, merged to the inputs that reach code no other does:
// the widest spread of files the differential check sees.
class corpus_input : public ::testing::TestWithParam<std::string> {};
TEST_P(corpus_input, ends_cleanly_alike_both_ways) { replay(fs::path(VORL_FUZZ_CORPUS) / GetParam()); }

INSTANTIATE_TEST_SUITE_P(fuzz_regressions, kept_input, ::testing::ValuesIn(kept_inputs(VORL_FUZZ_REGRESSIONS)),
                         [](const auto& kept) { return test_name(kept.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(kept_input);
INSTANTIATE_TEST_SUITE_P(fuzz_corpus, corpus_input, ::testing::ValuesIn(kept_inputs(VORL_FUZZ_CORPUS)),
                         [](const auto& kept) { return test_name(kept.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(corpus_input);

} // namespace
