// A file of JSON lines, one object per rendered file, that a batch appends
// to and a later run resumes from: the files it already holds are not
// rendered again, and a line cut short by a run that was killed while
// writing it is taken out before anything is appended.
#pragma once

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vorl_cli {

// `text` as a JSON string holds it: bytes that are not UTF-8 replaced by
// U+FFFD, as the library writes a file's name, so that a name read back
// from a line matches the path it was given as.
std::string as_json_text(const std::string& text);

struct json_lines_state {
    std::set<std::string> files; // the "file" of every whole line
    int repaired = 0;            // broken lines taken out
};

// Reads `path` (missing: empty), takes out every line that is not a whole
// JSON object naming its file (the file is rewritten whole through a
// temporary file when it had any), and with `forget` non-empty also drops
// the lines of those files, to be written afresh.  Throws std::runtime_error
// naming the file when it cannot be read or repaired.
json_lines_state open_json_lines(const std::string& path, const std::set<std::string>& forget = {});

// The whole lines of `path` that parse, in order (a broken one is left out).
std::vector<std::string> read_json_lines(const std::string& path);

// One writer for every thread: each line goes out in one write, with its
// newline, while no other line is being written, so a reader never sees two
// lines mixed.
class json_lines_writer {
public:
    // `path` "-": standard output.
    explicit json_lines_writer(const std::string& path);
    ~json_lines_writer();
    json_lines_writer(const json_lines_writer&) = delete;
    json_lines_writer& operator=(const json_lines_writer&) = delete;

    // `line`: one JSON object, with or without its newline.  False (with
    // `problem` said) when the line could not be written.
    bool append(std::string line, std::string& problem);

private:
    std::mutex mutex_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool own_ = false;
};

} // namespace vorl_cli
