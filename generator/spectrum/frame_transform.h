// The picture's transform: one frame's samples into the powers of the
// plot's rows, each row read from its strongest bin and raised where a tone
// lies between bins.
#pragma once

#include <cstdint>
#include <vector>

#include "spectrum/fft.h"
#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"

namespace vorl {

// The transform of the picture's frames into its rows' powers, with the
// buffers it needs; one per thread.
class frame_transform {
public:
    explicit frame_transform(const transform_plan& plan);
    ~frame_transform();
    frame_transform(const frame_transform&) = delete;
    frame_transform& operator=(const frame_transform&) = delete;

    // Transforms the frames centred on the hop multiples in [first_centre,
    // end_centre) and adds them to `into`.  planes[c][i] is sample
    // `buffer_start + i` of channel c; samples outside the buffer count as
    // silence, so callers pass every real sample within half a transform of
    // those centres.
    void add_frames(const float* const* planes, std::int64_t buffer_start, std::int64_t buffer_length,
                    std::int64_t first_centre, std::int64_t end_centre, time_bins& into);
    // The same with frames `hop` apart instead of the plan's spacing.
    void add_frames(const float* const* planes, std::int64_t buffer_start, std::int64_t buffer_length,
                    std::int64_t first_centre, std::int64_t end_centre, std::int64_t hop, time_bins& into);

    // Row powers of one frame of one channel, for checking the window.
    void frame_rows(const float* samples, float* rows);

private:
    // Transforms the windowed frame in the transform's input into row powers.
    void transform_rows(float* out);
    // Raises each row holding a spectral peak to the peak's level.
    void add_peaks(float* out);

    const transform_plan& plan_;
    real_transform transform_;
    std::vector<float> powers_;
    std::vector<float> channel_rows_; // one channel's rows, for panes that sum several
    std::vector<float> bin_powers_;  // one more than the bins, always 0
    std::vector<int> row_bins_;      // [pass][row]: the bin that pass reads
    int widest_row_ = 1;
    std::vector<float> rows_scratch_;
    std::vector<std::uint8_t> peak_flags_; // per bin of one frame: 1 at a local maximum
    std::vector<float*> peak_targets_;     // per peak of one frame: the row it raises
    std::vector<float> peak_levels_;       // and the level it raises it to
    std::vector<float> entry_gains_;       // the plan's peak gains, and again for rising peaks
    std::vector<std::int8_t> entry_steps_; // the plan's offsets as signed eighths of a bin
};

} // namespace vorl
