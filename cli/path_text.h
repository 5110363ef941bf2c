// Paths between the narrow strings that the user types and the library
// opens, and std::filesystem's paths: in Windows' ANSI code page there, as
// the bytes they are elsewhere.  std::filesystem on Windows reads a narrow
// string as Latin-1 and writes one as UTF-8, which for any letter outside
// ASCII names another file; so every path crosses between the two here.
#pragma once

#include <filesystem>
#include <string>

namespace vorl_cli {

std::filesystem::path path_of(const std::string& text);
std::string text_of(const std::filesystem::path& path);

} // namespace vorl_cli
