// FLAC's frames go to libFLAC, and anything that is not one whole, valid
// frame to FFmpeg's decoder: either way the samples must be those FFmpeg
// alone decodes, to the bit, on clean files (16 and 24 bits, 5.1, FLAC in
// Ogg) and on damaged ones (bits flipped, a stretch of garbage, the end cut
// off), where FFmpeg's decoder decides what a damaged frame gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "decode/decode.h"
#include "files.h"
#include "fixtures.h"
#include "system/file_ops.h"
#include "temporary_folder.h"

namespace {

// Every channel's samples, interleaved, as the library decodes them.
std::vector<float> library_samples(const std::string& path, std::int64_t& damaged)
{
    const vorl::input_source source(path);
    vorl::audio_decoder decoder(source);
    std::vector<float> samples;
    const vorl::sample_format* format = decoder.format();
    if (!format) return samples;
    const std::size_t channels = format->channel_names.size();
    const vorl::decode_summary summary = decoder.run(
        [&](const float* const* planes, int count, std::int64_t) {
            for (int i = 0; i < count; ++i)
                for (std::size_t c = 0; c < channels; ++c) samples.push_back(planes[c][i]);
            return true;
        },
        {});
    damaged = summary.damaged_packets;
    return samples;
}

// The same through FFmpeg's own FLAC decoder, checksums checked as the
// library has them checked, as 32-bit floats.
std::vector<float> ffmpeg_samples(const std::string& path)
{
    temporary_folder folder;
    const std::string raw = (folder / "samples.f32").string();
    const child_result r = run_child({"/usr/bin/ffmpeg", "-nostdin", "-v", "quiet", "-err_detect", "crccheck", "-i",
                                      path, "-f", "f32le", "-c:a", "pcm_f32le", raw});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::string damaged_copy(const temporary_folder& folder, const std::string& from, const std::string& name,
                         int flipped_bits, std::size_t garbage, bool cut)
{
    std::string bytes = read_file(from);
    std::mt19937 random(static_cast<unsigned>(flipped_bits + garbage));
    // Past the header, where the frames are.
    std::uniform_int_distribution<std::size_t> at(bytes.size() / 10, bytes.size() - 1);
    for (int i = 0; i < flipped_bits; ++i) bytes[at(random)] ^= static_cast<char>(1 << (i % 8));
    if (garbage > 0) {
        std::string noise(garbage, '\0');
        for (char& b : noise) b = static_cast<char>(random());
        bytes.insert(bytes.size() / 3, noise);
    }
    if (cut) bytes.resize(bytes.size() / 2 + 12345);
    const std::string path = (folder / name).string();
    write_file(path, bytes);
    return path;
}

TEST(flac_frames, decode_to_the_samples_ffmpegs_own_decoder_gives)
{
    temporary_folder folder;
    const std::string music = fixture("music.flac").string();
    std::vector<std::string> files = {fixture("tone.flac").string(), fixture("tone_24.flac").string(),
                                      fixture("surround_5_1_48k.flac").string(), fixture("tone.oga").string(), music};
    files.push_back(damaged_copy(folder, music, "flipped.flac", 40, 0, false));
    files.push_back(damaged_copy(folder, music, "garbage.flac", 0, 5000, false));
    files.push_back(damaged_copy(folder, music, "cut.flac", 3, 0, true));
    std::int64_t damaged_total = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::int64_t damaged = 0;
        const std::vector<float> ours = library_samples(path, damaged);
        const std::vector<float> theirs = ffmpeg_samples(path);
        ASSERT_FALSE(ours.empty());
        ASSERT_EQ(ours.size(), theirs.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) differing += ours[i] != theirs[i];
        EXPECT_EQ(differing, 0u);
        damaged_total += damaged;
    }
    EXPECT_GT(damaged_total, 0) << "the damaged copies should hold frames FFmpeg's decoder refuses";
}

} // namespace
