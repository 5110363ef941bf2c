/*
 * Accumulates row powers per time bin, then reduces the bins to the picture's columns. Frames
 * enter through add_frame, or through join when another set has gathered them; both find a bin by
 * its index in the whole set and subtract first_ to reach the storage. Sums and frame counts are
 * updated together, because the means divide one by the other at the end. The number of bins stays
 * fixed while the samples they span can double, so bins_ and layout_ together define where a bin
 * lies. The columns are worked out last and leave the bins unchanged.
 */
#include "spectrum/time_bins.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace vorl {

// Expects a centre of 0 or more, since integer division rounds negative values towards zero and
// not down. With a layout of 1000 and 8 bins, centre 2300 gives 2 * 8 + 300 * 8 / 1000 = 18, a bin
// past the last, which is how callers notice a frame beyond the layout.
std::int64_t bin_of(std::int64_t centre, std::int64_t layout, std::int64_t bins)
{
    // In two steps, so that neither product can overflow for any length a
    // stream can have.
    return centre / layout * bins + centre % layout * bins / layout;
}

// The layout is raised to at least 1 because bin_of divides by it. Zero serves as the starting
// value for maxima as well as sums, powers not being negative.
time_bins::time_bins(int channels, int rows, int bin_count, std::int64_t layout_samples, column_mode mode)
    : channels_(channels), rows_(rows), bins_(bin_count), layout_(std::max<std::int64_t>(1, layout_samples)),
      peak_(mode == column_mode::peak), held_(bin_count),
      sums_(static_cast<std::size_t>(bin_count) * channels * rows, 0.0f),
      frames_(static_cast<std::size_t>(bin_count), 0)
{
}

time_bins time_bins::part(int channels, int rows, int bin_count, std::int64_t layout_samples,
                          std::int64_t first_centre, std::int64_t end_centre, column_mode mode)
{
    // Clamped here too, as bin_of divides by it before the constructor runs.
    const std::int64_t layout = std::max<std::int64_t>(1, layout_samples);
    const std::int64_t first = bin_of(std::max<std::int64_t>(0, first_centre), layout, bin_count);
    // The end is exclusive, so the last bin is that of the centre just before it; an empty range
    // still holds one bin. With 10 bins over 1000 samples, centres [250, 600) hold bins 2 to 5.
    const std::int64_t last =
        std::max<std::int64_t>(first, bin_of(std::max<std::int64_t>(1, end_centre) - 1, layout, bin_count));
    if (last >= bin_count) throw std::invalid_argument("a part of the time bins must lie within them");
    time_bins bins(channels, rows, static_cast<int>(last - first + 1), layout, mode);
    // The constructor sized the storage for the held bins alone; bins_ must go back to the whole
    // count, or bin_of would spread the few held bins across the entire layout.
    bins.bins_ = bin_count;
    bins.first_ = static_cast<int>(first);
    bins.is_part_ = true;
    return bins;
}

// A part rejects a frame outside its bins, while a whole set doubles its layout until the centre
// fits: from 1000 samples, centre 4500 takes three doublings, to 8000.
void time_bins::add_frame(std::int64_t centre, const float* powers)
{
    if (is_part_) {
        const std::int64_t bin = bin_of(std::max<std::int64_t>(0, centre), layout_, bins_);
        if (centre < 0 || bin < first_ || bin >= std::int64_t{first_} + held_)
            throw std::invalid_argument("a frame outside the part of the time bins");
    } else {
        while (centre >= layout_) widen();
    }
    const auto bin = static_cast<std::size_t>(bin_of(centre, layout_, bins_) - first_);
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    float* sums = sums_.data() + bin * stride;
    if (peak_)
        for (std::size_t i = 0; i < stride; ++i) sums[i] = std::max(sums[i], powers[i]);
    else
        for (std::size_t i = 0; i < stride; ++i) sums[i] += powers[i];
    ++frames_[bin];
}

