// vorl: the command line over the library's entry.  One file gets its own
// progress line and the library's result as its status; many files are
// rendered side by side with one bar for all of them.  The files' analysis
// goes to standard output, a file of JSON lines or a report's page.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "failure.h"
#include "batch.h"
#include "batch_plan.h"
#include "command_options.h"
#include "entry_call.h"
#include "html_report.h"
#include "json_lines.h"
#include "path_text.h"
#include "merged_lines.h"
#include "progress_display.h"
#include "stopping.h"
#include "system.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

int render_single(vorl_cli::entry_function entry, const vorl_cli::render_job& job,
                  const vorl_cli::command_request& request)
{
    // A terminal gets every percent on one line; a log gets ten lines.
    const bool terminal = vorl_cli::errors_go_to_terminal();
    vorl_cli::single_progress state{100, terminal, request.quiet, -1};
    std::vector<std::string> arguments = vorl_cli::entry_arguments(job, request);
    if (request.json) arguments.push_back("--json=" + *request.json);
    if (request.json_to_standard_output()) arguments.push_back("--no-image");
    // Copying standard input reports no progress: a signal stops it at once.
    vorl_cli::stop_at_once(&state.steps);
    const int status = vorl_cli::call_entry(entry, arguments, vorl_cli::show_single_progress, &state.steps,
                                            vorl_cli::show_single_error, &state);
    vorl_cli::stop_at_once(nullptr);
    return status;
}

// A folder of its own for the objects the library writes one by one,
// removed with what is left in it.  Its name holds this process's number,
// so that the next run removes the folder of one that was killed.
struct json_folder {
    fs::path path;
    json_folder()
    {
        const fs::path base = fs::temp_directory_path();
        const std::string prefix = "vorl-json-";
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(base, ignored)) {
            const std::string name = vorl_cli::text_of(entry.path().filename());
            if (name.rfind(prefix, 0) != 0) continue;
            char* end = nullptr;
            const long owner = std::strtol(name.c_str() + prefix.size(), &end, 10);
            if (end == name.c_str() + prefix.size() || *end != '-' || vorl_cli::process_runs(owner)) continue;
            if (vorl_cli::is_own_folder(vorl_cli::text_of(entry.path()))) fs::remove_all(entry.path(), ignored);
        }
        std::random_device seed;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                base / (prefix + std::to_string(vorl_cli::this_process()) + "-" + std::to_string(seed()));
            const int error = vorl_cli::make_private_folder(vorl_cli::text_of(candidate));
            if (error == 0) {
                path = candidate;
                return;
            }
            if (error != EEXIST)
                throw std::runtime_error("cannot make a temporary folder in " + vorl::quoted(vorl_cli::text_of(base)) +
                                         ": " + std::strerror(error));
        }
        throw std::runtime_error("cannot make a temporary folder in " + vorl::quoted(vorl_cli::text_of(base)));
    }
    ~json_folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The batch with its analysis gathered: the lines resumed from, the files
// they hold left out, and the report's page written from them at the end.
int run_gathering(vorl_cli::entry_function entry, vorl_cli::batch_plan plan, const vorl_cli::command_request& request)
{
    std::string lines_path = request.json_to_standard_output() ? "-" : request.jsonl.value_or("");
    // A report's shard keeps its lines in a part of its own, and leaves the
    // page to be made from the lines merged.
    const bool page = request.report && !request.jsonl;
    if (page) lines_path = vorl_cli::text_of(vorl_cli::path_of(*request.report) / "analysis.jsonl");
    const auto write_page = [&](vorl_cli::json_lines_file& file, const std::vector<vorl_cli::report_failure>& failures) {
        const std::vector<std::string> standing = file.lines();
        vorl_cli::write_report_csv(*request.report, vorl_cli::report_csv(standing));
        vorl_cli::write_report_page(*request.report, vorl_cli::report_page(standing, failures));
        if (!request.quiet)
            vorl_cli::show_error("the report is " +
                                 vorl::quoted(vorl_cli::text_of(vorl_cli::path_of(*request.report) / "index.html")));
    };
    if (plan.page_only) {
        vorl_cli::json_lines_file merged(lines_path);
        write_page(merged, {});
        return vorl_ok;
    }

    vorl_cli::json_lines_file lines(lines_path);
    const vorl_cli::json_lines_state done = lines.resume();
    if (done.repaired && !request.quiet)
        vorl_cli::show_error(vorl::quoted(lines_path) +
                             " ended in a line cut short (a run stopped while writing it): taken out");
    // A file the lines hold is done, unless its picture is not up to date
    // (gone, drawn with other options or by another version, --force); one
    // done again gets a new line, which stands for it from then on.
    const auto is_done = [&](vorl_cli::render_job& job) {
        if (!done.files.count(job.input)) {
            if (!job.reason) job.reason = vorl_cli::draw_reason::new_picture;
            return false;
        }
        return !job.reason;
    };
    const auto kept = std::remove_if(plan.to_render.begin(), plan.to_render.end(), is_done);
    plan.up_to_date += static_cast<int>(plan.to_render.end() - kept);
    plan.to_render.erase(kept, plan.to_render.end());

    json_folder folder;
    vorl_cli::analysis_sink sink;
    sink.lines = &lines;
    sink.json_folder = vorl_cli::text_of(folder.path);
    const int status = vorl_cli::run_batch(entry, plan, request, &sink);

    if (page && !vorl_cli::stop_asked()) write_page(lines, sink.failures);
    return status;
}

int run(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "merge-jsonl") return vorl_cli::merge_json_lines(argc - 2, argv + 2);
    const vorl_cli::parse_outcome parsed = vorl_cli::parse_command_line(argc, argv);
    if (!parsed.request) return parsed.status;
    const vorl_cli::command_request& request = *parsed.request;

    vorl_cli::batch_plan plan;
    try {
        plan = vorl_cli::make_plan(request);
    } catch (const vorl_cli::usage_error& e) {
        vorl_cli::show_error(e.what());
        return vorl_usage;
    }

    if (!plan.share.empty() && !request.quiet) {
        const std::size_t ours = plan.to_render.size() + static_cast<std::size_t>(plan.up_to_date) + plan.failures.size();
        vorl_cli::show_error(plan.share + ": " + std::to_string(ours) + " of " +
                             std::to_string(ours + static_cast<std::size_t>(plan.other_shards)) +
                             " files, the others left to the other shards");
    }
    std::string problem;
    const vorl_cli::entry_function entry = vorl_cli::load_entry(problem);
    if (!entry) {
        vorl_cli::show_error(problem);
        return vorl_internal_error;
    }
    vorl_cli::stop_on_signals();
    int status = vorl_ok;
    const bool gathering = request.gathers_json() && !(plan.single && request.json_to_standard_output());
    if (gathering) {
        try {
            status = run_gathering(entry, std::move(plan), request);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const vorl_cli::file_refused& e) {
            vorl_cli::show_error(e.what());
            status = vorl_usage;
        } catch (const vorl::failure& e) {
            vorl_cli::show_error(e.what());
            status = e.code();
        } catch (const std::exception& e) {
            vorl_cli::show_error(e.what());
            status = vorl_internal_error;
        }
    } else {
        status = plan.single ? render_single(entry, plan.to_render.front(), request)
                             : vorl_cli::run_batch(entry, plan, request);
    }
    return vorl_cli::end_by_signal_if_asked(status);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened, so that none takes a standard stream's number.
    vorl_cli::open_closed_standard_streams();
    vorl_cli::fail_writes_past_the_size_limit();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        vorl_cli::show_error("not enough memory to go on");
        return vorl_out_of_memory;
    }
}
