// The mean power of every transform bin over a whole channel, and the largest
// power each bin reached in any one frame (its peak hold), gathered where the
// frames are transformed and joined across segments like the time bins.  The
// peak hold tells a lossy encoder's low-pass, which empties the band above it
// in every frame, from content that merely ends there on average.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorl {

struct long_term_spectrum {
    int channels = 0;
    int bins = 0;                       // fft_size / 2 + 1; 0 until the first frame
    std::vector<double> sums;           // [channel][bin], a full-scale sine on a bin adding 1
    std::vector<double> peaks;          // [channel][bin], the largest power in any frame
    std::vector<std::int64_t> frames;   // per channel

    // whole: the frame lies inside the sound.  One cut off by the start or
    // end of the file is left out of the peak hold, since the step from sound
    // to the silence outside spreads over every bin.
    void add(int channel, int channel_count, const float* powers, int bin_count, double scale, bool whole = true)
    {
        if (bins == 0) {
            channels = channel_count;
            bins = bin_count;
            sums.assign(static_cast<std::size_t>(channels) * bins, 0.0);
            peaks.assign(static_cast<std::size_t>(channels) * bins, 0.0);
            frames.assign(static_cast<std::size_t>(channels), 0);
        }
        double* into = sums.data() + static_cast<std::size_t>(channel) * bins;
        double* held = peaks.data() + static_cast<std::size_t>(channel) * bins;
        for (int k = 0; k < bins; ++k) {
            const double power = static_cast<double>(powers[k]) * scale;
            into[k] += power;
            if (whole) held[k] = std::max(held[k], power);
        }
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
        for (std::size_t i = 0; i < peaks.size() && i < other.peaks.size(); ++i)
            peaks[i] = std::max(peaks[i], other.peaks[i]);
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

    // Empty when the channel was never transformed.
    std::vector<double> peak(int channel) const
    {
        if (bins == 0 || channel >= channels || frames[static_cast<std::size_t>(channel)] == 0) return {};
        const double* from = peaks.data() + static_cast<std::size_t>(channel) * bins;
        return {from, from + bins};
    }
};

} // namespace vorl
