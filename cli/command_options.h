// The command line's options: its own (files, jobs, output) and every
// picture option of the library's table, which it hands on as
// "--name=VALUE" entries for the library to check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorl_cli {

struct command_request {
    std::vector<std::string> paths;            // as given, in order
    std::optional<std::string> output;         // -o PATH
    bool recursive = false;                    // -r
    bool follow_links = false;                 // -L: with -r, links followed out of the folders given
    bool force = false;                        // --force
    bool quiet = false;                        // -q
    int jobs = 0;                              // -j N; 0: one per usable core
    std::vector<std::string> picture_arguments; // "--name=VALUE" or "--flag", in the table's order
    int threads = 0;                           // --threads=N given, when N is a number; else 0
    std::uint64_t memory = 0;                  // --memory=SIZE given, in bytes, when it is a size; else 0
    // The analysis: --json ("-" when given alone: standard output, no
    // picture), --jsonl=PATH (appended to, resumed from), --report=DIR.
    std::optional<std::string> json;
    std::optional<std::string> jsonl;
    std::optional<std::string> report;
    // More inputs listed in a file ("-": standard input), a line each or,
    // with --null, NUL-separated.
    std::optional<std::string> files_from;
    bool null_separated = false;
    // This run's share of the inputs: "K/N", "slurm" or "k8s" (with
    // --shard-count=N).
    std::optional<std::string> shard;
    std::optional<int> shard_count;

    bool json_to_standard_output() const { return json && *json == "-"; }
    // The files' JSON objects are gathered by the command line itself.
    bool gathers_json() const { return jsonl || report || json_to_standard_output(); }
};

// What parsing came to: a request to carry out, or a status to end with
// (after --help or --version, or a refused command line, each printed).
struct parse_outcome {
    std::optional<command_request> request;
    int status = 0;
};

parse_outcome parse_command_line(int count, char** argv);

} // namespace vorl_cli
