#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorl {

namespace {

// Two doubles, one per lane: GCC and Clang make SSE2 (or the machine's
// like) of these, which runs two channels' filters in the time of one.
typedef double lanes __attribute__((vector_size(16)));

lanes load(const double (&v)[2]) { return lanes{v[0], v[1]}; }
void store(double (&v)[2], lanes x)
{
    v[0] = x[0];
    v[1] = x[1];
}

using k_coefficients = loudness_meter::coefficients;

// BS.1770's K-weighting for any rate: its two stages' analogue prototypes
// (a high shelf of +4 dB above 1.68 kHz, and the RLB high-pass at 38 Hz)
// through the bilinear transform, as libebur128 derives them.
k_coefficients k_weighting(int sample_rate)
{
    k_coefficients k;
    const double rate = sample_rate;
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
        const double w = std::tan(std::numbers::pi * f0 / rate);
        const double vh = std::pow(10.0, gain_db / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + w / q + w * w;
        k.p0 = (vh + vb * w / q + w * w) / a0;
        k.p1 = 2.0 * (w * w - vh) / a0;
        k.p2 = (vh - vb * w / q + w * w) / a0;
        k.a1 = 2.0 * (w * w - 1.0) / a0;
        k.a2 = (1.0 - w / q + w * w) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double w = std::tan(std::numbers::pi * f0 / rate);
        const double a0 = 1.0 + w / q + w * w;
        k.r1 = 2.0 * (w * w - 1.0) / a0;
        k.r2 = (1.0 - w / q + w * w) / a0;
    }
    return k;
}

// The channel's weight in the sum over channels (BS.1770's G).
double channel_weight(const std::string& id, int count)
{
    if (count == 1) return 1.0;
    if (id == "LFE" || id == "LFE2") return 0.0;
    if (id == "BL" || id == "SL" || id == "BR" || id == "SR") return 1.41;
    return 1.0; // the front, and any other channel at the front's weight
}

// Energy of a gating block at -70 LUFS, BS.1770's absolute gate.
const double absolute_gate = std::pow(10.0, (-70.0 + 0.691) / 10.0);

double lufs_of(double energy) { return 10.0 * std::log10(energy) - 0.691; }

// `count` frames of two channels through the filters `s`, each frame's
// squared output added to `sum` when `counted`.  The additions follow the
// frames one by one, so that a block's sum is the same however its frames
// come in pieces.
template <bool counted>
void run_filter(const k_coefficients& k, const float* a, const float* b, std::int64_t count,
                loudness_meter::pair_state& state, lanes& sum)
{
    lanes x1 = load(state.x1), x2 = load(state.x2), u1 = load(state.u1), u2 = load(state.u2);
    lanes y1 = load(state.y1), y2 = load(state.y2);
    lanes total = sum;
    const lanes r1 = {k.r1, k.r1}, r2 = {k.r2, k.r2};
    const lanes p0 = {k.p0, k.p0}, p1 = {k.p1, k.p1}, p2 = {k.p2, k.p2}, a1 = {k.a1, k.a1}, a2 = {k.a2, k.a2};
    for (std::int64_t i = 0; i < count; ++i) {
        const lanes x = {a[i], b[i]};
        // What the last outputs take part in is added last: the next frame
        // waits on one multiplication and one subtraction per stage.
        const lanes u = ((x + x2) - (x1 + x1) - r2 * u2) - r1 * u1;
        const lanes y = ((p0 * u + p1 * u1) + (p2 * u2 - a2 * y2)) - a1 * y1;
        x2 = x1;
        x1 = x;
        u2 = u1;
        u1 = u;
        y2 = y1;
        y1 = y;
        if constexpr (counted) total += y * y;
    }
    store(state.x1, x1);
    store(state.x2, x2);
    store(state.u1, u1);
    store(state.u2, u2);
    store(state.y1, y1);
    store(state.y2, y2);
    sum = total;
}

} // namespace

std::int64_t loudness_block_frames(int sample_rate) { return std::max<std::int64_t>(1, (std::int64_t{sample_rate} + 5) / 10); }

std::int64_t loudness_grid(int sample_rate) { return 10 * loudness_block_frames(sample_rate); }

loudness_meter::loudness_meter(int sample_rate, const std::vector<std::string>& channel_ids, std::int64_t begin,
                               std::int64_t end)
{
    if (sample_rate < 16 || sample_rate > max_measured_rate) return;
    k_ = k_weighting(sample_rate);
    block_ = loudness_block_frames(sample_rate);
    grid_ = loudness_grid(sample_rate);
    measured_from_ = std::max<std::int64_t>(0, begin) / grid_ * grid_;
    measured_to_ = end == unbounded ? unbounded : std::max<std::int64_t>(0, end) / grid_ * grid_;
    measured_to_ = std::max(measured_to_, measured_from_);
    first_block_ = measured_from_ / block_;
    next_ = wanted_from();
    const auto count = static_cast<int>(channel_ids.size());
    for (int c = 0; c < count; ++c) {
        const double weight = channel_weight(channel_ids[static_cast<std::size_t>(c)], count);
        if (weight == 0.0) continue;
        lanes_.push_back(c);
        weights_.push_back(weight);
    }
    if (lanes_.size() % 2) {
        lanes_.push_back(lanes_.back());
        weights_.push_back(0.0);
    }
    running_.resize(lanes_.size() / 2);
    warming_.resize(lanes_.size() / 2);
    block_sums_.assign(lanes_.size(), 0.0);
}

std::int64_t loudness_meter::wanted_from() const
{
    if (block_ == 0 || measured_to_ == measured_from_) return unbounded;
    return measured_from_ > 0 ? measured_from_ - block_ : 0;
}

