/*
 * Buffers each channel's samples by file index: append() grows the end, drop_before() trims the
 * front and advances start_ equally, so sample i stays at offset i - start_.
 */
#include "spectrum/held_samples.h"

#include <algorithm>

namespace vorl {

held_samples::held_samples(int channels, std::int64_t first_sample)
    : channels_(static_cast<std::size_t>(channels)), start_(first_sample),
      pointers_(static_cast<std::size_t>(channels))
{
}

void held_samples::append(const float* const* planes, int count)
{
    for (std::size_t c = 0; c < channels_.size(); ++c)
        channels_[c].insert(channels_[c].end(), planes[c], planes[c] + count);
}

void held_samples::drop_before(std::int64_t position)
{
    // Clamped to what is held: with start_ 100 and 50 samples, position 400 drops 50 and start_
    // becomes 150.
    const std::int64_t surplus = std::clamp<std::int64_t>(position - start_, 0, length());
    for (auto& samples : channels_)
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(surplus));
    start_ += surplus;
}

const float* const* held_samples::planes()
{
    // Refetched on each call, since append() may reallocate the buffers.
    for (std::size_t c = 0; c < channels_.size(); ++c) pointers_[c] = channels_[c].data();
    return pointers_.data();
}

std::vector<float> held_samples::copy(int c, std::int64_t from, std::int64_t to) const
{
    const auto& samples = channels_[static_cast<std::size_t>(c)];
    return {samples.begin() + static_cast<std::ptrdiff_t>(from - start_),
            samples.begin() + static_cast<std::ptrdiff_t>(to - start_)};
}

} // namespace vorl
