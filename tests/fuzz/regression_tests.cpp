// Every input the fuzzer found trouble with, replayed through the entry of
// the library that ships: each must end in a clean result, with the same
// promises the fuzz target checks.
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

std::vector<std::string> kept_inputs()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(VORL_FUZZ_REGRESSIONS, error))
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

class kept_input : public ::testing::TestWithParam<std::string> {};

// In a child of its own, so that a crash or a hang is this input's failure
// and not the end of the whole run.
TEST_P(kept_input, ends_cleanly)
{
    std::ifstream in(fs::path(VORL_FUZZ_REGRESSIONS) / GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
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
        FAIL() << GetParam() << ": killed by signal " << run.signal
               << (run.signal == SIGXCPU   ? " (still busy after " + std::to_string(processor_seconds) + " s of processor time)"
                   : run.signal == SIGALRM ? " (still waiting after " + std::to_string(replay_seconds) + " s)"
                                           : std::string());
    }
    const std::size_t split = run.report.find('\n');
    const std::string what = run.report.substr(0, split);
    const std::string problem = split == std::string::npos ? "" : run.report.substr(split + 1);
    EXPECT_EQ(run.status, 0) << GetParam() << " " << what << ": broke the promise of " << problem;
}

INSTANTIATE_TEST_SUITE_P(fuzz_regressions, kept_input, ::testing::ValuesIn(kept_inputs()),
                         [](const auto& kept) { return test_name(kept.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(kept_input);

} // namespace
