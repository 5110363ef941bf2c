// The decoder in the order FFmpeg's own decoding example takes: admit and
// open the file, open the audio stream's decoder, then alternate between
// receiving frames and feeding the next packet.  Each step lives in decode/.
#include "decode/decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decode/admission.h"
#include "decode/audio_stream.h"
#include "decode/frame_decoder.h"
#include "decode/packet_feed.h"
#include "decode/sample_converter.h"
#include "failure.h"
#include "decode/riff_length.h"
#include "system/file_ops.h"

namespace vorl {

namespace {

// a - b, held at the ends of the range: a damaged file's timestamps may put
// its samples anywhere, and a stretch without an end ends at the largest
// position there is.
std::int64_t saturated_difference(std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

struct frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::int64_t timestamp_of(const AVFrame& frame)
{
    return frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
}

bool has_samples(const AVFrame& frame)
{
    return frame.nb_samples > 0 && frame.ch_layout.nb_channels > 0 && frame.sample_rate > 0;
}

// Demuxers whose seeks land where the stream's timestamps say: by an index,
// by sample numbers in frame headers, by granule positions, or (mp3, with
// its generic index) by counting frames from the start.
constexpr std::array<std::string_view, 8> splittable_demuxers = {
    "flac", "wav", "w64", "ogg", "mov,mp4,m4a,3gp,3g2,mj2", "mp3", "wv", "tta"};

// Demuxers whose packets lie end to end in the file, each frame's bytes
// right after the one's before; Ogg's pages and MP4's boxes lie between
// theirs.
constexpr std::array<std::string_view, 6> tiling_demuxers = {"flac", "wav", "w64", "mp3", "wv", "tta"};

// Frames decoded after a seek in search of a timestamp that the next frame
// confirms; far more than a run of wrongly stamped frames is long.
constexpr int placing_frames = 16;

} // namespace

void silence_decoder_log()
{
    static std::once_flag once;
    // The level alone, not a callback of ours: FFmpeg may outlive this
    // library in the process, and must not call back into unloaded code.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct audio_decoder::state {
    // Each of these uses those above it, and is released before them.
    std::unique_ptr<input_file> file;
    container input;
    audio_stream audio;
    std::optional<frame_decoder> decoder;
    std::optional<packet_feed> feed;

    stream_facts facts;

    std::unique_ptr<AVFrame, frame_deleter> frame{av_frame_alloc()};
    // Decoded after `frame` while placing it after a seek, handed out next.
    std::deque<std::unique_ptr<AVFrame, frame_deleter>> ahead;
    sample_converter convert;
    sample_format first_format;
    bool primed = false; // `frame` holds decoded samples not yet handed out
    decode_summary summary;

    // The first samples' timestamp, in the stream's time base: sample 0.
    std::int64_t origin = AV_NOPTS_VALUE;
    // After a seek the next frame's timestamp says where it lies; until then
    // samples are counted.
    bool place_by_timestamp = false;
    std::int64_t position = 0;
    // How far the last frame's timestamp lay from `position`, and whether
    // that distance has been counted as a gap.
    std::int64_t drift = 0;
    bool drift_counted = false;
    // Where the next frame's bytes should start; negative after a seek.
    std::int64_t next_byte = -1;
    bool packets_tile = false; // the demuxer is one of tiling_demuxers
    // The stretch of the file run() hands out, by the file's sample index.
    std::int64_t first_kept = 0;
    std::int64_t end_kept = std::numeric_limits<std::int64_t>::max();
    std::int64_t lead_in = 0; // handed out before first_kept
    std::int64_t lead_out = 0; // handed out after end_kept
    std::vector<const float*> shifted;

    // Seeks to before the first frame whose timestamp is after `sample`.
    bool seek_to(std::int64_t sample);
    // Where the next frame lies by the timestamps; decodes it first.
    std::optional<std::int64_t> landing();
    // Where `frame`, the first after a seek, lies.
    std::optional<std::int64_t> place_after_seek();
    // `frame`'s timestamp as the file's sample index.
    std::optional<std::int64_t> sample_of(const AVFrame& decoded) const;

    bool decode_next(AVFrame& into, const progress_sink& on_progress);
    // The next frame into `frame`: one decoded ahead, or a new one.
    bool next_frame(const progress_sink& on_progress);
    AVFormatContext* demuxer() const { return input.format.get(); }
    AVStream* stream() const { return input.format->streams[audio.index]; }
};

audio_decoder::audio_decoder(const input_source& source) : state_(std::make_unique<state>())
{
    silence_decoder_log();
    state& s = *state_;
    if (!s.frame) throw std::bad_alloc();
    s.file = std::make_unique<input_file>(source);
    s.input = admit(*s.file);
    s.audio = open_audio_stream(*s.demuxer(), source.path());
    s.facts = read_stream_facts(*s.demuxer(), *s.stream(), s.file->size());
    const std::string_view demuxer = s.demuxer()->iformat->name;
    s.packets_tile = std::find(tiling_demuxers.begin(), tiling_demuxers.end(), demuxer) != tiling_demuxers.end();
    if ((demuxer == "wav" || demuxer == "w64") && s.facts.sample_rate > 0) {
        input_file header(source);
        const auto frames = riff_declared_frames(header);
        s.facts.declared_s = frames ? static_cast<double>(*frames) / s.facts.sample_rate : -1.0;
    }
    s.decoder.emplace(*s.audio.codec);
    s.feed.emplace(*s.file, *s.demuxer(), *s.decoder, s.audio.index);
}

audio_decoder::~audio_decoder() = default;

const stream_facts& audio_decoder::facts() const noexcept { return state_->facts; }

// The next frame of usable samples into `into`; false at the end.
bool audio_decoder::state::decode_next(AVFrame& into, const progress_sink& on_progress)
{
    for (;;) {
        const int received = decoder->receive(into);
        if (received == 0) {
            if (has_samples(into)) return true;
            av_frame_unref(&into);
            continue;
        }
        if (received == AVERROR_EOF || feed->ended()) return false;
        if (received != AVERROR(EAGAIN)) ++summary.damaged_packets;
        feed->send_next(summary, on_progress);
    }
}

bool audio_decoder::state::next_frame(const progress_sink& on_progress)
{
    if (ahead.empty()) return decode_next(*frame, on_progress);
    av_frame_move_ref(frame.get(), ahead.front().get());
    ahead.pop_front();
    return true;
}

const sample_format* audio_decoder::format()
{
    state& s = *state_;
    if (s.convert.started()) return &s.first_format;
    if (!s.primed) {
        const bool decoded = s.decode_next(*s.frame, nullptr);
        if (s.input.on_trial && (!decoded || s.summary.damaged_packets > 0))
            throw failure(vorl_unsupported_format,
                          quoted_input(s.file->path()) + " is not an audio file, or not in a format this program reads");
        if (!decoded) return nullptr;
        s.primed = true;
    }
    s.first_format = s.convert.start(*s.frame);
    s.origin = timestamp_of(*s.frame);
    return &s.first_format;
}

bool audio_decoder::splittable() const
{
    const state& s = *state_;
    const char* name = s.demuxer()->iformat->name;
    // A length from the bit rate is a guess, except for PCM, whose bit rate
    // is exact.
    const bool length_known = s.demuxer()->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE ||
                              av_get_bits_per_sample(s.stream()->codecpar->codec_id) > 0;
    // AAC's noise substitution draws from a random generator the decoder
    // carries from the start of the stream; after a seek its noise is
    // another draw, so a segmented picture would differ from the one pass.
    const bool decodes_alike_after_seek = s.stream()->codecpar->codec_id != AV_CODEC_ID_AAC;
    return decodes_alike_after_seek && s.convert.started() && s.origin != AV_NOPTS_VALUE &&
           s.facts.duration_s > 0 && length_known &&
           (s.input.io->seekable & AVIO_SEEKABLE_NORMAL) &&
           std::find(splittable_demuxers.begin(), splittable_demuxers.end(), name) != splittable_demuxers.end();
}

void audio_decoder::seek_before(const audio_decoder& first, std::int64_t sample)
{
    state& s = *state_;
    const state& f = *first.state_;
    if (f.origin == AV_NOPTS_VALUE || !f.convert.started()) throw cannot_split{};
    s.first_kept = f.first_kept;
    s.end_kept = f.end_kept;
    s.lead_in = f.lead_in;
    s.lead_out = f.lead_out;
    s.origin = f.origin;
    s.first_format = f.first_format;
    if (!s.seek_to(sample + f.first_kept)) throw cannot_split{};
}

bool audio_decoder::state::seek_to(std::int64_t sample)
{
    const AVRational samples{1, first_format.sample_rate};
    const std::int64_t target =
        origin + av_rescale_q_rnd(std::max<std::int64_t>(0, sample), samples, stream()->time_base,
                                  static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    if (av_seek_frame(demuxer(), audio.index, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    if (file->last_error()) file->fail_read();
    decoder->flush();
    av_frame_unref(frame.get());
    ahead.clear();
    primed = false;
    feed->restart();
    place_by_timestamp = true;
    next_byte = -1;
    return true;
}

std::optional<std::int64_t> audio_decoder::state::sample_of(const AVFrame& decoded) const
{
    const std::int64_t stamp = timestamp_of(decoded);
    if (stamp == AV_NOPTS_VALUE) return std::nullopt;
    return av_rescale_q_rnd(stamp - origin, stream()->time_base, AVRational{1, first_format.sample_rate},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A demuxer may stamp a frame here and there apart from its samples:
// FFmpeg's Ogg demuxer puts the first short Vorbis block after a long one
// (long - short) / 4 samples late and the frame after it right again, so a
// seek that lands on such a frame would place the whole segment that far
// off.  A timestamp counts once the next frame follows it by exactly its
// length; the frames before it are placed by counting back.
std::optional<std::int64_t> audio_decoder::state::place_after_seek()
{
    const AVFrame* looked_at = frame.get();
    std::int64_t before = 0; // samples held ahead of `looked_at`
    for (int held = 0; held < placing_frames; ++held) {
        std::unique_ptr<AVFrame, frame_deleter> next{av_frame_alloc()};
        if (!next) throw std::bad_alloc();
        if (!decode_next(*next, nullptr)) {
            // Too near the end for a second opinion: the last frame's, as
            // the one after a wrongly stamped frame is right again.
            const auto last = sample_of(*looked_at);
            return last ? std::optional(*last - before) : std::nullopt;
        }
        const auto stamped = sample_of(*looked_at);
        const auto following = sample_of(*next);
        const std::int64_t length = looked_at->nb_samples;
        ahead.push_back(std::move(next));
        if (stamped && following && *stamped + length == *following) return *stamped - before;
        before += length;
        looked_at = ahead.back().get();
    }
    return std::nullopt;
}

std::optional<std::int64_t> audio_decoder::state::landing()
{
    if (!decode_next(*frame, nullptr)) return std::nullopt;
    primed = true;
    const auto placed = place_after_seek();
    if (placed) {
        position = *placed;
        place_by_timestamp = false;
    }
    return placed;
}

bool audio_decoder::restrict_to(std::int64_t first, std::int64_t end, std::int64_t lead_in, std::int64_t lead_out)
{
    state& s = *state_;
    const double rate = s.first_format.sample_rate;
    if (s.facts.declared_s > 0)
        s.facts.declared_s = std::max(0.0, std::min(s.facts.declared_s, static_cast<double>(end) / rate) -
                                               static_cast<double>(first) / rate);
    if (s.facts.duration_s > 0) {
        const double file_end = s.facts.duration_s;
        s.facts.duration_s =
            std::max(0.0, std::min(file_end, static_cast<double>(end) / rate) - static_cast<double>(first) / rate);
    } else if (end < std::numeric_limits<std::int64_t>::max()) {
        s.facts.duration_s = static_cast<double>(end - first) / rate;
    }
    const bool seek = first > 0 && splittable();
    s.first_kept = first;
    s.end_kept = end;
    s.lead_in = std::clamp<std::int64_t>(lead_in, 0, first);
    s.lead_out = end == std::numeric_limits<std::int64_t>::max() ? 0 : std::max<std::int64_t>(lead_out, 0);
    const std::int64_t wanted = first - s.lead_in;
    if (!seek || wanted <= 0) return true;
    // Far enough back for the decoder to settle (an MP3 bit reservoir, the
    // overlap of AAC and Vorbis blocks); further back when the demuxer
    // lands later than asked.
    std::int64_t lead = static_cast<std::int64_t>(std::lround(0.5 * rate));
    for (int attempt = 0; attempt < 4; ++attempt, lead *= 4) {
        if (!s.seek_to(wanted - lead)) break;
        const auto landed = s.landing();
        if (landed && (*landed <= 0 || *landed <= wanted - 16384)) return true;
    }
    // No seek to trust: from the start, placed by timestamps as well.
    return s.seek_to(0);
}

bool audio_decoder::restrict_like(const audio_decoder& other)
{
    const state& o = *other.state_;
    if (o.first_kept == 0 && o.end_kept == std::numeric_limits<std::int64_t>::max()) return true;
    return restrict_to(o.first_kept, o.end_kept, o.lead_in, o.lead_out);
}

std::int64_t audio_decoder::lead_in() const noexcept { return state_->lead_in; }

std::int64_t audio_decoder::counted_end() const noexcept
{
    const state& s = *state_;
    if (s.end_kept == std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    return s.end_kept - s.first_kept;
}

decode_summary audio_decoder::run(const sample_sink& on_samples, const progress_sink& on_progress)
{
    state& s = *state_;
    for (;;) {
        if (!s.primed && !s.next_frame(on_progress)) break;
        s.primed = false;
        AVFrame& frame = *s.frame;
        if (!s.convert.started()) {
            // A decoder that seeked converts to the first one's format, and
            // must find its stream in that format.
            const sample_format own = s.convert.start(frame);
            if (s.place_by_timestamp && !(own == s.first_format)) throw cannot_split{};
            if (!s.place_by_timestamp) {
                s.first_format = own;
                s.origin = timestamp_of(frame);
            }
        }
        if (s.place_by_timestamp) {
            const auto placed = s.place_after_seek();
            if (!placed) throw cannot_split{};
            s.position = *placed;
            s.place_by_timestamp = false;
        }
        if (s.packets_tile && frame.pkt_pos >= 0 && frame.pkt_size > 0) {
            if (s.next_byte >= 0 && frame.pkt_pos != s.next_byte) ++s.summary.byte_gaps;
            s.next_byte = frame.pkt_pos + frame.pkt_size;
        }
        if (frame.pkt_pos >= 0) {
            if (s.summary.first_byte < 0) s.summary.first_byte = frame.pkt_pos;
            s.summary.last_byte = frame.pkt_pos;
        }
        if (timestamp_of(frame) == AV_NOPTS_VALUE) ++s.summary.unstamped_frames;
        if (const auto stamped = s.sample_of(frame)) {
            // A single frame stamped apart (Ogg's first short Vorbis block
            // after a long one) is followed by one stamped right again.
            const std::int64_t drift = saturated_difference(*stamped, s.position);
            if (drift != s.drift) s.drift_counted = false;
            if (drift != 0 && drift == s.drift && !s.drift_counted) {
                ++s.summary.timestamp_gaps;
                s.drift_counted = true;
            }
            s.drift = drift;
        }
        const float* const* planes = nullptr;
        int count = 0;
        bool more = true;
        if (s.convert.convert(frame, planes, count)) {
            // Only the stretch asked for, counted from its start.
            const std::int64_t from =
                std::clamp<std::int64_t>(saturated_difference(s.first_kept - s.lead_in, s.position), 0, count);
            const std::int64_t handed_end =
                s.end_kept > std::numeric_limits<std::int64_t>::max() - s.lead_out ? s.end_kept : s.end_kept + s.lead_out;
            const std::int64_t to = std::clamp<std::int64_t>(saturated_difference(handed_end, s.position), from, count);
            const std::int64_t counted_from =
                std::clamp<std::int64_t>(saturated_difference(s.first_kept, s.position), from, to);
            const std::int64_t counted_to =
                std::clamp<std::int64_t>(saturated_difference(s.end_kept, s.position), counted_from, to);
            if (to > from) {
                const float* const* kept = planes;
                if (from > 0) {
                    s.shifted.assign(planes, planes + s.first_format.channel_names.size());
                    for (auto& plane : s.shifted) plane += from;
                    kept = s.shifted.data();
                }
                more = on_samples(kept, static_cast<int>(to - from), s.position + from - s.first_kept);
                s.summary.samples += counted_to - counted_from;
            }
            s.position += count;
            if (s.position >= handed_end) more = false;
        } else {
            ++s.summary.damaged_packets;
        }
        av_frame_unref(&frame);
        if (!more) break;
    }
    return s.summary;
}

} // namespace vorl
