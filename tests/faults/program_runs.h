// The built programs as the fault tests run them: the vorl command line
// and the console, each in a child, with what they print taken apart.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#ifndef VORL_TESTS_FAULTS_PROGRAM_RUNS_H
#define VORL_TESTS_FAULTS_PROGRAM_RUNS_H

#include <string>
#include <vector>

#include "child_process.h"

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

#endif
