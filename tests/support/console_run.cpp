/*
 * Copies the library into a folder's pnglib, and runs the console through run_child, whose result
 * becomes the base part of console_run. Standard output is then scanned line by line for error
 * messages and the result line; standard error is kept but not parsed.
 */
#include "console_run.h"

#include <filesystem>
#include <regex>

#include "files.h"

namespace fs = std::filesystem;

void make_starting_folder(const std::string& folder, const std::string& library)
{
    fs::create_directories(folder + "/pnglib");
    fs::copy_file(library, folder + "/pnglib/vorl.dll", fs::copy_options::overwrite_existing);
}

console_run run_console(child_options options, const std::vector<std::string>& arguments, double seconds)
{
    options.environment.try_emplace("DISPLAY", std::nullopt);
    options.environment.try_emplace("WAYLAND_DISPLAY", std::nullopt);
    std::vector<std::string> command = {VORL_CONSOLE_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    console_run run;
    static_cast<child_result&>(run) = run_child(command, options, seconds);
    run.lines = split_lines(run.out);
    static const std::regex result_line("generate file '(.*)' (success|fail)!");
    const std::string opening = "error occurred.(";
    for (const std::string& line : run.lines) {
        const std::size_t at = line.find(opening);
        // `error occurred.()` gives an empty message; a line that does not end in the closing
        // parenthesis is skipped.
        if (at != std::string::npos && line.size() > at + opening.size() && line.back() == ')')
            run.errors.push_back(line.substr(at + opening.size(), line.size() - at - opening.size() - 1));
        std::smatch m;
        if (std::regex_search(line, m, result_line)) {
            // A later result line overwrites an earlier one, so the last one counts.
            run.image = m[1];
            run.verdict = m[2];
        }
    }
    return run;
}
