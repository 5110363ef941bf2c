// Where each frame's content ends, counted over a channel's frames by how
// loud the frame is.  A lossy encoder's low-pass and a resampler's filter
// end every loud frame at one frequency; content that merely ends there on
// average (a sweep, notes that fade) ends each frame somewhere else.  Whole
// counts, so that the stretches of a file join to what one pass gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorl {

class frame_tops {
public:
    // Frames by their whole power, in steps this wide below a full-scale sine's.
    static constexpr int loudness_steps = 24;
    static constexpr double step_db = 5.0;
    // A frame's top: the highest cell standing this far above everything
    // from `span_cells` past it to the top of the band.
    static constexpr double drop_db = 25.0;

    bool empty() const noexcept { return cells_ == 0; }
    int cells() const noexcept { return cells_; }
    int cell_bins() const noexcept { return cell_bins_; }
    // The first bin of cell i is 1 + i * cell_bins() (bin 0 is the DC offset).

    // One frame of one channel: bins 0 .. bins - 1 of `powers` times
    // `scale`; cells of `cell_bins` bins, the top sought below the last
    // `guard_cells`.
    void add(int channel, int channels, const float* powers, int bins, double scale, int cell_bins, int span_cells,
             int guard_cells)
    {
        if (empty()) {
            channels_ = channels;
            cell_bins_ = std::max(1, cell_bins);
            cells_ = std::max(1, (bins - 1) / cell_bins_);
            counts_.assign(static_cast<std::size_t>(channels) * loudness_steps * (cells_ + 1), 0);
            levels_.resize(static_cast<std::size_t>(cells_));
            highest_.resize(static_cast<std::size_t>(cells_) + 1);
        }
        // Powers, not decibels: the drop is a factor, and the frame's level
        // the one logarithm taken.
        double total = 0;
        for (int i = 0; i < cells_; ++i) {
            double sum = 0;
            const float* from = powers + 1 + static_cast<std::ptrdiff_t>(i) * cell_bins_;
            for (int k = 0; k < cell_bins_; ++k) sum += from[k];
            total += sum;
            levels_[static_cast<std::size_t>(i)] = sum;
        }
        const int usable = std::max(0, cells_ - std::max(1, guard_cells));
        highest_[static_cast<std::size_t>(usable)] = 0;
        for (int i = usable; i-- > 0;)
            highest_[static_cast<std::size_t>(i)] = std::max(highest_[static_cast<std::size_t>(i) + 1], levels_[static_cast<std::size_t>(i)]);
        static const double drop = std::pow(10.0, drop_db / 10.0);
        int top = cells_;  // none
        for (int i = 0; i + span_cells < usable; ++i)
            if (levels_[static_cast<std::size_t>(i)] > 0 &&
                levels_[static_cast<std::size_t>(i)] >= highest_[static_cast<std::size_t>(i + span_cells)] * drop)
                top = i;
        total *= scale;
        const double loudness = total > 0 ? -10.0 * std::log10(total) : 1e9;
        const int step = std::clamp(static_cast<int>(std::floor(loudness / step_db)), 0, loudness_steps - 1);
        ++counts_[index(channel, step, top)];
    }

    void join(const frame_tops& other)
    {
        if (other.empty()) return;
        if (empty()) {
            *this = other;
            return;
        }
        if (other.cells_ != cells_ || other.channels_ != channels_) return;
        for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    }

    // Frames of `channel` at loudness step `step` (0: the loudest) whose
    // top is cell `cell`; cell == cells(): frames without a top.
    std::int64_t count(int channel, int step, int cell) const
    {
        return empty() || channel >= channels_ ? 0 : counts_[index(channel, step, cell)];
    }

private:
    std::size_t index(int channel, int step, int cell) const
    {
        return (static_cast<std::size_t>(channel) * loudness_steps + static_cast<std::size_t>(step)) *
                   static_cast<std::size_t>(cells_ + 1) +
               static_cast<std::size_t>(cell);
    }

    int channels_ = 0;
    int cells_ = 0;
    int cell_bins_ = 1;
    std::vector<std::int64_t> counts_;  // [channel][step][cell or none]
    // One frame's working space.
    std::vector<double> levels_, highest_;
};

} // namespace vorl
