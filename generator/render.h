// The whole job behind the entry: one audio file in, one PNG image out.
#pragma once

#include <string>

#include "passes/pass_result.h"
#include "options.h"
#include "progress.h"

namespace vorl {

// Which way the file was passed over, for the tests to tell the paths apart.
struct render_report {
    pass_method method = pass_method::one_pass;
    int workers = 1;
};

// Throws vorl::failure with the result and message the entry passes on.
render_report render_spectrogram(const std::string& input, const std::string& output, const render_options& options,
                        progress_reporter& progress);

} // namespace vorl
