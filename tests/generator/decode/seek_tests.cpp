// Where a decoder puts the samples after a seek, which the segments of a
// pass rely on: once it has settled, the same samples at the same positions
// as one pass from the start finds them, in every format that can be cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "fixtures.h"
#include "system/file_ops.h"

namespace {

// The first channel of a whole file, as one pass decodes it.
std::vector<float> first_channel(const vorl::input_source& source)
{
    std::vector<float> samples;
    vorl::audio_decoder decoder(source);
    decoder.format();
    decoder.run(
        [&](const float* const* planes, int count, std::int64_t) {
            samples.insert(samples.end(), planes[0], planes[0] + count);
            return true;
        },
        {});
    return samples;
}

// What a decoder hands out after a seek lies where one pass finds it: once
// it has settled, the same samples at the same positions.
class seek_placement : public ::testing::TestWithParam<const char*> {};

TEST_P(seek_placement, samples_after_a_seek_lie_where_one_pass_finds_them)
{
    const vorl::input_source source(fixture(GetParam()).string());
    const std::vector<float> whole = first_channel(source);
    const auto length = static_cast<std::int64_t>(whole.size());
    ASSERT_GT(length, 44100 * 10);
    vorl::audio_decoder first(source);
    ASSERT_TRUE(first.format());
    constexpr std::int64_t settled = 16384; // the least warm-up segments allow
    constexpr std::int64_t compared = 4096;
    int misplaced = 0;
    int seeks = 0;
    for (std::int64_t target = 22050; target + settled + compared < length; target += 4410) {
        vorl::audio_decoder decoder(source);
        ASSERT_TRUE(decoder.format());
        decoder.seek_before(first, target);
        std::int64_t landed = -1;
        float worst = 0;
        decoder.run(
            [&](const float* const* planes, int count, std::int64_t position) {
                if (landed < 0) landed = position;
                for (std::int64_t i = std::max(position, landed + settled);
                     i < std::min(position + count, landed + settled + compared); ++i)
                    worst = std::max(worst, std::abs(planes[0][i - position] - whole[static_cast<std::size_t>(i)]));
                return position + count < landed + settled + compared;
            },
            {});
        ++seeks;
        if (worst > 1e-4f) ++misplaced;
    }
    EXPECT_GT(seeks, 90);
    EXPECT_EQ(misplaced, 0) << "of " << seeks << " seeks";
}

INSTANTIATE_TEST_SUITE_P(formats, seek_placement,
                         ::testing::Values("clicks.ogg", "music.ogg", "music.flac", "music.mp3", "music.wv",
                                           "music.tta", "music.wav"),
                         [](const auto& test) {
                             std::string name = test.param;
                             for (char& ch : name) if (ch == '.') ch = '_';
                             return name;
                         });

} // namespace
