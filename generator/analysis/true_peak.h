// The true peak of each channel (oversampled as BS.1770 asks: 4x below
// 96 kHz, 2x below 192 kHz; at least the sample peak) over one stretch of
// the stream; stretches measured apart join to what the whole stream reads.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/sample_consumer.h"

namespace vorl {

class true_peak_meter final : public sample_consumer {
public:
    // The stretch [begin, end) of a stream of `channels` channels.
    true_peak_meter(int sample_rate, int channels, std::int64_t begin = 0, std::int64_t end = unbounded);

    // The interpolated values between a frame and the one before read up to
    // `history_` frames back: the frames before the stretch (a worker's
    // pre-roll, a stretch's lead-in) count for that alone.  Before the
    // stream's first frame it reads silence.
    std::int64_t wanted_from() const override { return begin_ - history_; }
    std::int64_t wanted_to() const override { return end_; }
    void push(const sample_block& block) override;
    void finish() override {}
    void join(sample_consumer& next) override;

    // Linear, of the stretches joined so far; NaN when the rate is not measured.
    double true_peak(int channel) const;

    // Frames a piece of the stream is judged by at a time.
    static constexpr std::int64_t chunk_frames = 64;

private:
    // The largest interpolated value over frames [0, count) of `x`, whose
    // `history_` frames before are readable too.
    float interpolated_peak(const float* x, std::int64_t count) const;
    // Frames [0, count) of the stretch in channel c, `held` the frames just before.
    void add(int c, const float* x, std::int64_t count, const std::vector<float>& held);

    std::int64_t begin_, end_;
    bool measured_ = false;
    int history_ = 0;               // frames each interpolated value reads before its own
    // The interpolator's coefficients, phase by phase after the first (which
    // is the frame itself): taps_[(p - 1) * (history_ + 1) + k] weighs the
    // frame k before.
    std::vector<float> taps_;
    int phases_ = 1;
    // No interpolated value exceeds the largest frame it reads times this
    // (the largest sum of a phase's |coefficients|, with room for rounding).
    float gain_ = 1;
    std::vector<std::vector<float>> held_; // per channel: the last history_ frames pushed
    std::vector<float> peaks_;             // per channel, so far
    std::vector<float> scratch_, before_;
};

} // namespace vorl