void time_bins::widen()
{
    // floor(floor(c * n / L) / 2) = floor(c * n / 2L): merging bins pairwise
    // gives the bins of twice the layout.
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    const std::size_t count = static_cast<std::size_t>(bins_);
    // Merging in place works in ascending order because the target never lies past the pair being
    // read. With an odd count the last bin has no partner and moves alone: 5 bins become 3.
    for (std::size_t to = 0; 2 * to < count; ++to) {
        const std::size_t a = 2 * to;
        const std::size_t b = a + 1;
        for (std::size_t i = 0; i < stride; ++i) {
            const float other = b < count ? sums_[b * stride + i] : 0.0f;
            sums_[to * stride + i] = peak_ ? std::max(sums_[a * stride + i], other) : sums_[a * stride + i] + other;
        }
        frames_[to] = frames_[a] + (b < count ? frames_[b] : 0);
    }
    const std::size_t kept = (count + 1) / 2;
    // The freed upper bins must read as empty, since bins_ is unchanged and later frames will land
    // in them.
    std::fill(sums_.begin() + static_cast<std::ptrdiff_t>(kept * stride), sums_.end(), 0.0f);
    std::fill(frames_.begin() + static_cast<std::ptrdiff_t>(kept), frames_.end(), 0u);
    layout_ *= 2;
}

void time_bins::join(const time_bins& other)
{
    if (other.channels_ != channels_ || other.rows_ != rows_ || other.bins_ != bins_ || other.peak_ != peak_)
        throw std::invalid_argument("joined time bins must be laid out alike");
    if (other.layout_ > layout_) {
        if (is_part_) throw std::invalid_argument("a part of the time bins cannot widen");
        while (layout_ < other.layout_) widen();
    }
    // Layouts are the plan's times a power of two, so each of the other's
    // bins lies within one of these.
    if (layout_ % other.layout_ != 0) throw std::invalid_argument("joined time bins must be laid out alike");
    const std::int64_t ratio = layout_ / other.layout_;
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    for (int i = 0; i < other.held_; ++i) {
        const auto from = static_cast<std::size_t>(i);
        // Skipped before the range check, so empty bins of the other set may lie outside this one.
        if (!other.frames_[from]) continue;
        // Indices are compared in the whole set's numbering: at ratio 4 the other's bin 13 goes to
        // bin 3, less this set's first_.
        const std::int64_t target = (std::int64_t{other.first_} + i) / ratio - first_;
        if (target < 0 || target >= held_) throw std::invalid_argument("joined time bins outside these");
        const auto to = static_cast<std::size_t>(target);
        for (std::size_t k = 0; k < stride; ++k) {
            float& into = sums_[to * stride + k];
            const float value = other.sums_[from * stride + k];
            into = peak_ ? std::max(into, value) : into + value;
        }
        frames_[to] += other.frames_[from];
    }
}

std::vector<float> time_bins::columns(int column_count, std::int64_t total_samples) const
{
    // Each bin to the column holding its middle.
    std::vector<int> column_of_bin(static_cast<std::size_t>(bins_), -1);
    const double total = static_cast<double>(std::max<std::int64_t>(1, total_samples));
    const double span = static_cast<double>(layout_) / bins_;
    for (std::size_t b = 0; b < static_cast<std::size_t>(bins_); ++b) {
        if (!frames_[b]) continue;
        const double begin = static_cast<double>(b) * span;
        // The bin is cut at the stream's end so that its middle stays among real samples. With
        // bins of 400 samples, a total of 1000 and 20 columns, bin 2 spans 800 to 1000 and goes to
        // column 18; uncut, its middle would be 1000 and it would land in column 19.
        const double end = std::min(begin + span, total);
        const double middle = (begin + std::max(begin, end)) / 2.0;
        column_of_bin[b] = static_cast<int>(std::clamp(std::floor(middle * column_count / total), 0.0, column_count - 1.0));
    }
    return columns(column_count, column_of_bin);
}

