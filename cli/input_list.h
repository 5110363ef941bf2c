// Inputs listed in a file, as find, a catalogue's export or a cluster's
// job script writes them: one a line, or NUL-separated (find -print0) for
// names that hold newlines.  Names are taken as the bytes they are.
#pragma once

#include <string>
#include <vector>

namespace vorl_cli {

// The names in `path` ("-": standard input), empty entries left out; a
// line's '\r' is kept, as it is part of the bytes.  Throws usage_error
// naming the list and the cause when it cannot be read.
std::vector<std::string> read_input_list(const std::string& path, bool null_separated);

} // namespace vorl_cli
