// vorl's job arrays on a real Slurm: a cluster of this machine started for
// the tests with a configuration, state, spool, munge key and ports of its
// own in a temporary folder, stopped and removed afterwards.  An array of
// four tasks over a library draws every file once, its merged lines are
// those of one run over the whole library, and a task cancelled part-way
// and run again leaves the union whole with nothing drawn twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "cli_checks.h"
#include "files.h"
#include "fixtures.h"
#include "temporary_folder.h"
#include "vorl_run.h"

namespace fs = std::filesystem;

namespace {

// Submits vorl's array script to a private Slurm cluster and checks the outcome from what the
// tasks leave on disk. The suite's setup starts one cluster that both tests share, while a test
// has its own work folder for library, logs and report. A test fills the library, submits, waits
// for the queue to empty and then counts files from two sources: the logs say what was drawn, the
// part files what was recorded. Without root or without Slurm the tests are skipped.
const std::string cluster_script = VORL_PRIVATE_SLURM;
const std::string array_script = VORL_SOURCE_DIR "/contrib/slurm/vorl-array.sbatch";

class slurm_array : public ::testing::Test {
protected:
    static inline std::unique_ptr<temporary_folder> cluster;
    // A text in skipped makes SetUp skip the test for that reason. Both strings empty means the
    // cluster failed to start, and SetUp then fails the test.
    static inline std::string conf, skipped;

    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            skipped = "the Slurm node daemon runs jobs as their users, so it needs root (./test runs these as root)";
            return;
        }
        cluster = std::make_unique<temporary_folder>();
        // No more processors than the machine has, or the node would not
        // take jobs; four tasks of one core each, or fewer at a time.
        const unsigned cpus = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        // hardware_concurrency() may return 0 when it cannot tell, which the clamp turns into 1;
        // 64 becomes 8. Status 3 from the script skips the suite, another non-zero status is a
        // failure.
        const child_result started =
            run_child({"/bin/sh", cluster_script, "start", cluster->path(), std::to_string(cpus)}, {}, 60);
        if (started.status == 3) {
            skipped = "no Slurm on this machine: " + started.err;
            cluster.reset();
            return;
        }
        ASSERT_EQ(started.status, 0) << started.err;
        conf = split_lines(started.out).back();
    }
    static void TearDownTestSuite()
    {
        if (!cluster) return;
        run_child({"/bin/sh", cluster_script, "stop", cluster->path()}, {}, 60);
        cluster.reset();
    }
    void SetUp() override
    {
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        ASSERT_FALSE(conf.empty());
    }

    child_result slurm(const std::vector<std::string>& command, const environment_changes& more = {}) const
    {
        // The caller's variables go in first, so a test cannot override SLURM_CONF or VORL through
        // them.
        environment_changes environment = more;
        environment["SLURM_CONF"] = conf;
        environment["VORL"] = vorl_path();
        return run_child(command, started_in(work.path(), environment), 60);
    }
    std::string submit(const std::string& array, const std::string& report, const environment_changes& more = {})
    {
        // Slurm does not create the folder of an --output path, so it must exist before the tasks
        // start.
        fs::create_directories(work / "logs");
        // %A is the array's job id and %a the task's index: task 3 of job 12 logs to 12_3.log. A
        // second submit has a new id, so drawn() counts its logs beside the first ones.
        const child_result r = slurm({"/usr/bin/sbatch", "--parsable", "--array=" + array, "--cpus-per-task=1",
                                      "--output=" + (work / "logs/%A_%a.log").string(), array_script,
                                      (work / "lib").string(), (work / report).string()},
                                     more);
        EXPECT_EQ(r.status, 0) << r.err;
        // --parsable may add ';' and a cluster name: "12;c" gives "12", and without ';' the whole
        // line is kept. No output gives an empty id, which the tests assert against.
        return split_lines(r.out).empty() ? "" : split_lines(r.out).front().substr(0, r.out.find(';'));
    }
    // Until none of the job's tasks is pending or running.
    void wait_for(const std::string& job)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (std::chrono::steady_clock::now() < deadline) {
            const child_result r = slurm({"/usr/bin/squeue", "-h", "-j", job, "-o", "%T"});
            if (r.status == 0 && split_lines(r.out).empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "job " << job << " did not end in 4 minutes";
    }
    // How often each file was drawn, by the tasks' logs.
    std::map<std::string, int> drawn() const
    {
        std::map<std::string, int> times;
        for (const std::string& name : files_under(work / "logs"))
            for (const std::string& line : lines_with(read_file((work / "logs" / name).string()), " rendered '")) {
                // 11 is the length of " rendered '", so the name starts at from. A file never
                // drawn has no entry at all, not a zero.
                const std::size_t from = line.find(" rendered '") + 11;
                ++times[line.substr(from, line.find("' as '") - from)];
            }
        return times;
    }
    std::multiset<std::string> files_of_lines(const std::string& text) const
    {
        // A multiset keeps duplicates, so a file recorded twice shows. A line cut off in the
        // middle makes parse throw, which fails the test.
        std::multiset<std::string> files;
        for (const std::string& line : split_lines(text))
            if (!line.empty()) files.insert(nlohmann::json::parse(line).at("file").get<std::string>());
        return files;
    }
    std::string parts_of(const std::string& report) const
    {
        std::string all;
        for (int k = 0; k < 4; ++k) all += read_file((work / report / ("part-" + std::to_string(k) + ".jsonl")).string());
        return all;
    }

    temporary_folder work;
    std::set<std::string> library; // the files, as the tasks name them
};

