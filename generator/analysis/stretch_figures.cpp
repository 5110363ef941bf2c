/*
 * Splits a pass at its cuts into stretches, each with three meters behind one feed, and merges
 * finished stretches meter by meter.
 */
#include "analysis/stretch_figures.h"

namespace vorl {

stretch_figures::stretch_figures(const figure_plan& plan, std::int64_t begin, std::int64_t end)
    : samples(static_cast<int>(plan.channel_ids.size()), plan.bits, begin, end),
      loudness(plan.sample_rate, plan.channel_ids, begin, end),
      peaks(plan.sample_rate, static_cast<int>(plan.channel_ids.size()), begin, end),
      feed_(static_cast<int>(plan.channel_ids.size()))
{
    feed_.add(samples);
    feed_.add(loudness);
    feed_.add(peaks);
}

void stretch_figures::join(sample_consumer& next)
{
    // Throws std::bad_cast for any other consumer type, before any meter has been changed.
    auto& other = dynamic_cast<stretch_figures&>(next);
    samples.join(other.samples);
    loudness.join(other.loudness);
    peaks.join(other.peaks);
}

std::unique_ptr<sample_consumer> figure_gathering::make(std::span<const std::int64_t> cuts, std::size_t k) const
{
    // Cuts {100, 250} give [0, 100) for k = 0, [100, 250) for 1 and [250, unbounded) for 2.
    const std::int64_t begin = k > 0 ? cuts[k - 1] : 0;
    const std::int64_t end = k < cuts.size() ? cuts[k] : sample_consumer::unbounded;
    return std::make_unique<stretch_figures>(plan_, begin, end);
}

} // namespace vorl
