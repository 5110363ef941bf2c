// Every failure a user can meet: its own result, one message naming the
// file and the cause, and nothing left at the output path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "entry_recorder.h"
#include "fixtures.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// Calls the program's entry with inputs and output paths it must refuse, and checks the result
// code, the single message and the state of the work folder. Each table row has a function that
// builds its files in a fresh folder and returns the paths to use; the folder's names are noted
// after that and before the call, so only what the call itself leaves behind shows up. Two plain
// tests cover calls with too few arguments and a write that runs into a file size limit.
struct paths {
    std::string input;
    std::string output;
    std::string named; // what the message must name
    std::string skip;  // why this case cannot run here, if it cannot
};

struct error_case {
    const char* name;
    // Runs inside the test body, so a case's files are made only when that case runs, and building
    // the table touches no file.
    std::function<paths(const temporary_folder&)> prepare;
    vorl_result result;
    const char* cause; // words the message must contain
};

void PrintTo(const error_case& c, std::ostream* out) { *out << c.name; }

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. A draw has 32
// bits, of which the cast keeps the low eight.
std::string random_bytes(std::size_t count)
{
    std::mt19937 random(1234);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// Root may open files whatever their mode bits say, so the expected refusal would not come. An
// empty text means the case can run.
std::string root_skip() { return geteuid() == 0 ? "permissions do not bind root" : ""; }

// The input may lie outside the work folder, as a fixture does; the output lies in it. The message
// is searched for the input's file name only, not its full path.
paths in_work(const temporary_folder& work, const fs::path& input)
{
    return {input.string(), (work / "out.png").string(), input.filename().string(), ""};
}

const std::vector<error_case> error_cases = {
    {"missing_file",
     [](const temporary_folder& w) { return in_work(w, w / "nothing.flac"); },
     vorl_input_missing, "does not exist"},
    {"folder_as_input",
     [](const temporary_folder& w) {
         // The folder bears an audio file's name, so the refusal has to come from what the path is
         // and not from its extension.
         fs::create_directory(w / "music.flac");
         return in_work(w, w / "music.flac");
     },
     vorl_input_not_a_file, "folder"},
    {"unreadable_file",
     [](const temporary_folder& w) {
         // A copy is locked so that the fixture keeps its mode. Deleting it later takes rights on
         // its folder, not on the file.
         fs::copy_file(fixture("tone.flac"), w / "locked.flac");
         fs::permissions(w / "locked.flac", fs::perms::none);
         auto p = in_work(w, w / "locked.flac");
         p.skip = root_skip();
         return p;
     },
     vorl_input_not_permitted, "permission"},
    {"empty_file",
     [](const temporary_folder& w) {
         write_file(w / "empty.wav", "");
         return in_work(w, w / "empty.wav");
     },
     vorl_input_empty, "empty"},
    {"random_bytes_named_mp3",
     [](const temporary_folder& w) {
         write_file(w / "noise.mp3", random_bytes(65536));
         return in_work(w, w / "noise.mp3");
     },
     vorl_unsupported_format, "not an audio file"},
    {"text_playlist_m3u",
     [](const temporary_folder& w) {
         // The entry listed is a real, playable file: a reader that followed the playlist would
         // succeed, and the test would fail.
         write_file(w / "list.m3u", "#EXTM3U\n#EXTINF:3,tone\n" + fixture("tone.wav").string() + "\n");
         return in_work(w, w / "list.m3u");
     },
     vorl_unsupported_format, "playlist"},
    {"hls_playlist_m3u8",
     [](const temporary_folder& w) {
         write_file(w / "live.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" +
                                         fixture("tone.aac").string() + "\n#EXT-X-ENDLIST\n");
         return in_work(w, w / "live.m3u8");
     },
     vorl_unsupported_format, "playlist"},
    {"ffconcat_list",
     [](const temporary_folder& w) {
         // Named .wav although it holds a list, so only the content can give it away.
         write_file(w / "joined.wav", "ffconcat version 1.0\nfile '" + fixture("tone.wav").string() + "'\n");
         return in_work(w, w / "joined.wav");
     },
     vorl_unsupported_format, "playlist"},
    {"concat_prefix_names_a_missing_file",
     [](const temporary_folder& w) {
         // The file exists, so FFmpeg's concat protocol would open this text and play it twice. It
         // has to be taken as a plain file name, which nothing bears. in_work is not used because
         // filename() would cut the name down to the last "a.wav".
         fs::copy_file(fixture("tone.wav"), w / "a.wav");
         const std::string name = "concat:" + (w / "a.wav").string() + "|" + (w / "a.wav").string();
         return paths{name, (w / "out.png").string(), name, ""};
     },
     vorl_input_missing, "does not exist"},
    {"picture_named_mp3",
     [](const temporary_folder& w) { return in_work(w, fixture("picture_named.mp3")); },
     vorl_unsupported_format, "not in a format"},
    {"video_without_audio",
     [](const temporary_folder& w) { return in_work(w, fixture("video_only.mp4")); },
     vorl_no_audio_stream, "no audio stream"},
    {"header_without_samples",
     [](const temporary_folder& w) { return in_work(w, fixture("no_samples.wav")); },
     vorl_no_samples, "no audio samples"},
    {"nothing_decodes",
     [](const temporary_folder& w) {
         std::ifstream in(fixture("tone.tta"), std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), {});
         // The header survives; every frame after it is noise.
         bytes.replace(256, std::string::npos, random_bytes(bytes.size() - 256));
         // The noise is as long as what it replaces, so the file keeps its size. The fixture has
         // to be longer than 256 bytes, since the unsigned subtraction would wrap below that.
         write_file(w / "broken.tta", bytes);
         return in_work(w, w / "broken.tta");
     },
     vorl_damaged, "damaged"},
    {"output_folder_missing",
     [](const temporary_folder& w) {
         return paths{fixture("tone.wav").string(), (w / "no_such_folder" / "out.png").string(), "no_such_folder", ""};
     },
     vorl_output_folder_missing, "does not exist"},
    {"output_folder_unwritable",
     [](const temporary_folder& w) {
         fs::create_directory(w / "sealed");
         // Without the write bit the folder can still be entered and listed, but no file can be
         // created in it.
         fs::permissions(w / "sealed", fs::perms::owner_read | fs::perms::owner_exec);
         return paths{fixture("tone.wav").string(), (w / "sealed" / "out.png").string(), "out.png", root_skip()};
     },
     vorl_output_not_writable, "permission"},
    {"output_is_a_folder",
     [](const temporary_folder& w) {
         // Here the output path exists before the call, so the test leaves out its check that
         // nothing is there and relies on the comparison of names.
         fs::create_directory(w / "out.png");
         return paths{fixture("tone.wav").string(), (w / "out.png").string(), "out.png", ""};
     },
     vorl_output_not_writable, "folder"},
};

