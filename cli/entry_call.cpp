/*
 * Turns one job into the argument strings the library's entry reads and calls the entry with them.
 */
#include "entry_call.h"

namespace vorl_cli {

std::vector<std::string> entry_arguments(const render_job& job, const command_request& request)
{
    std::vector<std::string> arguments = {"vorl", job.input, job.output};
    arguments.insert(arguments.end(), request.picture_arguments.begin(), request.picture_arguments.end());
    return arguments;
}

int call_entry(entry_function entry, std::vector<std::string>& arguments, vorl_progress_callback on_progress,
               int* progress_context, vorl_error_callback on_error, void* error_context)
{
    std::vector<char*> argv;
    // The pointers lead into `arguments`, which must stay unchanged until the entry returns; the
    // null after the last is not counted.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return entry(static_cast<int>(arguments.size()), argv.data(), on_progress, progress_context, on_error,
                 error_context);
}

} // namespace vorl_cli
