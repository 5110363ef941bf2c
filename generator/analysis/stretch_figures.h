// What the analysis gathers from the samples of one stretch of the stream
// (the whole of it in one pass, a worker's own samples on segments): only
// the stretch's own samples count, never a pre-roll or a lead-in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "analysis/loudness.h"
#include "analysis/sample_figures.h"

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

    // The whole stream.
    explicit stretch_figures(const figure_plan& plan) : stretch_figures(plan, 0, unbounded, loudness_span{}) {}

    // `span`: where the loudness is measured, around [begin, end).
    stretch_figures(const figure_plan& plan, std::int64_t begin, std::int64_t end, const loudness_span& span)
        : samples(static_cast<int>(plan.channel_ids.size()), plan.bits, begin),
          loudness(plan.sample_rate, plan.channel_ids), begin_(begin), end_(end), span_(span),
          channels_(static_cast<int>(plan.channel_ids.size()))
    {
        if (span.bridge_end > span.bridge_begin) loudness.expect_bridge();
    }

    // The first sample and the one past the last that a stretch of
    // [begin, end) measured over `span` wants given.
    static std::int64_t first_wanted(std::int64_t begin, const loudness_span& span) noexcept
    {
        const std::int64_t first = std::min(begin - neighbour_frames, span.begin);
        return span.bridge_end > span.bridge_begin ? std::min(first, span.bridge_begin) : first;
    }
    static std::int64_t end_wanted(std::int64_t end, const loudness_span& span) noexcept
    {
        if (end == unbounded || span.end == unbounded) return unbounded;
        return std::max({end + neighbour_frames, span.end, span.bridge_end});
    }

    // A block of the stream starting at sample `position`: its samples in
    // [begin, end) count; its loudness's where the span says.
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
        // The block in pieces at the stretch's and the loudness's bounds,
        // in order, since both meters take their frames in order.
        const std::int64_t block_end = position + count;
        std::int64_t bounds[] = {begin_, end_, span_.begin, span_.end};
        std::sort(std::begin(bounds), std::end(bounds));
        std::int64_t from = position;
        for (std::size_t i = 0; i <= std::size(bounds) && from < block_end; ++i) {
            const std::int64_t to = i < std::size(bounds) ? std::clamp(bounds[i], from, block_end) : block_end;
            if (to == from) continue;
            const bool own = from >= begin_ && to <= end_;
            const bool measured = from >= span_.begin && to <= span_.end;
            if (own) samples.add(at(from), to - from);
            if (own && measured)
                loudness.add(at(from), to - from);
            else if (own)
                loudness.add_peak_only(at(from), to - from);
            else if (measured)
                loudness.add_loudness_only(at(from), to - from);
            from = to;
        }
        if (span_.bridge_end > span_.bridge_begin) {
            const std::int64_t first = std::max(position, span_.bridge_begin);
            const std::int64_t end = std::min(block_end, span_.bridge_end);
            if (end > first) loudness.add_bridge(at(first), end - first);
            if (block_end >= span_.bridge_end) loudness.finish_bridge();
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
    loudness_span span_;
    std::int64_t tail_ = 0; // frames after the end given to the true peak
    int channels_;
};

} // namespace vorl
