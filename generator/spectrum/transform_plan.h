// Everything fixed before a file's first sample for the picture's
// transforms: their size, the frames' spacing, the time bins, which
// transform bins feed which row, and the table that reads a tone's true
// level from the bins around it.
#pragma once

#include <cstdint>
#include <vector>

#include "options.h"
#include "spectrum/frequency_axis.h"

namespace vorl {

// What a caller may choose about the transforms; the defaults give the
// library's own picture.
struct plan_choices {
    window_kind window = window_kind::kaiser;
    int fft_size = 0;             // 0: what the pane's rows can show (transform_size)
    frequency_axis axis;          // max_hz 0: 0 to half the sample rate, linear
    // The level drawn darkest: spectral peaks too weak to rise above it need
    // no correction between bins.
    double floor_db = -400.0;
    column_mode columns = column_mode::mean;
    // Channels summed (as powers) into each pane; empty: one pane per channel.
    std::vector<std::vector<int>> panes;
};

// Everything fixed before the first sample: transform size, frame spacing,
// which transform bins feed which row.
struct transform_plan {
    int sample_rate = 0;
    int channels = 0;              // of the stream
    int panes = 0;                 // of the picture
    std::vector<std::vector<int>> pane_channels; // the channels each pane sums
    int rows = 0;                  // per channel; row 0 is the lowest frequency
    int fft_size = 0;
    int hop = 0;                   // frames are centred on multiples of it
    std::int64_t samples_per_bin = 0;
    // The time bins are first laid out across this many samples (the
    // expected length), bin_count of them, each ending where a column of
    // that length would end or halfway into it.
    std::int64_t layout_samples = 0;
    int bin_count = 0;
    column_mode columns = column_mode::mean;
    std::vector<int> row_first;    // transform bins [row_first[r], row_end[r]) feed row r
    std::vector<int> row_end;
    // Rows narrower than a bin: their value is blended from bin row_first[r]
    // and the next, by the weight of the next.
    std::vector<int> blended_rows;
    std::vector<float> blend_weights;
    // The row holding each point of the spectrum an eighth of a bin apart,
    // from half a bin below bin 0 (entry 0 is -1/2, entry 4 bin 0): where a
    // spectral peak found between bins is drawn; -1 outside the rows.
    static constexpr int slots_per_bin = 8;
    std::vector<int> row_at_slot;
    std::vector<float> window;
    double power_scale = 0;        // makes a full-scale sine read 1 (0 dBFS)
    // A tone's peak from the strongest bin and its stronger neighbour, read
    // from the window's own spectrum: by the ratio q of the weaker neighbour
    // to the stronger, from q = peak_ratio_floor (half way between bins) to
    // q = 1 (on a bin), evenly spaced, how far the tone lies from the
    // strongest bin, in bins, and how much stronger it is than that bin.
    float peak_ratio_floor = 0;
    float weakest_peak = 0;        // bin power below which peaks are left as they are
    std::vector<float> peak_offsets;
    std::vector<float> peak_gains;
};

// The transform's length: `chosen`, or when it is 0 the shortest power of
// two (256 to 65536) whose bins are no wider than the pane's rows (on log
// and mel, the rows at 1 kHz, or at the end of the range nearer to it) and
// whose window keeps a full-scale tone below -100 dB beyond 2 % of the
// range.  `axis.max_hz` 0 stands for 0 to half the sample rate, linear.
int transform_size(int sample_rate, int rows, const frequency_axis& axis, int chosen);

// `expected_samples` may be a guess (or 0 when nothing is known); the bins
// adapt when the stream runs longer.
transform_plan make_transform_plan(int sample_rate, int channels, int rows,
                                   std::int64_t expected_samples, int columns, const plan_choices& choices = {});

} // namespace vorl
