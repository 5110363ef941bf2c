// The whole job behind the entry: one audio file in, one PNG image out.
#pragma once

#include <string>

#include "passes/file_analysis.h"
#include "options.h"
#include "progress.h"

namespace vorl {

struct render_options {
    analysis_options analysis;
    picture_options picture;
    output_options output;
};

// How the samples were analysed, for the tests to tell the paths apart.
struct render_report {
    analysis_method method = analysis_method::one_pass;
    int workers = 1;
};

// Throws vorl::failure with the result and message the entry passes on.
render_report render_spectrogram(const std::string& input, const std::string& output, const render_options& options,
                        progress_reporter& progress);

} // namespace vorl
