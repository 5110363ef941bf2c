// A caller stops a run through the progress context: the run ends at its
// next check, whatever stage it is in, with its own result and message,
// and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "entry_recorder.h"
#include "fixtures.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

struct stop_case {
    const char* name;
    std::vector<std::string> options;
    float stop_at;
};

void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }

class stop_request : public ::testing::TestWithParam<stop_case> {};

TEST_P(stop_request, ends_the_run_with_nothing_left)
{
    temporary_folder work;
    const std::string input = fixture("long.flac").string();
    const std::string output = work.path() + "/out.png";
    std::vector<std::string> arguments{"vorl", input, output};
    for (const std::string& option : GetParam().options) arguments.push_back(option);

    const entry_call run = call_entry(arguments, 100, GetParam().stop_at);
    EXPECT_EQ(run.result, vorl_interrupted);
    EXPECT_EQ(run.errors, std::vector<std::string>{"the render of '" + input + "' was interrupted"});
    ASSERT_FALSE(run.fractions.empty());
    EXPECT_GE(run.fractions.back(), GetParam().stop_at) << "no report after the request";
    EXPECT_LT(run.fractions.back(), 1.0f);
    EXPECT_TRUE(fs::is_empty(work.path())) << "nothing may be left in the output folder";
}

INSTANTIATE_TEST_SUITE_P(
    stop, stop_request,
    ::testing::Values(stop_case{"while_decoding_in_one_pass", {"--threads=1"}, 0.1f},
                      stop_case{"while_decoding_in_segments", {"--threads=4"}, 0.1f},
                      stop_case{"after_the_picture_before_it_is_written_out", {}, 0.97f}),
    [](const auto& test) { return std::string(test.param.name); });

// Negative from the start asks for the default steps, as it always did.
TEST(stop, a_context_negative_from_the_start_never_stops_the_run)
{
    temporary_folder work;
    const entry_call run = call_entry({"vorl", fixture("tone.flac").string(), work.path() + "/out.png"}, -1);
    EXPECT_EQ(run.result, vorl_ok);
    ASSERT_FALSE(run.fractions.empty());
    EXPECT_EQ(run.fractions.back(), 1.0f);
}

} // namespace
