// The console's logic where it lives: the naming rule, the filter table,
// the reporters' lines and the Linux dialog's helpers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "generator_binding.h"
#include "input_chooser.h"
#include "linux_dialog_shared.h"
#include "output_naming.h"
#include "platform.h"

namespace {

// Checks the console's parts by direct calls, without starting the program. What the reporters
// print is caught by pointing descriptor 1 at a temporary file while they run, then compared as
// exact text. The naming tests read both a caller's buffer and the shared output_path, which the
// next call to make_output_path overwrites. The remaining tests compare the filter table byte by
// byte, then its parsed form, the printed address and the size asked for when a folder name does
// not fit.
std::string capture_stdout(const std::function<void()>& action)
{
    // Text buffered before the action would otherwise be flushed into the sink and counted as the
    // action's.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE* sink = tmpfile();
    dup2(fileno(sink), STDOUT_FILENO);
    action();
    // The action's text may still sit in the stdio buffer; it must reach the sink before
    // descriptor 1 is pointed back.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    // The duplicated descriptor shares its file offset with the sink, which therefore stands at
    // the end of the text after the action.
    rewind(sink);
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, got);
    fclose(sink);
    return text;
}

// The list fills data4 from the front and must not be longer than that array; bytes not given stay
// zero.
platform_guid guid_of(unsigned data1, unsigned short data2, unsigned short data3,
                      std::initializer_list<unsigned char> data4)
{
    platform_guid guid{};
    guid.data1 = data1;
    guid.data2 = data2;
    guid.data3 = data3;
    size_t i = 0;
    for (unsigned char b : data4) guid.data4[i++] = b;
    return guid;
}

} // namespace

struct naming_case {
    const char* home;
    platform_guid guid;
    const char* expected;
};

