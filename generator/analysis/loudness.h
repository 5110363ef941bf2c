// Loudness by ITU-R BS.1770 (EBU R128) and its range by EBU Tech 3342, from
// the K-weighted energy of each 100 ms of the stream.  The gating blocks
// (400 ms, one every 100 ms) and the short-term windows of the range (3 s,
// one every 100 ms) are sums of those energies, so a stretch of the stream
// measured apart (a worker's segment) gives its own 100 ms energies, and the
// stretches joined in order give the very energies one pass would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/sample_consumer.h"

namespace vorl {

// Above this the stream gets no loudness or true peak: no audio format uses
// such rates.
constexpr int max_measured_rate = 768000;

// 100 ms in frames, rounded as BS.1770 meters (libebur128 among them) round it.
std::int64_t loudness_block_frames(int sample_rate);

// The K-weighting starts afresh from silence on this grid (every second),
// a block (100 ms) ahead of each point, so that whoever filters the stretch
// after a point (one pass, or the worker whose segment starts there) gets
// the same values to the bit; the filter's memory of what came before that
// block has fallen far below the last bit of a double by then (its longest
// time constant, the 38 Hz high-pass's, is 4 ms).  A cut just past a point
// of the grid costs a worker the least.
std::int64_t loudness_grid(int sample_rate);

// The K-weighted energies of one stretch's 100 ms blocks: those starting at
// or after the grid point at or before `begin`, and before the one at or
// before `end`; the stream's first block starts at its first sample.
class loudness_meter final : public sample_consumer {
public:
    // `channel_ids`: "FL", "LFE", ... (empty where unnamed), which decide each
    // channel's weight: the LFE none, the surrounds 1.41.
    loudness_meter(int sample_rate, const std::vector<std::string>& channel_ids, std::int64_t begin = 0,
                   std::int64_t end = unbounded);

    std::int64_t wanted_from() const override;
    std::int64_t wanted_to() const override { return measured_to_; }
    void push(const sample_block& block) override;
    // A block the stream ended within counts for nothing, as in a meter
    // over the whole stream.
    void finish() override {}
    void join(sample_consumer& next) override;

    // Of the stretches joined so far: none when the rate is not measured,
    // or when every block is gated away.
    std::optional<double> integrated_lufs() const;
    std::optional<double> range_lu() const;
    bool measured() const noexcept { return block_ > 0; }

    // Each block's energy: the weighted sum over the channels of the sum of
    // their squared K-weighted samples.  Of blocks [first_block(),
    // first_block() + size).
    std::int64_t first_block() const noexcept { return first_block_; }
    const std::vector<double>& block_energies() const noexcept { return energies_; }

    // Two channels' K-weighting filters side by side (the two lanes of a
    // vector): the RLB high-pass, then the high shelf, each direct form I.
    struct pair_state {
        double x1[2] = {}, x2[2] = {}; // the last two samples
        double u1[2] = {}, u2[2] = {}; // and high-passed
        double y1[2] = {}, y2[2] = {}; // and shelved
    };

    // The filters' coefficients at the stream's rate.
    struct coefficients {
        double r1 = 0, r2 = 0;                 // high-pass: (1 - 2/z + 1/z^2) / (1 + r1/z + r2/z^2)
        double p0 = 0, p1 = 0, p2 = 0;         // shelf: (p0 + p1/z + p2/z^2)
        double a1 = 0, a2 = 0;                 //        / (1 + a1/z + a2/z^2)
    };

private:
    // Frames [from, to) of one 100 ms block; planes[l][0] is lane l's frame `from`.
    void filter(std::int64_t from, std::int64_t to, const float* const* planes);

    coefficients k_;
    std::int64_t block_ = 0;       // frames in 100 ms; 0 when not measured
    std::int64_t grid_ = 0;
    std::int64_t measured_from_ = 0, measured_to_ = unbounded;
    std::int64_t first_block_ = 0;
    std::vector<double> energies_;
    // The weighted channels in pairs (a lone one beside itself, weighed 0).
    std::vector<int> lanes_;          // channel of each lane, two a pair
    std::vector<double> weights_;     // of each lane
    std::vector<pair_state> running_; // per pair: the filters whose values count
    std::vector<pair_state> warming_; // per pair: started a block before the next grid point
    std::vector<double> block_sums_;  // per lane: the current block's sum of squares so far
    std::int64_t next_ = 0;           // the first frame not filtered yet
    bool started_ = false;
    std::vector<const float*> planes_;
};

} // namespace vorl
