// The manual page and the bash completion against the library's table of
// options, so that neither can fall behind the options the program takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "audio_names.h"
#include "options.h"
#include "temporary_folder.h"
#include "vorl.h"

namespace {

// The manual as a reader sees it, each paragraph on one line (a line length
// no paragraph reaches, so nothing is broken or hyphenated).
std::string rendered_manual()
{
    // The -P-cbou letters go to groff's terminal driver and turn off colour escapes, overstruck
    // bold and underlining. Without them the output would carry control bytes between the letters,
    // and the plain string searches in these tests would miss their text.
    const child_result r =
        run_child({"/usr/bin/groff", "-man", "-Tascii", "-P-cbou", "-rLL=5000n", VORL_MAN_PAGE}, {}, 60);
    // An EXPECT, since a fatal assertion cannot be used in a function that returns a value. After
    // a failure the caller still gets whatever groff wrote.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Strips spaces alone, not tabs, from both ends. A line with nothing but spaces gives an empty
// string, which needs its own branch because there is no first character to cut from. For "  ab "
// the first kept place is 2 and the last 3, so 3 - 2 + 1 = 2 characters are taken.
std::string trimmed(const std::string& line)
{
    const auto first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// Builds the tag as the manual must print it, such as "-x, --name=VALUE". A zero short_name leaves
// out the "-x, " part, and an empty value_name leaves out the "=VALUE" part.
std::string option_heading(const vorl::option_entry& option)
{
    std::string heading = option.short_name ? std::string("-") + option.short_name + ", " : std::string();
    heading += "--" + std::string(option.name);
    if (!option.value_name.empty()) heading += "=" + std::string(option.value_name);
    return heading;
}

// Asks for the same absolute path that the tests run, so a groff elsewhere on the PATH does not
// count. The manual tests skip when it is missing, while the completion tests do without it.
bool have_groff()
{
    return access("/usr/bin/groff", X_OK) == 0;
}

} // namespace

// Goes from the table to the manual, so an option missing from the manual fails here, but an entry
// in the manual that the table lacks does not.
TEST(manual, lists_every_option_with_its_default_and_range)
{
    if (!have_groff()) GTEST_SKIP() << "groff (Debian's groff-base) is not installed";
    const std::vector<std::string> lines = split_lines(rendered_manual());
    for (const vorl::option_entry& option : vorl::option_table()) {
        const std::string heading = option_heading(option);
        // A tag narrower than the indent has its text on the same line.
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            const std::string tag = trimmed(line);
            // The two spaces keep a heading from matching a longer one that begins with it: "--ab"
            // is not found in "--ab-cd", nor in a sentence that goes on after a single space.
            return tag == heading || tag.starts_with(heading + "  ");
        });
        // Both of these must be fatal, since the next statement reads the found line and the one
        // after it.
        ASSERT_NE(at, lines.end()) << "the manual has no entry '" << heading << "'";
        ASSERT_NE(at + 1, lines.end());
        // Joins what follows the tag on its own line to the whole next line, so the text is found
        // in either layout. For a tag that stands alone the first part is empty.
        const std::string text = trimmed(*at).substr(heading.size()) + " " + *(at + 1);
        EXPECT_NE(text.find("Default: " + std::string(option.default_text)), std::string::npos)
            << heading << ": " << text;
        // An option with no range text is not required to say anything about a range.
        if (!option.range_text.empty()) {
            EXPECT_NE(text.find("Range: " + std::string(option.range_text)), std::string::npos)
                << heading << ": " << text;
        }
    }
}

