// vorl: the command line over the library's entry.  One file gets its own
// progress line and the library's result as its status; many files are
// rendered side by side with one bar for all of them.
#include <string>
#include <vector>

#include "batch.h"
#include "batch_plan.h"
#include "command_options.h"
#include "report.h"
#include "stopping.h"
#include "system.h"
#include "vorl.h"

namespace {

int render_single(vorl_cli::entry_function entry, const vorl_cli::render_job& job,
                  const vorl_cli::command_request& request)
{
    // A terminal gets every percent on one line; a log gets ten lines.
    const bool terminal = vorl_cli::errors_go_to_terminal();
    vorl_cli::single_progress state{100, terminal, request.quiet, -1};
    std::vector<std::string> arguments = {"vorl", job.input, job.output};
    arguments.insert(arguments.end(), request.picture_arguments.begin(), request.picture_arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return entry(static_cast<int>(arguments.size()), argv.data(),
                 vorl_cli::show_single_progress, &state.steps,
                 vorl_cli::show_single_error, &state);
}

} // namespace

int main(int argc, char** argv)
{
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

    std::string problem;
    const vorl_cli::entry_function entry = vorl_cli::load_entry(problem);
    if (!entry) {
        vorl_cli::show_error(problem);
        return vorl_internal_error;
    }
    vorl_cli::stop_on_signals();
    const int status =
        plan.single ? render_single(entry, plan.to_render.front(), request) : vorl_cli::run_batch(entry, plan, request);
    vorl_cli::end_by_signal_if_asked();
    return status;
}
