#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "analysis/loudness.h"
#include "machine_code.h"

namespace vorl {

namespace {

// The interpolator BS.1770 meters commonly use (libebur128's): 49 taps of a
// Hann-windowed sinc split into `factor` phases, coefficients below 1e-6
// left out.  Phase 0 is then the frame itself, 24 taps back.
constexpr int interpolator_taps = 49;

int oversampling(int sample_rate) { return sample_rate < 96000 ? 4 : sample_rate < 192000 ? 2 : 1; }

double interpolator_coefficient(int j, int factor)
{
    const double m = j - (interpolator_taps - 1) / 2.0;
    double c = 1.0;
    if (std::abs(m) > 1e-6) c = std::sin(m * std::numbers::pi / factor) / (m * std::numbers::pi / factor);
    c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (interpolator_taps - 1)));
    return std::abs(c) > 1e-6 ? c : 0.0;
}

typedef float four_floats __attribute__((vector_size(16)));
typedef std::int32_t four_ints __attribute__((vector_size(16)));

// In vectors of four, which a loop over std::max of floats is not made into.
// NaN counts for nothing.
VORL_WIDE_VECTORS float largest_magnitude(const float* x, std::int64_t count)
{
    const four_ints magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    four_floats largest = {0, 0, 0, 0};
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        four_floats v;
        std::memcpy(&v, x + i, sizeof v);
        const auto a = reinterpret_cast<four_floats>(reinterpret_cast<four_ints>(v) & magnitude);
        largest = a > largest ? a : largest;
    }
    float result = std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
    for (; i < count; ++i) result = std::max(result, std::abs(x[i]));
    return result;
}

// The last held.size() frames of `held` followed by x[0, count).
void keep_last(std::vector<float>& held, const float* x, std::int64_t count)
{
    const auto history = static_cast<std::int64_t>(held.size());
    const std::int64_t kept = std::min(history, count);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(kept));
    held.insert(held.end(), x + count - kept, x + count);
}

} // namespace

true_peak_meter::true_peak_meter(int sample_rate, int channels, std::int64_t begin, std::int64_t end)
    : begin_(begin), end_(end)
{
    if (sample_rate < 16 || sample_rate > max_measured_rate) return;
    measured_ = true;
    const int factor = oversampling(sample_rate);
    phases_ = factor;
    if (factor > 1) {
        history_ = (interpolator_taps - 1) / factor - 1;
        const auto width = static_cast<std::size_t>(history_ + 1);
        taps_.assign(static_cast<std::size_t>(factor - 1) * width, 0.0f);
        double widest = 1.0;
        for (int p = 1; p < factor; ++p) {
            double sum = 0;
            for (int k = 0; k <= history_; ++k) {
                const double c = interpolator_coefficient(k * factor + p, factor);
                taps_[static_cast<std::size_t>(p - 1) * width + static_cast<std::size_t>(k)] = static_cast<float>(c);
                sum += std::abs(static_cast<float>(c));
            }
            widest = std::max(widest, sum);
        }
        // A dozen products rounded in single precision stray far less than this.
        gain_ = static_cast<float>(widest * 1.001);
    }
    held_.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(history_), 0.0f));
    peaks_.assign(static_cast<std::size_t>(channels), 0.0f);
}

VORL_WIDE_VECTORS float true_peak_meter::interpolated_peak(const float* x, std::int64_t count) const
{
    const auto width = static_cast<std::size_t>(history_ + 1);
    float values[chunk_frames];
    float largest = 0;
    for (int p = 1; p < phases_; ++p) {
        const float* taps = taps_.data() + static_cast<std::size_t>(p - 1) * width;
        // Frame by frame the same sum in the same order, however the
        // stream was cut: a value is the same whoever reads it.
        std::fill(values, values + count, 0.0f);
        for (std::size_t k = 0; k < width; ++k) {
            const float c = taps[k];
            const float* from = x - k;
            for (std::int64_t i = 0; i < count; ++i) values[i] += c * from[i];
        }
        largest = std::max(largest, largest_magnitude(values, count));
    }
    return largest;
}

void true_peak_meter::add(int c, const float* x, std::int64_t count, const std::vector<float>& held)
{
    // Chunk by chunk, the interpolator only where it could raise the peak:
    // no interpolated value exceeds the frames it reads times the gain.
    // Music stays well below its peak most of the time, and a chunk whose
    // frames do is passed over at the cost of finding their largest.
    float& peak = peaks_[static_cast<std::size_t>(c)];
    float before = largest_magnitude(held.data(), history_);
    for (std::int64_t at = 0; at < count; at += chunk_frames) {
        const std::int64_t n = std::min(chunk_frames, count - at);
        const float own = largest_magnitude(x + at, n);
        peak = std::max(peak, own);
        if (phases_ > 1 && std::max(own, before) * gain_ > peak) {
            const float* frames = x + at;
            if (at < history_) {
                // The frames before are partly those before x.
                scratch_.assign(held.begin(), held.end());
                scratch_.insert(scratch_.end(), x, x + at + n);
                frames = scratch_.data() + history_ + at;
            }
            peak = std::max(peak, interpolated_peak(frames, n));
        }
        // The largest of at least the last history_ frames.
        before = n >= history_ ? own : std::max(before, own);
    }
}

void true_peak_meter::push(const sample_block& block)
{
    if (!measured_) return;
    const std::int64_t from = std::clamp<std::int64_t>(begin_ - block.first, 0, block.count);
    const std::int64_t to = std::clamp<std::int64_t>(end_ == unbounded ? block.count : end_ - block.first, from,
                                                     block.count);
    for (std::size_t c = 0; c < held_.size(); ++c) {
        const float* x = block.planes[c];
        std::vector<float>& held = held_[c];
        if (to > from) {
            if (from == 0) {
                add(static_cast<int>(c), x, to, held);
            } else {
                // The frames before the stretch, as they stand before its first.
                before_ = held;
                keep_last(before_, x, from);
                add(static_cast<int>(c), x + from, to - from, before_);
            }
        }
        keep_last(held, x, block.count);
    }
}

void true_peak_meter::join(sample_consumer& next)
{
    const auto& other = dynamic_cast<const true_peak_meter&>(next);
    for (std::size_t c = 0; c < peaks_.size() && c < other.peaks_.size(); ++c)
        peaks_[c] = std::max(peaks_[c], other.peaks_[c]);
}

double true_peak_meter::true_peak(int channel) const
{
    if (!measured_) return std::numeric_limits<double>::quiet_NaN();
    return peaks_[static_cast<std::size_t>(channel)];
}

} // namespace vorl
