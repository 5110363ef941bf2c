#include "vorl_run.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "files.h"

namespace fs = std::filesystem;

namespace {

// rwxr-xr-x: what the other user needs to reach and run the copy.
constexpr fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

// The build folder may sit where another user cannot reach it (a clone in
// root's home, or in a private temporary folder), so a run as another user
// gets its own copy of the command and its library, in a folder anyone may
// enter.  Made once; it stays until the test program ends.
const std::string& vorl_for_any_user()
{
    static const std::string path = [] {
        std::string pattern = (fs::temp_directory_path() / "vorl-cli-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
        const fs::path folder = pattern;
        const fs::path cli = VORL_CLI_PATH;
        fs::create_directory(folder / "pnglib");
        fs::copy_file(cli, folder / "vorl");
        fs::copy_file(cli.parent_path() / "pnglib" / "vorl.dll", folder / "pnglib" / "vorl.dll");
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
                const std::size_t end = std::min(text.find(':', from), text.size());
                const fs::path copy = folder / "lsan.supp";
                fs::copy_file(text.substr(from, end - from), copy);
                fs::permissions(copy, open_to_all);
                text.replace(from, end - from, copy.string());
                setenv("LSAN_OPTIONS", text.c_str(), 1);
            }
        }
        static const std::string kept = folder.string();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(kept, ignored);
        });
        return (folder / "vorl").string();
    }();
    return path;
}

} // namespace

const std::string& vorl_path()
{
    static const std::string path = VORL_CLI_PATH;
    return path;
}

vorl_run run_vorl(const std::vector<std::string>& arguments, const child_options& options, double seconds)
{
    std::vector<std::string> command = {options.user ? vorl_for_any_user() : vorl_path()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    vorl_run run;
    static_cast<child_result&>(run) = run_child(command, options, seconds);
    static const std::regex percent("vorl: ([0-9]+)%");
    for (const std::string& line : split_lines(run.err)) {
        std::smatch m;
        if (std::regex_match(line, m, percent))
            run.percents.push_back(std::stoi(m[1]));
        else if (line.rfind("vorl: ", 0) == 0)
            run.errors.push_back(line.substr(6));
    }
    return run;
}

std::string describe(const vorl_run& run)
{
    std::ostringstream text;
    text << "exit status " << run.status;
    if (run.signal) text << ", ended by signal " << run.signal;
    if (run.timed_out) text << ", still running when its time was up";
    text << "; standard error:\n" << run.err;
    return text.str();
}
