// The picture's frames of a stream whose samples come in order, taken as
// soon as their samples are in, as frame_schedule decides.  Memory stays at
// a transform's worth of samples per channel.
#pragma once

#include <cstdint>

#include "decode/sample_consumer.h"
#include "spectrum/frame_schedule.h"
#include "spectrum/frame_transform.h"
#include "spectrum/held_samples.h"
#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"

namespace vorl {

class frame_stream final : public sample_consumer {
public:
    // The whole stream, from sample `first_sample` (a decoder's lead-in
    // comes before 0).
    frame_stream(const transform_plan& plan, time_bins bins, std::int64_t first_sample = 0);
    // For a segment: only frames centred in [first_centre, end_centre)
    // count, and the samples [first_sample, last_sample) are wanted, which
    // must hold every sample from half a transform before first_centre to
    // half a transform past end_centre (or to the end).
    frame_stream(const transform_plan& plan, time_bins bins, std::int64_t first_sample, std::int64_t first_centre,
                 std::int64_t end_centre, std::int64_t last_sample);

    std::int64_t wanted_from() const override { return first_sample_; }
    std::int64_t wanted_to() const override { return last_sample_; }
    void push(const sample_block& block) override;
    // Transforms the frames still waiting for samples that will not come.
    void finish() override;
    void join(sample_consumer& next) override;

    // Samples pushed so far.
    std::int64_t samples() const noexcept { return pending_.end() - first_sample_; }
    time_bins& bins() noexcept { return bins_; }

private:
    void run(bool ended);

    const transform_plan& plan_;
    time_bins bins_;
    frame_transform transform_;
    frame_schedule schedule_;
    held_samples pending_;
    std::int64_t first_sample_;
    std::int64_t last_sample_;
};

} // namespace vorl
