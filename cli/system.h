// What the command line needs from the operating system, one file per
// system: the library's entry, the cores it may use, and the terminal.
#pragma once

#include <cstdint>
#include <optional>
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
// Whether standard output is a terminal, where a picture's bytes never go.
bool output_goes_to_terminal();
int terminal_columns();

// Whether standard input is the file at `path` (redirected from it).
bool standard_input_is(const std::string& path);

// Descriptors 0, 1 and 2 that are closed opened on the null device, before
// any file is opened: a file opened later would take the number, and what
// is printed to standard error or read from standard input would go to it.
void open_closed_standard_streams();

// What ends a run from outside besides the stop signals: a write past the
// file size limit (ulimit -f) fails with EFBIG instead of ending the
// process by SIGXFSZ, which the writer then reports.
void fail_writes_past_the_size_limit();

// When the file at `path` was last written, in the finest steps the system
// keeps (nanoseconds here, 100 ns on Windows), so that a picture drawn in
// the same second as its input was written still reads as drawn after it;
// nothing when it cannot be told.  std::filesystem on Windows gives whole
// seconds.
std::optional<std::int64_t> last_written(const std::string& path);

// Whether the process `id` still runs (true when it cannot be told).
bool process_runs(long id);
long this_process();

// A new folder that only this user may enter: 0 or the system's errno
// (EEXIST when the name is taken).
int make_private_folder(const std::string& path);
// Whether `path` is a folder itself (no link) that belongs to this user.
bool is_own_folder(const std::string& path);

} // namespace vorl_cli
