#include "spectrum/frame_schedule.h"

#include <algorithm>

#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"

namespace vorl {

frame_schedule::frame_schedule(const transform_plan& plan, std::int64_t first_centre, std::int64_t end_centre)
    : half_(plan.fft_size / 2), widest_(std::max<std::int64_t>(plan.hop, plan.fft_size / 4)),
      bin_count_(plan.bin_count), layout_(std::max<std::int64_t>(1, plan.layout_samples)), hop_(plan.hop),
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
        const std::int64_t past = layout_;
        if (past <= last) last = past <= next_ ? next_ : next_ + round_up(past - next_, hop_);
    }
    while (last >= layout_) layout_ *= 2;
    frame_run run{next_, last + 1, hop_, layout_};
    next_ = last + hop_;
    const std::int64_t span = (layout_ + bin_count_ - 1) / bin_count_;
    if (hop_ < widest_ && span >= 2 * hop_) {
        hop_ = std::min(widest_, span);
        next_ = round_up(next_, hop_);
    }
    return run;
}

std::optional<std::vector<int>> columns_of_bins(const transform_plan& plan, std::int64_t layout, int columns,
                                                std::int64_t total)
{
    std::vector<int> column_of_bin(static_cast<std::size_t>(plan.bin_count), -1);
    if (total <= 0 || columns <= 0) return column_of_bin;
    // The frames are replayed rather than remembered, so that this costs a
    // bin's worth of memory however long the stream.
    frame_schedule schedule(plan);
    while (const auto run = schedule.next(total, true)) {
        if (run->hop != plan.hop) return std::nullopt;
        for (std::int64_t centre = run->first; centre < run->end; centre += run->hop) {
            const std::int64_t bin = bin_of(centre, layout, plan.bin_count);
            if (bin < 0 || bin >= plan.bin_count) return std::nullopt;
            const auto column = static_cast<int>(bin_of(centre, total, columns));
            int& held = column_of_bin[static_cast<std::size_t>(bin)];
            if (held >= 0 && held != column) return std::nullopt;
            held = column;
        }
    }
    return column_of_bin;
}

} // namespace vorl
