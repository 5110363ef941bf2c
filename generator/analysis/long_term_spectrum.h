// The mean power of every transform bin over a whole channel, and the largest
// power each bin reached in any one frame (its peak hold), gathered from the
// analysis's own frames and joined across segments.  The peak hold tells a
// lossy encoder's low-pass, which empties the band above it in every frame,
// from content that merely ends there on average.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorl {

struct long_term_spectrum {
    // A sum of powers in fixed point, whole units of 2^-30 and a fraction of
    // one in units of 2^-92: integers add alike in any order, so that the
    // stretches of a file, however it was cut, join to the sums one pass
    // gives, bit for bit.  Powers below 2^-92 (-277 dB) add nothing.
    struct exact_sum {
        std::int64_t whole = 0;
        std::uint64_t fraction = 0;

        void add(double power)
        {
            constexpr double whole_unit = 1073741824.0;           // 2^30
            constexpr double fraction_unit = 4611686018427387904.0; // 2^62
            double x = power * whole_unit;
            if (!(x >= 0)) x = 0;                    // NaN from a broken stream counts as nothing
            // Past +18 dB (float samples far beyond full scale) no louder,
            // so that no count of frames a stream can hold overflows.
            x = std::min(x, 64.0 * whole_unit);
            const auto w = static_cast<std::int64_t>(x);
            const double rest = x - static_cast<double>(w); // exact
            add(w, static_cast<std::uint64_t>(rest * fraction_unit));
        }
        void add(std::int64_t w, std::uint64_t f)
        {
            constexpr std::uint64_t mask = (std::uint64_t{1} << 62) - 1;
            fraction += f;
            whole += w + static_cast<std::int64_t>(fraction >> 62);
            fraction &= mask;
        }
        double value() const
        {
            return std::ldexp(static_cast<double>(whole), -30) + std::ldexp(static_cast<double>(fraction), -92);
        }
    };

    int channels = 0;
    int bins = 0;                       // fft_size / 2 + 1; 0 until the first frame
    std::vector<exact_sum> sums;        // [channel][bin], a full-scale sine on a bin adding 1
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
            sums.assign(static_cast<std::size_t>(channels) * bins, exact_sum{});
            peaks.assign(static_cast<std::size_t>(channels) * bins, 0.0);
            frames.assign(static_cast<std::size_t>(channels), 0);
        }
        exact_sum* into = sums.data() + static_cast<std::size_t>(channel) * bins;
        double* held = peaks.data() + static_cast<std::size_t>(channel) * bins;
        for (int k = 0; k < bins; ++k) {
            const double power = static_cast<double>(powers[k]) * scale;
            into[k].add(power);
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
        for (std::size_t i = 0; i < sums.size() && i < other.sums.size(); ++i)
            sums[i].add(other.sums[i].whole, other.sums[i].fraction);
        for (std::size_t i = 0; i < peaks.size() && i < other.peaks.size(); ++i)
            peaks[i] = std::max(peaks[i], other.peaks[i]);
        for (std::size_t c = 0; c < frames.size() && c < other.frames.size(); ++c) frames[c] += other.frames[c];
    }

    // Empty when the channel was never transformed.
    std::vector<double> mean(int channel) const
    {
        if (bins == 0 || channel >= channels || frames[static_cast<std::size_t>(channel)] == 0) return {};
        const exact_sum* from = sums.data() + static_cast<std::size_t>(channel) * bins;
        const auto count = static_cast<double>(frames[static_cast<std::size_t>(channel)]);
        std::vector<double> means(static_cast<std::size_t>(bins));
        for (int k = 0; k < bins; ++k) means[static_cast<std::size_t>(k)] = from[k].value() / count;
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
