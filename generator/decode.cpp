#include "decode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "failure.h"
#include "file_ops.h"

namespace vorl {

namespace {

// The demuxers of the formats the dialog offers.  Everything else a probe
// may find (playlists, images, video containers, ...) is refused.
constexpr std::array<std::string_view, 13> allowed_demuxers = {
    "aac", "ape", "asf", "flac", "mov,mp4,m4a,3gp,3g2,mj2", "mp3", "mpc", "mpc8",
    "ogg", "tta", "w64", "wav", "wv"};
constexpr std::string_view allowed_demuxer_list = "aac,ape,asf,flac,mov,mp4,m4a,3gp,3g2,mj2,"
                                                  "mp3,mpc,mpc8,ogg,tta,w64,wav,wv";
constexpr std::array<std::string_view, 4> playlist_demuxers = {"hls", "concat", "dash", "ffmetadata"};

constexpr int io_buffer_size = 1 << 16;
// Below this the probe is guessing; random bytes named .mp3 score 1.
constexpr int minimum_probe_score = AVPROBE_SCORE_RETRY;
// A demuxer that keeps failing without reaching the end is not resyncing.
constexpr int maximum_consecutive_read_errors = 64;
// Packets that bring nothing new from the file: a demuxer that keeps
// handing out the same bytes (a damaged frame count can make one do so for
// millions of packets) has in truth reached the end.
constexpr int maximum_stalled_packets = 4096;

// Lists of other files, recognised by name when their content is plain text
// no probe knows.
constexpr std::array<std::string_view, 9> playlist_extensions = {
    ".m3u", ".m3u8", ".pls", ".ffconcat", ".xspf", ".cue", ".asx", ".wpl", ".wax"};

bool has_playlist_extension(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(playlist_extensions.begin(), playlist_extensions.end(),
                       [&](std::string_view e) { return lower.ends_with(e); });
}

bool is_allowed(const char* name)
{
    return std::find(allowed_demuxers.begin(), allowed_demuxers.end(), name) != allowed_demuxers.end();
}

bool is_playlist(const char* name)
{
    return std::find(playlist_demuxers.begin(), playlist_demuxers.end(), name) !=
           playlist_demuxers.end();
}

int read_packet(void* opaque, std::uint8_t* buffer, int size)
{
    auto* file = static_cast<input_file*>(opaque);
    const auto count = file->read(buffer, static_cast<std::size_t>(size));
    if (count < 0) return AVERROR(file->last_error());
    if (count == 0) return AVERROR_EOF;
    return static_cast<int>(count);
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence)
{
    auto* file = static_cast<input_file*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return file->size();
    case SEEK_SET: break;
    case SEEK_CUR: offset += file->position(); break;
    case SEEK_END: offset += file->size(); break;
    default: return AVERROR(EINVAL);
    }
    const auto result = file->seek(offset);
    return result < 0 ? AVERROR(EINVAL) : result;
}

// No demuxer may reach beyond the one file: references to other files or
// URLs inside it are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

std::string layout_name(const AVChannelLayout& layout)
{
    char text[128];
    if (av_channel_layout_describe(&layout, text, sizeof text) < 0) return {};
    return text;
}

std::vector<std::string> channel_names(const AVChannelLayout& layout)
{
    std::vector<std::string> names;
    for (int i = 0; i < layout.nb_channels; ++i) {
        char text[64] = "";
        const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || channel == AV_CHAN_NONE ||
            av_channel_description(text, sizeof text, channel) < 0 ||
            std::string_view(text).starts_with("USR") || std::string_view(text).empty())
            names.push_back("channel " + std::to_string(i + 1));
        else
            names.emplace_back(text);
    }
    return names;
}

// Brings every frame to the format of the first one.
class converter {
public:
    ~converter() { swr_free(&resampler_); av_channel_layout_uninit(&layout_); }

    bool started() const { return rate_ > 0; }

