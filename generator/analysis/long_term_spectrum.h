// The mean power of every transform bin over a whole channel, and the largest
// power each bin reached in any one frame (its peak hold), gathered from the
// analysis's own frames and joined across segments.  The peak hold tells a
// lossy encoder's low-pass, which empties the band above it in every frame,
// from content that merely ends there on average.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorl {

struct long_term_spectrum {
    // Each bin's sum of powers is kept exactly, so that it does not depend on
    // the order frames are added in: the stretches of a file, however it was
    // cut, join to the sums one pass gives, bit for bit.  A power is split
    // into three parts, multiples of 2^-30, 2^-61 and 2^-92 (rounding by
    // adding and taking away a constant, which needs nothing but doubles and
    // so vectorises), and each part summed on its own, which is exact for
    // more than a thousand frames; every thousand frames the parts move into
    // integers.  Powers below 2^-92 (-277 dB) add nothing.
    static constexpr int parts = 3;
    static constexpr int flush_frames = 1024;
    static constexpr double part_units[parts] = {0x1p-30, 0x1p-61, 0x1p-92};

    int channels = 0;
    int bins = 0;                        // fft_size / 2 + 1; 0 until the first frame
    std::vector<double> pending;         // [channel][part][bin], exact multiples of the part's unit
    std::vector<std::int64_t> totals;    // [channel][part][bin], in the part's unit
    std::vector<double> peaks;           // [channel][bin], the largest power in any frame
    std::vector<std::int64_t> frames;    // per channel
    std::vector<int> unflushed;          // per channel: frames in `pending`

    // A full-scale sine on a bin adds 1.  whole: the frame lies inside the
    // sound.  One cut off by the start or end of the file is left out of the
    // peak hold, since the step from sound to the silence outside spreads
    // over every bin.
    void add(int channel, int channel_count, const float* powers, int bin_count, double scale, bool whole = true)
    {
        if (bins == 0) {
            channels = channel_count;
            bins = bin_count;
            pending.assign(static_cast<std::size_t>(channels) * parts * bins, 0.0);
            totals.assign(static_cast<std::size_t>(channels) * parts * bins, 0);
            peaks.assign(static_cast<std::size_t>(channels) * bins, 0.0);
            frames.assign(static_cast<std::size_t>(channels), 0);
            unflushed.assign(static_cast<std::size_t>(channels), 0);
        }
        const auto c = static_cast<std::size_t>(channel);
        // In three loops, each of which vectorises.  NaN from a broken
        // stream counts as nothing, and past +18 dB (float samples far
        // beyond full scale) nothing is louder.
        scaled_.resize(static_cast<std::size_t>(bins));
        double* x = scaled_.data();
        for (int k = 0; k < bins; ++k) x[k] = std::min(std::max(0.0, static_cast<double>(powers[k]) * scale), 64.0);
        double* first = pending.data() + c * parts * bins;
        double* second = first + bins;
        double* third = second + bins;
        // Adding 1.5 * 2^52 units rounds to a multiple of the unit.
        constexpr double round_first = 0x1.8p22, round_second = 0x1.8p-9, round_third = 0x1.8p-40;
        for (int k = 0; k < bins; ++k) {
            const double high = (x[k] + round_first) - round_first;
            const double rest = x[k] - high;
            const double middle = (rest + round_second) - round_second;
            const double low = ((rest - middle) + round_third) - round_third;
            first[k] += high;
            second[k] += middle;
            third[k] += low;
        }
        if (whole) {
            double* held = peaks.data() + c * bins;
            for (int k = 0; k < bins; ++k) held[k] = std::max(held[k], x[k]);
        }
        ++frames[c];
        if (++unflushed[c] == flush_frames) flush(channel);
    }

    void join(const long_term_spectrum& other)
    {
        if (other.bins == 0) return;
        if (bins == 0) {
            *this = other;
            return;
        }
        if (other.bins != bins || other.channels != channels) return;
        for (int c = 0; c < channels; ++c) {
            for (int part = 0; part < parts; ++part)
                for (int k = 0; k < bins; ++k) {
                    const std::size_t i = (static_cast<std::size_t>(c) * parts + part) * bins + k;
                    totals[i] += other.totals[i] + in_units(other.pending[i], part);
                }
            frames[static_cast<std::size_t>(c)] += other.frames[static_cast<std::size_t>(c)];
        }
        for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = std::max(peaks[i], other.peaks[i]);
    }

    // Empty when the channel was never transformed.
    std::vector<double> mean(int channel) const
    {
        if (bins == 0 || channel >= channels || frames[static_cast<std::size_t>(channel)] == 0) return {};
        const auto count = static_cast<double>(frames[static_cast<std::size_t>(channel)]);
        std::vector<double> means(static_cast<std::size_t>(bins));
        for (int k = 0; k < bins; ++k) {
            double sum = 0;
            for (int part = 0; part < parts; ++part) {
                const std::size_t i = (static_cast<std::size_t>(channel) * parts + part) * bins + k;
                sum += static_cast<double>(totals[i] + in_units(pending[i], part)) * part_units[part];
            }
            means[static_cast<std::size_t>(k)] = sum / count;
        }
        return means;
    }

    // Empty when the channel was never transformed.
    std::vector<double> peak(int channel) const
    {
        if (bins == 0 || channel >= channels || frames[static_cast<std::size_t>(channel)] == 0) return {};
        const double* from = peaks.data() + static_cast<std::size_t>(channel) * bins;
        return {from, from + bins};
    }

private:
    std::vector<double> scaled_; // one frame's powers, scaled and bounded

    // An exact multiple of the part's unit, as a count of them.
    static std::int64_t in_units(double value, int part)
    {
        constexpr double counts[parts] = {0x1p30, 0x1p61, 0x1p92};
        return static_cast<std::int64_t>(value * counts[part]);
    }

    void flush(int channel)
    {
        const std::size_t from = static_cast<std::size_t>(channel) * parts * bins;
        for (int part = 0; part < parts; ++part)
            for (int k = 0; k < bins; ++k) {
                const std::size_t i = from + static_cast<std::size_t>(part) * bins + k;
                totals[i] += in_units(pending[i], part);
                pending[i] = 0;
            }
        unflushed[static_cast<std::size_t>(channel)] = 0;
    }
};

} // namespace vorl