// Collects the numbers that open lines in the section and compares them with the library's result
// codes, so a code added to the library must also be added to the manual.
TEST(manual, lists_every_result_of_the_entry_as_an_exit_status)
{
    if (!have_groff()) GTEST_SKIP() << "groff (Debian's groff-base) is not installed";
    const std::vector<std::string> lines = split_lines(rendered_manual());
    const auto section = std::find(lines.begin(), lines.end(), "EXIT STATUS");
    ASSERT_NE(section, lines.end());
    std::vector<int> statuses;
    // The section's body is indented, so the first line that is neither empty nor indented is the
    // next section's heading and ends the loop.
    for (auto line = section + 1; line != lines.end() && (line->empty() || line->starts_with(" ")); ++line) {
        // Takes the first word of the line. When the line is a single word, find gives npos and
        // substr takes all of it.
        const std::string tag = trimmed(*line).substr(0, trimmed(*line).find(' '));
        // The empty check comes first because an empty word has no character outside the digits
        // either, and would reach stoi, which throws on it. Lines of ordinary text drop out at the
        // digits test.
        if (!tag.empty() && tag.find_first_not_of("0123456789") == std::string::npos) statuses.push_back(std::stoi(tag));
    }
    std::vector<int> results;
    // Counts through the codes, so it relies on them being consecutive from vorl_ok to
    // vorl_internal_error.
    for (int result = vorl_ok; result <= vorl_internal_error; ++result) results.push_back(result);
    // The command line's own, for a batch in which some files failed.
    results.push_back(20);
    // Compares whole vectors, so the manual must list the statuses in rising order and each of
    // them once.
    EXPECT_EQ(statuses, results);
}

// One list of audio names for the batch, the manual and the completion.
TEST(manual, names_the_audio_files_the_batch_takes)
{
    if (!have_groff()) GTEST_SKIP() << "groff (Debian's groff-base) is not installed";
    const std::string manual = rendered_manual();
    const std::string::size_type at = manual.find("Audio files are known by their names");
    ASSERT_NE(at, std::string::npos);
    // The list is taken to end at the first semicolon after the opening words, so rewording that
    // sentence in the manual can break this test.
    const std::string sentence = manual.substr(at, manual.find(';', at) - at);
    std::string listed;
    for (std::string::size_type dot = sentence.find('.'); dot != std::string::npos; dot = sentence.find('.', dot + 1)) {
        // The last name may have nothing after it, as the semicolon was cut off above. Then end is
        // npos, the count is far too large, and substr stops at the end of the sentence. For ".ab,
        // .cd" the names are "ab" and then "cd".
        const auto end = sentence.find_first_of(", ;", dot);
        listed += (listed.empty() ? "" : " ") + sentence.substr(dot + 1, end - dot - 1);
    }
    std::string expected;
    for (const std::string_view extension : vorl_cli::audio_extensions)
        expected += (expected.empty() ? "" : " ") + std::string(extension);
    // Joined into one string each, so the order in the manual must be that of audio_extensions as
    // well.
    EXPECT_EQ(listed, expected);
}

