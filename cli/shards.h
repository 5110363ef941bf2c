// A run's share of a library, for many runs over one library at once (a
// cluster's job array): each file goes to the shard a hash of its path
// chooses, so that the shares of N runs are disjoint, hold every file
// together, and stay the same whatever order the runs start in, on
// whichever machine, and when run again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_options.h"

namespace vorl_cli {

struct shard {
    std::int64_t index = 0; // K, 0 <= K < count
    std::int64_t count = 1; // N
};

// The request's --shard (and --shard-count), read from the environment for
// "slurm" and "k8s"; nothing without --shard.  Throws usage_error naming
// what is wrong: a malformed K/N, a K out of range, a variable missing.
std::optional<shard> shard_of_request(const command_request& request);

// The path as a shard sees it: its components without "." and empty ones,
// joined by '/', so that "./a//x.flac" and "a/x.flac" are one file.
std::string shard_key(const std::string& path);

// Which of `count` shards `key` falls in: a hash of its bytes.
std::int64_t shard_for(const std::string& key, std::int64_t count);

} // namespace vorl_cli
