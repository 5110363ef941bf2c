// What the user reads when the system refuses the input or the image: each
// system error turned into its result and its message, in process, so that a
// full disk, a read-only one or a forbidden folder is covered without root
// or a disk that really fills.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "system/file_ops.h"

namespace {

using vorl::input_kind;
using vorl::input_step;

// The expected messages below spell this path out in full, so a change here means a change in each
// of them. The space in the name shows that the quotes enclose the whole path.
const std::string input = "/music/take 1.flac";
const std::string output = "/pictures/take 1.png";

// One row of the input table: the step that failed and the errno it left, then the result and the
// whole message that must come of the pair.
struct input_error_case {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores, or GoogleTest rejects it.
    const char* name;
    // Part of the input because the same errno can mean different things: ENOENT gives
    // vorl_input_missing when opening but vorl_read_failed when reading.
    input_step step;
    int error;
    vorl_result result;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const input_error_case& c, std::ostream* out) { *out << c.name; }

// Only four errors of the open step have a result of their own; the other rows expect
// vorl_read_failed and a message built from the step's verb, the path and the system's text. That
// text is in glibc's English wording, which another C library or locale may not share.
const std::vector<input_error_case> input_error_cases = {
    {"open_missing", input_step::open, ENOENT, vorl_input_missing, "'/music/take 1.flac' does not exist"},
    {"open_under_a_file", input_step::open, ENOTDIR, vorl_input_missing,
     "'/music/take 1.flac' does not exist"},
    {"open_forbidden", input_step::open, EACCES, vorl_input_not_permitted,
     "no permission to read '/music/take 1.flac'"},
    {"open_not_permitted", input_step::open, EPERM, vorl_input_not_permitted,
     "no permission to read '/music/take 1.flac'"},
    {"open_name_too_long", input_step::open, ENAMETOOLONG, vorl_read_failed,
     "cannot open '/music/take 1.flac': File name too long"},
    {"open_too_many_links", input_step::open, ELOOP, vorl_read_failed,
     "cannot open '/music/take 1.flac': Too many levels of symbolic links"},
    {"open_too_many_files", input_step::open, EMFILE, vorl_read_failed,
     "cannot open '/music/take 1.flac': Too many open files"},
    {"examine_io_error", input_step::examine, EIO, vorl_read_failed,
     "cannot examine '/music/take 1.flac': Input/output error"},
    {"examine_overflow", input_step::examine, EOVERFLOW, vorl_read_failed,
     "cannot examine '/music/take 1.flac': Value too large for defined data type"},
    {"read_io_error", input_step::read, EIO, vorl_read_failed,
     "cannot read '/music/take 1.flac': Input/output error"},
    // A read never says "missing" or "forbidden": the file was open.
    {"read_gone", input_step::read, ENOENT, vorl_read_failed,
     "cannot read '/music/take 1.flac': No such file or directory"},
    {"read_forbidden", input_step::read, EACCES, vorl_read_failed,
     "cannot read '/music/take 1.flac': Permission denied"},
};

class input_error : public ::testing::TestWithParam<input_error_case> {};

TEST_P(input_error, has_its_result_and_message)
{
    const input_error_case& c = GetParam();
    const vorl::failure f = vorl::input_failure(c.step, input, c.error);
    // Neither check ends the test, so a row with both a wrong result and a wrong message shows
    // both.
    EXPECT_EQ(f.code(), c.result);
    EXPECT_EQ(std::string(f.what()), c.message);
}

// The prefix, suite, test and row name join up: the first row runs as
// file_errors/input_error.has_its_result_and_message/open_missing.
INSTANTIATE_TEST_SUITE_P(file_errors, input_error, ::testing::ValuesIn(input_error_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// These refusals have no errno behind them, so they go through the overload of input_failure that
// takes a kind instead of a step and an error.
TEST(input_problem, a_folder_a_device_and_an_empty_file_each_say_so)
{
    struct kind_case {
        input_kind kind;
        vorl_result result;
        std::string message;
    };
    for (const auto& c : std::vector<kind_case>{
             {input_kind::folder, vorl_input_not_a_file, "'/music/take 1.flac' is a folder, not an audio file"},
             {input_kind::not_regular, vorl_input_not_a_file, "'/music/take 1.flac' is not a regular file"},
             {input_kind::empty, vorl_input_empty, "'/music/take 1.flac' is empty (0 bytes)"}}) {
        const vorl::failure f = vorl::input_failure(c.kind, input);
        // The rows have no names here, so the expected message is printed to tell which one
        // failed.
        EXPECT_EQ(f.code(), c.result) << c.message;
        EXPECT_EQ(std::string(f.what()), c.message);
    }
}

// Unlike an input row this has no step: the errno alone decides the result and the message.
struct output_error_case {
    const char* name;
    int error;
    vorl_result result;
    std::string message;
};

void PrintTo(const output_error_case& c, std::ostream* out) { *out << c.name; }

// Shared by several rows and copied into them when the table is built, so both texts must be
// defined above it; initialisation within a file runs from top to bottom.
const std::string no_space = "no space left on the disk for '/pictures/take 1.png'";
const std::string no_permission = "no permission to write '/pictures/take 1.png'";

// Rows may share a result and still differ in message: EFBIG is vorl_disk_full like ENOSPC, but
// names the size limit. Errors with no wording of their own, such as EIO, end in the system's
// text.
const std::vector<output_error_case> output_error_cases = {
    {"disk_full", ENOSPC, vorl_disk_full, no_space},
    {"quota_exceeded", EDQUOT, vorl_disk_full, no_space},
    {"file_size_limit", EFBIG, vorl_disk_full,
     "no room for '/pictures/take 1.png': it would grow past the file size limit (ulimit -f)"},
    {"read_only_disk", EROFS, vorl_output_not_writable, no_permission},
    {"forbidden", EACCES, vorl_output_not_writable, no_permission},
    {"not_permitted", EPERM, vorl_output_not_writable, no_permission},
    {"a_folder", EISDIR, vorl_output_not_writable,
     "'/pictures/take 1.png' is a folder; the image needs a file name"},
    {"folder_missing", ENOENT, vorl_output_folder_missing,
     "the folder for '/pictures/take 1.png' does not exist"},
    {"folder_is_a_file", ENOTDIR, vorl_output_folder_missing,
     "the folder for '/pictures/take 1.png' does not exist"},
    {"name_too_long", ENAMETOOLONG, vorl_output_not_writable,
     "cannot write '/pictures/take 1.png': the path or one of its names is longer than the system allows"},
    {"io_error", EIO, vorl_output_not_writable, "cannot write '/pictures/take 1.png': Input/output error"},
    {"no_free_temporary_name", EEXIST, vorl_output_not_writable,
     "cannot write '/pictures/take 1.png': File exists"},
    {"too_many_links", ELOOP, vorl_output_not_writable,
     "cannot write '/pictures/take 1.png': Too many levels of symbolic links"},
};

class output_error : public ::testing::TestWithParam<output_error_case> {};

TEST_P(output_error, has_its_result_and_message)
{
    const output_error_case& c = GetParam();
    const vorl::failure f = vorl::output_failure(output, c.error);
    EXPECT_EQ(f.code(), c.result);
    EXPECT_EQ(std::string(f.what()), c.message);
}

INSTANTIATE_TEST_SUITE_P(file_errors, output_error, ::testing::ValuesIn(output_error_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// "-" is a stream, not a file called "-": the messages say which.
TEST(standard_streams, are_named_in_words)
{
    // Holds a finished failure rather than arguments, because the rows come from different
    // functions. The list copies its elements into the vector, so vorl::failure must stay
    // copyable.
    struct stream_case {
        vorl::failure failure;
        vorl_result result;
        std::string message;
    };
    // Only the exact name "-" is put into words: "./-" is expected in quotes, as a file. The last
    // row mixes both forms, a quoted output path and a stream as the input.
    for (const auto& c : std::vector<stream_case>{
             {vorl::input_failure(input_kind::empty, "-"), vorl_input_empty, "standard input is empty (0 bytes)"},
             {vorl::input_failure(input_step::read, "-", EIO), vorl_read_failed,
              "cannot read standard input: Input/output error"},
             {vorl::output_failure("-", EPIPE), vorl_output_not_writable,
              "cannot write standard output: Broken pipe"},
             {vorl::output_failure("-", ENOSPC), vorl_disk_full, "no space left on the disk for standard output"},
             {vorl::output_failure("./-", ENOSPC), vorl_disk_full, "no space left on the disk for './-'"},
             {vorl::output_is_the_input("-", output), vorl_usage,
              "the output '/pictures/take 1.png' is the input standard input itself; writing the image there "
              "would destroy the audio"}}) {
        EXPECT_EQ(c.failure.code(), c.result) << c.message;
        EXPECT_EQ(std::string(c.failure.what()), c.message);
    }
}

} // namespace
