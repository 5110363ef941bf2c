// What the analysis gathers from the samples of one stretch of the stream
// (the whole of it in one pass, a worker's own samples on segments): only
// the stretch's own samples count, never a pre-roll or a lead-in.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "loudness.h"
#include "sample_figures.h"

namespace vorl {

struct figure_plan {
    bool wanted = false;
    int bits = 0;          // integer PCM's bits per sample; 0 for float and lossy
    int sample_rate = 0;
    std::vector<std::string> channel_ids;
};

class stretch_figures {
public:
    static constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

    stretch_figures(const figure_plan& plan, std::int64_t begin, std::int64_t end = unbounded)
        : samples(static_cast<int>(plan.channel_ids.size()), plan.bits, begin),
          loudness(plan.sample_rate, plan.channel_ids), begin_(begin), end_(end),
          channels_(static_cast<int>(plan.channel_ids.size()))
    {
    }

    // A block of the stream starting at sample `position`: its samples in
    // [begin, end) count.
    void add(const float* const* planes, std::int64_t count, std::int64_t position)
    {
        const float* shifted[16];
        std::vector<const float*> many;
        const float** pointers = shifted;
        if (channels_ > 16) {
            many.resize(static_cast<std::size_t>(channels_));
            pointers = many.data();
        }
        const auto at = [&](std::int64_t first) {
            for (int c = 0; c < channels_; ++c) pointers[c] = planes[c] + (first - position);
            return pointers;
        };
        // The true peak's interpolator looks a few samples either way: the
        // neighbours' samples prime it and close it, counting for nothing
        // else.
        if (position < begin_) {
            const std::int64_t to = std::min(position + count, begin_);
            const std::int64_t from = std::max(position, begin_ - neighbour_frames);
            if (to > from) loudness.prime(at(from), to - from);
        }
        const std::int64_t from = std::max(position, begin_);
        const std::int64_t to = std::min(position + count, end_);
        if (to > from) {
            samples.add(at(from), to - from);
            loudness.add(at(from), to - from);
        }
        if (end_ != unbounded && position + count > end_ && tail_ < neighbour_frames) {
            const std::int64_t first = std::max(position, end_ + tail_);
            const std::int64_t last = std::min(position + count, end_ + neighbour_frames);
            if (last > first) {
                loudness.add_peak_only(at(first), last - first);
                tail_ += last - first;
            }
        }
    }

    sample_figures samples;
    loudness_meter loudness;

private:
    // How far either side of the stretch the true peak's neighbours are
    // taken from: more than the interpolator's 13 samples.
    static constexpr std::int64_t neighbour_frames = 64;
    std::int64_t begin_, end_;
    std::int64_t tail_ = 0; // frames after the end given to the true peak
    int channels_;
};

} // namespace vorl
