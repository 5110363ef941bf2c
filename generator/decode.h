// Decoding: a local audio file in, blocks of planar float samples out, at
// the stream's own rate and channel layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorl {

// What the header of the image says about the stream.
struct stream_facts {
    std::string codec;          // e.g. "FLAC (Free Lossless Audio Codec)"
    std::string container;      // e.g. "raw FLAC"
    int sample_rate = 0;        // as declared; the decoded rate wins once known
    int channels = 0;
    std::int64_t bit_rate = 0;  // bits per second, 0 when unknown
    double duration_s = -1;     // as declared or estimated, negative when unknown
};

// The format of the samples handed to the sink; fixed by the first decoded
// frame, later frames are converted to it.
struct sample_format {
    int sample_rate = 0;
    std::string layout_name;                // "stereo", "5.1(side)", ...
    std::vector<std::string> channel_names; // "front left", ...
};

struct decode_summary {
    std::int64_t samples = 0;          // per channel
    std::int64_t packets = 0;          // of the audio stream, as the demuxer found them
    std::int64_t damaged_packets = 0;  // skipped, not fatal by themselves
};

class audio_decoder {
public:
    // Opens, recognises and prepares; throws vorl::failure naming `path`.
    explicit audio_decoder(const std::string& path);
    ~audio_decoder();
    audio_decoder(const audio_decoder&) = delete;
    audio_decoder& operator=(const audio_decoder&) = delete;

    const stream_facts& facts() const noexcept;

    using format_sink = std::function<void(const sample_format&)>;
    using sample_sink = std::function<void(const float* const* planes, int count)>;
    using progress_sink = std::function<void(double fraction)>;

    // Decodes to the end.  `on_format` runs once, before the first samples.
    // Damaged packets are skipped and counted; a read error of the system
    // throws.
    decode_summary run(const format_sink& on_format, const sample_sink& on_samples,
                       const progress_sink& on_progress);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// FFmpeg's log is process-wide; this silences it once, from any thread.
void silence_decoder_log();

} // namespace vorl
