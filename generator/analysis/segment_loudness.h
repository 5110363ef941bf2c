// Loudness by EBU R128 (ITU-R BS.1770) and its range, measured with
// libebur128 over one stretch of the stream; the stretches of a file,
// measured apart and joined, read what one meter over the whole file reads.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/sample_consumer.h"

namespace vorl {

// Above this the stream gets no loudness or true peak: no audio format uses
// such rates, and three seconds of them would not fit.
constexpr int max_measured_rate = 768000;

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

class segment_loudness final : public sample_consumer {
public:
    // `channel_ids`: "FL", "LFE", ... (empty where unnamed), which decide each
    // channel's weight (the LFE none, the surrounds +1.5 dB).
    segment_loudness(int sample_rate, const std::vector<std::string>& channel_ids, const loudness_span& span);
    ~segment_loudness() override;
    segment_loudness(const segment_loudness&) = delete;
    segment_loudness& operator=(const segment_loudness&) = delete;

    std::int64_t wanted_from() const override;
    std::int64_t wanted_to() const override;
    void push(const sample_block& block) override;
    // Takes in the frames still waiting for a bridge the stream ended within.
    void finish() override;
    void join(sample_consumer& next) override;

    // Of the stretches joined so far, once finished: none when the rate is
    // not measured, or when every block is gated away.
    std::optional<double> integrated_lufs() const;
    std::optional<double> range_lu() const;
    bool measured() const noexcept { return state_ != nullptr; }

private:
    // A libebur128 state for these channels and rate, each channel weighed.
    void* new_state(int mode) const;
    void set_channels(void* state) const;
    // The frames [from, to) of the block interleaved, a piece at a time, to `take`.
    template <typename take_frames>
    void in_pieces(const sample_block& block, std::int64_t from, std::int64_t to, take_frames take);
    // Interleaved frames to the loudness's state, or held while it waits.
    void feed_loudness(const float* frames, std::size_t count);
    // A bridge comes before the meter's own frames: those wait until the
    // bridge has had its frames, so that the two never hold three seconds
    // of samples each at once (in every worker at the same moment).  Once it
    // has, its short-term windows are kept, its three seconds of samples let
    // go, and the frames waiting go on.
    void finish_bridge();

    loudness_span span_;
    int sample_rate_ = 0;
    int channels_ = 0;
    std::vector<int> channel_map_;  // libebur128's channel of each
    void* state_ = nullptr;         // loudness and its range, of every sample in the span
    void* bridge_state_ = nullptr;  // short-term windows only, made on the first frames for it
    bool waiting_ = false;          // for the bridge: the loudness's frames are held
    std::vector<float> held_;       // interleaved
    std::vector<float> interleaved_;
    // The states of the stretches joined to this one, in order and owned:
    // each one's loudness state and its bridge's (null when none).
    std::vector<std::pair<void*, void*>> joined_;
};

} // namespace vorl
