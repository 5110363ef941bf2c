// Shares of a library without a scheduler: N runs of --shard=K/N over the
// same inputs draw disjoint shares that together hold every file, whatever
// the names hold (spaces, bytes that are not UTF-8, a newline) and however
// they are listed (given, from a list of lines, NUL-separated), and a path
// falls in the same share however it is spelled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "cli_checks.h"
#include "files.h"
#include "fixtures.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

// The name of the file of each line vorl --json printed, as its bytes:
// "file_bytes" in hexadecimal where the name is not UTF-8, else "file".
std::vector<std::string> files_printed(const std::string& out)
{
    std::vector<std::string> files;
    for (const std::string& line : split_lines(out)) {
        if (line.empty()) continue;
        // With exceptions turned off, a line that is not JSON gives a discarded value, which is
        // not an object, instead of throwing out of the test.
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << line;
        // EXPECT_TRUE records the failure but goes on, and the lookups below would throw on
        // anything but an object.
        if (!object.is_object()) continue;
        if (!object.contains("file_bytes")) {
            files.push_back(object.at("file").get<std::string>());
            continue;
        }
        const std::string hex = object.at("file_bytes").get<std::string>();
        std::string bytes;
        // Two digits make one byte: "e9" becomes 0xe9, the Latin-1 letter of the test below. The
        // condition i + 1 < size keeps a lone last digit from being read as a byte.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        files.push_back(bytes);
    }
    return files;
}

struct listing {
    const char* what;
    bool null_separated;
};

} // namespace

// The same 24 files are listed in four ways and split into 1, 2, 7 and 64 shares. For each pairing
// all shares are run one after another and the names they print are gathered and compared with the
// names that were listed.
TEST(command_line_shards, are_disjoint_and_complete_for_any_count_names_and_listing)
{
    temporary_folder work;
    // Names as a library holds them: spaces, UTF-8, a Latin-1 byte, a newline.
    std::vector<std::string> inputs = {"lib/a take.flac", "lib/caf\xc3\xa9/01 \xe6\x97\xa5\xe6\x9c\xac.flac",
                                       "lib/latin1 caf\xe9.flac", "lib/two\nlines.flac", "lib/x.flac"};
    std::vector<std::string> expected = inputs;
    // Tracks 0 to 18 go in turn to the folders disc 0, disc 1 and disc 2, so 7, 6 and 6 files join
    // the five odd names above.
    for (int i = 0; i < 19; ++i) {
        inputs.push_back("lib/disc " + std::to_string(i % 3) + "/track " + std::to_string(i) + ".flac");
        expected.push_back(inputs.back());
    }
    for (const std::string& input : inputs) {
        fs::create_directories((work / input).parent_path());
        fs::copy_file(fixture("tone_8k.flac"), work / input);
    }
    std::string lines, nul_separated;
    for (const std::string& input : inputs) {
        // A list of lines cannot hold a name with a newline in it, which would read as two names,
        // so that name is left out here and kept in the NUL-separated list.
        if (input.find('\n') == std::string::npos) lines += input + "\n";
        // The string is built by count because the literal "\0" would be taken as a C string that
        // ends at once, and nothing would be appended.
        nul_separated += input + std::string(1, '\0');
    }
    write_file((work / "list.txt").string(), lines);
    write_file((work / "list.nul").string(), nul_separated);
    // A multiset keeps repeats: a file drawn by two shares counts twice and no longer matches,
    // where a set would hide it.
    std::multiset<std::string> all(expected.begin(), expected.end());
    std::multiset<std::string> listed_by_lines;
    for (const std::string& file : expected)
        if (file.find('\n') == std::string::npos) listed_by_lines.insert(file);

    // `files` is what the shares of this listing must add up to: 24 names, or 23 for the list of
    // lines.
    struct way {
        const char* what;
        std::vector<std::string> arguments;
        std::multiset<std::string> files;
    };
    const way ways[] = {
        {"given", inputs, all},
        {"a folder", {"-r", "lib"}, all},
        {"a list of lines", {"--files-from=list.txt"}, listed_by_lines},
        {"a NUL-separated list", {"--files-from=list.nul", "--null"}, all},
    };
    // One share is the whole library, and 64 shares are more than there are files, so at least 40
    // of those runs have nothing to do.
    for (const int count : {1, 2, 7, 64}) {
        for (const way& w : ways) {
            SCOPED_TRACE(std::string(w.what) + ", " + std::to_string(count) + " shards");
            std::multiset<std::string> union_of_shares;
            for (int k = 0; k < count; ++k) {
                // Shares are numbered from 0, so K runs to count - 1. The lines of --json are what
                // files_printed reads the names from.
                std::vector<std::string> arguments = {"-q", "--json", "--no-analysis",
                                                      "--shard=" + std::to_string(k) + "/" + std::to_string(count)};
                arguments.insert(arguments.end(), w.arguments.begin(), w.arguments.end());
                const vorl_run run = run_vorl(arguments, started_in(work.path()));
                // A run whose share is empty must succeed as well, or a job with more tasks than
                // files would be seen to fail.
                ASSERT_EQ(run.status, 0) << describe(run);
                for (const std::string& file : files_printed(run.out)) union_of_shares.insert(file);
            }
            // One comparison covers both promises: a file in no share is missing from the union,
            // and a file in two shares is there twice.
            EXPECT_EQ(union_of_shares, w.files);
        }
    }
}

