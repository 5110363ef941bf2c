// The mean power of every transform bin over a whole channel, and the largest
// power each bin reached in any one frame (its peak hold), gathered from the
// analysis's own frames (band_spectrum_stream) and joined across segments.  The peak hold tells a
// lossy encoder's low-pass, which empties the band above it in every frame,
// from content that merely ends there on average; so do where each frame
// ends (frame_tops).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "spectrum/frame_tops.h"

namespace vorl {

// Each of `powers` times `scale` split into multiples of 2^-30, 2^-61 and
// 2^-92, added to `first`, `second` and `third`; into `held` too, the
// largest of each bin, unless it is null.
void add_split_powers(const float* powers, int bins, double scale, double* first, double* second, double* third,
                      double* held);

// Sums of powers per [channel][bin] kept exactly, so that they do not depend
// on the order frames are added in: the stretches of a file, however it was
// cut, join to the sums one pass gives, bit for bit.  A power is split into
// three parts, multiples of 2^-30, 2^-61 and 2^-92 (rounding by adding and
// taking away a constant, which needs nothing but doubles and so
// vectorises), and each part summed on its own, which is exact for more than
// a thousand frames; every thousand frames the parts move into integers.
// Powers below 2^-92 (-277 dB) add nothing.
class exact_bin_sums {
public:
    static constexpr int parts = 3;
    static constexpr int flush_frames = 1024;

    bool empty() const noexcept { return bins_ == 0; }
    std::int64_t frames(int channel) const
    {
        return empty() ? 0 : frames_[static_cast<std::size_t>(channel)];
    }

    // One frame's powers of one channel, `powers` times `scale`, each in
    // [0, 64] once scaled; into `held` too, the largest of each bin, unless
    // it is null.
    void add(int channel, int channels, int bins, const float* powers, double scale, double* held)
    {
        if (empty()) {
            channels_ = channels;
            bins_ = bins;
            pending_.assign(static_cast<std::size_t>(channels) * parts * bins, 0.0);
            totals_.assign(static_cast<std::size_t>(channels) * parts * bins, 0);
            frames_.assign(static_cast<std::size_t>(channels), 0);
            unflushed_.assign(static_cast<std::size_t>(channels), 0);
        }
        const auto c = static_cast<std::size_t>(channel);
        double* first = pending_.data() + c * parts * bins_;
        add_split_powers(powers, bins_, scale, first, first + bins_, first + 2 * bins_, held);
        ++frames_[c];
        if (++unflushed_[c] == flush_frames) flush(channel);
    }

    void join(const exact_bin_sums& other)
    {
        if (other.empty()) return;
        if (empty()) {
            *this = other;
            return;
        }
        if (other.bins_ != bins_ || other.channels_ != channels_) return;
        for (std::size_t i = 0; i < totals_.size(); ++i)
            totals_[i] += other.totals_[i] + in_units(other.pending_[i], part_of(i));
        for (std::size_t c = 0; c < frames_.size(); ++c) frames_[c] += other.frames_[c];
    }

    double sum(int channel, int bin) const
    {
        double total = 0;
        for (int part = 0; part < parts; ++part) {
            const std::size_t i = (static_cast<std::size_t>(channel) * parts + part) * bins_ + bin;
            total += static_cast<double>(totals_[i] + in_units(pending_[i], part)) * units[part];
        }
        return total;
    }

private:
    static constexpr double units[parts] = {0x1p-30, 0x1p-61, 0x1p-92};
    static constexpr double counts[parts] = {0x1p30, 0x1p61, 0x1p92};

    int part_of(std::size_t i) const { return static_cast<int>(i / static_cast<std::size_t>(bins_) % parts); }
    // An exact multiple of the part's unit, as a count of them.
    static std::int64_t in_units(double value, int part) { return static_cast<std::int64_t>(value * counts[part]); }

    void flush(int channel)
    {
        const std::size_t from = static_cast<std::size_t>(channel) * parts * bins_;
        for (std::size_t i = from; i < from + static_cast<std::size_t>(parts) * bins_; ++i) {
            totals_[i] += in_units(pending_[i], part_of(i));
            pending_[i] = 0;
        }
        unflushed_[static_cast<std::size_t>(channel)] = 0;
    }

