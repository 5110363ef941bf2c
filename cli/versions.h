// What --version prints: this program's version and those of the libraries
// that decode, transform and draw.
#pragma once

#include <string>

namespace vorl_cli {

// Lines ending in a newline.
std::string version_text();

} // namespace vorl_cli