TEST(command_line_shards, put_a_path_in_one_share_however_it_is_spelled)
{
    temporary_folder work;
    fs::create_directories(work / "a");
    fs::copy_file(fixture("tone_8k.flac"), work / "a/x.flac");
    // Tries the seven shares in turn and returns the first that prints a file, or -1 when none
    // takes the path.
    const auto share_of = [&](const std::string& spelling) {
        for (int k = 0; k < 7; ++k) {
            const vorl_run run = run_vorl({"-q", "--json", "--no-analysis", "--shard=" + std::to_string(k) + "/7", spelling},
                                          started_in(work.path()));
            // EXPECT and not ASSERT, because ASSERT returns without a value and the lambda has to
            // return an int.
            EXPECT_EQ(run.status, 0) << describe(run);
            if (!files_printed(run.out).empty()) return k;
        }
        return -1;
    };
    const int share = share_of("a/x.flac");
    // Without this, a path that no share takes would give -1 for every spelling, and the
    // comparisons below would agree on nothing.
    EXPECT_GE(share, 0);
    for (const char* spelling : {"./a/x.flac", "a//x.flac", "./a/./x.flac"}) EXPECT_EQ(share_of(spelling), share) << spelling;
}

// `environment` is laid over the run's own. A variable paired with std::nullopt is one the run
// must not see, so the cases that need it unset hold even when the tests themselves run inside a
// job array.
struct shard_refusal {
    const char* what;
    std::vector<std::string> arguments;
    environment_changes environment;
    const char* message;
};

void PrintTo(const shard_refusal& c, std::ostream* out) { *out << c.what; }

