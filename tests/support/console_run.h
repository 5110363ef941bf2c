// The built console run as a user runs it, in a child, with what it prints
// taken apart: from a starting folder whose pnglib holds the library, and
// without a display, so that its dialog is the terminal's and reads the
// answers from standard input.
#ifndef VORL_TESTS_CONSOLE_RUN_H
#define VORL_TESTS_CONSOLE_RUN_H

#include <string>
#include <vector>

#include "child_process.h"

struct console_run : child_result {
    std::vector<std::string> lines;  // of standard output
    std::vector<std::string> errors; // the "error occurred.(MESSAGE)" lines' messages
    std::string image;               // the path named on the result line
    std::string verdict;             // "success" or "fail", empty without a result line
};

// Makes `folder` a starting folder: pnglib/vorl.dll in it is a copy of
// `library`.
void make_starting_folder(const std::string& folder, const std::string& library);

// `vorl_console ARGUMENTS...` with `options` (the starting folder, the
// answers, the environment, limits), for at most `seconds`.  DISPLAY and
// WAYLAND_DISPLAY are taken away unless `options` sets them.
console_run run_console(child_options options, const std::vector<std::string>& arguments = {},
                        double seconds = 120);

#endif
