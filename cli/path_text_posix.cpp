// path_text.h where narrow strings are the file names' own bytes.
#include "path_text.h"

namespace vorl_cli {

std::filesystem::path path_of(const std::string& text) { return std::filesystem::path(text); }

std::string text_of(const std::filesystem::path& path) { return path.string(); }

} // namespace vorl_cli
