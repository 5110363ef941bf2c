// A failure carries the result the entry returns and the one message the
// user sees, so that each stage can say precisely what went wrong where it
// knows best, and the entry reports it once.
#pragma once

#include <stdexcept>
#include <string>

#include "vorl.h"

namespace vorl {

class failure : public std::runtime_error {
public:
    failure(vorl_result code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    vorl_result code() const noexcept { return code_; }

private:
    vorl_result code_;
};

// How a path appears in messages: quoted, so that spaces and odd names are
// unambiguous.
inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The path "-" stands for standard input or output, as on any command line;
// a file of that name is reached as "./-".
inline bool is_standard_stream(const std::string& path) { return path == "-"; }
inline std::string quoted_input(const std::string& path)
{
    return is_standard_stream(path) ? "standard input" : quoted(path);
}
inline std::string quoted_output(const std::string& path)
{
    return is_standard_stream(path) ? "standard output" : quoted(path);
}

} // namespace vorl
