// The built vorl command line run as a user runs it, in a child, with its
// reports on standard error taken apart.
#ifndef VORL_TESTS_VORL_RUN_H
#define VORL_TESTS_VORL_RUN_H

#include <string>
#include <vector>

#include "child_process.h"

// What the child did, and its reports: vorl prints each error report as one
// "vorl: MESSAGE" line and each progress report as "vorl: N%".
struct vorl_run : child_result {
    std::vector<std::string> errors; // the messages
    std::vector<int> percents;
};

// `vorl ARGUMENTS...` with `options` (where it starts, its environment,
// standard input, limits, the user it runs as), for at most `seconds`.  Run
// as another user, it is a copy of the program and its library in a folder
// anyone may enter, since the build folder may be closed to that user.
vorl_run run_vorl(const std::vector<std::string>& arguments, const child_options& options = {},
                  double seconds = 240);

// The path of the built program, for a test that starts it its own way.
const std::string& vorl_path();

// How the run ended and what it printed on standard error, for a failed
// expectation's message.
std::string describe(const vorl_run& run);

#endif
