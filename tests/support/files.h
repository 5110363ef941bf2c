// Whole files in and out, and text taken apart into lines.
#ifndef VORL_TESTS_FILES_H
#define VORL_TESTS_FILES_H

#include <string>
#include <vector>

// Empty when the file cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::vector<std::string> split_lines(const std::string& text);

#endif
