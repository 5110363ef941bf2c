// A whole file into time bins, on as many cores as help.  Where timestamps
// can be trusted the file is cut into segments that workers decode apart,
// each from a seek point a little before its own; elsewhere one decoder feeds
// transforms running on the other cores.  Either way the bins are the ones a
// single pass would give.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/stretch_figures.h"
#include "decode/decode.h"
#include "progress.h"
#include "spectrum/spectra.h"

namespace vorl {

struct analysis_options {
    int workers = 0;                // 0: one per usable core
    // Shorter segments would spend a noticeable share of their time on the
    // pre-roll and on opening their own demuxer.
    double minimum_segment_s = 8.0;
    bool allow_segments = true;     // false: never seek, one decoder at most
    std::int64_t chunk_samples = 0; // transform jobs of one decoder; 0: the default
    // The sample figures and loudness gathered alongside (wanted false: none).
    figure_plan figures;
    // The band judgement's long-term spectrum gathered alongside (fft_size
    // 0: none); made before the workers start, as its transforms' planning
    // must be.
    band_spectrum_plan band;
};

enum class analysis_method { one_pass, segments, pooled_transforms };

struct file_analysis {
    time_bins bins;
    decode_summary summary; // samples: the stream's length
    analysis_method method = analysis_method::one_pass;
    int workers = 1;
    // In the stream's order, one per stretch analysed apart; empty when not wanted.
    std::vector<stretch_figures> figures;
    // Of every channel, from frames of options.band; empty when not wanted.
    long_term_spectrum spectrum;
};

// `decoder` has had format() succeed; `plan` was made for that format.
// `source` opens the further decoders segments need.  Reports progress from
// the calling thread only.
file_analysis analyse_file(audio_decoder& decoder, const input_source& source, const analysis_plan& plan,
                           const progress_span& progress, const analysis_options& options);

// analyse_file, then the columns: every frame in the column its centre falls
// in for the stream's true length.  Where the length the plan was made for
// was off so far that the bins cannot be shared out exactly (a VBR MP3
// without a seek table), the file is analysed once more with a plan that
// `plan_for` makes for the true length, so that the picture is the one a
// right length would have given.
struct exact_analysis {
    file_analysis analysis;
    std::vector<float> columns;
};
exact_analysis analyse_into_columns(audio_decoder& decoder, const input_source& source, const analysis_plan& plan,
                                    const std::function<analysis_plan(std::int64_t)>& plan_for, int columns,
                                    const progress_span& progress, const analysis_options& options);

} // namespace vorl
