// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include "program_runs.h"


#include <filesystem>
#include <regex>

#include "files.h"
#include "privileges.h"

namespace fs = std::filesystem;

void make_starting_folder(const std::string& folder)
{
    fs::create_directories(folder + "/pnglib");
    // Without overwrite_existing, preparing the same folder a second time would throw, as the
    // library is already there.
    fs::copy_file(VORL_LIBRARY_PATH, folder + "/pnglib/vorl.dll", fs::copy_options::overwrite_existing);
}

console_outcome run_console(const std::string& folder, const std::string& answer, child_options options)
{
    options.folder = folder;
    // The path, then the key that ends the pause.
    options.input = answer + "\n\n";
    // Set after the caller's options have come in, so a display given there does not survive.
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    console_outcome outcome;
    outcome.run = run_child({VORL_CONSOLE_PATH}, options, 120);
    outcome.lines = split_lines(outcome.run.out);
    static const std::regex result_line("generate file '(.*)' (success|fail)!");
    for (const std::string& line : outcome.lines) {
        const std::string opening = "error occurred.(";
        const std::size_t at = line.find(opening);
        // The length test asks for something after the opening. "error occurred.(abc)" has 20
        // characters, 16 of them the opening, so 20 - 0 - 16 - 1 = 3 are kept: "abc".
        if (at != std::string::npos && line.size() > at + opening.size() && line.back() == ')')
            outcome.errors.push_back(line.substr(at + opening.size(), line.size() - at - opening.size() - 1));
        std::smatch m;
        if (std::regex_search(line, m, result_line)) {
            // Each result line overwrites the one before it, so the last one printed counts.
            outcome.image = m[1];
            outcome.verdict = m[2];
        }
    }
    return outcome;
}