void loudness_meter::push(const sample_block& block)
{
    if (block_ == 0) return;
    // The frames come in order without a gap, from the first wanted or
    // from wherever the stream starts after it.
    if (!started_ && block.first > next_) next_ = block.first;
    std::int64_t at = std::max(block.first, next_);
    const std::int64_t to = std::min(block.end(), measured_to_);
    if (at != next_ || at >= to) return;
    started_ = true;
    planes_.resize(lanes_.size());
    while (at < to) {
        const std::int64_t block_end = (at / block_ + 1) * block_;
        const std::int64_t stop = std::min(to, block_end);
        for (std::size_t l = 0; l < lanes_.size(); ++l) planes_[l] = block.planes[lanes_[l]] + (at - block.first);
        filter(at, stop, planes_.data());
        at = stop;
    }
    next_ = at;
}

void loudness_meter::filter(std::int64_t from, std::int64_t to, const float* const* planes)
{
    const std::int64_t block_end = (from / block_ + 1) * block_;
    const bool counted = from >= measured_from_;
    // The filters started afresh for the grid point this block ends on.
    const bool warm = block_end % grid_ == 0 && block_end >= measured_from_ && block_end < measured_to_;
    const std::int64_t count = to - from;
    for (std::size_t p = 0; p < running_.size(); ++p) {
        const float* a = planes[2 * p];
        const float* b = planes[2 * p + 1];
        lanes sum = {block_sums_[2 * p], block_sums_[2 * p + 1]};
        lanes unused = {0.0, 0.0};
        if (counted) run_filter<true>(k_, a, b, count, running_[p], sum);
        if (warm) run_filter<false>(k_, a, b, count, warming_[p], unused);
        block_sums_[2 * p] = sum[0];
        block_sums_[2 * p + 1] = sum[1];
    }
    if (to < block_end) return;
    if (counted) {
        double energy = 0;
        for (std::size_t l = 0; l < lanes_.size(); ++l) energy += weights_[l] * block_sums_[l];
        energies_.push_back(energy);
    }
    std::fill(block_sums_.begin(), block_sums_.end(), 0.0);
    if (warm) {
        running_ = warming_;
        std::fill(warming_.begin(), warming_.end(), pair_state{});
    }
}

void loudness_meter::join(sample_consumer& next)
{
    auto& other = dynamic_cast<loudness_meter&>(next);
    if (other.energies_.empty()) return;
    if (energies_.empty()) {
        first_block_ = other.first_block_;
        energies_ = std::move(other.energies_);
        return;
    }
    // Stretches follow each other; one the stream ended before has no blocks.
    if (first_block_ + static_cast<std::int64_t>(energies_.size()) != other.first_block_) return;
    energies_.insert(energies_.end(), other.energies_.begin(), other.energies_.end());
}

std::optional<double> loudness_meter::integrated_lufs() const
{
    if (block_ == 0 || energies_.size() < 4) return std::nullopt;
    // Gating blocks: four 100 ms blocks each, a block apart.
    const double frames = 4.0 * static_cast<double>(block_);
    std::vector<double> gated;
    for (std::size_t j = 0; j + 4 <= energies_.size(); ++j) {
        const double energy = ((energies_[j] + energies_[j + 1]) + (energies_[j + 2] + energies_[j + 3])) / frames;
        if (energy >= absolute_gate) gated.push_back(energy);
    }
    if (gated.empty()) return std::nullopt;
    double sum = 0;
    for (const double e : gated) sum += e;
    const double relative_gate = sum / static_cast<double>(gated.size()) * 0.1; // -10 LU
    double kept = 0;
    std::size_t count = 0;
    for (const double e : gated)
        if (e >= relative_gate) {
            kept += e;
            ++count;
        }
    if (count == 0) return std::nullopt;
    const double value = lufs_of(kept / static_cast<double>(count));
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<double> loudness_meter::range_lu() const
{
    if (block_ == 0) return std::nullopt;
    // Short-term windows: thirty blocks each, a block apart (EBU Tech 3342
    // asks for at least ten a second).
    constexpr std::size_t window = 30;
    const double frames = static_cast<double>(window) * static_cast<double>(block_);
    std::vector<double> gated;
    for (std::size_t j = 0; j + window <= energies_.size(); ++j) {
        double sum = 0;
        for (std::size_t i = j; i < j + window; ++i) sum += energies_[i];
        const double energy = sum / frames;
        if (energy >= absolute_gate) gated.push_back(energy);
    }
    if (gated.empty()) return 0.0;
    std::sort(gated.begin(), gated.end());
    double sum = 0;
    for (const double e : gated) sum += e;
    const double relative_gate = sum / static_cast<double>(gated.size()) * 0.01; // -20 LU
    const auto first = std::lower_bound(gated.begin(), gated.end(), relative_gate);
    const auto kept = static_cast<std::size_t>(gated.end() - first);
    if (kept == 0) return 0.0;
    // The 10th and 95th percentiles: the windows of rank 0.10 n and 0.95 n
    // rounded (counted from 1), as FFmpeg's ebur128 filter takes them.  On
    // a short file of a few dozen windows a rank either way moves the range
    // by a LU or more where the windows ramp in and out of a burst.
    const auto rank = [&](double fraction) {
        const auto r = static_cast<std::size_t>(fraction * static_cast<double>(kept) + 0.5);
        return std::clamp<std::size_t>(r, 1, kept) - 1;
    };
    return lufs_of(first[rank(0.95)]) - lufs_of(first[rank(0.10)]);
}

} // namespace vorl
