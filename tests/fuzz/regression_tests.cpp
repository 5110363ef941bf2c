// Every input the fuzzer found trouble with, replayed through the entry of
// the library that ships: each must end in a clean result, with the same
// promises the fuzz target checks.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "one_input.h"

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

    std::string pattern = (fs::temp_directory_path() / "vorl-fuzz-replay-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // SIGXCPU at the soft limit says why; the hard one is the backstop.
        const rlimit processor{processor_seconds, processor_seconds + 5};
        setrlimit(RLIMIT_CPU, &processor);
        alarm(replay_seconds);
        const input_outcome outcome =
            render_one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), folder);
        const std::string report = "as " + outcome.extension + ": result " + std::to_string(outcome.result) +
                                   ", message \"" + outcome.message + "\"\n" + outcome.problem;
        if (write(channel[1], report.data(), report.size()) < 0) _exit(3);
        _exit(outcome.problem.empty() ? 0 : 1);
    }
    close(channel[1]);
    std::string report;
    char buffer[1024];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        FAIL() << GetParam() << ": killed by signal " << signal
               << (signal == SIGXCPU   ? " (still busy after " + std::to_string(processor_seconds) + " s of processor time)"
                   : signal == SIGALRM ? " (still waiting after " + std::to_string(replay_seconds) + " s)"
                                       : std::string());
    }
    ASSERT_TRUE(WIFEXITED(status));
    const std::size_t split = report.find('\n');
    const std::string what = report.substr(0, split);
    const std::string problem = split == std::string::npos ? "" : report.substr(split + 1);
    EXPECT_EQ(WEXITSTATUS(status), 0) << GetParam() << " " << what << ": broke the promise of " << problem;
}

INSTANTIATE_TEST_SUITE_P(fuzz_regressions, kept_input, ::testing::ValuesIn(kept_inputs()),
                         [](const auto& kept) { return test_name(kept.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(kept_input);

} // namespace
