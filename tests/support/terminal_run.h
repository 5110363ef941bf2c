// A program run on a pseudo-terminal, as in a terminal window: its standard
// input, output and error are the terminal, what it shows is read back, and
// the test types into it.
#ifndef VORL_TESTS_TERMINAL_RUN_H
#define VORL_TESTS_TERMINAL_RUN_H

#include <string>
#include <vector>

#include "child_process.h"

struct terminal_result {
    int status = -1;     // exit status, or -1 when ended by a signal
    std::string shown;   // everything written to the terminal, escape sequences and all
    bool timed_out = false;
};

// `command` (argv[0] a full path) in `options.folder` with `options.environment`;
// each of `typed` is typed once the terminal has shown `after` (the entry
// before it) — an empty `after` types at once.  Waits at most `seconds`.
struct typed_text {
    std::string after;
    std::string text;
};
terminal_result run_in_terminal(const std::vector<std::string>& command, const child_options& options,
                                const std::vector<typed_text>& typed, double seconds = 60);

#endif
