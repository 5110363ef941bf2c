// The passes over a file as the render asks for them: which way through it
// (one pass, segments, pooled transforms), and the columns of the picture,
// with a second pass where the length told was too far off.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "decode/decode.h"
#include "options.h"
#include "passes/pass_result.h"
#include "progress.h"
#include "spectrum/transform_plan.h"

namespace vorl {

// `decoder` has had format() succeed; `plan` was made for that format.
// `source` opens the further decoders segments need.  Reports progress from
// the calling thread only.
pass_result run_passes(audio_decoder& decoder, const input_source& source, const transform_plan& plan,
                       const progress_span& progress, const pass_options& options, const pass_wants& wants);

// run_passes, then the columns: every frame in the column its centre falls
// in for the stream's true length.  Where the length the plan was made for
// was off so far that the bins cannot be shared out exactly (a VBR MP3
// without a seek table), the file is passed over once more with a plan that
// `plan_for` makes for the true length, so that the picture is the one a
// right length would have given.
struct columns_pass {
    pass_result pass;
    std::vector<float> columns;
};
columns_pass pass_into_columns(audio_decoder& decoder, const input_source& source, const transform_plan& plan,
                               const std::function<transform_plan(std::int64_t)>& plan_for, int columns,
                               const progress_span& progress, const pass_options& options, const pass_wants& wants);

} // namespace vorl
