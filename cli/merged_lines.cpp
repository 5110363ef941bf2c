/*
 * Joins the JSON lines of several parts into one output, keyed and ordered by the file each line
 * names. The parts are checked, sorted from oldest to newest and read whole into memory, and each
 * accepted line replaces an earlier one for the same file. Bad lines are gathered over all the
 * parts, and a single one stops the merge before the output is touched. Otherwise the map goes to
 * a temporary file that is renamed over OUT, which is why OUT may itself be one of the parts.
 */
#include "merged_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "failure.h"
#include "json_lines.h"
#include "path_text.h"
#include "progress_display.h"
#include "system.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace vorl_cli {

namespace {

const char* const usage =
    "Usage: vorl merge-jsonl OUT PART...\n\n"
    "Joins the JSON lines of many runs over one library (vorl --shard=K/N\n"
    "--jsonl=PART ...) into OUT, one line per file in the order of their\n"
    "paths.  Where a file appears more than once, the line of the part written\n"
    "last is kept (within a part, the later line).  A line that is not a whole\n"
    "JSON object naming its file is refused with its part and line number, and\n"
    "nothing is written: a shard still running, or stopped while writing, is\n"
    "run again first (it repairs its part).  OUT is written whole or not at\n"
    "all, and may be one of the parts.\n";

struct part_file {
    std::string path;
    std::int64_t written; // last_written()
    std::size_t given; // its place on the command line
};

} // namespace

int merge_json_lines(int count, char** arguments)
{
    std::vector<std::string> words(arguments, arguments + count);
    if (std::find(words.begin(), words.end(), "--help") != words.end() ||
        std::find(words.begin(), words.end(), "-h") != words.end()) {
        std::fputs(usage, stdout);
        return vorl_ok;
    }
    if (words.size() < 2) {
        show_error("merge-jsonl needs OUT and at least one PART: vorl merge-jsonl OUT PART... (see vorl merge-jsonl "
                   "--help)");
        return vorl_usage;
    }
    const std::string out = words[0];
    std::vector<part_file> parts;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::error_code error;
        const bool file = fs::is_regular_file(path_of(words[i]), error);
        const auto written = last_written(words[i]);
        if (error || !file || !written) {
            show_error("cannot read the part " + vorl::quoted(words[i]) + ": " +
                       (error ? error.message() : std::string(file ? "its time cannot be read" : "it is not a file")));
            return vorl_usage;
        }
        // The parts go in as the command line names them, and the stable sort keeps that order
        // among equal times, so of two parts written at the same moment the one named later wins.
        parts.push_back({words[i], *written, i});
    }
    // The part written last wins: its lines are the newest.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const part_file& a, const part_file& b) { return a.written < b.written; });

    // The map's order is the output's order: keys compare byte by byte, so "B.wav" comes before
    // "a.wav" whatever the locale.
    std::map<std::string, std::string> line_of_file;
    std::size_t lines = 0, repeated = 0;
    std::vector<std::string> problems;
    for (const part_file& part : parts) {
        std::ifstream in(part.path, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        if (!in && !in.eof()) {
            show_error("cannot read the part " + vorl::quoted(part.path) + ": " + std::strerror(errno));
            return vorl_usage;
        }
        // An empty part gives an empty text and adds no lines, though the closing message still
        // counts it among the parts.
        const std::string text = read.str();
        std::size_t start = 0, number = 0;
        // With "a\nb\n" the lines start at 0 and 2, then start becomes 4, the size, and the loop
        // ends: the last newline opens no empty line of its own.
        while (start < text.size()) {
            ++number;
            std::size_t end = text.find('\n', start);
            const bool cut_short = end == std::string::npos;
            if (cut_short) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            // A part with CRLF endings gives the same lines as one with LF, and the output ends
            // each line with LF alone.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string place = vorl::quoted(part.path) + ", line " + std::to_string(number);
            // A last line without its newline is refused even if its JSON looks complete, since
            // its writer may have been stopped in the middle. Nothing can follow it, so the loop
            // ends here.
            if (cut_short) {
                problems.push_back(place + ": cut short (no newline at its end)");
                break;
            }
            // The file a line stands for, by its name's bytes.
            std::string file;
            if (!file_of_line(line, file)) {
                problems.push_back(place + ": not a whole JSON object of vorl's analysis naming its file");
                continue;
            }
            ++lines;
            // Parts come oldest first, so overwriting is what makes the newest line win. A file
            // found in three lines adds 2 to repeated.
            const auto [at, fresh] = line_of_file.insert_or_assign(file, line);
            if (!fresh) ++repeated;
        }
    }
    if (!problems.empty()) {
        // With 13 problems, ten are shown and then "and 3 more lines".
        const std::size_t shown = std::min<std::size_t>(problems.size(), 10);
        for (std::size_t i = 0; i < shown; ++i) show_error(problems[i]);
        if (problems.size() > shown) show_error("and " + std::to_string(problems.size() - shown) + " more lines");
        show_error("nothing was written to " + vorl::quoted(out) +
                   ": a part still being written, or left by a run that was stopped, is made whole by running "
                   "that shard again");
        return vorl_usage;
    }

    // The temporary file lies beside OUT, so the rename stays within one directory. The block
    // below closes the stream before that rename, which Windows needs.
    const std::string temporary = out + ".partial";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& [name, line] : line_of_file) file << line << '\n';
        // Flushing brings out a write error, such as a full disk, while the old OUT is still
        // untouched.
        file.flush();
        if (!file) {
            std::error_code ignored;
            fs::remove(path_of(temporary), ignored);
            show_error("cannot write " + vorl::quoted(out) + ": " + std::strerror(errno));
            return vorl_internal_error;
        }
    }
    std::error_code error;
    fs::rename(path_of(temporary), path_of(out), error);
    if (error) {
        std::error_code ignored;
        fs::remove(path_of(temporary), ignored);
        show_error("cannot write " + vorl::quoted(out) + ": " + error.message());
        return vorl_internal_error;
    }
    // The report of success goes through show_error too, which keeps standard output empty.
    show_error("merged " + std::to_string(line_of_file.size()) + (line_of_file.size() == 1 ? " file" : " files") +
               " from " + std::to_string(parts.size()) + (parts.size() == 1 ? " part" : " parts") + " into " +
               vorl::quoted(out) +
               (repeated ? " (" + std::to_string(repeated) + " found again in a newer line, which was kept)" : ""));
    (void)lines;
    return vorl_ok;
}

} // namespace vorl_cli
