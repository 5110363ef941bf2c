#include "passes/passes.h"

#include <algorithm>
#include <optional>

#include "passes/work_pool.h"
#include "spectrum/frame_stream.h"

namespace vorl {

pass_result in_one_pass(audio_decoder& decoder, const transform_plan& plan, const progress_span& progress,
                        const pass_wants& wants)
{
    // A core of the pool for this thread's own work, had in the file's turn.
    const core_claim core(std::max(0.0, decoder.facts().duration_s));
    const std::int64_t first = -decoder.lead_in();
    // After a stretch the picture's frames read on into the lead-out; what
    // else is gathered ends with the stretch.
    const std::int64_t end = decoder.counted_end();
    frame_stream frames(plan, time_bins(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns),
                        first, 0, end, sample_consumer::unbounded);
    std::unique_ptr<sample_consumer> gathered;
    if (wants.gathering) gathered = wants.gathering->make({}, 0);
    std::optional<band_spectrum_stream> spectrum;
    if (wants.band.fft_size > 0) spectrum.emplace(wants.band, first, first, 0);

    sample_feed feed(plan.channels);
    if (gathered) feed.add(*gathered, end);
    if (spectrum) feed.add(*spectrum, end);
    feed.add(frames);
    std::int64_t next = first;
    const decode_summary summary = decoder.run(
        [&](const float* const* planes, int count, std::int64_t) {
            feed.push({planes, next, count});
            next += count;
            return true;
        },
        [&](double fraction) { progress.report(fraction); });
    feed.finish();
    pass_result result{std::move(frames.bins()), summary, pass_method::one_pass, 1, std::move(gathered), {}};
    if (spectrum) result.spectrum = std::move(spectrum->spectrum);
    return result;
}

} // namespace vorl
