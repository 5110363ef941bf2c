/*
 * Passes each block to several consumers, cut to what each one wants, and sums up their wishes as
 * one range.
 */
#include "decode/sample_consumer.h"

#include <algorithm>

namespace vorl {

std::int64_t sample_feed::wanted_from() const
{
    // Without consumers the range runs from the largest value to the smallest, and so is empty.
    std::int64_t from = sample_consumer::unbounded;
    for (const fed& f : consumers_) from = std::min(from, f.consumer->wanted_from());
    return from;
}

std::int64_t sample_feed::wanted_to() const
{
    std::int64_t to = std::numeric_limits<std::int64_t>::min();
    for (const fed& f : consumers_) to = std::max(to, std::min(f.end, f.consumer->wanted_to()));
    return to;
}

void sample_feed::push(const sample_block& block, std::int64_t first, std::int64_t end)
{
    first = std::max(first, block.first);
    end = std::min(end, block.end());
    for (const fed& f : consumers_) {
        const std::int64_t from = std::max(first, f.consumer->wanted_from());
        const std::int64_t to = std::min({end, f.consumer->wanted_to(), f.end});
        if (to <= from) continue;
        // Moves the plane pointers instead of copying: for a block at 960 and from = 1000 they
        // advance by 40. The next consumer's turn overwrites them.
        for (std::size_t c = 0; c < shifted_.size(); ++c) shifted_[c] = block.planes[c] + (from - block.first);
        f.consumer->push({shifted_.data(), from, to - from});
    }
}

void sample_feed::finish()
{
    for (const fed& f : consumers_) f.consumer->finish();
}

} // namespace vorl
