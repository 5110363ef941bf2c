// One file through the library's entry: its argument entries as the entry
// reads them (program, input, output, then the picture's options), and the
// call itself.
#pragma once

#include <string>
#include <vector>

#include "batch_plan.h"
#include "command_options.h"
#include "system.h"
#include "vorl.h"

namespace vorl_cli {

// The program's name, the job's input and output, and the request's
// picture options, to which the caller adds its own.
std::vector<std::string> entry_arguments(const render_job& job, const command_request& request);

int call_entry(entry_function entry, std::vector<std::string>& arguments, vorl_progress_callback on_progress,
               int* progress_context, vorl_error_callback on_error, void* error_context);

} // namespace vorl_cli
