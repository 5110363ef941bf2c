// What the fault tests share: audio made once per test program, the built
// programs run in a child under chosen limits and identity, and checks of
// what a run leaves behind.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#ifndef VORL_TESTS_FAULTS_FAULT_SUPPORT_H
#define VORL_TESTS_FAULTS_FAULT_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The audio the tests read, made with ffmpeg and mpcenc on first use and kept
// for the life of the test program.  Throws when an encoder fails.
//   tone.EXT for EXT in wav flac mp3 aac m4a ogg tta wma wv mpc: 2 s stereo;
//   short.flac (1 minute) and long.flac (20 minutes): mono, same encoding.
std::string fixture(const std::string& name);

// A sample from the read-only shared folder, or empty when it is absent.
std::string shared_fixture(const std::string& name);

// Formats as the dialog offers them, each with a sample to damage.
struct format_sample {
    std::string extension; // ".flac"
    std::string path;      // empty when the sample is not here
    std::size_t header_cut; // a length that ends inside the file's header
};
std::vector<format_sample> every_format();

// How a child runs: the folder it starts in, its standard input, its
// identity and limits, and what changes in its environment.
struct launch_options {
    std::string folder;
    std::string input;                        // fed to standard input, then closed
    std::optional<std::uint64_t> address_space; // RLIMIT_AS, bytes
    std::optional<std::uint64_t> file_size;     // RLIMIT_FSIZE, bytes
    bool ignore_file_size_signal = false;       // SIGXFSZ ignored, so writes fail with EFBIG
    std::optional<uid_t> user;                  // run as this user and its own group
    bool stop_at_exit = false;                  // to read the address space peak (VmPeak)
    std::map<std::string, std::optional<std::string>> environment;
};

struct launch_result {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out, err;
    long max_rss_kib = 0;     // of this child alone
    long peak_vm_kib = 0;     // only with stop_at_exit
    bool timed_out = false;
};

// Runs `command` (argv[0] a full path) to its end, at most `seconds`.
launch_result launch(const std::vector<std::string>& command, const launch_options& options,
                     double seconds = 120);

// Starts `command` with its standard error on a pipe and kills it with
// SIGKILL as soon as it prints a line that `now` accepts.
struct killed_run {
    bool killed = false; // false when it ended first
    int signal = 0;
    std::string err;     // what it printed up to then
};
killed_run launch_and_kill(const std::vector<std::string>& command, const std::string& folder,
                           const std::function<bool(const std::string&)>& now, double seconds = 120);

// The vorl command line, with its report taken apart.  The program prints
// each error report as one "vorl: MESSAGE" line and each progress report as
// "vorl: N%".
struct cli_outcome {
    launch_result run;
    int result = -1;                     // the library's result (the exit status)
    std::vector<std::string> errors;     // the messages
    std::vector<int> percents;
};
cli_outcome run_cli(const std::string& input, const std::string& output, launch_options options,
                    double seconds = 120);
std::string describe(const cli_outcome& outcome);

// The console in a starting folder of its own, with the library copied into
// its pnglib folder and no display, so that its dialog reads the path from
// standard input.
void make_starting_folder(const std::string& folder);
struct console_outcome {
    launch_result run;
    std::vector<std::string> lines;
    std::vector<std::string> errors; // "error occurred.(MESSAGE)" lines, MESSAGE only
    std::string image;               // the path named on the result line
    std::string verdict;             // "success" or "fail", empty without a result line
};
console_outcome run_console(const std::string& folder, const std::string& answer, launch_options options = {});

// Names in `folder`, without "." and "..".
std::set<std::string> names_in(const std::string& folder);
// The names of the generator's hidden temporaries for `image_name` among
// `names`: ".NAME.<12 hex digits>.tmp".
std::vector<std::string> temporaries_among(const std::set<std::string>& names, const std::string& image_name);

// A PNG that decodes completely, with its text chunks.
struct png_facts {
    bool valid = false;
    std::string problem;
    int width = 0, height = 0;
    std::multimap<std::string, std::string> texts;
};
png_facts read_png(const std::string& path);
// The end_s field of the image's first plot area, or a negative value.
double plotted_seconds(const png_facts& png);

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);
std::string random_bytes(std::size_t count, unsigned seed);

// An unprivileged user to drop to when the tests run as root, if the
// system lets this process change user.
std::optional<uid_t> unprivileged_user();

// True in a build with AddressSanitizer or ThreadSanitizer, whose shadow
// memory makes an address space limit meaningless.
bool sanitizer_build();

#endif
