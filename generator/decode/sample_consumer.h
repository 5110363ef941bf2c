// The one contract of everything that takes a stream's decoded samples:
// the picture's transforms, the band spectrum, the sample figures, the
// loudness and the true peak.  A pass over a file hands each consumer the
// samples it wants, in the stream's order, through one sample_feed, and
// says when they end; a stretch of the stream taken apart (a worker's
// segment) is joined to the stretch before it.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace vorl {

// planes[c][i] is sample `first + i` of channel c, the stream's first
// sample being 0 (a decoder's lead-in comes before it, negative).
struct sample_block {
    const float* const* planes = nullptr;
    std::int64_t first = 0;
    std::int64_t count = 0;

    std::int64_t end() const noexcept { return first + count; }
};

class sample_consumer {
public:
    static constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

    virtual ~sample_consumer() = default;

    // The samples wanted: [wanted_from(), wanted_to()), unbounded to the end.
    virtual std::int64_t wanted_from() const = 0;
    virtual std::int64_t wanted_to() const = 0;
    // The wanted samples, block after block without a gap, from the first
    // wanted (or the stream's first, if it starts later).
    virtual void push(const sample_block& block) = 0;
    // No more samples will come: the stream ended, or every wanted one is in.
    virtual void finish() = 0;
    // `next`, a consumer of the same kind, took the stretch of the stream
    // that follows this one's: what it found is joined to this.
    virtual void join(sample_consumer& next) = 0;
};

// Hands every consumer the part of each block that it wants.
class sample_feed {
public:
    explicit sample_feed(int channels) : shifted_(static_cast<std::size_t>(channels)) {}

    // `end`: where the stream ends for this consumer, though samples past
    // it come for others (the lead-out after a stretch, which only the
    // picture's frames read).
    void add(sample_consumer& consumer, std::int64_t end = sample_consumer::unbounded)
    {
        consumers_.push_back({&consumer, end});
    }
    // The first sample any consumer wants, and the end of the last.
    std::int64_t wanted_from() const;
    std::int64_t wanted_to() const;

    void push(const sample_block& block) { push(block, block.first, block.end()); }
    // Only the block's samples [from, to).
    void push(const sample_block& block, std::int64_t from, std::int64_t to);
    void finish();

private:
    struct fed {
        sample_consumer* consumer;
        std::int64_t end;
    };
    std::vector<fed> consumers_;
    std::vector<const float*> shifted_;
};

// The consumers of a pass's stretches besides its transforms (the
// analysis's figures), made by the caller, which alone knows their kind.
class stretch_consumers {
public:
    virtual ~stretch_consumers() = default;

    // For stretch `k` of those that begin at 0 and at each of `cuts`
    // (ascending): its samples are [0 or cuts[k - 1], cuts[k] or the end).
    virtual std::unique_ptr<sample_consumer> make(std::span<const std::int64_t> cuts, std::size_t k) const = 0;
    // Cuts cost the consumers least just past a multiple of this many samples.
    virtual std::int64_t cut_grid() const = 0;
};

} // namespace vorl
