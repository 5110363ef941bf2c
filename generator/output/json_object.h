// The file's analysis as one JSON object (docs/analysis.schema.json).
#pragma once

#include <string>
#include <vector>

#include "analysis/file_figures.h"
#include "decode/decode.h"
#include "picture/image.h"

namespace vorl {

struct json_image {
    int width = 0, height = 0;
    std::vector<plot_area> areas;
};

// One line of UTF-8 ending in "\n".  `figures` null: --no-analysis, the
// figures and verdicts null; `image` null: no picture was made.
std::string analysis_json(const std::string& input, const stream_facts& facts, const sample_format& format,
                          double duration_s, const file_figures* figures, const json_image* image);

} // namespace vorl
