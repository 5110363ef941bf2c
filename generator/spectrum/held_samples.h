// The samples of a stream kept until the frames that read them are done.
#pragma once

#include <cstdint>
#include <vector>

namespace vorl {

// The samples of a stream still needed, per channel, by their index in the
// file: what frames not yet transformed will read.
class held_samples {
public:
    held_samples(int channels, std::int64_t first_sample);

    void append(const float* const* planes, int count);
    // Forgets the samples before `position`.
    void drop_before(std::int64_t position);

    std::int64_t start() const noexcept { return start_; }
    // The file's index just past the last sample held.
    std::int64_t end() const noexcept { return start_ + length(); }
    std::int64_t length() const noexcept
    {
        return channels_.empty() ? 0 : static_cast<std::int64_t>(channels_[0].size());
    }
    // Each channel's first sample held; valid until the next change.
    const float* const* planes();
    // Channel c's samples [from, to), which must be held.
    std::vector<float> copy(int c, std::int64_t from, std::int64_t to) const;

private:
    std::vector<std::vector<float>> channels_;
    std::int64_t start_;
    std::vector<const float*> pointers_;
};

} // namespace vorl
