#include "passes/run_passes.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "failure.h"
#include "passes/passes.h"
#include "spectrum/frame_schedule.h"
#include "system/file_ops.h"

namespace vorl {

pass_result run_passes(audio_decoder& decoder, const input_source& source, const transform_plan& plan,
                       const progress_span& progress, const pass_options& options, const pass_wants& wants)
{
    const int cores = options.workers > 0 ? options.workers : usable_cores();
    if (cores <= 1) return in_one_pass(decoder, plan, progress, wants);

    const double duration = decoder.facts().duration_s;
    // Beside other renders a file that cannot be cut goes in one pass on a
    // core of its own: a decoder feeding transforms on other cores would
    // hold those cores while it keeps them waiting.  A long file that can
    // be cut still gives its segments to every core, the longest file's first.
    const bool crowded = options.crowded;
    const double expected = duration > 0 ? duration * plan.sample_rate : 0.0;
    // Jobs for the transform pool: a few per worker on a short file, whose
    // frames lie close together and cost more than decoding it; on a long
    // one large enough that handing them over costs nothing.
    const std::int64_t chunk =
        options.chunk_samples > 0
            ? options.chunk_samples
            : std::clamp<std::int64_t>(static_cast<std::int64_t>(expected / (3.0 * cores)), 2 * plan.fft_size,
                                       32 * plan.fft_size);
    if (options.allow_segments && decoder.splittable()) {
        const double minimum = std::max(options.minimum_segment_s, 1e-3);
        const int count = static_cast<int>(std::clamp(duration / minimum, 1.0, static_cast<double>(cores)));
        if (count > 1) {
            if (crowded) {
                if (auto result = in_segments(decoder, source, plan, progress, count, wants)) return std::move(*result);
                audio_decoder again(source);
                again.format();
                if (!again.restrict_like(decoder))
                    throw failure(vorl_read_failed,
                                  "cannot find the stretch asked for in " + quoted_input(source.path()));
                return in_one_pass(again, plan, progress, wants);
            }
            if (auto result = in_segments(decoder, source, plan, progress, count, wants))
                return std::move(*result);
            // Timestamps let us down somewhere: decode once, from the start,
            // with a decoder of its own since the first one has moved on.
            audio_decoder again(source);
            again.format();
            if (!again.restrict_like(decoder))
                throw failure(vorl_read_failed, "cannot find the stretch asked for in " + quoted_input(source.path()));
            return with_pooled_transforms(again, plan, progress, cores - 1, chunk, wants);
        }
    }
    if (crowded) return in_one_pass(decoder, plan, progress, wants);
    // A file of a job or two: threads would only cost their start.
    if (expected > 0 && expected < 2.0 * static_cast<double>(chunk) &&
        std::int64_t{plan.hop} * 4 >= plan.fft_size)
        return in_one_pass(decoder, plan, progress, wants);
    return with_pooled_transforms(decoder, plan, progress, cores - 1, chunk, wants);
}

// Two bins per column: off by less than this, a column still spans more
// than one bin and none is drawn twice.
constexpr double small_length_error = 0.02;

columns_pass pass_into_columns(audio_decoder& decoder, const input_source& source, const transform_plan& plan,
                               const std::function<transform_plan(std::int64_t)>& plan_for, int columns,
                               const progress_span& progress, const pass_options& options, const pass_wants& wants)
{
    std::int64_t total = 0;
    {
        pass_result first = run_passes(decoder, source, plan, progress, options, wants);
        total = first.summary.samples;
        if (total <= 0) return {std::move(first), {}};
        // Each bin's frames in one column, and frames no sparser than the
        // right plan's or close enough that every column holds one: the bins
        // share out into the columns exactly.  A short file's frames are a
        // bin apart, so that this holds for any length; a long one's are
        // closer than a bin and need a second pass unless the length was
        // told truly.
        const transform_plan right = plan_for(total);
        std::optional<std::vector<int>> column_of_bin;
        if (right.hop == plan.hop || std::int64_t{plan.hop} * columns <= total)
            column_of_bin = columns_of_bins(plan, first.bins.layout_samples(), columns, total);
        if (column_of_bin) {
            std::vector<float> values = first.bins.columns(columns, *column_of_bin);
            return {std::move(first), std::move(values)};
        }
        // A length told a little wrong (an MP3's padding, an M4A's priming:
        // a fraction of a per cent) still leaves every column a bin of its
        // own.  The bins then go to the columns by their middles, a frame
        // at most a quarter column from its own, rather than the whole file
        // being decoded again for that quarter.
        const auto told = static_cast<double>(first.bins.layout_samples());
        if (std::abs(told - static_cast<double>(total)) <= small_length_error * static_cast<double>(total)) {
            std::vector<float> values = first.bins.columns(columns, total);
            return {std::move(first), std::move(values)};
        }
    } // the first pass's bins go before the second's come
    audio_decoder again(source);
    again.format();
    if (!again.restrict_like(decoder))
        throw failure(vorl_read_failed, "cannot find the stretch asked for in " + quoted_input(source.path()));
    const transform_plan right = plan_for(total);
    // The first pass measured its progress against the length told; the
    // second moves the bar on from wherever that left it.
    pass_result second = run_passes(again, source, right, progress.rest(), options, wants);
    const std::int64_t length = second.summary.samples;
    const auto column_of_bin = columns_of_bins(right, second.bins.layout_samples(), columns, length);
    // A stream that changes its length between two readings keeps the
    // nearest columns there are.
    std::vector<float> values = column_of_bin ? second.bins.columns(columns, *column_of_bin)
                                              : second.bins.columns(columns, length);
    return {std::move(second), std::move(values)};
}

} // namespace vorl
