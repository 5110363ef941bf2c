// Which frames a stream of samples yields.  Frames are centred on multiples
// of the hop; one is taken once every sample its window covers has arrived,
// or, at the end of the stream, once its centre has.  A stream that runs on
// past the time bins laid out for it widens them, and the frames then spread
// out too, up to the plan's quarter transform, instead of costing ever more
// transforms per bin.  That is decided after each frame, so the frames do not
// depend on the blocks the samples come in, nor on where a file is cut into
// segments: a single pass, a worker's segment and the transform pool all
// transform the very same frames.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vorl {

struct transform_plan;

// `value` moved up to the next multiple of `step` (frames are centred on
// multiples of the hop), as integer division rounds it.
constexpr std::int64_t round_up(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

// Frames centred on first, first + hop, ... before end; end is one past the
// last of them.
struct frame_run {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t hop = 0;
    // The samples the time bins are laid out across once these frames are in.
    std::int64_t layout_samples = 0;
};

class frame_schedule {
public:
    static constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

    // Only frames centred in [first_centre, end_centre) count, as a segment
    // of a file needs.
    explicit frame_schedule(const transform_plan& plan, std::int64_t first_centre = 0,
                            std::int64_t end_centre = unbounded);

    // The next frames, all one hop apart, that the stream's samples before
    // `received` (the file's index just past the last one here) allow;
    // `ended`: no more samples will come, so what lies beyond is silence.
    // Call again until it gives nothing: a widening ends a run.
    std::optional<frame_run> next(std::int64_t received, bool ended);

    // The centre of the first frame not given yet.
    std::int64_t next_centre() const noexcept { return next_; }
    std::int64_t hop() const noexcept { return hop_; }

private:
    std::int64_t half_;   // of the transform
    std::int64_t widest_; // the hop frames spread out to at most
    std::int64_t bin_count_;
    std::int64_t layout_; // of the time bins, after the frames given
    std::int64_t hop_;
    std::int64_t next_;
    std::int64_t end_;
};

// For each of the plan's time bins, laid out across `layout` samples, the
// column of `columns` that its frames fall into in a stream of `total`
// samples (-1 for a bin without frames): the frames are the ones a stream
// that long yields.  Nothing when a bin holds frames of two columns or the
// frames change their spacing on the way, which a plan made for the true
// length would not give.
std::optional<std::vector<int>> columns_of_bins(const transform_plan& plan, std::int64_t layout, int columns,
                                                std::int64_t total);

} // namespace vorl
