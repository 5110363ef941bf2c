// A file of JSON lines, one object per rendered file, that a batch appends
// to and a later run resumes from: the files it already holds are not
// rendered again.  The file is only ever appended to, in place, holding its
// lock, and each line goes out in one write, so runs side by side on one
// file keep every line whole; a later line for a file stands for it in
// place of an earlier one.  Lines that are not vorl's are left as they are;
// a file with none of vorl's is refused, never rewritten.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shared_file.h"

namespace vorl_cli {

// The file a line of vorl's stands for (its name's bytes, from "file" and
// "file_bytes"); false when the line is no object of vorl's analysis.
bool file_of_line(const std::string& line, std::string& file);

struct json_lines_state {
    std::set<std::string> files; // the names of the files the lines hold
    bool repaired = false;       // a last line cut short was taken out
};

class json_lines_file {
public:
    // `path` "-": standard output, never read.  Throws file_refused naming
    // the file when it cannot be used (no regular file, read-only), and
    // vorl::failure for another user's link.
    explicit json_lines_file(const std::string& path);
    json_lines_file(const json_lines_file&) = delete;
    json_lines_file& operator=(const json_lines_file&) = delete;

    // What the file holds, after the last line, when a run was killed while
    // writing it, is cut back to the one before (truncated in place, holding
    // the lock).  Throws file_refused for a file with no line of vorl's (it
    // is left as it was).
    json_lines_state resume();

    // The lines of vorl's the file holds now, the last for each file.
    std::vector<std::string> lines();

    // `line`: one JSON object, with or without its newline.  False (with
    // `problem` said) when the line could not be written; then none of it
    // was.
    bool append(std::string line, std::string& problem);

private:
    std::mutex mutex_;
    std::string path_;
    std::unique_ptr<shared_file> file_; // null for standard output
};

} // namespace vorl_cli
