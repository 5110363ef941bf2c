// The report over a library of files: one HTML page, index.html, with a row
// for each file's analysis (a thumbnail of its picture, its verdicts and
// figures), read as a plain table (one card per file on a narrow screen),
// sorted, searched and filtered by a little script of its own, and the
// same table as CSV beside it.  Nothing on the page comes from the network.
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
// that does not parse is left out), the suspicious first, then those that
// cannot be told, then the clean ones, each in the order of their paths;
// and the files that failed.
std::string report_page(const std::vector<std::string>& json_lines, const std::vector<report_failure>& failures);

// The table as CSV (RFC 4180, a header line first), the rows in the page's
// order, the figures as the JSON holds them.
std::string report_csv(const std::vector<std::string>& json_lines);
constexpr const char* report_csv_name = "analysis.csv";

// Why the file of `json_line` is suspicious, in the words its verdict
// shows: "silent", "truncated: 49.2 of 61.8 s", "lossy source: steep edge
// at 16.8 kHz", "upsampled from 32 kHz", "clipped: 212 runs", "padded: 16
// of 24 bits".
std::vector<std::string> verdict_reasons(const std::string& json_line);

// Write `page` as `folder`/index.html and `csv` beside it, each whole or
// not at all, as the library writes a picture (another user's link there
// is not written through).  Throw vorl::failure naming the file and the
// cause.
void write_report_page(const std::string& folder, const std::string& page);
void write_report_csv(const std::string& folder, const std::string& csv);

// `text` safe inside HTML text and attribute values.
std::string html_escaped(const std::string& text);

} // namespace vorl_cli
