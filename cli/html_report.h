// The report over a library of files: one HTML page, index.html, with a row
// for each file's analysis (a thumbnail of its picture, its verdicts and
// figures), read as a plain table and sorted and filtered by a little
// script of its own.  Nothing on the page comes from the network.
#pragma once

#include <string>
#include <vector>

namespace vorl_cli {

struct report_failure {
    std::string file;
    std::string message;
};

// Where the picture of `file` goes inside the report's folder, relative to
// it: its name made safe for a link, and a hash of the whole path, so that
// two files of the same name in different folders keep pictures of their own.
std::string report_picture_name(const std::string& file);

// The page for `json_lines` (the files' JSON objects, one per line; one
// that does not parse is left out), in the order of their paths, and the
// files that failed.
std::string report_page(const std::vector<std::string>& json_lines, const std::vector<report_failure>& failures);

// Writes `page` as `folder`/index.html, whole or not at all.  Throws
// std::runtime_error naming the file and the cause.
void write_report_page(const std::string& folder, const std::string& page);

// `text` safe inside HTML text and attribute values.
std::string html_escaped(const std::string& text);

} // namespace vorl_cli