class reports_failure : public ::testing::TestWithParam<error_case> {};

TEST_P(reports_failure, once_with_its_result_and_no_output)
{
    const error_case& c = GetParam();
    temporary_folder work;
    const paths p = c.prepare(work);
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    const auto before = work.names();
    const bool output_existed = fs::exists(p.output);

    const auto record = call_entry({"vorl", p.input, p.output});
    EXPECT_EQ(record.result, c.result);
    // An assertion, not an expectation, because the lines below index the first error.
    ASSERT_EQ(record.errors.size(), 1u);
    // The context kept with the error is the address of this very object, so record must be
    // initialised straight from the call; a copy would have another address.
    EXPECT_EQ(record.error_contexts[0], &record);
    const std::string& message = record.errors[0];
    EXPECT_NE(message.find(p.named), std::string::npos) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    if (!output_existed) {
        EXPECT_FALSE(fs::exists(p.output));
    }
    EXPECT_EQ(work.names(), before) << "something was left behind";
    // A run that failed must not have reported itself complete.
    for (float f : record.fractions) EXPECT_LT(f, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(errors, reports_failure, ::testing::ValuesIn(error_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(usage, fewer_than_three_arguments_is_a_usage_error)
{
    // The empty list stands for a call without even a program name.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"vorl"}, {"vorl", "in.flac"}}) {
        const auto record = call_entry(arguments);
        EXPECT_EQ(record.result, vorl_usage);
        ASSERT_EQ(record.errors.size(), 1u);
        EXPECT_NE(record.errors[0].find("usage"), std::string::npos);
    }
}

// A full disk, by way of a file size limit in a child process: writing past
// it fails with EFBIG once SIGXFSZ is ignored.
TEST(disk_full, is_reported_and_leaves_nothing_behind)
{
    temporary_folder work;
    const std::string output = (work / "out.png").string();
    // The limit and the ignored signal belong to the process, and an unprivileged process cannot
    // raise a hard limit again, so both are set in a child. The assertions stay in the parent,
    // which reads the outcome from the report.
    const forked_result run = run_forked([&](std::string& report) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        const auto record = call_entry({"vorl", fixture("tone.wav").string(), output});
        // Result, number of errors and message go on a line each, so one error shows as "\n1\n"
        // between the first line and the message.
        report = std::to_string(record.result) + "\n" + std::to_string(record.errors.size()) + "\n" +
                 (record.errors.empty() ? "" : record.errors[0]);
        return 0;
    });
    const std::string& report = run.report;
    ASSERT_EQ(run.status, 0) << report;
    EXPECT_EQ(report.substr(0, report.find('\n')), std::to_string(vorl_disk_full)) << report;
    EXPECT_NE(report.find("\n1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("the file size limit"), std::string::npos) << report;
    EXPECT_NE(report.find("out.png"), std::string::npos) << report;
    EXPECT_TRUE(work.names().empty());
}

} // namespace
