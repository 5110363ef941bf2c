#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <new>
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

loudness_meter::loudness_meter(int sample_rate, const std::vector<std::string>& channel_ids)
    : channels_(static_cast<int>(channel_ids.size()))
{
    ebur128_state* state = ebur128_init(static_cast<unsigned>(channels_), static_cast<unsigned long>(sample_rate),
                          EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (!state) throw std::bad_alloc();
    state_ = state;
    for (int c = 0; c < channels_; ++c)
        ebur128_set_channel(state, static_cast<unsigned>(c),
                            channel_weight(channel_ids[static_cast<std::size_t>(c)], c, channels_));
}

loudness_meter::~loudness_meter()
{
    if (!state_) return;
    ebur128_state* state = meter_state(state_);
    ebur128_destroy(&state);
}

loudness_meter::loudness_meter(loudness_meter&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), channels_(other.channels_),
      interleaved_(std::move(other.interleaved_))
{
}

loudness_meter& loudness_meter::operator=(loudness_meter&& other) noexcept
{
    if (this != &other) {
        if (state_) {
            ebur128_state* state = meter_state(state_);
            ebur128_destroy(&state);
        }
        state_ = std::exchange(other.state_, nullptr);
        channels_ = other.channels_;
        interleaved_ = std::move(other.interleaved_);
    }
    return *this;
}

void loudness_meter::add(const float* const* planes, std::int64_t count)
{
    // libebur128 reads interleaved frames; a block at a time keeps the
    // buffer small.
    constexpr std::int64_t block = 4096;
    const auto channels = static_cast<std::size_t>(channels_);
    interleaved_.resize(channels * block);
    for (std::int64_t done = 0; done < count; done += block) {
        const std::int64_t n = std::min(block, count - done);
        for (std::size_t c = 0; c < channels; ++c) {
            const float* from = planes[c] + done;
            float* to = interleaved_.data() + c;
            for (std::int64_t i = 0; i < n; ++i) to[static_cast<std::size_t>(i) * channels] = from[i];
        }
        if (ebur128_add_frames_float(meter_state(state_), interleaved_.data(), static_cast<std::size_t>(n)) != EBUR128_SUCCESS)
            throw std::bad_alloc();
    }
}

double loudness_meter::true_peak(int channel) const
{
    double peak = 0;
    if (ebur128_true_peak(meter_state(state_), static_cast<unsigned>(channel), &peak) != EBUR128_SUCCESS) return 0;
    return peak;
}

loudness_figures combined_loudness(std::span<const loudness_meter* const> meters, int channels)
{
    loudness_figures figures;
    figures.true_peak.assign(static_cast<std::size_t>(channels), 0.0);
    std::vector<ebur128_state*> states;
    for (const loudness_meter* meter : meters) {
        states.push_back(meter_state(meter->state()));
        for (int c = 0; c < channels; ++c)
            figures.true_peak[static_cast<std::size_t>(c)] =
                std::max(figures.true_peak[static_cast<std::size_t>(c)], meter->true_peak(c));
    }
    if (states.empty()) return figures;
    double value = 0;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        figures.integrated_lufs = value;
    if (ebur128_loudness_range_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        figures.range_lu = value;
    return figures;
}

} // namespace vorl