    sample_format start(const AVFrame& frame)
    {
        rate_ = frame.sample_rate;
        if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0) throw std::bad_alloc();
        planes_.resize(static_cast<std::size_t>(layout_.nb_channels));
        pointers_.resize(planes_.size());
        return {rate_, layout_name(layout_), channel_names(layout_)};
    }

    // Planar float samples of `frame`, or false when the frame cannot be
    // brought to the stream's format.
    bool convert(const AVFrame& frame, const float* const*& planes, int& count)
    {
        const bool same_layout = av_channel_layout_compare(&frame.ch_layout, &layout_) == 0;
        if (frame.format == AV_SAMPLE_FMT_FLTP && frame.sample_rate == rate_ && same_layout) {
            planes = reinterpret_cast<const float* const*>(frame.extended_data);
            count = frame.nb_samples;
            return true;
        }
        if (!resampler_ || frame.format != in_format_ || frame.sample_rate != in_rate_ ||
            av_channel_layout_compare(&frame.ch_layout, &in_layout_) != 0) {
            if (!same_layout && (layout_.order == AV_CHANNEL_ORDER_UNSPEC ||
                                 frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC))
                return false; // nothing says which channel is which
            swr_free(&resampler_);
            av_channel_layout_uninit(&in_layout_);
            if (av_channel_layout_copy(&in_layout_, &frame.ch_layout) < 0) throw std::bad_alloc();
            in_format_ = frame.format;
            in_rate_ = frame.sample_rate;
            if (swr_alloc_set_opts2(&resampler_, &layout_, AV_SAMPLE_FMT_FLTP, rate_, &in_layout_,
                                    static_cast<AVSampleFormat>(in_format_), in_rate_, 0, nullptr) < 0 ||
                swr_init(resampler_) < 0) {
                swr_free(&resampler_);
                return false;
            }
        }
        const int capacity = swr_get_out_samples(resampler_, frame.nb_samples);
        if (capacity < 0) return false;
        for (std::size_t c = 0; c < planes_.size(); ++c) {
            if (planes_[c].size() < static_cast<std::size_t>(capacity)) planes_[c].resize(static_cast<std::size_t>(capacity));
            pointers_[c] = planes_[c].data();
        }
        count = swr_convert(resampler_, reinterpret_cast<std::uint8_t**>(pointers_.data()), capacity,
                            const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (count < 0) return false;
        planes = pointers_.data();
        return true;
    }

private:
    int rate_ = 0;
    AVChannelLayout layout_{};
    SwrContext* resampler_ = nullptr;
    int in_format_ = -1;
    int in_rate_ = 0;
    AVChannelLayout in_layout_{};
    std::vector<std::vector<float>> planes_;
    std::vector<float*> pointers_;
};

struct packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

} // namespace

void silence_decoder_log()
{
    static std::once_flag once;
    // The level alone, not a callback of ours: FFmpeg may outlive this
    // library in the process, and must not call back into unloaded code.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct audio_decoder::state {
    std::unique_ptr<input_file> file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream_index = -1;
    stream_facts facts;

    std::unique_ptr<AVPacket, packet_deleter> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, frame_deleter> frame{av_frame_alloc()};
    converter convert;
    sample_format first_format;
    bool primed = false;  // `frame` holds decoded samples not yet handed out
    bool flushed = false; // the decoder was told the stream ended
    int consecutive_errors = 0;
    std::int64_t furthest = -1; // the furthest byte of the file a packet reached
    int stalled_packets = 0;
    decode_summary summary;

    // The first samples' timestamp, in the stream's time base: sample 0.
    std::int64_t origin = AV_NOPTS_VALUE;
    // After a seek the next frame's timestamp says where it lies; until then
    // samples are counted.
    bool place_by_timestamp = false;
    std::int64_t position = 0;

    ~state()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    [[noreturn]] void fail_read() const
    {
        throw input_failure(input_step::read, file->path(), file->last_error());
    }

    bool decode_next(const progress_sink& on_progress);
    AVStream* stream() const { return format->streams[stream_index]; }
};