std::vector<float> time_bins::columns(int column_count, const std::vector<int>& column_of_bin) const
{
    if (is_part_) throw std::invalid_argument("columns come from the whole set of time bins");
    if (column_of_bin.size() != static_cast<std::size_t>(bins_))
        throw std::invalid_argument("a column for every time bin");
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    const auto count = static_cast<std::size_t>(column_count);
    // The bins of each column, in order (a counting sort), so that each
    // column is summed in one small buffer and written once: no buffer of
    // sums as large as the picture, whose first touch alone costs
    // milliseconds.
    std::vector<std::uint64_t> frames(count, 0);
    std::vector<std::size_t> first_of(count + 1, 0);
    const auto column_at = [&](std::size_t b) {
        return static_cast<std::size_t>(std::min(column_of_bin[b], column_count - 1));
    };
    for (std::size_t b = 0; b < static_cast<std::size_t>(bins_); ++b) {
        if (!frames_[b] || column_of_bin[b] < 0) continue;
        ++first_of[column_at(b) + 1];
        frames[column_at(b)] += frames_[b];
    }
    // Turns counts into starting positions. Bins in columns 0, 0, 2, 2 of three give counts 0, 2,
    // 0, 2 and then starts 0, 2, 2, 4, so column 1 is an empty range.
    for (std::size_t c = 0; c < count; ++c) first_of[c + 1] += first_of[c];
    std::vector<std::size_t> order(first_of[count]);
    {
        std::vector<std::size_t> next(first_of.begin(), first_of.end() - 1);
        for (std::size_t b = 0; b < static_cast<std::size_t>(bins_); ++b)
            if (frames_[b] && column_of_bin[b] >= 0) order[next[column_at(b)]++] = b;
    }

    std::vector<float> means(count * stride, 0.0f);
    std::vector<double> sums(stride);
    for (std::size_t c = 0; c < count; ++c) {
        if (!frames[c]) continue;
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t j = first_of[c]; j < first_of[c + 1]; ++j) {
            const float* values = sums_.data() + order[j] * stride;
            if (peak_)
                for (std::size_t i = 0; i < stride; ++i) sums[i] = std::max(sums[i], static_cast<double>(values[i]));
            else
                for (std::size_t i = 0; i < stride; ++i) sums[i] += values[i];
        }
        // Dividing by the column's frames weights each bin by how many it holds: sums 6 from 3
        // frames and 10 from 1 give 16 / 4 = 4, not the average of the two bins' means.
        const double scale = peak_ ? 1.0 : 1.0 / static_cast<double>(frames[c]);
        float* into = means.data() + c * stride;
        for (std::size_t i = 0; i < stride; ++i) into[i] = static_cast<float>(sums[i] * scale);
    }

    // A column no frame fell into takes its nearest neighbour's values.
    std::vector<std::ptrdiff_t> source(count, -1);
    std::ptrdiff_t last = -1;
    for (std::size_t c = 0; c < count; ++c) {
        if (frames[c]) last = static_cast<std::ptrdiff_t>(c);
        source[c] = last;
    }
    std::ptrdiff_t next = -1;
    for (std::size_t c = count; c-- > 0;) {
        if (frames[c]) next = static_cast<std::ptrdiff_t>(c);
        const std::ptrdiff_t before = source[c];
        const auto here = static_cast<std::ptrdiff_t>(c);
        // The later neighbour wins only when strictly nearer, so a tie goes to the earlier one:
        // with columns 2 and 6 filled, 3 and 4 copy 2, and 5 copies 6.
        if (before < 0 || (next >= 0 && next - here < here - before)) source[c] = next;
    }
    for (std::size_t c = 0; c < count; ++c) {
        // Sources are themselves filled columns, so the copying order does not matter. Without any
        // frames there is no source and the columns stay zero.
        if (frames[c] || source[c] < 0) continue;
        const float* from = means.data() + static_cast<std::size_t>(source[c]) * stride;
        std::copy(from, from + stride, means.data() + c * stride);
    }
    return means;
}

} // namespace vorl
