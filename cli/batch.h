// Many files side by side: each on a thread of its own through the
// library's reentrant entry, the cores shared out between them.
#pragma once

#include "batch_plan.h"
#include "command_options.h"
#include "system.h"

namespace vorl_cli {

// Status 20 when any file failed.
constexpr int batch_failed = 20;

// Renders the plan's files and reports them; returns the command's status.
int run_batch(entry_function entry, const batch_plan& plan, const command_request& request);

// How many workers each file's library gets: the cores over the files that
// run at once, at least one.
int threads_per_file(int cores, int files_at_once);

} // namespace vorl_cli