TEST(output_naming, follows_the_rule_with_full_field_widths)
{
    // The digits are 8 for data1, 4 each for data2 and data3, and 2 for each byte of data4, 32 in
    // all. In the second case 0x1A becomes 0000001A, 0x2 becomes 0002 and the byte 0x4 becomes 04.
    const naming_case cases[] = {
        {"/home/ann", guid_of(0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}),
         "/home/ann/00000000000000000000000000000000.png"},
        {"/home/ann", guid_of(0x1A, 0x2, 0x3, {0x4, 0, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}),
         "/home/ann/0000001A0002000304000A0B0C0D0E0F.png"},
        {"/home/ann", guid_of(0xDEADBEEF, 0xABCD, 0x4EF0, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}),
         "/home/ann/DEADBEEFABCD4EF09ABCDEF012345678.png"},
        // A root folder already ends in the separator: two in a row, unaltered.
        {"/", guid_of(0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}), "//00000000000000000000000000000000.png"},
    };
    for (const naming_case& c : cases) {
        char buffer[platform_path_capacity];
        format_output_path(buffer, sizeof buffer, c.home, &c.guid);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(output_naming, a_path_that_does_not_fit_is_left_empty_never_cut)
{
    // 222 + "/" + 32 + ".png" = 259 characters fit; one more does not.
    std::string fits(222, 'a');
    std::string too_long(223, 'a');
    // Replacing the first character keeps the lengths at 222 and 223. Neither folder is created,
    // so success depends on the length and not on the folder being there.
    fits[0] = too_long[0] = '/';

    ASSERT_EQ(make_output_path(fits.c_str()), 1);
    EXPECT_EQ(std::string(output_path).size(), 259u);

    EXPECT_EQ(make_output_path(too_long.c_str()), 0);
    EXPECT_STREQ(output_path, "");
}

TEST(output_naming, two_names_differ_and_carry_the_random_identifier_bits)
{
    ASSERT_TRUE(make_output_path("/tmp"));
    std::string first = output_path;
    ASSERT_TRUE(make_output_path("/tmp"));
    std::string second = output_path;
    EXPECT_NE(first, second);
    // Data3 starts with the version digit 4; Data4[0] with a variant digit.
    std::regex name(R"(/tmp/[0-9A-F]{12}4[0-9A-F]{3}[89AB][0-9A-F]{15}\.png)");
    // Twelve digits cover data1 and data2, so the fixed 4 is the 13th digit and the variant digit
    // the 17th.
    EXPECT_TRUE(std::regex_match(first, name)) << first;
    EXPECT_TRUE(std::regex_match(second, name)) << second;
}

TEST(input_chooser, filter_table_has_the_exact_bytes)
{
    const char* pairs[][2] = {
        {"All supported files", "*.aac;*.ape;*.flac;*.mp3;*.mpc;*.ogg;*.tta;*.wav;*.wma;*.wv"},
        {"AAC files(*.aac)", "*.aac"},
        {"APE files(*.ape)", "*.ape"},
        {"FLAC files(*.flac)", "*.flac"},
        {"MP3 files(*.mp3)", "*.mp3"},
        {"MPC files(*.mpc)", "*.mpc"},
        {"Ogg vorbis files(*.ogg)", "*.ogg"},
        {"TTA files(*.tta)", "*.tta"},
        {"Wave files(*.wav)", "*.wav"},
        {"WMA files(*.wma)", "*.wma"},
        {"Wavpack files(*.wv)", "*.wv"},
        {"All files(*.*)", "*.*"},
    };
    // The expected table is built with its nulls inside: one after each text, one after each
    // pattern and a last one to end the list.
    std::string expected;
    for (auto& pair : pairs) {
        expected += pair[0];
        expected += '\0';
        expected += pair[1];
        expected += '\0';
    }
    expected += '\0';
    // The size is passed because a plain C string would stop at the first null, after "All
    // supported files".
    EXPECT_EQ(std::string(input_filter, input_filter_size), expected);
}

struct progress_case {
    float fraction;
    bool null_size;
    const char* line;
};

TEST(reporters, progress_lines_are_exact)
{
    // The fraction is shown times 100 with two decimals, so 0.01 reads 1.00. A null size pointer
    // prints 0.
    const progress_case cases[] = {
        {0.0f, false, "percent=0.00%, size=100\n"},
        {0.5f, false, "percent=50.00%, size=100\n"},
        {1.0f, false, "percent=100.00%, size=100\n"},
        {0.5f, true, "percent=50.00%, size=0\n"},
        {0.01f, false, "percent=1.00%, size=100\n"},
        {1.5f, false, "percent=150.00%, size=100\n"}, // not clamped
    };
    for (const progress_case& c : cases) {
        int size = 100;
        std::string text = capture_stdout([&] { report_progress(c.fraction, c.null_size ? nullptr : &size); });
        EXPECT_EQ(text, c.line);
    }
}

TEST(reporters, error_lines_are_exact_and_a_null_message_reads_null)
{
    // The second argument is null in one call and set in the other, and the line shows no trace of
    // it.
    int context = 7;
    EXPECT_EQ(capture_stdout([] { report_error("cannot open 'a.flac'", nullptr); }),
              "error occurred.(cannot open 'a.flac')\n");
    EXPECT_EQ(capture_stdout([&] { report_error(nullptr, &context); }), "error occurred.((null))\n");
}

TEST(generator_binding, entry_address_is_upper_case_and_zero_padded)
{
    // Two hex digits for each byte of a pointer and the terminator: 17 characters where pointers
    // have 8 bytes.
    char buffer[2 * sizeof(void*) + 1];
    format_entry_address(reinterpret_cast<void*>(uintptr_t{0xABCDEF}), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), std::string(2 * sizeof(void*) - 6, '0') + "ABCDEF");
    format_entry_address(nullptr, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), std::string(2 * sizeof(void*), '0'));
}

TEST(linux_dialog, patterns_match_without_case_and_all_files_matches_everything)
{
    std::vector<filter_pair> pairs = parse_filter(input_filter);
    ASSERT_EQ(pairs.size(), 12u);
    EXPECT_EQ(pairs[0].text, "All supported files");
    EXPECT_EQ(pairs[0].patterns.size(), 10u);
    // Filter number 1 stands for the pair at index 0.
    EXPECT_EQ(selected_filter(pairs, 1), 0u);

    EXPECT_TRUE(name_matches(pairs[0].patterns, "song.FLAC"));
    EXPECT_TRUE(name_matches(pairs[0].patterns, "a.Wv"));
    EXPECT_FALSE(name_matches(pairs[0].patterns, "notes.txt"));
    // The name lacks the dot that "*.flac" asks for.
    EXPECT_FALSE(name_matches(pairs[0].patterns, "flac"));
    // README has no dot either, yet "*.*" must accept it.
    EXPECT_TRUE(name_matches(pairs[11].patterns, "README"));
}

TEST(platform, current_folder_that_does_not_fit_is_reported_with_the_size_needed)
{
    // Four bytes hold a path of three characters at most, so the test must run in a folder with a
    // longer one. For "/tmp" the size needed would be 5, terminator included.
    char small[4];
    unsigned needed = platform_get_current_directory(sizeof small, small);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(needed, std::string(here).size() + 1);
    EXPECT_STREQ(small, "");
}
