#include "frame_schedule.h"

#include <algorithm>

#include "spectra.h"

namespace vorl {

namespace {

std::int64_t round_up(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

} // namespace

frame_schedule::frame_schedule(const analysis_plan& plan, std::int64_t first_centre, std::int64_t end_centre)
    : half_(plan.fft_size / 2), widest_(std::max<std::int64_t>(plan.hop, plan.fft_size / 4)),
      bin_count_(plan.bin_count), span_(std::max<std::int64_t>(1, plan.samples_per_bin)), hop_(plan.hop),
      next_(0), end_(unbounded)
{
    // Passing over the frames before the segment leaves the spacing the
    // whole stream has there, wherever the cut falls.
    while (next(first_centre, true)) {
    }
    end_ = end_centre;
}

std::optional<frame_run> frame_schedule::next(std::int64_t received, bool ended)
{
    // A frame's window ends half a transform past its centre.
    const std::int64_t end = std::min(ended ? received : received - half_ + 1, end_);
    if (end <= next_) return std::nullopt;
    std::int64_t last = next_ + (end - 1 - next_) / hop_ * hop_;
    if (hop_ < widest_) {
        // The first frame past the bins widens them; the run ends with it.
        const std::int64_t past = bin_count_ * span_;
        if (past <= last) last = past <= next_ ? next_ : next_ + round_up(past - next_, hop_);
    }
    while (last / span_ >= bin_count_) span_ *= 2;
    frame_run run{next_, last + 1, hop_, span_};
    next_ = last + hop_;
    if (hop_ < widest_ && span_ >= 2 * hop_) {
        hop_ = std::min(widest_, span_);
        next_ = round_up(next_, hop_);
    }
    return run;
}

} // namespace vorl
