// Many files side by side: each on a thread of its own through the
// library's reentrant entry, whose one pool of work shares the cores out
// between them, the longest file's first.
#pragma once

#include <string>
#include <vector>

#include "batch_plan.h"
#include "command_options.h"
#include "html_report.h"
#include "json_lines.h"
#include "system.h"

namespace vorl_cli {

// Status 20 when any file failed.
constexpr int batch_failed = 20;

// Where the files' analysis goes when the command line gathers it: each
// file's object is written by the library to a file of its own in
// `json_folder`, then appended by `lines` as one line.
struct analysis_sink {
    json_lines_file* lines = nullptr;
    std::string json_folder;
    std::vector<report_failure> failures; // filled in: the files that failed, for the report
};

// Renders the plan's files and reports them; returns the command's status
// (a single file's own status when the plan is of one file).
int run_batch(entry_function entry, const batch_plan& plan, const command_request& request,
              analysis_sink* sink = nullptr);

// How many files are rendered at once by default.  Their work shares the
// library's one pool of threads, a thread per core, whatever their number;
// more files than cores keep the pool fed while some draw and write their
// pictures.
int default_jobs(int cores);

} // namespace vorl_cli
