// The true peak of each channel (4x oversampled, as BS.1770 asks; at least
// the sample peak), measured with libebur128's interpolator over one
// stretch of the stream; stretches measured apart join to what the whole
// stream reads.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "decode/sample_consumer.h"

namespace vorl {

class true_peak_meter final : public sample_consumer {
public:
    static constexpr std::size_t frames_per_chunk = 32;

    // The stretch [begin, end) of a stream of `channels` channels.
    true_peak_meter(int sample_rate, int channels, std::int64_t begin = 0, std::int64_t end = unbounded);
    ~true_peak_meter() override;
    true_peak_meter(const true_peak_meter&) = delete;
    true_peak_meter& operator=(const true_peak_meter&) = delete;

    // The interpolator looks a few samples either way: the stretch's
    // neighbours prime it and close it, counting for nothing else.
    std::int64_t wanted_from() const override { return begin_ - neighbour_frames; }
    std::int64_t wanted_to() const override { return end_ == unbounded ? unbounded : end_ + neighbour_frames; }
    void push(const sample_block& block) override;
    // Takes in the last frames, a chunk shorter than the others.
    void finish() override;
    void join(sample_consumer& next) override;

    // Linear, of the stretches joined so far; NaN when the rate is not measured.
    double true_peak(int channel) const;

private:
    // More than the interpolator's 13 samples.
    static constexpr std::int64_t neighbour_frames = 64;

    // The frames just before the stretch (a worker's pre-roll): they count
    // for nothing but the memory of the interpolator, so that a stretch
    // reads what the whole stream would read there.
    void prime(const float* const* planes, std::int64_t count);
    // Frames of the stretch, or just after it, whose values count.
    void add(const float* const* planes, std::int64_t count);
    void add_chunked(const float* frames, std::size_t count);
    // The true-peak meter's part: a chunk of frames_per_chunk frames at a time.
    void take_chunk(const float* frames, std::size_t count);
    // The largest interpolated value of channel c over the chunk's frames,
    // as the meter would compute it there (in another order).
    double estimate(const float* frames, std::size_t count, std::size_t c);
    // One call to the meter; its peaks raise bounds_ when `counted`.
    void feed(const float* frames, std::size_t count, bool counted);
    // Frames [from, from + frames) of the planes into interleaved_.
    void interleave(const float* const* planes, std::int64_t from, std::size_t frames);

    std::int64_t begin_, end_;
    int channels_ = 0;
    // Interpolating 4x in double precision costs twice a whole render, so
    // the meter gets only the chunks whose values may exceed the true peak
    // found so far: a chunk whose samples all stay below it over the
    // interpolator's gain (no interpolated value exceeds the largest of the
    // samples it reads times the sum of its coefficients' magnitudes)
    // cannot; of the others, those whose interpolated values, worked out
    // here in single precision with a margin far above its rounding, stay
    // below cannot either.  A chunk the meter does take is preceded by the
    // frames before it in a call of their own, so that its values are those
    // a meter over the whole stream reads there, and only the chunk's own
    // call counts.
    void* state_ = nullptr;      // libebur128's; null when the rate is not measured
    double gain_ = 1.0;
    int history_ = 0;            // input samples each interpolated value reads before its own
    // The interpolator's coefficients by phase: phase_taps_[p] pairs of
    // (coefficient, how many samples back it reads).
    std::vector<std::vector<std::pair<float, int>>> phase_taps_;
    std::vector<float> interleaved_;
    std::vector<const float*> shifted_;
    // The chunk being filled, the one before it, and whether that one went to the meter.
    std::vector<float> chunk_, previous_;
    bool previous_fed_ = false;
    std::vector<float> scratch_;  // one channel's history and chunk, then its values
    std::vector<double> bounds_;  // per channel: the true peak read so far, priming calls apart
};

} // namespace vorl
