#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include <ebur128.h>

namespace vorl {

namespace {

ebur128_state* meter_state(void* state) { return static_cast<ebur128_state*>(state); }

int channel_weight(const std::string& id, int index, int count)
{
    if (count == 1) return EBUR128_CENTER;
    if (id == "FL") return EBUR128_LEFT;
    if (id == "FR") return EBUR128_RIGHT;
    if (id == "FC") return EBUR128_CENTER;
    if (id == "LFE" || id == "LFE2") return EBUR128_UNUSED;
    if (id == "BL" || id == "SL") return EBUR128_LEFT_SURROUND;
    if (id == "BR" || id == "SR") return EBUR128_RIGHT_SURROUND;
    if (id.empty() && count == 2) return index == 0 ? EBUR128_LEFT : EBUR128_RIGHT;
    return EBUR128_CENTER; // any other channel at the front's weight
}

} // namespace

namespace {

constexpr std::int64_t block_frames = 4096;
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

static_assert(loudness_meter::frames_per_chunk >= (interpolator_taps - 1) / 2,
              "a chunk before must hold every sample the interpolator reads back at 2x");

void destroy(void*& state)
{
    if (!state) return;
    ebur128_state* s = meter_state(state);
    ebur128_destroy(&s);
    state = nullptr;
}

} // namespace

loudness_meter::loudness_meter(int sample_rate, const std::vector<std::string>& channel_ids)
    : channels_(static_cast<int>(channel_ids.size()))
{
    const auto channels = static_cast<unsigned>(channels_);
    // libebur128 takes 16 Hz to 2.8 MHz and holds three seconds of samples;
    // a rate beyond what any audio uses (a damaged header's) gets no
    // loudness rather than failing the picture.
    if (sample_rate < 16 || sample_rate > max_measured_rate) return;
    sample_rate_ = sample_rate;
    for (int c = 0; c < channels_; ++c)
        channel_map_.push_back(channel_weight(channel_ids[static_cast<std::size_t>(c)], c, channels_));
    // Histograms of the gating blocks rather than lists of them: memory
    // stays the same however long the file (the figures move by a few
    // hundredths of a LU at most).
    state_ = new_state(EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
    ebur128_state* peaks = ebur128_init(channels, static_cast<unsigned long>(sample_rate), EBUR128_MODE_TRUE_PEAK);
    if (!peaks) throw std::bad_alloc();
    peak_state_ = peaks;
    const int factor = oversampling(sample_rate);
    if (factor > 1) {
        phase_taps_ = interpolator_phases(factor);
        peak_gain_ = interpolator_gain(phase_taps_);
        history_ = (interpolator_taps - 1) / factor;
    }
}

loudness_meter::~loudness_meter()
{
    destroy(state_);
    destroy(bridge_state_);
    destroy(peak_state_);
}

loudness_meter::loudness_meter(loudness_meter&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), bridge_state_(std::exchange(other.bridge_state_, nullptr)),
      waiting_(other.waiting_), held_(std::move(other.held_)), sample_rate_(other.sample_rate_),
      channel_map_(std::move(other.channel_map_)),
      peak_state_(std::exchange(other.peak_state_, nullptr)),
      peak_gain_(other.peak_gain_), channels_(other.channels_), history_(other.history_),
      phase_taps_(std::move(other.phase_taps_)), interleaved_(std::move(other.interleaved_)),
      chunk_(std::move(other.chunk_)), previous_(std::move(other.previous_)), previous_fed_(other.previous_fed_),
      scratch_(std::move(other.scratch_)), bounds_(std::move(other.bounds_))
{
}

void* loudness_meter::new_state(int mode) const
{
    ebur128_state* state =
        ebur128_init(static_cast<unsigned>(channels_), static_cast<unsigned long>(sample_rate_), mode);
    if (!state) throw std::bad_alloc();
    set_channels(state);
    return state;
}

void loudness_meter::set_channels(void* state) const
{
    for (int c = 0; c < channels_; ++c)
        ebur128_set_channel(meter_state(state), static_cast<unsigned>(c), channel_map_[static_cast<std::size_t>(c)]);
}

template <typename take_frames>
void loudness_meter::in_blocks(const float* const* planes, std::int64_t count, take_frames take)
{
    // libebur128 reads interleaved frames; a block at a time keeps the
    // buffer small.
    for (std::int64_t done = 0; done < count; done += block_frames) {
        const auto frames = static_cast<std::size_t>(std::min(block_frames, count - done));
        interleave(planes, done, frames);
        take(interleaved_.data(), frames);
    }
}

void loudness_meter::add(const float* const* planes, std::int64_t count)
{
    if (!state_) return;
    in_blocks(planes, count, [this](const float* frames, std::size_t n) {
        feed_loudness(frames, n);
        add_chunked(frames, n);
    });
}

void loudness_meter::feed_loudness(const float* frames, std::size_t count) const
{
    if (waiting_) {
        held_.insert(held_.end(), frames, frames + count * static_cast<std::size_t>(channels_));
        return;
    }
    if (ebur128_add_frames_float(meter_state(state_), frames, count) != EBUR128_SUCCESS) throw std::bad_alloc();
}

void loudness_meter::add_loudness_only(const float* const* planes, std::int64_t count)
{
    if (!state_) return;
    in_blocks(planes, count, [this](const float* frames, std::size_t n) { feed_loudness(frames, n); });
}

void loudness_meter::add_bridge(const float* const* planes, std::int64_t count)
{
    if (!state_ || count <= 0) return;
    if (!bridge_state_) bridge_state_ = new_state(EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
    in_blocks(planes, count, [this](const float* frames, std::size_t n) {
        if (ebur128_add_frames_float(meter_state(bridge_state_), frames, n) != EBUR128_SUCCESS)
            throw std::bad_alloc();
    });
}

void loudness_meter::interleave(const float* const* planes, std::int64_t from, std::size_t frames)
{
    const auto channels = static_cast<std::size_t>(channels_);
    interleaved_.resize(channels * frames);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* source = planes[c] + from;
        float* to = interleaved_.data() + c;
        for (std::size_t i = 0; i < frames; ++i) to[i * channels] = source[i];
    }
}

void loudness_meter::add_chunked(const float* at, std::size_t left)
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

void loudness_meter::feed_peak(const float* frames, std::size_t count, bool counted) const
{
    if (count == 0) return;
    if (ebur128_add_frames_float(meter_state(peak_state_), frames, count) != EBUR128_SUCCESS)
        throw std::bad_alloc();
    if (!counted) return;
    // The peak of this call alone: what a call of frames before a chunk read is never counted.
    bounds_.resize(static_cast<std::size_t>(channels_), 0.0);
    for (int c = 0; c < channels_; ++c) {
        double peak = 0;
        if (ebur128_prev_true_peak(meter_state(peak_state_), static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
            bounds_[static_cast<std::size_t>(c)] = std::max(bounds_[static_cast<std::size_t>(c)], peak);
    }
}

void loudness_meter::prime(const float* const* planes, std::int64_t count)
{
    if (!state_) return;
    // Only the interpolator's memory matters: the last frames before the
    // stretch.  Without them the stretch would start against silence, and
    // its first values would ring above anything the whole stream holds.
    const std::int64_t kept = std::min<std::int64_t>(count, static_cast<std::int64_t>(frames_per_chunk));
    if (kept <= 0) return;
    interleave(planes, count - kept, static_cast<std::size_t>(kept));
    feed_peak(interleaved_.data(), static_cast<std::size_t>(kept), false);
    // Read as the previous chunk, fed already: the stretch's first chunk
    // continues from these frames.
    previous_ = interleaved_;
    previous_fed_ = true;
}

void loudness_meter::add_peak_only(const float* const* planes, std::int64_t count)
{
    if (!state_) return;
    const auto frames = static_cast<std::size_t>(count);
    interleave(planes, 0, frames);
    add_chunked(interleaved_.data(), frames);
}

namespace {

// libebur128 keeps what it has measured across a change of parameters and
// sizes its buffer of samples to the new ones: one channel at its lowest
// rate holds 48 samples where a stereo meter at 44.1 kHz holds three
// seconds of doubles, 2 MB.
constexpr unsigned smallest_channels = 1;
constexpr unsigned long smallest_rate = 16;

void change(ebur128_state* state, unsigned channels, unsigned long rate)
{
    const int result = ebur128_change_parameters(state, channels, rate);
    if (result != EBUR128_SUCCESS && result != EBUR128_ERROR_NO_CHANGE) throw std::bad_alloc();
}

} // namespace

void loudness_meter::expect_bridge()
{
    if (!state_ || waiting_) return;
    // Nothing given to it yet: small until then, the same fresh meter after.
    change(meter_state(state_), smallest_channels, smallest_rate);
    waiting_ = true;
}

void loudness_meter::finish_bridge() const
{
    if (bridge_state_) change(meter_state(bridge_state_), smallest_channels, smallest_rate);
    if (!waiting_) return;
    ebur128_state* state = meter_state(state_);
    change(state, static_cast<unsigned>(channels_), static_cast<unsigned long>(sample_rate_));
    set_channels(state);
    waiting_ = false;
    if (!held_.empty())
        feed_loudness(held_.data(), held_.size() / static_cast<std::size_t>(channels_));
    std::vector<float>().swap(held_);
}

double loudness_meter::estimate(const float* frames, std::size_t count, std::size_t c) const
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

void loudness_meter::take_chunk(const float* frames, std::size_t count) const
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
        if (read == 0 || read * peak_gain_ < bounds_[c]) continue;
        // The meter's values are at least the samples themselves.
        candidate = own >= bounds_[c] || phase_taps_.empty() ||
                    estimate(frames, count, c) * (1 + estimate_margin) >= bounds_[c];
    }
    if (candidate) {
        // The frames before as they stand in the stream, in a call that
        // does not count, unless the meter has just had them.
        if (!previous_fed_) {
            const std::size_t kept = std::min(before, frames_per_chunk);
            feed_peak(previous_.data() + (before - kept) * channels, kept, false);
        }
        feed_peak(frames, count, true);
    }
    previous_.assign(frames, frames + count * channels);
    previous_fed_ = candidate;
}

double loudness_meter::true_peak(int channel) const
{
    if (!state_) return std::numeric_limits<double>::quiet_NaN();
    if (!chunk_.empty()) {
        // The stream's last frames, a chunk shorter than the others.
        take_chunk(chunk_.data(), chunk_.size() / static_cast<std::size_t>(channels_));
        chunk_.clear();
    }
    if (bounds_.size() <= static_cast<std::size_t>(channel)) return 0;
    return bounds_[static_cast<std::size_t>(channel)];
}

loudness_figures combined_loudness(std::span<const loudness_meter* const> meters, int channels)
{
    loudness_figures figures;
    figures.true_peak.assign(static_cast<std::size_t>(channels), 0.0);
    std::vector<ebur128_state*> states, with_bridges;
    for (const loudness_meter* meter : meters) {
        if (!meter->state()) {
            figures.true_peak.assign(static_cast<std::size_t>(channels), std::numeric_limits<double>::quiet_NaN());
            return figures;
        }
        states.push_back(meter_state(meter->state()));
        with_bridges.push_back(states.back());
        if (meter->bridge_state()) with_bridges.push_back(meter_state(meter->bridge_state()));
        for (int c = 0; c < channels; ++c)
            figures.true_peak[static_cast<std::size_t>(c)] =
                std::max(figures.true_peak[static_cast<std::size_t>(c)], meter->true_peak(c));
    }
    if (states.empty()) return figures;
    double value = 0;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        figures.integrated_lufs = value;
    if (ebur128_loudness_range_multiple(with_bridges.data(), with_bridges.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        figures.range_lu = value;
    return figures;
}

namespace {

// libebur128's own 100 ms, in frames.
std::int64_t frames_in_100ms(int sample_rate) { return (std::int64_t{sample_rate} + 5) / 10; }

} // namespace

std::int64_t loudness_grid(int sample_rate) { return 10 * std::max<std::int64_t>(1, frames_in_100ms(sample_rate)); }

std::vector<loudness_span> loudness_spans(std::span<const std::int64_t> cuts, int sample_rate)
{
    const std::int64_t tenth = std::max<std::int64_t>(1, frames_in_100ms(sample_rate));
    const std::int64_t second = loudness_grid(sample_rate);
    // Each stretch's meter starts on the last whole second at or before its
    // cut (seconds counted from the stream's first frame).
    std::vector<std::int64_t> start{0};
    for (const std::int64_t cut : cuts) start.push_back(std::max(start.back(), std::max<std::int64_t>(0, cut) / second));
    std::vector<loudness_span> spans(start.size());
    // The short-term windows by the second they end on: a meter started on
    // second s ends them on s + 3, s + 4, ... up to where it stops, so the
    // bridge of a cut gives s + 1 and s + 2, those no bridge before gave
    // and none before 3 s, which the whole stream does not have either.
    std::int64_t bridged = 2;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        spans[k].begin = start[k] * second;
        if (k + 1 < spans.size()) spans[k].end = start[k + 1] * second + 3 * tenth;
        if (k == 0) continue;
        const std::int64_t first = std::max({start[k] + 1, bridged + 1, std::int64_t{3}});
        const std::int64_t last = start[k] + 2;
        if (first > last) continue;
        spans[k].bridge_begin = (first - 3) * second;
        spans[k].bridge_end = last * second;
        bridged = last;
    }
    return spans;
}

} // namespace vorl
