/*
 * Works out which share of a batch this run takes, and which share a path belongs to. The request
 * is read as a Slurm array task, a Kubernetes Job index or a plain K/N, and each of these ends in
 * checked(), so a shard that is returned has an index from 0 to count - 1. shard_key() reduces
 * spellings of a path to one key and shard_for() hashes a key to a shard number. Neither uses the
 * file system or shared state, so separate runs agree without talking to each other.
 */
#include "shards.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "batch_plan.h"
#include "fnv1a.h"

namespace vorl_cli {

namespace {

// A whole number of digits alone, or nothing.
std::optional<std::int64_t> whole_number(const std::string& text)
{
    // Eighteen digits always fit in 64 signed bits, so the parse below cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, which refuses "3x"; from_chars accepts a
    // minus sign, so negative values are refused here.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::int64_t variable(const char* name, const std::string& for_what)
{
    const char* value = std::getenv(name);
    if (!value)
        throw usage_error(for_what + " reads " + name + ", which is not set (is this run a task of " +
                          (for_what == "--shard=k8s" ? "an Indexed Job?)" : "a job array, sbatch --array?)"));
    const auto number = whole_number(value);
    if (!number) throw usage_error(for_what + ": " + name + " is '" + value + "', not a whole number");
    return *number;
}

shard checked(shard s, const std::string& spec)
{
    // The count is tested first because the next message prints count - 1. A negative index needs
    // no test, as the callers' numbers come from whole_number() or from a difference already
    // checked.
    if (s.count < 1) throw usage_error(spec + ": there must be at least one shard");
    if (s.index >= s.count)
        throw usage_error(spec + ": shard " + std::to_string(s.index) + " of " + std::to_string(s.count) +
                          " does not exist (shards are numbered 0 to " + std::to_string(s.count - 1) + ")");
    return s;
}

} // namespace

std::optional<shard> shard_of_request(const command_request& request)
{
    if (!request.shard) {
        if (request.shard_count) throw usage_error("--shard-count is the number of shards of --shard=k8s: give it too");
        return std::nullopt;
    }
    const std::string& text = *request.shard;
    const std::string spec = "--shard=" + text;
    if (text == "slurm") {
        const std::int64_t id = variable("SLURM_ARRAY_TASK_ID", spec);
        // Some tasks of an array run again (sbatch --array=2,5): their
        // numbers are the shards, of the count given.
        if (request.shard_count)
            return checked({id, *request.shard_count}, spec + " (task " + std::to_string(id) + ")");
        const std::int64_t count = variable("SLURM_ARRAY_TASK_COUNT", spec);
        // The first task and the step may be unset and then count as 0 and 1, but the task's
        // number and the count must be there.
        const std::int64_t first = std::getenv("SLURM_ARRAY_TASK_MIN") ? variable("SLURM_ARRAY_TASK_MIN", spec) : 0;
        const std::int64_t step = std::getenv("SLURM_ARRAY_TASK_STEP") ? variable("SLURM_ARRAY_TASK_STEP", spec) : 1;
        // The step is tested before the remainder is taken, so a step of 0 never divides.
        if (id < first || step < 1 || (id - first) % step != 0)
            throw usage_error(spec + ": task " + std::to_string(id) + " is not one of an array from " +
                              std::to_string(first) + " in steps of " + std::to_string(step));
        // For --array=10-16:2 the four tasks are 10, 12, 14 and 16, and task 14 becomes shard (14
        // - 10) / 2 = 2 of 4.
        return checked({(id - first) / step, count}, spec + " (task " + std::to_string(id) + ")");
    }
    if (text == "k8s") {
        if (!request.shard_count)
            throw usage_error(spec + " needs --shard-count=N, the Job's completions");
        return checked({variable("JOB_COMPLETION_INDEX", spec), *request.shard_count}, spec);
    }
    if (request.shard_count)
        throw usage_error("--shard-count is for --shard=k8s and --shard=slurm; " + spec + " names its count");
    const std::size_t slash = text.find('/');
    // Without a slash both numbers stay empty and meet the same refusal as "/8" or "1/2/3", whose
    // count would be "2/3".
    const auto index = slash == std::string::npos ? std::nullopt : whole_number(text.substr(0, slash));
    const auto count = slash == std::string::npos ? std::nullopt : whole_number(text.substr(slash + 1));
    if (!index || !count)
        throw usage_error(spec + ": the share is K/N (this run's number, 0 to N - 1, and the number of runs), "
                                 "slurm or k8s");
    return checked({*index, *count}, spec);
}

// Works on the text alone: "./a//b/" and "a/b" both give "a/b", a leading slash is kept, and ".."
// stays as written.
std::string shard_key(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
#ifdef _WIN32
        // The nearer of the two separators ends the part; npos is the largest value, so a missing
        // one loses.
        end = std::min(end, path.find('\\', start));
#endif
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    std::string key = !path.empty() && path[0] == '/' ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) key += (i ? "/" : "") + parts[i];
    return key;
}

// The count must be at least 1, as checked() ensures, or the remainder would divide by zero.
std::int64_t shard_for(const std::string& key, std::int64_t count)
{
    vorl::fnv1a hash;
    // The cast gives bytes above 127 the same value whether or not char is signed.
    for (const char c : key) hash.add(static_cast<unsigned char>(c));
    // Mixed once more, so that names a letter apart spread over every shard.
    std::uint64_t mixed = hash.value;
    // The shifts bring high bits down to the low ones, which alone decide the remainder for a
    // count such as 8. Any change to these steps moves files to other shards, so all runs of one
    // batch must share them.
    mixed ^= mixed >> 33;
    mixed *= 0xff51afd7ed558ccdull;
    mixed ^= mixed >> 33;
    mixed *= 0xc4ceb9fe1a85ec53ull;
    mixed ^= mixed >> 33;
    return static_cast<std::int64_t>(mixed % static_cast<std::uint64_t>(count));
}

} // namespace vorl_cli