    int channels_ = 0;
    int bins_ = 0;
    std::vector<double> pending_;       // [channel][part][bin], exact multiples of the part's unit
    std::vector<std::int64_t> totals_;  // [channel][part][bin], in the part's unit
    std::vector<std::int64_t> frames_;  // per channel
    std::vector<int> unflushed_;        // per channel: frames in pending_
};

struct long_term_spectrum {
    int channels = 0;
    int bins = 0;                 // fft_size / 2 + 1; 0 until the first frame
    // A frame cut off by the start or end of the stream is left out of both
    // the mean and the peak hold wherever any frame lies wholly inside: the
    // step from sound to the silence outside spreads over every bin (a
    // file's first frame can fill the band above an upsampled file's source
    // rate, or above a lossy edge).  Only a stream shorter than a transform
    // is judged from its cut frames.  A frame holding a sample at full scale
    // is left out alike wherever another is not: clipping spreads over every
    // bin too, and a few clipped samples in a transcode would fill the band
    // its encoder emptied.
    exact_bin_sums whole_sums, clipped_sums, cut_sums;
    std::vector<double> peaks;          // [channel][bin], the largest power in any whole frame without clipping
    std::vector<double> clipped_peaks;  // the same over whole frames that clip
    frame_tops tops;                    // whole frames without clipping

    enum class frame_kind { whole, clipped, cut };

    // A full-scale sine on a bin adds 1.  `powers` times `scale` must lie in
    // [0, 64] (band_transform bounds them: NaN from a broken stream
    // counts as nothing, and past +18 dB, float samples far beyond full
    // scale, nothing is louder).  whole: the frame lies inside the sound.
    void add(int channel, int channel_count, const float* powers, int bin_count, double scale,
             frame_kind kind = frame_kind::whole)
    {
        if (bins == 0) {
            channels = channel_count;
            bins = bin_count;
            peaks.assign(static_cast<std::size_t>(channels) * bins, 0.0);
            clipped_peaks.assign(static_cast<std::size_t>(channels) * bins, 0.0);
        }
        const std::size_t at = static_cast<std::size_t>(channel) * bins;
        if (kind == frame_kind::whole)
            whole_sums.add(channel, channels, bins, powers, scale, peaks.data() + at);
        else if (kind == frame_kind::clipped)
            clipped_sums.add(channel, channels, bins, powers, scale, clipped_peaks.data() + at);
        else
            cut_sums.add(channel, channels, bins, powers, scale, nullptr);
    }

    void join(const long_term_spectrum& other)
    {
        if (other.bins == 0) return;
        if (bins == 0) {
            *this = other;
            return;
        }
        whole_sums.join(other.whole_sums);
        clipped_sums.join(other.clipped_sums);
        cut_sums.join(other.cut_sums);
        for (std::size_t i = 0; i < peaks.size() && i < other.peaks.size(); ++i) {
            peaks[i] = std::max(peaks[i], other.peaks[i]);
            clipped_peaks[i] = std::max(clipped_peaks[i], other.clipped_peaks[i]);
        }
        tops.join(other.tops);
    }

    // Empty when the channel was never transformed.
    std::vector<double> mean(int channel) const
    {
        if (bins == 0 || channel >= channels) return {};
        const exact_bin_sums& from = source(channel);
        const std::int64_t count = from.frames(channel);
        if (count == 0) return {};
        std::vector<double> means(static_cast<std::size_t>(bins));
        for (int k = 0; k < bins; ++k)
            means[static_cast<std::size_t>(k)] = from.sum(channel, k) / static_cast<double>(count);
        return means;
    }

    // Empty when no frame of the channel lies wholly inside the sound.
    std::vector<double> peak(int channel) const
    {
        if (bins == 0 || channel >= channels) return {};
        const bool unclipped = whole_sums.frames(channel) > 0;
        if (!unclipped && clipped_sums.frames(channel) == 0) return {};
        const double* from = (unclipped ? peaks : clipped_peaks).data() + static_cast<std::size_t>(channel) * bins;
        return {from, from + bins};
    }

    // Frames the mean is taken over.
    std::int64_t frames(int channel) const
    {
        if (bins == 0 || channel >= channels) return 0;
        return source(channel).frames(channel);
    }

    // Whole frames left out for holding a sample at full scale.
    std::int64_t clipped_frames(int channel) const
    {
        if (bins == 0 || channel >= channels || whole_sums.frames(channel) == 0) return 0;
        return clipped_sums.frames(channel);
    }

private:
    const exact_bin_sums& source(int channel) const
    {
        if (whole_sums.frames(channel) > 0) return whole_sums;
        return clipped_sums.frames(channel) > 0 ? clipped_sums : cut_sums;
    }
};

} // namespace vorl