audio_decoder::audio_decoder(const std::string& path) : state_(std::make_unique<state>())
{
    silence_decoder_log();
    state& s = *state_;
    if (!s.packet || !s.frame) throw std::bad_alloc();
    s.file = std::make_unique<input_file>(path);
    const std::string name = quoted(path);

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_size));
    if (!buffer) throw std::bad_alloc();
    s.io = avio_alloc_context(buffer, io_buffer_size, 0, s.file.get(), read_packet, nullptr, seek_file);
    if (!s.io) {
        av_free(buffer);
        throw std::bad_alloc();
    }

    // The file's own name only helps the probe weigh extensions; it is never
    // opened as a URL, so "concat:x" or "http:..." are just names.
    const std::string base = file_name_of(path);
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(s.io, &format, base.c_str(), nullptr, 0, 0);
    if (score < 0 && s.file->last_error()) s.fail_read();
    const bool recognised = score >= minimum_probe_score && format;
    if ((recognised && is_playlist(format->name)) || (!recognised && has_playlist_extension(base)))
        throw failure(vorl_unsupported_format,
                      name + " is a playlist; only audio files themselves are read");
    if (!recognised)
        throw failure(vorl_unsupported_format,
                      name + " is not an audio file, or not in a format this program reads");
    if (!is_allowed(format->name))
        throw failure(vorl_unsupported_format,
                      name + " is not in a format this program reads (it looks like " +
                          (format->long_name ? format->long_name : format->name) + ")");

    s.format = avformat_alloc_context();
    if (!s.format) throw std::bad_alloc();
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = refuse_nested_open;
    s.format->format_whitelist = av_strdup(allowed_demuxer_list.data());
    s.format->protocol_whitelist = av_strdup("file");
    int result = avformat_open_input(&s.format, "", format, nullptr);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        if (s.file->last_error()) s.fail_read();
        // ENOMEM included: here it comes from sizes a damaged header asks
        // for (a frame table, extra data past the end), not from a machine
        // out of memory.
        throw failure(vorl_damaged, name + " looks like " +
                                        (format->long_name ? format->long_name : format->name) +
                                        " but its header is damaged");
    }
    // Failing to learn more here is not fatal: decoding will tell.
    avformat_find_stream_info(s.format, nullptr);
    if (s.file->last_error()) s.fail_read();

    const AVCodec* decoder = nullptr;
    result = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (result == AVERROR_STREAM_NOT_FOUND)
        throw failure(vorl_no_audio_stream, name + " contains no audio stream");
    if (result < 0 || !decoder) {
        const AVStream* any = nullptr;
        for (unsigned i = 0; i < s.format->nb_streams; ++i)
            if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) any = s.format->streams[i];
        const char* codec_name = any ? avcodec_get_name(any->codecpar->codec_id) : "unknown";
        throw failure(vorl_unsupported_format,
                      name + " holds audio in a codec this program cannot decode (" + codec_name + ")");
    }
    s.stream_index = result;
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        if (static_cast<int>(i) != s.stream_index) s.format->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = s.format->streams[s.stream_index];

    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec) throw std::bad_alloc();
    if (avcodec_parameters_to_context(s.codec, stream->codecpar) < 0) throw std::bad_alloc();
    s.codec->pkt_timebase = stream->time_base;
    // With checksums checked, a damaged frame is dropped instead of being
    // drawn as a burst of noise.
    s.codec->err_recognition |= AV_EF_CRCCHECK;
    s.codec->thread_count = 1;
    if (avcodec_open2(s.codec, decoder, nullptr) < 0)
        throw failure(vorl_damaged, name + ": the " + avcodec_get_name(stream->codecpar->codec_id) +
                                        " decoder rejects this stream's parameters");

    stream_facts& facts = s.facts;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    facts.codec = descriptor && descriptor->long_name ? descriptor->long_name
                                                       : avcodec_get_name(stream->codecpar->codec_id);
    if (const char* profile = avcodec_profile_name(stream->codecpar->codec_id, stream->codecpar->profile))
        facts.codec += std::string(" ") + profile;
    facts.container = s.format->iformat->long_name ? s.format->iformat->long_name : s.format->iformat->name;
    facts.sample_rate = stream->codecpar->sample_rate;
    facts.channels = stream->codecpar->ch_layout.nb_channels;
    facts.bit_rate = stream->codecpar->bit_rate > 0 ? stream->codecpar->bit_rate : s.format->bit_rate;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        facts.duration_s = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0)
        facts.duration_s = static_cast<double>(s.format->duration) / AV_TIME_BASE;
    else if (facts.bit_rate > 0)
        facts.duration_s = static_cast<double>(s.file->size()) * 8.0 / static_cast<double>(facts.bit_rate);
}

audio_decoder::~audio_decoder() = default;

const stream_facts& audio_decoder::facts() const noexcept { return state_->facts; }

// The next frame of usable samples into `frame`; false at the end.
bool audio_decoder::state::decode_next(const progress_sink& on_progress)
{
    const double size = static_cast<double>(std::max<std::int64_t>(1, file->size()));
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame.get());
        if (received == 0) {
            if (frame->nb_samples > 0 && frame->ch_layout.nb_channels > 0 && frame->sample_rate > 0) return true;
            av_frame_unref(frame.get());
            continue;
        }
        if (received == AVERROR_EOF || flushed) return false;
        if (received != AVERROR(EAGAIN)) ++summary.damaged_packets;

        // The decoder wants more: the next packet of our stream.
        for (;;) {
            const int result = av_read_frame(format, packet.get());
            if (result < 0) {
                if (file->last_error()) fail_read();
                if (result == AVERROR_EOF || avio_feof(format->pb) ||
                    ++consecutive_errors > maximum_consecutive_read_errors) {
                    avcodec_send_packet(codec, nullptr);
                    flushed = true;
                    break;
                }
                ++summary.damaged_packets;
                continue;
            }
            consecutive_errors = 0;
            const bool ours = packet->stream_index == stream_index;
            if (ours) {
                ++summary.packets;
                const int sent = avcodec_send_packet(codec, packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN)) ++summary.damaged_packets;
            }
            // The packet's place in the file, not the read-ahead position, so
            // that a small file does not leap to the end at once.
            const std::int64_t reached = packet->pos >= 0 ? packet->pos + packet->size : avio_tell(format->pb);
            av_packet_unref(packet.get());
            if (on_progress) on_progress(static_cast<double>(reached) / size);
            if (reached > furthest) {
                furthest = reached;
                stalled_packets = 0;
            } else if (++stalled_packets > maximum_stalled_packets) {
                avcodec_send_packet(codec, nullptr);
                flushed = true;
                break;
            }
            if (ours) break;
        }
    }
}

