/*
 * Buffers samples pushed in order, transforms into the time bins whichever frames the schedule
 * allows so far, then lets go of samples that no later frame reaches.
 */
#include "spectrum/frame_stream.h"

namespace vorl {

frame_stream::frame_stream(const transform_plan& plan, time_bins bins, std::int64_t first_sample)
    : frame_stream(plan, std::move(bins), first_sample, 0, frame_schedule::unbounded, unbounded)
{
}

frame_stream::frame_stream(const transform_plan& plan, time_bins bins, std::int64_t first_sample,
                           std::int64_t first_centre, std::int64_t end_centre, std::int64_t last_sample)
    : plan_(plan), bins_(std::move(bins)), transform_(plan), schedule_(plan, first_centre, end_centre),
      pending_(plan.channels, first_sample), first_sample_(first_sample), last_sample_(last_sample)
{
}

void frame_stream::push(const sample_block& block)
{
    pending_.append(block.planes, static_cast<int>(block.count));
    run(false);
}

// Frames centred before the last sample are now taken too, with silence filling the rest of their
// windows.
void frame_stream::finish() { run(true); }

// Merges the bins alone: frames still waiting in either stream are not transformed here, and a
// consumer of another type throws std::bad_cast.
void frame_stream::join(sample_consumer& next) { bins_.join(dynamic_cast<frame_stream&>(next).bins_); }

void frame_stream::run(bool ended)
{
    while (const auto frames = schedule_.next(pending_.end(), ended))
        transform_.add_frames(pending_.planes(), pending_.start(), pending_.length(), frames->first, frames->end,
                           frames->hop, bins_);

    // Keep what the next frame needs; trimming in large steps keeps the cost
    // of moving samples small.
    const std::int64_t needed_from = schedule_.next_centre() - plan_.fft_size / 2;
    // With a 4096-point transform and samples held from 0, nothing is dropped until the next
    // centre reaches 6144.
    if (needed_from - pending_.start() >= plan_.fft_size) pending_.drop_before(needed_from);
}

} // namespace vorl
