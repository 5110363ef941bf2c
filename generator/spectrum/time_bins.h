// The picture's frames gathered into time bins, which a stretch of a file
// fills apart and joins, and which are shared out into the columns at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "options.h"

namespace vorl {

// The bin a frame centred on `centre` falls into when `bins` bins are laid
// out across `layout` samples: floor(centre * bins / layout), so that bins
// end exactly where columns of a stream that long end.
std::int64_t bin_of(std::int64_t centre, std::int64_t layout, std::int64_t bins);

// Sums (or, for peak columns, maxima) of row powers over the frames centred
// in each time bin.  When a frame lies beyond the last bin, neighbouring bins
// merge pairwise and the bins are then laid out across twice the samples.
class time_bins {
public:
    time_bins(int channels, int rows, int bin_count, std::int64_t layout_samples,
              column_mode mode = column_mode::mean);

    // Only the bins that frames centred in [first_centre, end_centre) fall
    // into, laid out as the whole set across `layout_samples` would be: what
    // a worker needs for its own segment, a few hundred kilobytes instead of
    // megabytes.  A part never widens, so `end_centre` must lie within the
    // layout.
    static time_bins part(int channels, int rows, int bin_count, std::int64_t layout_samples,
                          std::int64_t first_centre, std::int64_t end_centre,
                          column_mode mode = column_mode::mean);

    // `powers` holds rows values per pane, pane after pane.
    void add_frame(std::int64_t centre, const float* powers);
    // Adds the frames of another set or part of the same layout.  Spans may
    // differ: the narrower side is brought to the wider one, widening this
    // set if need be (a part cannot widen).
    void join(const time_bins& other);

    // Mean (or peak) power per [column][channel][row] over `total_samples`;
    // a column no frame fell into takes its nearest neighbour's values.
    // Whole sets only.  Exact where every bin's frames share a column; else
    // each bin goes to the column holding its middle.
    std::vector<float> columns(int column_count, std::int64_t total_samples) const;
    // The same with the column of each bin given (-1: no frames).
    std::vector<float> columns(int column_count, const std::vector<int>& column_of_bin) const;

    std::int64_t layout_samples() const noexcept { return layout_; }
    int bin_count() const noexcept { return bins_; }

private:
    void widen();

    int channels_;
    int rows_;
    int bins_;                          // of the whole set
    std::int64_t layout_;
    bool peak_ = false;
    int first_ = 0;                     // the whole set's index of the first bin held
    int held_;                          // bins held
    bool is_part_ = false;
    std::vector<float> sums_;           // [bin][channel][row], bins held only
    std::vector<std::uint32_t> frames_; // per bin held
};

} // namespace vorl
