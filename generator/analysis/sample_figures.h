// Figures read off the samples themselves, channel by channel: levels,
// clipping, DC offset, silence at the ends, whether the channels are copies,
// and the lowest bit any sample uses.  A stretch of the stream is gathered
// apart (a worker's segment) and the stretches joined in order, which gives
// the figures a single pass would.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/sample_consumer.h"

namespace vorl {

// Clipped runs whose times are kept per channel; the rest are only counted.
constexpr int clipped_times_kept = 10;
// Quieter than this (-60 dBFS) at the ends of a channel counts as silence.
constexpr double silence_level = 0.001;
// Consecutive samples at full scale that count as one clipped run.
constexpr int clipped_run_length = 3;

struct channel_samples {
    double peak = 0;                // largest |x|
    double sum = 0, sum_squares = 0;
    // The stretch's own first and last sample louder than silence_level; -1: none.
    std::int64_t first_loud = -1, last_loud = -1;
    // Clipped runs wholly inside the stretch, and where they began.
    std::int64_t runs = 0;
    std::vector<std::int64_t> run_starts;
    // Full-scale samples at the stretch's start and end (the whole stretch: both).
    std::int64_t head_run = 0, tail_run = 0;
    std::uint64_t low_bits = 0;     // OR of every sample's code at the format's scale
    bool codes_exact = true;        // every sample was a whole code at that scale
};

class sample_figures final : public sample_consumer {
public:
    // `bits`: the integer PCM (or lossless) format's bits per sample, whose
    // extreme codes are full scale; 0 for float and lossy, where |x| >= 1 is.
    // The stretch is [first, end) of the stream.
    sample_figures(int channels, int bits, std::int64_t first, std::int64_t end = unbounded);

    std::int64_t wanted_from() const override { return first_; }
    std::int64_t wanted_to() const override { return end_; }
    void push(const sample_block& block) override;
    void finish() override {}
    // `next` continues this stretch: it starts where this one ends.
    void join(sample_consumer& next) override;

    std::int64_t first() const noexcept { return first_; }
    std::int64_t samples() const noexcept { return count_; }
    const std::vector<channel_samples>& channels() const noexcept { return channels_; }
    // Clipped runs, counting those still open at the stretch's ends as they stand.
    std::int64_t clipped_runs(int channel) const;
    std::vector<std::int64_t> clipped_starts(int channel) const;
    // Bits the samples use, from the top: 0 when all are silent or not whole codes.
    int effective_bits() const;
    bool identical() const noexcept { return identical_; }
    bool opposite() const noexcept { return opposite_; }
    bool any_sound() const noexcept { return any_sound_; }

private:
    void end_run(channel_samples& channel, std::int64_t end);

    int bits_;
    double high_ = 1.0, low_ = -1.0;  // full scale
    double code_scale_ = 0;
    std::int64_t first_, end_;
    std::int64_t count_ = 0;
    std::vector<channel_samples> channels_;
    std::vector<std::int64_t> open_run_;  // per channel: length of the run reaching the last sample
    bool identical_ = true, opposite_ = true, any_sound_ = false;
};

} // namespace vorl
