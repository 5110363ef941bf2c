/*
 * Turns what a run printed and the files it left into values a test can compare. The two checks on
 * files return sorted names or a text saying what is wrong, so a failed comparison explains
 * itself.
 */
#include "cli_checks.h"

#include <algorithm>

#include "files.h"
#include "png_reader.h"

namespace fs = std::filesystem;

std::vector<std::string> lines_with(const std::string& text, const std::string& needle)
{
    std::vector<std::string> found;
    for (const std::string& line : split_lines(text))
        if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
}

std::string one_line(const std::string& text)
{
    std::string flat;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        // Drops whitespace at the start and after a space already written. One space at the end
        // stays: "\n  a \n b\n" gives "a b ".
        if (space && (flat.empty() || flat.back() == ' ')) continue;
        flat += space ? ' ' : c;
    }
    return flat;
}

std::vector<std::string> files_under(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string not_a_picture(const fs::path& path)
{
    std::string problem;
    const auto image = read_image::load(path.string(), &problem);
    if (!image) return path.string() + ": " + problem;
    if (image->areas.empty()) return path.string() + ": no Plot area chunk";
    return {};
}
