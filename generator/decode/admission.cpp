#include "decode/admission.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include "ascii.h"
#include "failure.h"

namespace vorl {

namespace {

// The demuxers of the formats the dialog offers.  Everything else a probe
// may find (playlists, images, video containers, ...) is refused.  Matched
// as FFmpeg matches its own format_whitelist, which is this same list, so
// that the check here and the one inside FFmpeg cannot disagree.
// "loas": AAC in LATM framing, which a .aac file may hold instead of ADTS.
constexpr char allowed_demuxers[] = "aac,ape,asf,flac,loas,mov,mp4,m4a,3gp,3g2,mj2,"
                                    "mp3,mpc,mpc8,ogg,tta,w64,wav,wv";
constexpr std::array<std::string_view, 4> playlist_demuxers = {"hls", "concat", "dash", "ffmetadata"};

// Lists of other files, recognised by name when their content is plain text
// no probe knows.
constexpr std::array<std::string_view, 9> playlist_extensions = {
    ".m3u", ".m3u8", ".pls", ".ffconcat", ".xspf", ".cue", ".asx", ".wpl", ".wax"};

constexpr int io_buffer_size = 1 << 16;
// Below this the probe is guessing; random bytes named .mp3 score 1.
constexpr int minimum_probe_score = AVPROBE_SCORE_RETRY;

bool has_playlist_extension(const std::string& name)
{
    const std::string lower = ascii_lower(name);
    return std::any_of(playlist_extensions.begin(), playlist_extensions.end(),
                       [&](std::string_view e) { return lower.ends_with(e); });
}

bool is_allowed(const char* name) { return av_match_list(name, allowed_demuxers, ',') > 0; }

bool is_playlist(const char* name)
{
    return std::find(playlist_demuxers.begin(), playlist_demuxers.end(), name) !=
           playlist_demuxers.end();
}

const char* description_of(const AVInputFormat& format)
{
    return format.long_name ? format.long_name : format.name;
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

// The demuxer for `file` when it is one on the list; throws otherwise.
// An ID3v2 tag, or the 11 bits of an MPEG audio frame's sync with a layer
// and a bit rate that are not reserved.
bool starts_as_mp3(AVIOContext& io)
{
    const std::int64_t start = avio_tell(&io);
    unsigned char head[4] = {};
    const int got = avio_read(&io, head, sizeof head);
    avio_seek(&io, start, SEEK_SET);
    if (got != static_cast<int>(sizeof head)) return false;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') return true;
    return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) != 0 && (head[2] & 0xf0) != 0xf0;
}

const AVInputFormat& probe(AVIOContext& io, const input_file& file, bool& on_trial)
{
    const std::string name = quoted_input(file.path());
    // The file's own name only helps the probe weigh extensions; it is never
    // opened as a URL, so "concat:x" or "http:..." are just names.
    const std::string base = file_name_of(file.path());
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(&io, &format, base.c_str(), nullptr, 0, 0);
    if (score < 0 && file.last_error()) file.fail_read();
    bool recognised = score >= minimum_probe_score && format;
    // An MP3 of a few frames without a Xing header scores as low as random
    // bytes.  Named as MP3 and starting as one (an ID3v2 tag or a frame's
    // sync), it is taken on trial: the decoder must then decode its first
    // frame without skipping anything (audio_decoder::format).
    if (!recognised && score > 0 && format && std::string_view(format->name) == "mp3" &&
        av_match_ext(base.c_str(), format->extensions) > 0 && starts_as_mp3(io)) {
        recognised = true;
        on_trial = true;
    }
    if ((recognised && is_playlist(format->name)) || (!recognised && has_playlist_extension(base)))
        throw failure(vorl_unsupported_format,
                      name + " is a playlist; only audio files themselves are read");
    if (!recognised)
        throw failure(vorl_unsupported_format,
                      name + " is not an audio file, or not in a format this program reads");
    if (!is_allowed(format->name))
        throw failure(vorl_unsupported_format, name + " is not in a format this program reads (it looks like " +
                                                   description_of(*format) + ")");
    return *format;
}

// A RIFF header that declares PCM over data that is something else: WavPack
// 3 keeps the original WAV header and writes its own blocks ("wvpk") where
// the samples were, and other tools have wrapped whole files of other
// formats so; read as PCM they would be drawn as noise.  Looked at where
// the wav demuxer left the reading, at the start of the data.
struct wrapped_format {
    std::string_view magic;
    std::string_view name;
};
constexpr std::array<wrapped_format, 5> wrapped_formats = {{{"wvpk", "WavPack 3 data"},
                                                            {"fLaC", "a FLAC file"},
                                                            {"OggS", "an Ogg file"},
                                                            {"MAC ", "a Monkey's Audio file"},
                                                            {"TTA1", "a TTA file"}}};

void refuse_wrapped_payload(AVFormatContext& format, const input_file& file)
{
    if (std::string_view(format.iformat->name) != "wav" || !format.pb || format.nb_streams == 0) return;
    const char* codec = avcodec_get_name(format.streams[0]->codecpar->codec_id);
    if (!codec || std::string_view(codec).substr(0, 4) != "pcm_") return;
    const std::int64_t start = avio_tell(format.pb);
    char head[4] = {};
    const int got = avio_read(format.pb, reinterpret_cast<unsigned char*>(head), sizeof head);
    if (avio_seek(format.pb, start, SEEK_SET) < 0 && file.last_error()) file.fail_read();
    if (got != static_cast<int>(sizeof head)) return;
    for (const wrapped_format& wrapped : wrapped_formats)
        if (std::string_view(head, sizeof head) == wrapped.magic)
            throw failure(vorl_unsupported_format, quoted_input(file.path()) + " holds " + std::string(wrapped.name) +
                                                       " under a WAV header that calls it PCM, which this program "
                                                       "does not read as such");
}

} // namespace

void io_deleter::operator()(AVIOContext* io) const
{
    // The buffer may have been replaced while reading; the context's own is
    // the one to free.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

void format_deleter::operator()(AVFormatContext* format) const { avformat_close_input(&format); }

container admit(input_file& file)
{
    container opened;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_size));
    if (!buffer) throw std::bad_alloc();
    opened.io.reset(avio_alloc_context(buffer, io_buffer_size, 0, &file, read_packet, nullptr, seek_file));
    if (!opened.io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    const AVInputFormat& demuxer = probe(*opened.io, file, opened.on_trial);

    AVFormatContext* format = avformat_alloc_context();
    if (!format) throw std::bad_alloc();
    format->pb = opened.io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuse_nested_open;
    format->format_whitelist = av_strdup(allowed_demuxers);
    format->protocol_whitelist = av_strdup("file");
    // avformat_open_input frees the context on failure.
    const int open_result = avformat_open_input(&format, "", &demuxer, nullptr);
    if (open_result < 0) {
        if (file.last_error()) file.fail_read();
        // A variant FFmpeg knows of but does not read (a RIFX header over
        // anything but plain PCM): nothing is wrong with the file.
        if (open_result == AVERROR_PATCHWELCOME || open_result == AVERROR(ENOSYS))
            throw failure(vorl_unsupported_format, quoted_input(file.path()) + " is a variant of " +
                                                       description_of(demuxer) + " that this program cannot read");
        // ENOMEM included: here it comes from sizes a damaged header asks
        // for (a frame table, extra data past the end), not from a machine
        // out of memory.
        throw failure(vorl_damaged, quoted_input(file.path()) + " looks like " + description_of(demuxer) +
                                        " but its header is damaged");
    }
    opened.format.reset(format);
    refuse_wrapped_payload(*format, file);
    // Failing to learn more here is not fatal: decoding will tell.
    avformat_find_stream_info(format, nullptr);
    if (file.last_error()) file.fail_read();
    return opened;
}

} // namespace vorl
