#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include <ebur128.h>

#include "analysis/segment_loudness.h"

namespace vorl {

namespace {

ebur128_state* meter_state(void* state) { return static_cast<ebur128_state*>(state); }

// libebur128's interpolator: 49 taps of a Hann-windowed sinc, split into
// `factor` phases as its interp_create splits them; 4x below 96 kHz, 2x
// below 192 kHz, none above.
constexpr int interpolator_taps = 49;

int oversampling(int sample_rate) { return sample_rate < 96000 ? 4 : sample_rate < 192000 ? 2 : 1; }

std::vector<std::vector<std::pair<float, int>>> interpolator_phases(int factor)
{
    std::vector<std::vector<std::pair<float, int>>> phases(static_cast<std::size_t>(factor));
    for (int j = 0; j < interpolator_taps; ++j) {
        const double m = j - (interpolator_taps - 1) / 2.0;
        double c = std::abs(m) > 1e-9 ? std::sin(m * std::numbers::pi / factor) / (m * std::numbers::pi / factor)
                                      : 1.0;
        c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (interpolator_taps - 1)));
        if (std::abs(c) > 1e-9) phases[static_cast<std::size_t>(j % factor)].emplace_back(static_cast<float>(c), j / factor);
    }
    return phases;
}

// The largest sum of |coefficients| over the phases: no interpolated value
// exceeds the largest input it reads times this.  With a margin for the
// rounding of the meter's own arithmetic.
double interpolator_gain(const std::vector<std::vector<std::pair<float, int>>>& phases)
{
    double worst = 1.0;
    for (const auto& phase : phases) {
        double sum = 0;
        for (const auto& [c, back] : phase) sum += std::abs(c);
        worst = std::max(worst, sum);
    }
    return worst * 1.01;
}

// How far this single-precision estimate may stand below the meter's value:
// some 49 products rounded differently, well under a thousandth.
constexpr double estimate_margin = 1e-3;

static_assert(true_peak_meter::frames_per_chunk >= (interpolator_taps - 1) / 2,
              "a chunk before must hold every sample the interpolator reads back at 2x");

} // namespace

true_peak_meter::true_peak_meter(int sample_rate, int channels, std::int64_t begin, std::int64_t end)
    : begin_(begin), end_(end), channels_(channels)
{
    if (sample_rate < 16 || sample_rate > max_measured_rate) return;
    ebur128_state* state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sample_rate),
                                        EBUR128_MODE_TRUE_PEAK);
    if (!state) throw std::bad_alloc();
    state_ = state;
    const int factor = oversampling(sample_rate);
    if (factor > 1) {
        phase_taps_ = interpolator_phases(factor);
        gain_ = interpolator_gain(phase_taps_);
        history_ = (interpolator_taps - 1) / factor;
    }
}

true_peak_meter::~true_peak_meter()
{
    if (!state_) return;
    ebur128_state* state = meter_state(state_);
    ebur128_destroy(&state);
}

void true_peak_meter::push(const sample_block& block)
{
    if (!state_) return;
    // The neighbours before the stretch prime the interpolator; the
    // stretch's own frames and those just after it (whose values its last
    // ones need) count.
    if (block.first < begin_) {
        const std::int64_t to = std::min(block.end(), begin_);
        prime(block.planes, to - block.first);
    }
    const std::int64_t from = std::max(block.first, begin_);
    if (block.end() <= from) return;
    shifted_.resize(static_cast<std::size_t>(channels_));
    for (int c = 0; c < channels_; ++c) shifted_[static_cast<std::size_t>(c)] = block.planes[c] + (from - block.first);
    add(shifted_.data(), block.end() - from);
}

void true_peak_meter::add(const float* const* planes, std::int64_t count)
{
    const auto frames = static_cast<std::size_t>(count);
    interleave(planes, 0, frames);
    add_chunked(interleaved_.data(), frames);
}

void true_peak_meter::interleave(const float* const* planes, std::int64_t from, std::size_t frames)
{
    const auto channels = static_cast<std::size_t>(channels_);
    interleaved_.resize(channels * frames);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* source = planes[c] + from;
        float* to = interleaved_.data() + c;
        for (std::size_t i = 0; i < frames; ++i) to[i * channels] = source[i];
    }
}

void true_peak_meter::add_chunked(const float* at, std::size_t left)
{
    // Chunks on the stream's own grid of frames_per_chunk frames, whatever
    // the blocks.
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t whole = frames_per_chunk * channels;
    while (left > 0) {
        const std::size_t room = (whole - chunk_.size()) / channels;
        const std::size_t take = std::min(room, left);
        chunk_.insert(chunk_.end(), at, at + take * channels);
        at += take * channels;
        left -= take;
        if (chunk_.size() == whole) {
            take_chunk(chunk_.data(), frames_per_chunk);
            chunk_.clear();
        }
    }
}