// Slurm's task numbers need not begin at 0, so the lowest is taken off: task 5 with a minimum of 1
// is share 4, one past the last of 4 shares. Kubernetes gives a task its index, and the count has
// to come from --shard-count.
const shard_refusal shard_refusals[] = {
    {"a share out of range", {"--shard=4/4", "a.flac"}, {}, "--shard=4/4: shard 4 of 4 does not exist (shards are numbered 0 to 3)"},
    {"no count", {"--shard=2", "a.flac"}, {},
     "--shard=2: the share is K/N (this run's number, 0 to N - 1, and the number of runs), slurm or k8s"},
    {"no shard at all", {"--shard=0/0", "a.flac"}, {}, "--shard=0/0: there must be at least one shard"},
    {"slurm outside an array", {"--shard=slurm", "a.flac"}, {{"SLURM_ARRAY_TASK_ID", std::nullopt}},
     "--shard=slurm reads SLURM_ARRAY_TASK_ID, which is not set (is this run a task of a job array, sbatch --array?)"},
    {"slurm without the count", {"--shard=slurm", "a.flac"}, {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", std::nullopt}},
     "--shard=slurm reads SLURM_ARRAY_TASK_COUNT, which is not set (is this run a task of a job array, sbatch --array?)"},
    {"a slurm task beyond the count",
     {"--shard=slurm", "a.flac"},
     {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
     "--shard=slurm (task 5): shard 4 of 4 does not exist (shards are numbered 0 to 3)"},
    {"k8s without the count", {"--shard=k8s", "a.flac"}, {{"JOB_COMPLETION_INDEX", "1"}},
     "--shard=k8s needs --shard-count=N, the Job's completions"},
    {"k8s outside an Indexed Job", {"--shard=k8s", "--shard-count=4", "a.flac"}, {{"JOB_COMPLETION_INDEX", std::nullopt}},
     "--shard=k8s reads JOB_COMPLETION_INDEX, which is not set (is this run a task of an Indexed Job?)"},
    {"a list that is not there", {"--files-from=missing.txt"}, {},
     "--files-from: cannot read the list 'missing.txt': No such file or directory"},
    {"a report's shards writing one file", {"--shard=0/2", "--report=report", "a.flac"}, {},
     "with --shard, each shard keeps its lines apart: --jsonl=report/part-K.jsonl, then vorl merge-jsonl "
     "report/analysis.jsonl PART... and vorl --report=report for the page"},
};

class shard_refusals_test : public ::testing::TestWithParam<shard_refusal> {};

// a.flac is really there, so a refusal comes from the options and not from a missing input.
TEST_P(shard_refusals_test, end_with_status_1_and_a_line_naming_the_cause)
{
    temporary_folder work;
    fs::copy_file(fixture("tone_8k.flac"), work / "a.flac");
    const vorl_run run = run_vorl(GetParam().arguments, started_in(work.path(), GetParam().environment));
    EXPECT_EQ(run.status, vorl_usage);
    // The whole of standard error is compared, so a second line, or a usage text after the
    // message, fails the case.
    EXPECT_EQ(split_lines(run.err), std::vector<std::string>{std::string("vorl: ") + GetParam().message});
    // The refusal must come before any work: no picture and no report file may appear beside the
    // input.
    EXPECT_EQ(files_under(work.path()), std::vector<std::string>{"a.flac"});
}

// The descriptions hold spaces and other characters GoogleTest does not take in a name, so "no
// count" becomes no_count.
INSTANTIATE_TEST_SUITE_P(each, shard_refusals_test, ::testing::ValuesIn(shard_refusals), [](const auto& test) {
    std::string name = test.param.what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// First a merge that succeeds with one file in both parts, then one that meets two broken parts
// and must write nothing.
TEST(command_line_merge, joins_parts_keeping_the_newest_line_and_refuses_a_broken_one_by_its_place)
{
    temporary_folder work;
    // Builds a small line the merge accepts, such as
    // {"file":"a.flac","format":{},"verdict":{},"v":1}; v tells two lines of the same file apart.
    const auto line = [](const char* file, int v) {
        return std::string(R"({"file":")") + file + R"(","format":{},"verdict":{},"v":)" + std::to_string(v) + "}";
    };
    const std::string a1 = line("a.flac", 1), a2 = line("a.flac", 2), b = line("b.flac", 1), c = line("c.flac", 1);
    write_file((work / "part-0.jsonl").string(), c + "\n" + a1 + "\n");
    const auto older = fs::last_write_time(work / "part-0.jsonl");
    write_file((work / "part-1.jsonl").string(), a2 + "\n" + b + "\n");
    // Two files written one after the other may get the same time, so part-1 is set 5 s later than
    // part-0 to make its line for a.flac the newer one.
    fs::last_write_time(work / "part-1.jsonl", older + std::chrono::seconds(5));
    // The newer part is named first, so a merge that simply let the later argument win would keep
    // a1 and fail.
    const vorl_run merged = run_vorl({"merge-jsonl", "all.jsonl", "part-1.jsonl", "part-0.jsonl"}, started_in(work.path()));
    ASSERT_EQ(merged.status, 0) << describe(merged);
    // Four lines went in, c and a1 from part-0 and a2 and b from part-1; three come out, a1 having
    // given way to a2.
    EXPECT_EQ(read_file((work / "all.jsonl").string()), a2 + "\n" + b + "\n" + c + "\n");
    EXPECT_EQ(merged.errors, std::vector<std::string>{"merged 3 files from 2 parts into 'all.jsonl' (1 found again in "
                                                      "a newer line, which was kept)"});

    // A whole line, then one that stops in the middle with no newline, as a run that was stopped
    // may leave it.
    write_file((work / "part-2.jsonl").string(), b + "\n{\"file\": \"d.fl");
    write_file((work / "part-3.jsonl").string(), "not json\n" + c + "\n");
    const vorl_run refused =
        run_vorl({"merge-jsonl", "again.jsonl", "part-2.jsonl", "part-3.jsonl"}, started_in(work.path()));
    EXPECT_EQ(refused.status, vorl_usage);
    // Both broken parts are named in one run, not just the first met. The extra parentheses keep
    // the macro from taking the commas in the braces for its own.
    EXPECT_EQ(refused.errors, (std::vector<std::string>{
                                  "'part-2.jsonl', line 2: cut short (no newline at its end)",
                                  "'part-3.jsonl', line 1: not a whole JSON object of vorl's analysis naming its file",
                                  "nothing was written to 'again.jsonl': a part still being written, or left by a run "
                                  "that was stopped, is made whole by running that shard again"}));
    // The output has a name the first merge did not use, so its absence shows that this run wrote
    // nothing.
    EXPECT_FALSE(fs::exists(work / "again.jsonl"));
}

// Three shards write their lines apart, the parts are merged, and the page is made from the merged
// file. The outcome is held against one run over the same library; the order matters, since the
// page needs the merged lines.
TEST(command_line_shards, of_a_report_merge_into_the_page_of_one_run)
{
    temporary_folder work;
    fs::create_directories(work / "lib/a");
    // Each file is a copy of the tone fixture with the same extension. a/ten.flac and a/ten.mp3
    // differ by extension alone and may fall into different shares, yet must get the pictures'
    // names a single run gives them.
    for (const char* name : {"a/ten.flac", "a/ten.mp3", "b.ogg", "c.flac", "d.flac", "e.wav"}) {
        const std::string kind = std::string("tone") + fs::path(name).extension().string();
        fs::copy_file(fixture(kind), work / "lib" / name);
    }
    for (int k = 0; k < 3; ++k) {
        const vorl_run shard = run_vorl({"-q", "--shard=" + std::to_string(k) + "/3", "--report=report",
                                         "--jsonl=report/part-" + std::to_string(k) + ".jsonl", "lib"},
                                        started_in(work.path()));
        ASSERT_EQ(shard.status, 0) << describe(shard);
    }
    // A page made by a shard would show that share alone, so none may exist before the merge.
    EXPECT_FALSE(fs::exists(work / "report/index.html")) << "a shard wrote the page of its share alone";
    const vorl_run merged = run_vorl({"merge-jsonl", "report/analysis.jsonl", "report/part-0.jsonl",
                                      "report/part-1.jsonl", "report/part-2.jsonl"},
                                     started_in(work.path()));
    ASSERT_EQ(merged.status, 0) << describe(merged);
    // No input is named: the page comes from the lines already in the report's folder.
    const vorl_run page = run_vorl({"--report=report"}, started_in(work.path()));
    ASSERT_EQ(page.status, 0) << describe(page);
    EXPECT_EQ(page.errors, std::vector<std::string>{"the report is 'report/index.html'"});

    const vorl_run whole = run_vorl({"-q", "--report=one", "lib"}, started_in(work.path()));
    ASSERT_EQ(whole.status, 0) << describe(whole);
    std::vector<std::string> shards = split_lines(read_file((work / "report/analysis.jsonl").string()));
    std::vector<std::string> one = split_lines(read_file((work / "one/analysis.jsonl").string()));
    // Both sides are sorted because the order of the lines may differ between a merge and a single
    // run; their content may not.
    std::sort(shards.begin(), shards.end());
    std::sort(one.begin(), one.end());
    EXPECT_EQ(shards, one);
    // The pages are compared byte for byte, so nothing that depends on the folder's name or on the
    // number of runs may get into them.
    EXPECT_EQ(read_file((work / "report/index.html").string()), read_file((work / "one/index.html").string()));
    std::vector<std::string> pictures = files_under(work / "report/images");
    EXPECT_EQ(pictures, files_under(work / "one/images"));
    // One picture for each of the six inputs; without this, two equally incomplete folders would
    // pass the comparison above.
    EXPECT_EQ(pictures.size(), 6u);
}
