#include "spectrum/frame_transform.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "spectrum/frame_schedule.h"

namespace vorl {

frame_transform::frame_transform(const transform_plan& plan)
    : plan_(plan), transform_(plan.fft_size), powers_(static_cast<std::size_t>(plan.panes) * plan.rows),
      channel_rows_(static_cast<std::size_t>(plan.rows)),
      bin_powers_(static_cast<std::size_t>(plan.fft_size / 2 + 2), 0.0f),
      rows_scratch_(static_cast<std::size_t>(plan.rows)),
      peak_flags_(static_cast<std::size_t>(plan.fft_size / 2 + 64), 0),
      peak_targets_(static_cast<std::size_t>(plan.fft_size / 2)),
      peak_levels_(static_cast<std::size_t>(plan.fft_size / 2))
{
    // The peaks' table twice over, the second half for peaks whose stronger
    // neighbour lies above them: its steps, in eighths of a bin from the
    // peak's bin to the tone, signed.
    const std::size_t entries = plan.peak_gains.size();
    entry_gains_.resize(2 * entries);
    entry_steps_.resize(2 * entries);
    constexpr int per_bin = transform_plan::slots_per_bin;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto step = static_cast<int>(plan.peak_offsets[i] * per_bin + 0.5f);
        entry_gains_[i] = entry_gains_[entries + i] = plan.peak_gains[i];
        entry_steps_[i] = static_cast<std::int8_t>(-step);
        entry_steps_[entries + i] = static_cast<std::int8_t>(step);
    }
    const int size = plan.fft_size;
    // Pass j reads each row's j-th bin, or the always-silent entry past the
    // last bin where the row has fewer.
    const int silent = size / 2 + 1;
    for (int r = 0; r < plan.rows; ++r)
        widest_row_ = std::max(widest_row_, plan.row_end[static_cast<std::size_t>(r)] - plan.row_first[static_cast<std::size_t>(r)]);
    row_bins_.resize(static_cast<std::size_t>(widest_row_) * plan.rows);
    for (int j = 0; j < widest_row_; ++j)
        for (int r = 0; r < plan.rows; ++r) {
            const int bin = plan.row_first[static_cast<std::size_t>(r)] + j;
            row_bins_[static_cast<std::size_t>(j) * plan.rows + r] =
                bin < plan.row_end[static_cast<std::size_t>(r)] ? bin : silent;
        }
}

frame_transform::~frame_transform() = default;

void frame_transform::frame_rows(const float* samples, float* rows)
{
    const int size = plan_.fft_size;
    const float* window = plan_.window.data();
    transform_.load_windowed(samples, window, 0, size);
    transform_rows(rows);
}

void frame_transform::transform_rows(float* out)
{
    transform_.run();
    // Powers first, in one loop the compiler can vectorise; the rows then
    // only pick maxima.
    const float* spectrum = transform_.spectrum();
    float* power = bin_powers_.data();
    const int bins = plan_.fft_size / 2 + 1;
    for (int k = 0; k < bins; ++k)
        power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    // The strongest bin speaks for the row, so a tone reads at its true
    // level however many bins share a pixel.  Taken as `widest_row_` passes
    // over all rows rather than row by row: a row's few bins would make a
    // short loop of dependent comparisons, while across rows they are
    // independent.
    const auto rows = static_cast<std::size_t>(plan_.rows);
    float* strongest = rows_scratch_.data();
    const int* index = row_bins_.data();
    for (std::size_t r = 0; r < rows; ++r) strongest[r] = power[index[r]];
    for (int j = 1; j < widest_row_; ++j) {
        index += rows;
        for (std::size_t r = 0; r < rows; ++r) strongest[r] = std::max(strongest[r], power[index[r]]);
    }
    const auto scale = static_cast<float>(plan_.power_scale);
    for (std::size_t r = 0; r < rows; ++r) out[r] = strongest[r] * scale;
    for (std::size_t i = 0; i < plan_.blended_rows.size(); ++i) {
        const auto r = static_cast<std::size_t>(plan_.blended_rows[i]);
        const int below = plan_.row_first[r];
        const float weight = plan_.blend_weights[i];
        out[r] = (power[below] * (1.0f - weight) + power[below + 1] * weight) * scale;
    }
    add_peaks(out);
}

