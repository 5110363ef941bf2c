// write_page DIR LINES [PICTURE]: the report's page and its CSV for the
// objects in LINES written into DIR, as `vorl --report` writes them, with PICTURE copied
// to each file's picture; for checking the page in a browser on files whose
// figures the check chooses.  The failures are given as "FILE\tMESSAGE"
// lines after a line "failures".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "html_report.h"
#include "json_lines.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: write_page DIR LINES [PICTURE]\n");
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<std::string> lines;
    std::vector<vorl_cli::report_failure> failures;
    bool in_failures = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "failures") {
            in_failures = true;
        } else if (in_failures) {
            const std::size_t tab = line.find('\t');
            failures.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
        } else {
            lines.push_back(line);
        }
    }
    if (argc > 3)
        for (const std::string& line : lines) {
            // Named from the bytes of the file's name, as the page names it.
            std::string name;
            if (!vorl_cli::file_of_line(line, name)) continue;
            const fs::path picture = fs::path(argv[1]) / vorl_cli::report_picture_name(name);
            fs::create_directories(picture.parent_path());
            fs::copy_file(argv[3], picture, fs::copy_options::overwrite_existing);
        }
    vorl_cli::write_report_csv(argv[1], vorl_cli::report_csv(lines));
    vorl_cli::write_report_page(argv[1], vorl_cli::report_page(lines, failures));
    return 0;
}
