#include "analysis/segment_loudness.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include <ebur128.h>

namespace vorl {

namespace {

// libebur128 reads interleaved frames; a piece at a time keeps the buffer small.
constexpr std::int64_t piece_frames = 4096;

ebur128_state* meter_state(void* state) { return static_cast<ebur128_state*>(state); }

void destroy(void*& state)
{
    if (!state) return;
    ebur128_state* s = meter_state(state);
    ebur128_destroy(&s);
    state = nullptr;
}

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

// libebur128's own 100 ms, in frames.
std::int64_t frames_in_100ms(int sample_rate) { return (std::int64_t{sample_rate} + 5) / 10; }

} // namespace

segment_loudness::segment_loudness(int sample_rate, const std::vector<std::string>& channel_ids,
                                   const loudness_span& span)
    : span_(span), channels_(static_cast<int>(channel_ids.size()))
{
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
    if (span.bridge_end > span.bridge_begin) {
        // Nothing given to it yet: small until the bridge is done, the same
        // fresh meter after.
        change(meter_state(state_), smallest_channels, smallest_rate);
        waiting_ = true;
    }
}

segment_loudness::~segment_loudness()
{
    destroy(state_);
    destroy(bridge_state_);
    for (auto& [state, bridge] : joined_) {
        destroy(state);
        destroy(bridge);
    }
}

void* segment_loudness::new_state(int mode) const
{
    ebur128_state* state =
        ebur128_init(static_cast<unsigned>(channels_), static_cast<unsigned long>(sample_rate_), mode);
    if (!state) throw std::bad_alloc();
    set_channels(state);
    return state;
}

void segment_loudness::set_channels(void* state) const
{
    for (int c = 0; c < channels_; ++c)
        ebur128_set_channel(meter_state(state), static_cast<unsigned>(c), channel_map_[static_cast<std::size_t>(c)]);
}

std::int64_t segment_loudness::wanted_from() const
{
    return span_.bridge_end > span_.bridge_begin ? std::min(span_.begin, span_.bridge_begin) : span_.begin;
}

std::int64_t segment_loudness::wanted_to() const
{
    if (span_.end == unbounded) return unbounded;
    return std::max(span_.end, span_.bridge_end);
}

template <typename take_frames>
void segment_loudness::in_pieces(const sample_block& block, std::int64_t from, std::int64_t to, take_frames take)
{
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::int64_t at = from; at < to; at += piece_frames) {
        const auto frames = static_cast<std::size_t>(std::min(piece_frames, to - at));
        interleaved_.resize(channels * frames);
        for (std::size_t c = 0; c < channels; ++c) {
            const float* source = block.planes[c] + (at - block.first);
            float* into = interleaved_.data() + c;
            for (std::size_t i = 0; i < frames; ++i) into[i * channels] = source[i];
        }
        take(interleaved_.data(), frames);
    }
}

void segment_loudness::push(const sample_block& block)
{
    if (!state_) return;
    const std::int64_t from = std::max(block.first, span_.begin);
    const std::int64_t to = std::min(block.end(), span_.end);
    in_pieces(block, from, to, [this](const float* frames, std::size_t n) { feed_loudness(frames, n); });
    if (span_.bridge_end > span_.bridge_begin) {
        const std::int64_t first = std::max(block.first, span_.bridge_begin);
        const std::int64_t end = std::min(block.end(), span_.bridge_end);
        if (end > first) {
            if (!bridge_state_) bridge_state_ = new_state(EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
            in_pieces(block, first, end, [this](const float* frames, std::size_t n) {
                if (ebur128_add_frames_float(meter_state(bridge_state_), frames, n) != EBUR128_SUCCESS)
                    throw std::bad_alloc();
            });
        }
        if (block.end() >= span_.bridge_end) finish_bridge();
    }
}

void segment_loudness::feed_loudness(const float* frames, std::size_t count)
{
    if (waiting_) {
        held_.insert(held_.end(), frames, frames + count * static_cast<std::size_t>(channels_));
        return;
    }
    if (ebur128_add_frames_float(meter_state(state_), frames, count) != EBUR128_SUCCESS) throw std::bad_alloc();
}

void segment_loudness::finish_bridge()
{
    if (bridge_state_) change(meter_state(bridge_state_), smallest_channels, smallest_rate);
    if (!waiting_) return;
    ebur128_state* state = meter_state(state_);
    change(state, static_cast<unsigned>(channels_), static_cast<unsigned long>(sample_rate_));
    set_channels(state);
    waiting_ = false;
    if (!held_.empty()) feed_loudness(held_.data(), held_.size() / static_cast<std::size_t>(channels_));
    std::vector<float>().swap(held_);
}

void segment_loudness::finish()
{
    if (state_) finish_bridge();
}

void segment_loudness::join(sample_consumer& next)
{
    auto& other = dynamic_cast<segment_loudness&>(next);
    if (!other.state_) return;
    joined_.emplace_back(std::exchange(other.state_, nullptr), std::exchange(other.bridge_state_, nullptr));
    for (auto& [state, bridge] : other.joined_)
        joined_.emplace_back(std::exchange(state, nullptr), std::exchange(bridge, nullptr));
}

std::optional<double> segment_loudness::integrated_lufs() const
{
    if (!state_) return std::nullopt;
    std::vector<ebur128_state*> states{meter_state(state_)};
    for (const auto& joined : joined_) states.push_back(meter_state(joined.first));
    double value = 0;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        return value;
    return std::nullopt;
}

std::optional<double> segment_loudness::range_lu() const
{
    if (!state_) return std::nullopt;
    std::vector<ebur128_state*> states{meter_state(state_)};
    if (bridge_state_) states.push_back(meter_state(bridge_state_));
    for (const auto& [state, bridge] : joined_) {
        states.push_back(meter_state(state));
        if (bridge) states.push_back(meter_state(bridge));
    }
    double value = 0;
    if (ebur128_loudness_range_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        return value;
    return std::nullopt;
}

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
