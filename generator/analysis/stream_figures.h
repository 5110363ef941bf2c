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
        const std::int64_t from = std::max(position, begin_);
        const std::int64_t to = std::min(position + count, end_);
        if (to <= from) return;
        const float* shifted[16];
        std::vector<const float*> many;
        const float** pointers = shifted;
        if (channels_ > 16) {
            many.resize(static_cast<std::size_t>(channels_));
            pointers = many.data();
        }
        for (int c = 0; c < channels_; ++c) pointers[c] = planes[c] + (from - position);
        samples.add(pointers, to - from);
        loudness.add(pointers, to - from);
    }

    sample_figures samples;
    loudness_meter loudness;

private:
    std::int64_t begin_, end_;
    int channels_;
};

} // namespace vorl
