// What the command line needs from the operating system, one file per
// system: the library's entry, the cores it may use, and the terminal.
#pragma once

#include <string>

#include "vorl.h"

namespace vorl_cli {

using entry_function = decltype(&vorl_generate_spectrogram);

// The library's entry, or null with `problem` saying why it cannot be had.
entry_function load_entry(std::string& problem);

// The cores this process may run on (its affinity counts), at least 1.
int usable_cores();

// Keeps memory that renders free for the next render in this process
// instead of returning it to the system: files rendered side by side on
// many threads otherwise map and unmap their pictures' buffers over and
// over, and fault every page of them in again.
void keep_freed_memory();

// Whether standard error is a terminal, and how wide it is (80 when it
// cannot be told).
bool errors_go_to_terminal();
int terminal_columns();

// Whether standard input is the file at `path` (redirected from it).
bool standard_input_is(const std::string& path);

} // namespace vorl_cli
