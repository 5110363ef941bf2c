// The mean power of every transform bin over a whole channel, gathered where
// the frames are transformed and joined across segments like the time bins.
#pragma once

#include <cstdint>
#include <vector>

namespace vorl {

struct long_term_spectrum {
    int channels = 0;
    int bins = 0;                       // fft_size / 2 + 1; 0 until the first frame
    std::vector<double> sums;           // [channel][bin], a full-scale sine on a bin adding 1
    std::vector<std::int64_t> frames;   // per channel

    void add(int channel, int channel_count, const float* powers, int bin_count, double scale)
    {
        if (bins == 0) {
            channels = channel_count;
            bins = bin_count;
            sums.assign(static_cast<std::size_t>(channels) * bins, 0.0);
            frames.assign(static_cast<std::size_t>(channels), 0);
        }
        double* into = sums.data() + static_cast<std::size_t>(channel) * bins;
        for (int k = 0; k < bins; ++k) into[k] += static_cast<double>(powers[k]) * scale;
        ++frames[static_cast<std::size_t>(channel)];
    }

    void join(const long_term_spectrum& other)
    {
        if (other.bins == 0) return;
        if (bins == 0) {
            *this = other;
            return;
        }
        for (std::size_t i = 0; i < sums.size() && i < other.sums.size(); ++i) sums[i] += other.sums[i];
        for (std::size_t c = 0; c < frames.size() && c < other.frames.size(); ++c) frames[c] += other.frames[c];
    }

    // Empty when the channel was never transformed (not in any pane).
    std::vector<double> mean(int channel) const
    {
        if (bins == 0 || channel >= channels || frames[static_cast<std::size_t>(channel)] == 0) return {};
        const double* from = sums.data() + static_cast<std::size_t>(channel) * bins;
        const auto count = static_cast<double>(frames[static_cast<std::size_t>(channel)]);
        std::vector<double> means(static_cast<std::size_t>(bins));
        for (int k = 0; k < bins; ++k) means[static_cast<std::size_t>(k)] = from[k] / count;
        return means;
    }
};

} // namespace vorl
