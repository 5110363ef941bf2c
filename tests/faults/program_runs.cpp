// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include "program_runs.h"

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "privileges.h"

namespace fs = std::filesystem;

namespace {

// The build folder may sit where another user cannot reach it (a clone in
// root's home, or in a private temporary folder), so a run as another user
// gets its own copy of the command and its library, in a folder anyone may
// enter.  Made once; it stays until the test program ends.
const std::string& cli_for_any_user()
{
    // If the initializer throws, the static stays unset and the next call starts again with a new
    // folder.
    static const std::string path = [] {
        std::string pattern = (fs::temp_directory_path() / "vorl-cli-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
        const fs::path folder = pattern;
        const fs::path cli = VORL_CLI_PATH;
        fs::create_directory(folder / "pnglib");
        fs::copy_file(cli, folder / "vorl");
        fs::copy_file(cli.parent_path() / "pnglib" / "vorl.dll", folder / "pnglib" / "vorl.dll");
        // The folders need the execute bit to be entered and the program needs it to run; mkdtemp
        // makes its folder for the owner alone.
        for (const fs::path& p : {folder, folder / "pnglib", folder / "vorl", folder / "pnglib" / "vorl.dll"})
            fs::permissions(p, open_to_all);
        // A sanitizer build names its suppressions file in the environment;
        // the other user must be able to read that too.
        if (const char* options = getenv("LSAN_OPTIONS")) {
            std::string text = options;
            const std::string key = "suppressions=";
            const std::size_t at = text.find(key);
            if (at != std::string::npos) {
                const std::size_t from = at + key.size();
                // The value ends at the next colon, or at the end of the text when find returns
                // npos. For "suppressions=/a.supp:x=1", from is 13 and end is 20, so the path
                // taken is the 7 characters "/a.supp".
                const std::size_t end = std::min(text.find(':', from), text.size());
                const fs::path copy = folder / "lsan.supp";
                fs::copy_file(text.substr(from, end - from), copy);
                fs::permissions(copy, open_to_all);
                text.replace(from, end - from, copy.string());
                // Changes the test program's own environment, so from here on it names the copy as
                // well.
                setenv("LSAN_OPTIONS", text.c_str(), 1);
            }
        }
        // Static because atexit takes a plain function, which cannot capture. Being constructed
        // before the handler is registered, it is destroyed only after the handler has run.
        static const std::string kept = folder.string();
        std::atexit([] {
            // With an error code, a failed removal is ignored; an exception leaving an exit
            // handler would end the process through std::terminate.
            std::error_code ignored;
            fs::remove_all(kept, ignored);
        });
        return (folder / "vorl").string();
    }();
    return path;
}

} // namespace

cli_outcome run_cli(const std::string& input, const std::string& output, const child_options& options,
                    double seconds, const std::vector<std::string>& flags)
{
    cli_outcome outcome;
    const std::string program = options.user ? cli_for_any_user() : std::string(VORL_CLI_PATH);
    std::vector<std::string> arguments = {program, input, output};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    outcome.run = run_child(arguments, options, seconds);
    outcome.result = outcome.run.status;
    static const std::regex percent("vorl: ([0-9]+)%");
    for (const std::string& line : split_lines(outcome.run.err)) {
        std::smatch m;
        // The whole line must match, so "vorl: 42%" adds 42 to the percents, while a message that
        // merely contains a percentage falls through to the errors, less its 6-character prefix.
        // Lines without the prefix stay only in run.err.
        if (std::regex_match(line, m, percent))
            outcome.percents.push_back(std::stoi(m[1]));
        else if (line.rfind("vorl: ", 0) == 0)
            outcome.errors.push_back(line.substr(6));
    }
    return outcome;
}

std::string describe(const cli_outcome& outcome)
{
    std::ostringstream text;
    text << "exit status " << outcome.run.status;
    if (outcome.run.signal) text << ", ended by signal " << outcome.run.signal;
    if (outcome.run.timed_out) text << ", still running when its time was up";
    text << "; standard error:\n" << outcome.run.err;
    return text.str();
}

void make_starting_folder(const std::string& folder)
{
    fs::create_directories(folder + "/pnglib");
    // Overwriting lets the same folder be prepared more than once.
    fs::copy_file(VORL_LIBRARY_PATH, folder + "/pnglib/vorl.dll", fs::copy_options::overwrite_existing);
}

console_outcome run_console(const std::string& folder, const std::string& answer, child_options options)
{
    // The options are taken by value, so these changes do not reach the caller's copy.
    options.folder = folder;
    // The path, then the key that ends the pause.
    options.input = answer + "\n\n";
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    console_outcome outcome;
    outcome.run = run_child({VORL_CONSOLE_PATH}, options, 120);
    outcome.lines = split_lines(outcome.run.out);
    static const std::regex result_line("generate file '(.*)' (success|fail)!");
    for (const std::string& line : outcome.lines) {
        const std::string opening = "error occurred.(";
        const std::size_t at = line.find(opening);
        if (at != std::string::npos && line.size() > at + opening.size() && line.back() == ')')
            outcome.errors.push_back(line.substr(at + opening.size(), line.size() - at - opening.size() - 1));
        std::smatch m;
        // A search rather than a full match, so other text may share the line with the result. If
        // several lines match, the last one sets the image and the verdict.
        if (std::regex_search(line, m, result_line)) {
            outcome.image = m[1];
            outcome.verdict = m[2];
        }
    }
    return outcome;
}

// GCC announces its sanitizers by macros, Clang through __has_feature. That test sits in a nested
// #if because a compiler without __has_feature could not parse the call, even behind a defined()
// check in the same condition.
bool sanitizer_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
