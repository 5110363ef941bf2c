// The progress reporter: steps that only rise, whichever threads report,
// completion only from finish(), and the default steps without a context.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <thread>
#include <vector>

#include "entry_recorder.h"
#include "progress.h"

namespace {

// Feeds the reporter from eight threads, then finishes it, and checks the recorded fractions once
// the threads are joined. A second test checks the step count chosen for a null context and for a
// count of zero.
TEST(progress_reporter, reports_rising_steps_from_many_threads_and_one_at_the_end)
{
    entry_call seen;
    seen.steps = 50;
    vorl::progress_reporter reporter(record_progress, &seen.steps);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&reporter, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            // A quarter of the range lies below 0 and a quarter above 1, so out-of-range reports
            // are tried too.
            std::uniform_real_distribution<double> fraction(-0.5, 1.5);
            for (int i = 0; i < 2000; ++i) reporter.report(fraction(random));
        });
    for (auto& t : threads) t.join();
    EXPECT_LT(seen.fractions.back(), 1.0f); // only finish() completes
    reporter.finish();
    // The second call must add nothing: a repeated 1.0 would fail the strict rise checked below.
    reporter.finish();
    ASSERT_LE(seen.fractions.size(), 51u);
    EXPECT_EQ(seen.fractions.back(), 1.0f);
    for (std::size_t i = 1; i < seen.fractions.size(); ++i) EXPECT_GT(seen.fractions[i], seen.fractions[i - 1]);
}

TEST(progress_reporter, without_a_context_uses_the_default_steps)
{
    vorl::progress_reporter reporter(nullptr, nullptr);
    EXPECT_EQ(reporter.steps(), vorl::progress_reporter::default_steps);
    int zero = 0;
    EXPECT_EQ(vorl::progress_reporter(nullptr, &zero).steps(), vorl::progress_reporter::default_steps);
}

} // namespace
