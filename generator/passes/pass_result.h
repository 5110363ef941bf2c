// A whole file into time bins, on as many cores as help.  Where timestamps
// can be trusted the file is cut into segments that workers decode apart,
// each from a seek point a little before its own; elsewhere one decoder feeds
// transforms running on the other cores.  Either way the bins, and what is
// gathered beside them, are the ones a single pass would give.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/decode.h"
#include "decode/sample_consumer.h"
#include "spectrum/band_spectrum.h"
#include "spectrum/long_term_spectrum.h"
#include "spectrum/time_bins.h"

namespace vorl {

enum class pass_method { one_pass, segments, pooled_transforms };

// What a pass gathers besides the picture's bins.
struct pass_wants {
    // The band judgement's long-term spectrum (fft_size 0: none); made
    // before the workers start, as its transforms' planning must be.
    band_spectrum_plan band;
    // The consumers of the analysis's stretches (null: none).
    const stretch_consumers* gathering = nullptr;
    // Segments are cut just past a multiple of this many samples, where the
    // gathering's stretches cost least; 0: anywhere on the frame grid.
    std::int64_t cut_grid = 0;
};

struct pass_result {
    time_bins bins;
    decode_summary summary; // samples: the stream's length
    pass_method method = pass_method::one_pass;
    int workers = 1;
    // The gathering's stretches, joined in the stream's order; null when none wanted.
    std::unique_ptr<sample_consumer> gathered;
    // Of every channel, from frames of pass_wants::band; empty when not wanted.
    long_term_spectrum spectrum;
};

} // namespace vorl
