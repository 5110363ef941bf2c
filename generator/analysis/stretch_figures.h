// What the analysis gathers from the samples of one stretch of the stream
// (the whole of it in one pass, a worker's own samples on segments): the
// sample figures, the loudness and the true peak, each taking the samples
// it wants around the stretch.  Only the stretch's own samples count, never
// a pre-roll or a lead-in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/sample_figures.h"
#include "analysis/loudness.h"
#include "analysis/true_peak.h"
#include "decode/sample_consumer.h"

namespace vorl {

struct figure_plan {
    int bits = 0;          // integer PCM's bits per sample; 0 for float and lossy
    int sample_rate = 0;
    std::vector<std::string> channel_ids;
};

class stretch_figures final : public sample_consumer {
public:
    // The stretch [begin, end).
    stretch_figures(const figure_plan& plan, std::int64_t begin = 0, std::int64_t end = unbounded);
    stretch_figures(const stretch_figures&) = delete;
    stretch_figures& operator=(const stretch_figures&) = delete;

    std::int64_t wanted_from() const override { return feed_.wanted_from(); }
    std::int64_t wanted_to() const override { return feed_.wanted_to(); }
    void push(const sample_block& block) override { feed_.push(block); }
    void finish() override { feed_.finish(); }
    void join(sample_consumer& next) override;

    sample_figures samples;
    loudness_meter loudness;
    true_peak_meter peaks;

private:
    sample_feed feed_;
};

// The stretches of a pass over a file as stretch_figures.
class figure_gathering final : public stretch_consumers {
public:
    explicit figure_gathering(figure_plan plan) : plan_(std::move(plan)) {}

    std::unique_ptr<sample_consumer> make(std::span<const std::int64_t> cuts, std::size_t k) const override;
    std::int64_t cut_grid() const override { return loudness_grid(plan_.sample_rate); }

private:
    figure_plan plan_;
};

} // namespace vorl