void true_peak_meter::feed(const float* frames, std::size_t count, bool counted)
{
    if (count == 0) return;
    if (ebur128_add_frames_float(meter_state(state_), frames, count) != EBUR128_SUCCESS)
        throw std::bad_alloc();
    if (!counted) return;
    // The peak of this call alone: what a call of frames before a chunk read is never counted.
    bounds_.resize(static_cast<std::size_t>(channels_), 0.0);
    for (int c = 0; c < channels_; ++c) {
        double peak = 0;
        if (ebur128_prev_true_peak(meter_state(state_), static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
            bounds_[static_cast<std::size_t>(c)] = std::max(bounds_[static_cast<std::size_t>(c)], peak);
    }
}

void true_peak_meter::prime(const float* const* planes, std::int64_t count)
{
    // Only the interpolator's memory matters: the last frames before the
    // stretch.  Without them the stretch would start against silence, and
    // its first values would ring above anything the whole stream holds.
    const std::int64_t kept = std::min<std::int64_t>(count, static_cast<std::int64_t>(frames_per_chunk));
    if (kept <= 0) return;
    interleave(planes, count - kept, static_cast<std::size_t>(kept));
    feed(interleaved_.data(), static_cast<std::size_t>(kept), false);
    // Read as the previous chunk, fed already: the stretch's first chunk
    // continues from these frames, and from those of an earlier block of
    // neighbours where this one holds too few.
    previous_.insert(previous_.end(), interleaved_.begin(), interleaved_.end());
    const std::size_t most = frames_per_chunk * static_cast<std::size_t>(channels_);
    if (previous_.size() > most) previous_.erase(previous_.begin(), previous_.end() - static_cast<std::ptrdiff_t>(most));
    previous_fed_ = true;
}

double true_peak_meter::estimate(const float* frames, std::size_t count, std::size_t c)
{
    const auto channels = static_cast<std::size_t>(channels_);
    const auto history = static_cast<std::size_t>(history_);
    // The channel's samples from `history` before the chunk (silence before
    // the stream's start, as the meter has it), then the chunk's own.
    scratch_.assign(history + 2 * frames_per_chunk, 0.0f);
    float* samples = scratch_.data();
    const std::size_t before = previous_.size() / channels;
    for (std::size_t i = 0; i < std::min(history, before); ++i)
        samples[history - 1 - i] = previous_[(before - 1 - i) * channels + c];
    for (std::size_t i = 0; i < count; ++i) samples[history + i] = frames[i * channels + c];
    float* values = samples + history + frames_per_chunk;
    float largest = 0;
    for (const auto& phase : phase_taps_) {
        std::fill(values, values + count, 0.0f);
        for (const auto& [coefficient, back] : phase) {
            const float* from = samples + history - static_cast<std::size_t>(back);
            for (std::size_t i = 0; i < count; ++i) values[i] += coefficient * from[i];
        }
        for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(values[i]));
    }
    return largest;
}

void true_peak_meter::take_chunk(const float* frames, std::size_t count)
{
    const auto channels = static_cast<std::size_t>(channels_);
    if (bounds_.empty()) bounds_.assign(channels, 0.0);
    // The chunk's values read the last samples of the chunk before too.
    const std::size_t before = previous_.size() / channels;
    const std::size_t earlier = before - std::min(before, static_cast<std::size_t>(history_));
    bool candidate = false;
    for (std::size_t c = 0; c < channels && !candidate; ++c) {
        float own = 0, read = 0;
        for (std::size_t i = 0; i < count; ++i) own = std::max(own, std::abs(frames[i * channels + c]));
        for (std::size_t i = earlier; i < before; ++i) read = std::max(read, std::abs(previous_[i * channels + c]));
        read = std::max(read, own);
        if (read == 0 || read * gain_ < bounds_[c]) continue;
        // The meter's values are at least the samples themselves.
        candidate = own >= bounds_[c] || phase_taps_.empty() ||
                    estimate(frames, count, c) * (1 + estimate_margin) >= bounds_[c];
    }
    if (candidate) {
        // The frames before as they stand in the stream, in a call that
        // does not count, unless the meter has just had them.
        if (!previous_fed_) {
            const std::size_t kept = std::min(before, frames_per_chunk);
            feed(previous_.data() + (before - kept) * channels, kept, false);
        }
        feed(frames, count, true);
    }
    previous_.assign(frames, frames + count * channels);
    previous_fed_ = candidate;
}

void true_peak_meter::finish()
{
    if (!state_ || chunk_.empty()) return;
    take_chunk(chunk_.data(), chunk_.size() / static_cast<std::size_t>(channels_));
    chunk_.clear();
}

void true_peak_meter::join(sample_consumer& next)
{
    const auto& other = dynamic_cast<const true_peak_meter&>(next);
    bounds_.resize(std::max(bounds_.size(), other.bounds_.size()), 0.0);
    for (std::size_t c = 0; c < other.bounds_.size(); ++c) bounds_[c] = std::max(bounds_[c], other.bounds_[c]);
}

double true_peak_meter::true_peak(int channel) const
{
    if (!state_) return std::numeric_limits<double>::quiet_NaN();
    if (bounds_.size() <= static_cast<std::size_t>(channel)) return 0;
    return bounds_[static_cast<std::size_t>(channel)];
}

} // namespace vorl