void frame_transform::add_peaks(float* out)
{
    // A tone between two bins reads low in both (the window's scalloping,
    // 0.7 dB half way for the Kaiser window).  How much lower, and where the
    // tone lies, follows from the ratio of the peak bin's neighbours, as the
    // window's own spectrum gives them: the row holding the tone's frequency
    // reads its true level.  Noise gains a little, since its local maxima
    // are read alike.
    const float* power = bin_powers_.data();
    const int last = plan_.fft_size / 2 - 1;
    constexpr int per_bin = transform_plan::slots_per_bin;
    const int* slot_rows = plan_.row_at_slot.data();
    const auto scale = static_cast<float>(plan_.power_scale);
    const float floor = plan_.peak_ratio_floor;
    const auto entries = static_cast<float>(plan_.peak_gains.size() - 1);
    const int rising_entries = static_cast<int>(plan_.peak_gains.size());
    const int last_entry = rising_entries - 1;
    const float per_ratio = entries / (1.0f - floor);
    const float* gains = entry_gains_.data();
    const std::int8_t* steps = entry_steps_.data();
    // The local maxima first, listed without a branch: in noise, whether a
    // bin is one is a coin toss that a branch would mispredict.
    std::uint8_t* is_peak = peak_flags_.data();
    const float weakest = plan_.weakest_peak;
    for (int k = 1; k <= last; ++k)
        is_peak[k] = static_cast<std::uint8_t>(static_cast<int>(power[k] > power[k - 1]) &
                                               static_cast<int>(power[k] >= power[k + 1]) &
                                               static_cast<int>(power[k] >= weakest));
    float sink = 0;
    // Each peak's row and level are listed first and only then raised, in
    // the peaks' order: raised as they are found, a peak's reading of its
    // row waited for the store of every peak before it (the processor
    // cannot tell the rows apart until their long sums are done), where the
    // list's loads are ready at once.
    float** targets = peak_targets_.data();
    float* levels = peak_levels_.data();
    std::size_t count = 0;
    // Sixty-four flags at a time, packed into the bits of a word, visiting
    // only the bins that are peaks: the loop over a word's peaks then ends
    // (a branch that noise makes unpredictable) once per 64 bins rather than
    // once per 8.
    for (int base = 0; base <= last; base += 64) {
        std::uint64_t word = 0;
        for (int byte = 0; byte < 8; ++byte) {
            std::uint64_t flags = 0;
            std::memcpy(&flags, is_peak + base + 8 * byte, sizeof flags);
            // Each flag 0 or 1: the product gathers flag i into bit 56 + i.
            word |= (flags * 0x0102040810204080u >> 56) << (8 * byte);
        }
        while (word) {
            const int k = base + std::countr_zero(word);
            word &= word - 1;
            // Which way the stronger neighbour lies is a coin toss in
            // noise: what follows from it is taken by index, never as a
            // choice of values, which GCC makes a branch of.
            const int rising = static_cast<int>(power[k + 1] > power[k - 1]);
            const float stronger = power[k - 1 + 2 * rising];
            const float weaker = power[k + 1 - 2 * rising];
            // A bin with silence on both sides is read as a tone on it.
            const float q = stronger > 0.0f ? weaker / std::max(stronger, 1e-37f) : 1.0f;
            // Clamped as a whole number, which takes no branch either: q
            // lies within 0 to 1, so the truncation is the same on either
            // side of the clamp.
            const int e = std::clamp(static_cast<int>((q - floor) * per_ratio + 0.5f), 0, last_entry) +
                          rising * rising_entries;
            const int r = slot_rows[per_bin * k + per_bin / 2 + steps[e]];
            // Peaks outside the rows go to a sink, which keeps the loop free
            // of a branch that noise would make unpredictable.
            targets[count] = r >= 0 ? out + r : &sink;
            levels[count] = power[k] * gains[e] * scale;
            ++count;
        }
    }
    for (std::size_t i = 0; i < count; ++i) *targets[i] = std::max(*targets[i], levels[i]);
}

void frame_transform::add_frames(const float* const* planes, std::int64_t buffer_start,
                                std::int64_t buffer_length, std::int64_t first_centre,
                                std::int64_t end_centre, time_bins& into)
{
    add_frames(planes, buffer_start, buffer_length, first_centre, end_centre, plan_.hop, into);
}

void frame_transform::add_frames(const float* const* planes, std::int64_t buffer_start,
                                std::int64_t buffer_length, std::int64_t first_centre,
                                std::int64_t end_centre, std::int64_t hop, time_bins& into)
{
    const std::int64_t size = plan_.fft_size;
    const float* window = plan_.window.data();
    std::int64_t centre = std::max<std::int64_t>(0, round_up(first_centre, hop));
    for (; centre < end_centre; centre += hop) {
        const std::int64_t frame_start = centre - size / 2;
        const std::int64_t from = std::clamp<std::int64_t>(buffer_start - frame_start, 0, size);
        const std::int64_t to = std::clamp<std::int64_t>(buffer_start + buffer_length - frame_start, from, size);
        for (int p = 0; p < plan_.panes; ++p) {
            const auto& sources = plan_.pane_channels[static_cast<std::size_t>(p)];
            float* pane = powers_.data() + static_cast<std::size_t>(p) * plan_.rows;
            for (std::size_t k = 0; k < sources.size(); ++k) {
                transform_.load_windowed(planes[sources[k]] + (frame_start - buffer_start), window, from, to);
                if (k == 0) {
                    transform_rows(pane);
                } else {
                    // A mix adds the channels' powers, not their samples, so
                    // that opposite phases do not cancel.
                    transform_rows(channel_rows_.data());
                    for (int r = 0; r < plan_.rows; ++r) pane[r] += channel_rows_[static_cast<std::size_t>(r)];
                }
            }
        }
        into.add_frame(centre, powers_.data());
    }
}

} // namespace vorl