TEST(manual, formats_without_warnings)
{
    if (!have_groff()) GTEST_SKIP() << "groff (Debian's groff-base) is not installed";
    // -ww turns on every warning and -z drops the formatted output. The test needs the empty error
    // stream as well as the status, since groff can warn and still exit with 0.
    const child_result r = run_child({"/usr/bin/groff", "-man", "-ww", "-z", VORL_MAN_PAGE}, {}, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

namespace {

// The offered list must be in sorted order, because completions() sorts what it returns before the
// two are compared.
struct completion_case {
    std::vector<std::string> words; // after "vorl"; the last is the word being completed
    std::vector<std::string> offered;
};

// What the completion offers for `words`, typed in `folder`.
std::vector<std::string> completions(const std::string& folder, const std::vector<std::string>& words)
{
    // The quotes keep an empty word as an element of the array and stop bash from expanding
    // anything in a word. A word or folder that itself holds a single quote would end the quoting
    // early.
    std::string array = "vorl";
    for (const std::string& word : words) array += " '" + word + "'";
    // "vorl" is element 0 of COMP_WORDS, so the last word has the index words.size(). The && chain
    // runs _vorl only if the script was read and the folder entered. For {"-s", "m"} the array is
    // (vorl '-s' 'm') and COMP_CWORD is 2.
    const std::string script = "source '" VORL_COMPLETION "' && cd '" + folder + "' && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=" + std::to_string(words.size()) +
                               " && { _vorl; printf '%s\\n' \"${COMPREPLY[@]}\"; }";
    const child_result r = run_child({"/bin/bash", "--norc", "--noprofile", "-c", script}, {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> offered;
    // With nothing offered, printf still prints one empty line, which is dropped here so that the
    // result is an empty list.
    for (const std::string& line : split_lines(r.out))
        if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

} // namespace

TEST(completion, offers_every_option_of_the_table)
{
    temporary_folder folder;
    // These belong to the command line and are not in the library's table, so they are written out
    // by hand and a new one has to be added here.
    std::vector<std::string> expected = {"--files-from=", "--force", "--help", "--jsonl=", "--null",
                                         "--report=", "--shard-count=", "--shard=", "--version"};
    // A trailing '=' marks an option that takes a value, and an option without a value_name is
    // offered bare.
    for (const vorl::option_entry& option : vorl::option_table())
        expected.push_back("--" + std::string(option.name) + (option.value_name.empty() ? "" : "="));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(completions(folder.path(), {"--"}), expected);
}

TEST(completion, offers_values_and_the_files_each_place_takes)
{
    temporary_folder folder;
    // Empty files are enough, as the expected lists depend on names alone. notes.txt stands in
    // neither list below, so offering it anywhere fails.
    for (const char* name : {"a.flac", "B.MP3", "notes.txt", "c.png"}) write_file((folder / name).string(), "");
    std::filesystem::create_directory(folder / "sub");
    // Sorted by byte, so the capital in "B.MP3" comes before "a.flac". The folder is in both
    // lists, since the wanted file may lie inside it.
    const std::vector<std::string> audio = {"B.MP3", "a.flac", "sub"};
    const std::vector<std::string> audio_and_pictures = {"B.MP3", "a.flac", "c.png", "sub"};
    // The later cases turn on which earlier words count as files. After one audio file a picture
    // may follow, unless -o has already named the output. In {"--title", "a.flac", ""} the name is
    // the title's value, so audio is still awaited; in {"-t", "a.flac", "--light", "a.flac", ""}
    // the second one is a file, because --light takes no value.
    const completion_case cases[] = {
        {{"--sc"}, {"--scale="}},
        {{"--scale", "="}, {"linear", "log", "mel"}},  // '=' breaks words
        {{"--scale", "=", "l"}, {"linear", "log"}},
        {{"--window=b"}, {"--window=blackman-harris"}}, // it does not
        {{"-s", "m"}, {"mel"}},
        {{"--channels="}, {"--channels=each", "--channels=mix"}},
        {{"--palette="}, {"--palette=cividis", "--palette=grey", "--palette=inferno", "--palette=magma",
                          "--palette=plasma", "--palette=viridis"}},
        {{"-p", "ma"}, {"magma"}},
        {{"--shard="}, {"--shard=k8s", "--shard=slurm"}},
        {{"--shard", "s"}, {"slurm"}},
        {{"--window", "=", ""}, {"blackman-harris", "hann", "kaiser"}},
        {{"--threads", "=", ""}, {}},
        {{"-j", ""}, {}},
        {{""}, audio},
        {{"a.flac", ""}, audio_and_pictures},
        {{"-o", ""}, {"c.png", "sub"}},
        {{"-o", "out", "a.flac", ""}, audio},
        {{"--width", "=", "2000", "a.flac", ""}, audio_and_pictures},
        {{"--title", "a.flac", ""}, audio},
        {{"-t", "a.flac", "--light", "a.flac", ""}, audio_and_pictures},
    };
    for (const completion_case& c : cases) {
        // Only for the failure message, to show the command line that went wrong.
        std::string typed;
        for (const std::string& word : c.words) typed += " " + word;
        EXPECT_EQ(completions(folder.path(), c.words), c.offered) << "vorl" << typed;
    }
}

TEST(completion, offers_the_audio_files_the_batch_takes_in_either_case)
{
    temporary_folder folder;
    std::vector<std::string> expected;
    for (const std::string_view extension : vorl_cli::audio_extensions) {
        std::string upper(extension);
        // Changes the letters a to z alone, so a digit in an extension stays: "mp3" gives "MP3".
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (const std::string& name : {"a." + std::string(extension), "B." + upper}) {
            write_file((folder / name).string(), "");
            expected.push_back(name);
        }
    }
    // Names that must not be offered. The folder holds no subfolder, so the expected list is the
    // audio files and nothing else.
    for (const char* other : {"a.mp4", "a.png", "a.cue", "a.log"}) write_file((folder / other).string(), "");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(completions(folder.path(), {""}), expected);
}
