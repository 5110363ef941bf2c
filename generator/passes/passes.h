// The three ways through a file that run_passes chooses between.
#pragma once

#include <cstdint>
#include <optional>

#include "decode/decode.h"
#include "passes/pass_result.h"
#include "progress.h"
#include "spectrum/transform_plan.h"

namespace vorl {

// One decoder, the transforms on the calling thread.
pass_result in_one_pass(audio_decoder& decoder, const transform_plan& plan, const progress_span& progress,
                        const pass_wants& wants);

// `count` segments, each decoded by a worker of its own; nothing when the
// file's timestamps cannot place them, or too few threads can be had.
std::optional<pass_result> in_segments(audio_decoder& decoder, const input_source& source,
                                       const transform_plan& plan, const progress_span& progress, int count,
                                       const pass_wants& wants);

// One decoder on the calling thread, the transforms on `count` workers in
// jobs of about `chunk` samples.
pass_result with_pooled_transforms(audio_decoder& decoder, const transform_plan& plan,
                                   const progress_span& progress, int count, std::int64_t chunk,
                                   const pass_wants& wants);

} // namespace vorl
