// What a run leaves behind, and the promises every faulty run must keep,
// as GoogleTest expectations.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#ifndef VORL_TESTS_FAULTS_FAULT_CHECKS_H
#define VORL_TESTS_FAULTS_FAULT_CHECKS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "png_reader.h"
#include "vorl_run.h"

// Names in `folder`, without "." and "..".
std::set<std::string> names_in(const std::string& folder);
// The names of the generator's hidden temporaries for `image_name` among
// `names`: ".NAME.<12 hex digits>.tmp".
std::vector<std::string> temporaries_among(const std::set<std::string>& names, const std::string& image_name);
// The end_s field of the image's first plot area, or a negative value.
double plotted_seconds(const read_image& image);
double plotted_seconds(const std::string& image_path);

// What a failing run must leave: its own result, one message that names
// `named` and says `cause`, no image, and the output folder as it was.
inline void expect_clean_failure(const vorl_run& outcome, int result, const std::string& named,
                                 const std::string& cause, const std::string& output,
                                 const std::set<std::string>& folder_before)
{
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    ASSERT_FALSE(outcome.timed_out) << describe(outcome);
    if (result >= 0)
        EXPECT_EQ(outcome.status, result) << describe(outcome);
    else
        EXPECT_NE(outcome.status, 0) << describe(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u) << "exactly one error report\n" << describe(outcome);
    EXPECT_NE(outcome.errors[0].find(named), std::string::npos) << "the message names " << named << "\n"
                                                                << describe(outcome);
    EXPECT_NE(outcome.errors[0].find(cause), std::string::npos) << "the message says " << cause << "\n"
                                                                << describe(outcome);
    if (!folder_before.count(output.substr(output.find_last_of('/') + 1))) {
        EXPECT_FALSE(std::filesystem::exists(output)) << "no image may be left at " << output;
    }
    const std::string folder = output.substr(0, output.find_last_of('/'));
    EXPECT_EQ(names_in(folder), folder_before) << "the output folder must be left as it was";
    for (int percent : outcome.percents) EXPECT_LT(percent, 100) << describe(outcome);
}

// What a successful run must leave: a PNG that decodes, no error report,
// progress to 100, and nothing beside the image but what was there.
inline void expect_image(const vorl_run& outcome, const std::string& output,
                         const std::set<std::string>& folder_before)
{
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    ASSERT_EQ(outcome.status, 0) << describe(outcome);
    EXPECT_TRUE(outcome.errors.empty()) << describe(outcome);
    ASSERT_FALSE(outcome.percents.empty()) << describe(outcome);
    EXPECT_EQ(outcome.percents.back(), 100) << describe(outcome);
    std::string problem;
    EXPECT_TRUE(read_image::load(output, &problem)) << output << ": " << problem;
    std::set<std::string> expected = folder_before;
    expected.insert(output.substr(output.find_last_of('/') + 1));
    const std::string folder = output.substr(0, output.find_last_of('/'));
    EXPECT_EQ(names_in(folder), expected) << "only the image may be added";
}

#endif
