// Decoding: a local audio file in, blocks of planar float samples out, at
// the stream's own rate and channel layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorl {

class input_source;

// What the header of the image says about the stream.
struct stream_facts {
    std::string format;         // as listeners name it: "FLAC", "AAC in M4A"
    std::string bit_depth;      // "16-bit", "32-bit float"; empty for lossy codecs
    int sample_rate = 0;        // as declared; the decoded rate wins once known
    int channels = 0;
    std::int64_t bit_rate = 0;  // bits per second, 0 when unknown
    double duration_s = -1;     // as declared or estimated, negative when unknown
    bool vbr = false;           // the encoder is known to have varied its bit rate
    bool duration_guessed = false; // from the file's size and bit rate, headers and all
    // The length the header itself declares, negative when it declares none
    // (a guess from the bit rate, a WAV written to a pipe): a WAV's data
    // chunk may declare more than the file holds, which duration_s does not.
    double declared_s = -1;
    std::string codec{};        // the decoder's short name: "flac", "aac"
};

// The format of the samples handed to the sink; fixed by the first decoded
// frame, later frames are converted to it.
struct sample_format {
    int sample_rate = 0;
    std::string layout_name;                // "stereo", "5.1(side)", ...
    std::vector<std::string> channel_names; // "front left", ...
    std::vector<std::string> channel_ids{}; // "FL", ...; empty where unnamed

    bool operator==(const sample_format&) const = default;
};

struct decode_summary {
    std::int64_t samples = 0;          // per channel
    std::int64_t packets = 0;          // of the audio stream, as the demuxer found them
    std::int64_t damaged_packets = 0;  // skipped, not fatal by themselves
    // Places where the frames' timestamps part from the samples decoded
    // before them, for two frames or more: frames lost to damage, or doubled,
    // which counting the samples (as one pass does) and seeking by the
    // timestamps (as segments do) place differently.
    std::int64_t timestamp_gaps = 0;
    // Frames the demuxer could give no time, and, where the demuxer's
    // packets lie end to end in the file, places where a frame's bytes do
    // not follow on from the frame's before it (bytes skipped, or a packet
    // decoded into several frames): signs that the demuxer lost and found
    // its way, which it may do differently after a seek.
    std::int64_t unstamped_frames = 0;
    std::int64_t byte_gaps = 0;
    // Where in the file the first and the last frame decoded began (for
    // Ogg, their page); -1 where the demuxer does not say.  Two
    // segments that meet have decoded frames in common, so the later one
    // cannot begin past where the earlier one ended: if it does, the seek
    // passed over bytes neither decoded (a stretch written twice, whose
    // second copy the seek found first).
    std::int64_t first_byte = -1;
    std::int64_t last_byte = -1;
};

// Thrown where a file turns out not to be placeable by timestamps after all
// (a seek that fails or lands too late, a frame without a time, a format
// that changes); whoever split the file decodes it in one pass instead.
struct cannot_split {};

class audio_decoder {
public:
    // Opens, recognises and prepares; throws vorl::failure naming the input.
    explicit audio_decoder(const input_source& source);
    ~audio_decoder();
    audio_decoder(const audio_decoder&) = delete;
    audio_decoder& operator=(const audio_decoder&) = delete;

    const stream_facts& facts() const noexcept;

    // Decodes up to the first samples and keeps them for run(); nullptr when
    // the stream ends before any.  Damage before them is skipped as in run().
    const sample_format* format();

    // Whether the file can be cut into segments decoded apart: a demuxer
    // whose seeks land by the stream's own timestamps, a length the file
    // declares rather than one guessed from its bit rate, and a time on the
    // first samples.  Needs format() first.
    bool splittable() const;

    // Makes this decoder, opened on the same file as `first` (after its
    // format()), start at or before sample `sample` of the file, placing what
    // it decodes by timestamps.  Throws cannot_split when the demuxer cannot.
    void seek_before(const audio_decoder& first, std::int64_t sample);

    // Makes run() hand out only samples [first, end) of the file, counted
    // from `first` as 0, and facts() tell the length of that stretch.  Up to
    // `lead_in` samples before `first` come too, at negative positions, so
    // that the first frames see the sound around them; they do not count in
    // the summary.  Where the file can be placed by timestamps
    // (splittable()) the decoder seeks to a little before them; elsewhere it
    // decodes from the start and throws away what lies before.  Needs
    // format() first; segments opened with seek_before() take the stretch of
    // the decoder they follow.  Up to `lead_out` samples past `end` come
    // too, where the file has them, so that the last frames see the sound
    // after the stretch as the first see the sound before it; they do not
    // count either.  False when the decoder could find neither the stretch
    // nor the start.
    bool restrict_to(std::int64_t first, std::int64_t end, std::int64_t lead_in, std::int64_t lead_out = 0);
    // The same stretch as `other`'s, on a decoder opened afresh (after its
    // format()).
    bool restrict_like(const audio_decoder& other);
    // Samples handed out before position 0.
    std::int64_t lead_in() const noexcept;
    // Where the samples that count end, by position (the lead-out comes
    // after); unbounded when they run to the end of the file.
    std::int64_t counted_end() const noexcept;

    // `position` is the file's index of the block's first sample: counted from
    // 0 from the start, from the frame's timestamp after a seek.  Returning
    // false ends the run early.
    using sample_sink = std::function<bool(const float* const* planes, int count, std::int64_t position)>;
    using progress_sink = std::function<void(double fraction)>;

    // Decodes to the end, or until `on_samples` declines more.  Damaged
    // packets are skipped and counted; a read error of the system throws.
    // `on_progress` may be empty.
    decode_summary run(const sample_sink& on_samples, const progress_sink& on_progress);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// FFmpeg's log is process-wide; this silences it once, from any thread.
void silence_decoder_log();

} // namespace vorl
