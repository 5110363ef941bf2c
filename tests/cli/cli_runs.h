// Running the built command line in a folder, and what the tests read from
// its runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

// `vorl ARGUMENTS...` started in `folder`, with standard input closed.
child_result run_vorl(const std::string& folder, const std::vector<std::string>& arguments,
                      const std::string& input = {});

// The lines of standard error that hold `text`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle);

// Whitespace runs (line breaks and the indent after them too) as one space,
// so wrapped help reads as one line.
std::string one_line(const std::string& text);

// The files under `folder`, relative to it, sorted.
std::vector<std::string> files_under(const std::filesystem::path& folder);

// Why `path` is not a picture the generator wrote, or empty.
std::string not_a_picture(const std::filesystem::path& path);