namespace {

std::int64_t timestamp_of(const AVFrame& frame)
{
    return frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
}

// Demuxers whose seeks land where the stream's timestamps say: by an index,
// by sample numbers in frame headers, by granule positions, or (mp3, with
// its generic index) by counting frames from the start.
constexpr std::array<std::string_view, 8> splittable_demuxers = {
    "flac", "wav", "w64", "ogg", "mov,mp4,m4a,3gp,3g2,mj2", "mp3", "wv", "tta"};

} // namespace

const sample_format* audio_decoder::format()
{
    state& s = *state_;
    if (s.convert.started()) return &s.first_format;
    if (!s.primed) {
        if (!s.decode_next(nullptr)) return nullptr;
        s.primed = true;
    }
    s.first_format = s.convert.start(*s.frame);
    s.origin = timestamp_of(*s.frame);
    return &s.first_format;
}

bool audio_decoder::splittable() const
{
    const state& s = *state_;
    const char* name = s.format->iformat->name;
    // A length from the bit rate is a guess, except for PCM, whose bit rate
    // is exact.
    const bool length_known = s.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE ||
                              av_get_bits_per_sample(s.stream()->codecpar->codec_id) > 0;
    // AAC's noise substitution draws from a random generator the decoder
    // carries from the start of the stream; after a seek its noise is
    // another draw, so a segmented picture would differ from the one pass.
    const bool decodes_alike_after_seek = s.stream()->codecpar->codec_id != AV_CODEC_ID_AAC;
    return decodes_alike_after_seek && s.convert.started() && s.origin != AV_NOPTS_VALUE &&
           s.facts.duration_s > 0 && length_known &&
           (s.io->seekable & AVIO_SEEKABLE_NORMAL) &&
           std::find(splittable_demuxers.begin(), splittable_demuxers.end(), name) != splittable_demuxers.end();
}

void audio_decoder::seek_before(const audio_decoder& first, std::int64_t sample)
{
    state& s = *state_;
    const state& f = *first.state_;
    if (f.origin == AV_NOPTS_VALUE || !f.convert.started()) throw cannot_split{};
    const AVRational samples{1, f.first_format.sample_rate};
    const std::int64_t target =
        f.origin + av_rescale_q_rnd(std::max<std::int64_t>(0, sample), samples, s.stream()->time_base,
                                    static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    if (av_seek_frame(s.format, s.stream_index, target, AVSEEK_FLAG_BACKWARD) < 0) throw cannot_split{};
    if (s.file->last_error()) s.fail_read();
    avcodec_flush_buffers(s.codec);
    av_frame_unref(s.frame.get());
    s.primed = false;
    s.flushed = false;
    s.consecutive_errors = 0;
    s.furthest = -1;
    s.stalled_packets = 0;
    s.origin = f.origin;
    s.first_format = f.first_format;
    s.place_by_timestamp = true;
}

decode_summary audio_decoder::run(const sample_sink& on_samples, const progress_sink& on_progress)
{
    state& s = *state_;
    for (;;) {
        if (!s.primed && !s.decode_next(on_progress)) break;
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
            const std::int64_t stamp = timestamp_of(frame);
            if (stamp == AV_NOPTS_VALUE) throw cannot_split{};
            s.position = av_rescale_q_rnd(stamp - s.origin, s.stream()->time_base,
                                          AVRational{1, s.first_format.sample_rate},
                                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            s.place_by_timestamp = false;
        }
        const float* const* planes = nullptr;
        int count = 0;
        bool more = true;
        if (s.convert.convert(frame, planes, count)) {
            if (count > 0) more = on_samples(planes, count, s.position);
            s.position += count;
            s.summary.samples += count;
        } else {
            ++s.summary.damaged_packets;
        }
        av_frame_unref(&frame);
        if (!more) break;
    }
    return s.summary;
}

} // namespace vorl
