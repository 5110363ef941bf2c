// Loudness by EBU R128 (ITU-R BS.1770), measured with libebur128: one state
// per stretch of the stream, the stretches' gating blocks combined at the end.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorl {

class loudness_meter {
public:
    // `channel_ids`: "FL", "LFE", ... (empty where unnamed), which decide each
    // channel's weight (the LFE none, the surrounds +1.5 dB).
    loudness_meter(int sample_rate, const std::vector<std::string>& channel_ids);
    ~loudness_meter();
    loudness_meter(loudness_meter&&) noexcept;
    loudness_meter& operator=(loudness_meter&&) = delete;

    static constexpr std::size_t frames_per_chunk = 32;
    // Above this the stream gets no loudness or true peak (NaN): no audio
    // format uses such rates, and three seconds of them would not fit.
    static constexpr int max_measured_rate = 768000;

    // Frames for both the loudness and the true peak.
    void add(const float* const* planes, std::int64_t count);
    // Frames for the loudness alone: its stretch is not quite the true
    // peak's (see loudness_span).
    void add_loudness_only(const float* const* planes, std::int64_t count);
    // Frames for the short-term windows across a cut (see loudness_span).
    void add_bridge(const float* const* planes, std::int64_t count);
    // A bridge will come before the meter's own frames: those wait until
    // the bridge has had its frames, so that the two never hold three
    // seconds of samples each at once (in every worker at the same moment).
    void expect_bridge();
    // The bridge has had its frames: its short-term windows are kept, its
    // three seconds of samples let go, and the frames waiting go on.
    void finish_bridge() const;
    // The frames just before the stretch (a worker's pre-roll): they count
    // for nothing but the memory of the true peak's interpolator, so that a
    // stretch reads what the whole stream would read there.
    void prime(const float* const* planes, std::int64_t count);
    // The frames just after the stretch: its last true-peak values need
    // them, and they count for nothing else.
    void add_peak_only(const float* const* planes, std::int64_t count);
    // Linear true peak of each channel (4x oversampled, as BS.1770 asks;
    // at least the sample peak); NaN when the rate is not measured.  Takes in the frames still held.
    double true_peak(int channel) const;
    // libebur128's states (ebur128_state), kept out of this header: the
    // loudness's, and the bridge's (null when it had no frames).  Takes in
    // the frames still waiting for a bridge the stream ended within.
    void* state() const
    {
        finish_bridge();
        return state_;
    }
    void* bridge_state() const noexcept { return bridge_state_; }

private:
    // A libebur128 state for these channels and rate, each channel weighed.
    void* new_state(int mode) const;
    void set_channels(void* state) const;
    // The planes' frames interleaved, a block at a time, to `take`.
    template <typename take_frames>
    void in_blocks(const float* const* planes, std::int64_t count, take_frames take);
    // Interleaved frames to the loudness's state, or held while it waits.
    void feed_loudness(const float* frames, std::size_t count) const;
    // The true peak's part: a chunk of frames_per_chunk frames at a time.
    void take_chunk(const float* frames, std::size_t count) const;
    void add_chunked(const float* frames, std::size_t count);
    // Frames [from, from + frames) of the planes into interleaved_.
    void interleave(const float* const* planes, std::int64_t from, std::size_t frames);
    // The largest interpolated value of channel c over the chunk's frames,
    // as the true-peak meter would compute it there (in another order).
    double estimate(const float* frames, std::size_t count, std::size_t c) const;
    // One call to the true-peak meter; its peaks raise bounds_ when `counted`.
    void feed_peak(const float* frames, std::size_t count, bool counted) const;

    void* state_ = nullptr;      // loudness and its range, of every sample
    void* bridge_state_ = nullptr; // short-term windows only, made on the first frames for it
    mutable bool waiting_ = false;   // for the bridge: the loudness's frames are held
    mutable std::vector<float> held_; // interleaved
    int sample_rate_ = 0;
    std::vector<int> channel_map_;  // libebur128's channel of each
    // The true peak, of the samples that could raise it.  Interpolating 4x
    // in double precision costs twice a whole render, so the meter gets only
    // the chunks whose values may exceed the true peak found so far: a
    // chunk whose samples all stay below it over the interpolator's gain
    // (no interpolated value exceeds the largest of the samples it reads
    // times the sum of its coefficients' magnitudes) cannot; of the others,
    // those whose interpolated values, worked out here in single precision
    // with a margin far above its rounding, stay below cannot either.  A
    // chunk the meter does take is preceded by the frames before it in a call
    // of their own, so that its values are those a meter over the whole
    // stream reads there, and only the chunk's own call counts.
    void* peak_state_ = nullptr;
    double peak_gain_ = 1.0;
    int channels_ = 0;
    int history_ = 0;            // input samples each interpolated value reads before its own
    // The interpolator's coefficients by phase: phase_taps_[p] pairs of
    // (coefficient, how many samples back it reads).
    std::vector<std::vector<std::pair<float, int>>> phase_taps_;
    std::vector<float> interleaved_;
    // The chunk being filled, the one before it, and whether that one went to the meter.
    mutable std::vector<float> chunk_, previous_;
    mutable bool previous_fed_ = false;
    mutable std::vector<float> scratch_;   // one channel's history and chunk, then its values
    mutable std::vector<double> bounds_;   // per channel: the true peak read so far, priming calls apart
};

// libebur128 ends a gating block every 100 ms of the frames it has been
// given, once it has 400 ms, and a short-term window (of the loudness
// range) every second, once it has 3 s.  A meter started at a cut would
// place both off the whole stream's grid and drop those that straddle the
// cut.  So each stretch's meter starts on the whole-second grid just before
// its cut, where the one before it stops 300 ms past that point: every
// gating block is then measured once, whole.  The two short-term windows
// ending 1 and 2 s past that point, which neither meter has, come from a
// small meter of their own over the 4 s around it (the bridge).
struct loudness_span {
    static constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
    std::int64_t begin = 0, end = unbounded;       // the meter's frames
    std::int64_t bridge_begin = 0, bridge_end = 0; // the bridge's; none when empty
};

// The spans of stretches that begin at 0 and at each of `cuts` (ascending).
std::vector<loudness_span> loudness_spans(std::span<const std::int64_t> cuts, int sample_rate);
// The whole-second grid the spans begin on, in frames: the place to cut
// where a stretch's loudness should decode little outside it.
std::int64_t loudness_grid(int sample_rate);

struct loudness_figures {
    std::optional<double> integrated_lufs; // none when every block is gated away
    std::optional<double> range_lu;
    std::vector<double> true_peak;         // linear, per channel
};

// The stretches' meters together, as one meter over the whole stream reads
// (each meter starts its filters from silence: under a thousandth of a LU
// even with a cut every 1.7 s).
loudness_figures combined_loudness(std::span<const loudness_meter* const> meters, int channels);

} // namespace vorl
