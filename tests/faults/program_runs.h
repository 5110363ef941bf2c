// The built programs as the fault tests run them: the vorl command line
// and the console, each in a child, with what they print taken apart.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#ifndef VORL_TESTS_FAULTS_PROGRAM_RUNS_H
#define VORL_TESTS_FAULTS_PROGRAM_RUNS_H

#include <string>
#include <vector>

#include "child_process.h"

// The vorl command line, with its report taken apart.  The program prints
// each error report as one "vorl: MESSAGE" line and each progress report as
// "vorl: N%".
struct cli_outcome {
    child_result run;
    int result = -1;                     // the library's result (the exit status)
    std::vector<std::string> errors;     // the messages
    std::vector<int> percents;
};
cli_outcome run_cli(const std::string& input, const std::string& output, const child_options& options,
                    double seconds = 120, const std::vector<std::string>& flags = {});
std::string describe(const cli_outcome& outcome);

// The console in a starting folder of its own, with the library copied into
// its pnglib folder and no display, so that its dialog reads the path from
// standard input.
void make_starting_folder(const std::string& folder);
struct console_outcome {
    child_result run;
    std::vector<std::string> lines;
    std::vector<std::string> errors; // "error occurred.(MESSAGE)" lines, MESSAGE only
    std::string image;               // the path named on the result line
    std::string verdict;             // "success" or "fail", empty without a result line
};
console_outcome run_console(const std::string& folder, const std::string& answer, child_options options = {});

// True in a build with AddressSanitizer or ThreadSanitizer, whose shadow
// memory makes an address space limit meaningless.
bool sanitizer_build();

#endif
