/*
 * Keeps a file of analysis lines usable across runs, telling vorl's lines from others by parsing
 * them. Reading goes through split, which sorts the content into vorl's lines, foreign ones and an
 * unfinished tail; resume judges and mends that tail, while lines returns the standing entries.
 * resume belongs before the first append, since a line appended after a tail without its newline
 * would run into it. Within the process a mutex guards each use of the file, and the file's own
 * lock is taken inside it for other processes.
 */
#include "json_lines.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "failure.h"
#include "output/name_text.h"

namespace vorl_cli {

namespace {

using nlohmann::json;

// A start of a JSON object that only its end is missing from: what a run
// killed while writing its line leaves.
bool is_cut_object(const std::string& text)
{
    if (text.empty() || text.front() != '{') return false;
    try {
        const json whole = json::parse(text);
        return whole.is_discarded(); // whole, only its newline missing: not cut short
    } catch (const json::parse_error& e) {
        // The parser reports running out of input one byte past the text: {"a":1 has 6 bytes and
        // fails at byte 7, so it is cut. An error at byte 6 or before means malformed text, which
        // is not.
        return e.byte > text.size();
    }
}

std::string cause_of(int error)
{
    if (error == EFBIG) return "the file would grow past the size limit (ulimit -f)";
    if (error == ENOSPC) return "no space left on the disk";
    return std::strerror(error);
}

struct held_lines {
    std::vector<std::string> ours;   // vorl's lines, in order
    std::vector<std::string> files;  // alongside: the file each stands for
    std::size_t whole_bytes = 0;     // up to the last newline
    bool foreign = false;            // a non-blank line that is not vorl's
    std::string tail;                // after the last newline
};

held_lines split(const std::string& content)
{
    held_lines held;
    const std::size_t last = content.rfind('\n');
    // For "a\nbc" the last newline is at 1, so whole_bytes is 2 and the tail is "bc". With no
    // newline at all, everything is tail.
    held.whole_bytes = last == std::string::npos ? 0 : last + 1;
    held.tail = content.substr(held.whole_bytes);
    for (std::size_t start = 0; start < held.whole_bytes;) {
        // Always finds a newline, as start is below whole_bytes and the byte before whole_bytes is
        // one.
        const std::size_t end = content.find('\n', start);
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string file;
        if (file_of_line(line, file)) {
            held.ours.push_back(std::move(line));
            held.files.push_back(std::move(file));
        } else if (line.find_first_not_of(" \t") != std::string::npos) {
            held.foreign = true;
        }
    }
    return held;
}

} // namespace

bool file_of_line(const std::string& line, std::string& file)
{
    // Parsed with exceptions off: a line that is not JSON comes back discarded, and the answer is
    // false.
    const json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return false;
    const auto text = object.find("file");
    const auto format = object.find("format");
    const auto verdict = object.find("verdict");
    if (text == object.end() || !text->is_string() || format == object.end() || !format->is_object() ||
        verdict == object.end() || !verdict->is_object())
        return false;
    const auto bytes = object.find("file_bytes");
    std::string hex;
    // "file_bytes" may be absent, but if present it must be a string. `file` is set only once
    // every check has passed.
    if (bytes != object.end()) {
        if (!bytes->is_string()) return false;
        hex = bytes->get<std::string>();
    }
    const std::optional<std::string> name = vorl::name_of(text->get<std::string>(), bytes != object.end() ? &hex : nullptr);
    if (!name) return false;
    file = *name;
    return true;
}

json_lines_file::json_lines_file(const std::string& path) : path_(path)
{
    // For "-" the pointer stays null, which resume, lines and append each test before touching a
    // file.
    if (path != "-") file_ = std::make_unique<shared_file>(path);
}

json_lines_state json_lines_file::resume()
{
    json_lines_state state;
    if (!file_) return state;
    const auto refuse = [&](const std::string& why) {
        throw file_refused("cannot use " + vorl::quoted(path_) + " for the JSON lines: " + why);
    };
    std::lock_guard guard(mutex_);
    if (const int error = file_->lock()) refuse(std::strerror(error));
    // Releases the file's lock on every way out, including the throws from refuse below. Made only
    // after the lock was obtained, and destroyed before the mutex guard.
    struct unlocked {
        shared_file& file;
        ~unlocked() { file.unlock(); }
    } unlock_at_end{*file_};
    std::string content;
    if (const int error = file_->read_all(content)) refuse("reading it failed: " + std::string(std::strerror(error)));
    const held_lines held = split(content);
    const bool cut = is_cut_object(held.tail);
    std::string tail_file;
    const bool tail_ours = !held.tail.empty() && file_of_line(held.tail, tail_file);
    // A whole last line counts as done even though split leaves it out of `ours`.
    if (tail_ours) state.files.insert(tail_file);
    // Judged before anything is changed: a file that is not vorl's is left
    // as it is.
    if (held.ours.empty() && !tail_ours && (held.foreign || (!held.tail.empty() && !cut)))
        refuse("it holds no line of vorl's analysis, and it is not rewritten (name a new file, or one vorl wrote)");
    state.files.insert(held.files.begin(), held.files.end());
    if (cut) {
        // Cuts at the end of the last whole line. A file holding nothing but a cut object becomes
        // empty and is accepted.
        if (const int error = file_->truncate(static_cast<std::int64_t>(held.whole_bytes)))
            refuse("taking out its last line, cut short, failed: " + cause_of(error));
        state.repaired = true;
    } else if (!held.tail.empty()) {
        // A whole last line without its newline: ended, so that the lines
        // appended start on lines of their own.
        if (const int error = file_->append("\n")) refuse(cause_of(error));
    }
    return state;
}

std::vector<std::string> json_lines_file::lines()
{
    if (!file_) return {};
    std::string content;
    {
        std::lock_guard guard(mutex_);
        file_->lock();
        const int error = file_->read_all(content);
        file_->unlock();
        if (error)
            throw std::runtime_error("cannot read the JSON lines " + vorl::quoted(path_) + ": " + std::strerror(error));
    }
    const held_lines held = split(content);
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < held.ours.size(); ++i) last[held.files[i]] = i;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < held.ours.size(); ++i)
        if (last[held.files[i]] == i) kept.push_back(held.ours[i]);
    return kept;
}

bool json_lines_file::append(std::string line, std::string& problem)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Exactly one newline ends the line, whatever the caller passed.
    line += '\n';
    std::lock_guard guard(mutex_);
    if (!file_) {
        // Flushed for each line, so that a failed write shows up in this call and not in a later
        // one.
        if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0) return true;
        problem = "cannot write the JSON lines to standard output: " + cause_of(errno);
        std::clearerr(stdout);
        return false;
    }
    int error = file_->lock();
    // Without the lock nothing is written, and the lock's error is the one reported.
    if (!error) {
        error = file_->append(line);
        file_->unlock();
    }
    if (!error) return true;
    problem = "cannot write to the JSON lines " + vorl::quoted(path_) + ": " + cause_of(error);
    return false;
}

} // namespace vorl_cli