// About 200 files in folders, of a few kinds and lengths.
void make_library(const fs::path& lib, std::set<std::string>& names)
{
    // Five kinds and seven folders share no factor, so a folder gets a mix of kinds: i = 8 copies
    // sweep.flac to "disc 1/track 8 café.flac". The number keeps the names distinct, as copy_file
    // fails on an existing target.
    const char* kinds[] = {"tone.flac", "tone.mp3", "tone.ogg", "sweep.flac", "short.flac"};
    for (int i = 0; i < 200; ++i) {
        const std::string kind = kinds[i % 5];
        const fs::path file = lib / ("disc " + std::to_string(i % 7)) /
                              ("track " + std::to_string(i) + " caf\xc3\xa9" + fs::path(kind).extension().string());
        fs::create_directories(file.parent_path());
        fs::copy_file(fixture(kind), file);
        names.insert(file.string());
    }
}

} // namespace

TEST_F(slurm_array, of_four_tasks_draws_every_file_once_and_merges_into_the_lines_of_one_run)
{
    make_library(work / "lib", library);
    const std::string job = submit("0-3", "report");
    ASSERT_FALSE(job.empty());
    wait_for(job);

    std::map<std::string, int> expected;
    for (const std::string& name : library) expected[name] = 1;
    EXPECT_EQ(drawn(), expected) << "each file drawn by exactly one task";
    const std::multiset<std::string> in_parts = files_of_lines(parts_of("report"));
    EXPECT_EQ(in_parts, std::multiset<std::string>(library.begin(), library.end()));

    std::vector<std::string> parts;
    for (int k = 0; k < 4; ++k) parts.push_back((work / "report" / ("part-" + std::to_string(k) + ".jsonl")).string());
    std::vector<std::string> merge = {"merge-jsonl", (work / "report/analysis.jsonl").string()};
    merge.insert(merge.end(), parts.begin(), parts.end());
    const vorl_run merged = run_vorl(merge, started_in(work.path()));
    ASSERT_EQ(merged.status, 0) << describe(merged);

    // One run over the whole library, as the tasks drew it.
    const vorl_run whole = run_vorl({"-q", "-r", "--report=" + (work / "one").string(), (work / "lib").string()},
                                    started_in(work.path()));
    ASSERT_EQ(whole.status, 0) << describe(whole);
    std::vector<std::string> merged_lines = split_lines(read_file((work / "report/analysis.jsonl").string()));
    std::vector<std::string> one_lines = split_lines(read_file((work / "one/analysis.jsonl").string()));
    // Sorting drops the order of the lines, which may differ between four parts and one run; their
    // text must still match exactly.
    std::sort(merged_lines.begin(), merged_lines.end());
    std::sort(one_lines.begin(), one_lines.end());
    EXPECT_EQ(merged_lines.size(), library.size());
    EXPECT_TRUE(merged_lines == one_lines) << "the merged lines differ from those of one run";

    // No input is named here, only the report folder, which by now holds the merged
    // analysis.jsonl; so this comes after the merge.
    const vorl_run page = run_vorl({"--report=" + (work / "report").string()}, started_in(work.path()));
    ASSERT_EQ(page.status, 0) << describe(page);
    const std::string html = read_file((work / "report/index.html").string());
    std::size_t rows = 0;
    for (std::size_t at = html.find("<img src=\"images/"); at != std::string::npos; at = html.find("<img src=\"images/", at + 1))
        ++rows;
    EXPECT_EQ(rows, library.size());
    EXPECT_EQ(files_under(work / "report/images").size(), library.size());
}

TEST_F(slurm_array, task_cancelled_part_way_and_run_again_completes_the_union_drawing_nothing_twice)
{
    make_library(work / "lib", library);
    const std::string job = submit("0-3", "report");
    ASSERT_FALSE(job.empty());
    // Task 1 cancelled once its part holds a few lines.
    const fs::path part = work / "report/part-1.jsonl";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The short sleep lets the cancel land while the task still has files left. If the deadline
    // passes first, the loop just ends and the checks below decide.
    while (split_lines(read_file(part.string())).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const child_result cancelled = slurm({"/usr/bin/scancel", job + "_1"});
    ASSERT_EQ(cancelled.status, 0) << cancelled.err;
    wait_for(job);
    const std::size_t before = files_of_lines(read_file(part.string())).size();
    EXPECT_LT(before, files_of_lines(parts_of("report")).size() / 2) << "task 1 ran to its end before it was cancelled";
    // Fewer lines than files proves that the cancel cut the work short; otherwise the second run
    // would have nothing to complete.
    EXPECT_LT(files_of_lines(parts_of("report")).size(), library.size()) << "the cancelled task left nothing undone";

    // An array of just "1" has one task, so its size no longer tells that the library was split in
    // four; VORL_SHARDS passes that number. The report folder is the same, so the earlier lines of
    // part-1.jsonl are still there.
    const std::string again = submit("1", "report", {{"VORL_SHARDS", "4"}});
    ASSERT_FALSE(again.empty());
    wait_for(again);
    EXPECT_EQ(files_of_lines(parts_of("report")), std::multiset<std::string>(library.begin(), library.end()));
    std::map<std::string, int> once;
    for (const std::string& name : library) once[name] = 1;
    // The logs of both jobs are counted, so a file drawn before the cancel and again after it
    // would show as 2.
    EXPECT_EQ(drawn(), once) << "a file drawn twice, or never";
}
