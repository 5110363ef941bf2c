// Loudness by EBU R128 (ITU-R BS.1770), measured with libebur128: one state
// per stretch of the stream, the stretches' gating blocks combined at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorl {

class loudness_meter {
public:
    // `channel_ids`: "FL", "LFE", ... (empty where unnamed), which decide each
    // channel's weight (the LFE none, the surrounds +1.5 dB).
    loudness_meter(int sample_rate, const std::vector<std::string>& channel_ids);
    ~loudness_meter();
    loudness_meter(loudness_meter&&) noexcept;
    loudness_meter& operator=(loudness_meter&&) noexcept;

    void add(const float* const* planes, std::int64_t count);
    // Linear true peak of each channel (4x oversampled, as BS.1770 asks).
    double true_peak(int channel) const;
    // libebur128's state (an ebur128_state), kept out of this header.
    void* state() const noexcept { return state_; }

private:
    void* state_ = nullptr;
    int channels_ = 0;
    std::vector<float> interleaved_;
};

struct loudness_figures {
    std::optional<double> integrated_lufs; // none when every block is gated away
    std::optional<double> range_lu;
    std::vector<double> true_peak;         // linear, per channel
};

// The stretches' meters together, as one meter over the whole stream would
// read (within the blocks cut at the joins).
loudness_figures combined_loudness(std::span<const loudness_meter* const> meters, int channels);

} // namespace vorl
