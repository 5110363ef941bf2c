// What the command line's tests read from its runs and the files they
// leave.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The lines of standard error that hold `text`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle);

// Whitespace runs (line breaks and the indent after them too) as one space,
// so wrapped help reads as one line.
std::string one_line(const std::string& text);

// The files under `folder`, relative to it, sorted.
std::vector<std::string> files_under(const std::filesystem::path& folder);

// Why `path` is not a picture the generator wrote, or empty.
std::string not_a_picture(const std::filesystem::path& path);
