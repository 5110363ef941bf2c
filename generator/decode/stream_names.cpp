/*
 * Turns codec ids, demuxer names and raw header bytes into the facts shown about a stream. Names
 * and bit depths come from FFmpeg's codec tables and the stream's parameters. Whether the rate
 * varies is settled by the codec alone where that is enough, by the Vorbis header in the
 * extradata, or, for MP3, by a mark in the first frame, read through the I/O context. No state is
 * kept between calls, and the read position is put back after use.
 */
#include "decode/stream_names.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vorl {

namespace {

// FFmpeg joins this demuxer's aliases with commas into one name, so the prefix is tested rather
// than the whole.
bool is_mp4(std::string_view demuxer) { return demuxer.starts_with("mov"); }

// The container as it is named beside a codec it does not usually hold.
std::string container_name(std::string_view demuxer)
{
    if (is_mp4(demuxer)) return "M4A";
    if (demuxer == "wav") return "WAV";
    if (demuxer == "w64") return "W64";
    if (demuxer == "ogg") return "Ogg";
    if (demuxer == "asf") return "ASF";
    if (demuxer == "aac") return "ADTS";
    // An unlisted demuxer keeps FFmpeg's own name in capitals: "caf" gives "CAF". Only ASCII
    // letters change, whatever the locale.
    std::string upper(demuxer);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool is_pcm(AVCodecID codec)
{
    const char* name = avcodec_get_name(codec);
    return name && std::strncmp(name, "pcm_", 4) == 0;
}

std::int32_t little_endian_32(const unsigned char* p)
{
    // Each byte is widened to unsigned first, since a high byte of 0x80 or more shifted by 24
    // would not fit an int. Four bytes of 0xFF give -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Vorbis managed at one fixed rate carries that rate as its minimum and
// maximum; every other Vorbis stream varies.
bool vorbis_varies(const AVCodecParameters& parameters)
{
    const std::string_view extra(reinterpret_cast<const char*>(parameters.extradata),
                                 parameters.extradata ? static_cast<std::size_t>(parameters.extradata_size) : 0);
    // The extradata packs several headers together, so the identification header is searched for.
    // Its maximum rate lies at bytes 16 to 19 and its minimum at 24 to 27, hence the 28 bytes
    // needed; a missing or shortened header counts as varying.
    const auto at = extra.find("\x01vorbis");
    if (at == std::string_view::npos || extra.size() < at + 28) return true;
    const auto* header = reinterpret_cast<const unsigned char*>(extra.data() + at);
    const std::int32_t maximum = little_endian_32(header + 16);
    const std::int32_t minimum = little_endian_32(header + 24);
    // Rates of zero or less mean unset, so an equal pair of zeros still varies, while 128000 and
    // 128000 is fixed.
    return !(maximum > 0 && maximum == minimum);
}

// Bytes an ID3v2 tag at the start of `head` takes, 0 without one.
std::size_t id3v2_size(std::string_view head)
{
    if (head.size() < 10 || !head.starts_with("ID3")) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    std::size_t size = 10;
    // The size is four bytes of seven bits each, highest first, and leaves out the ten-byte
    // header: 00 00 02 01 is 2 * 128 + 1 = 257, so 267 in all.
    for (int i = 6; i < 10; ++i) size += static_cast<std::size_t>(p[i] & 0x7F) << (7 * (9 - i));
    if (p[5] & 0x10) size += 10; // footer
    return size;
}

} // namespace

std::string plain_format_name(AVCodecID codec, std::string_view demuxer)
{
    const bool ogg = demuxer == "ogg";
    std::string name;
    switch (codec) {
    case AV_CODEC_ID_FLAC: name = ogg ? "Ogg FLAC" : "FLAC"; break;
    case AV_CODEC_ID_MP1: name = "MP1"; break;
    case AV_CODEC_ID_MP2: name = "MP2"; break;
    case AV_CODEC_ID_MP3: name = "MP3"; break;
    case AV_CODEC_ID_AAC: name = demuxer == "aac" ? "AAC (ADTS)" : "AAC"; break;
    case AV_CODEC_ID_AAC_LATM: name = demuxer == "loas" ? "AAC (LATM)" : "AAC LATM"; break;
    case AV_CODEC_ID_ALAC: name = "ALAC"; break;
    case AV_CODEC_ID_VORBIS: name = ogg ? "Ogg Vorbis" : "Vorbis"; break;
    case AV_CODEC_ID_OPUS: name = "Opus"; break;
    case AV_CODEC_ID_WAVPACK: name = "WavPack"; break;
    case AV_CODEC_ID_APE: name = "Monkey's Audio"; break;
    case AV_CODEC_ID_MUSEPACK7: name = "Musepack SV7"; break;
    case AV_CODEC_ID_MUSEPACK8: name = "Musepack SV8"; break;
    case AV_CODEC_ID_TTA: name = "TTA"; break;
    case AV_CODEC_ID_WMAV1: name = "WMA 1"; break;
    case AV_CODEC_ID_WMAV2: name = "WMA 2"; break;
    case AV_CODEC_ID_WMAPRO: name = "WMA Pro"; break;
    case AV_CODEC_ID_WMALOSSLESS: name = "WMA Lossless"; break;
    case AV_CODEC_ID_WMAVOICE: name = "WMA Voice"; break;
    default:
        // PCM is what these two containers usually hold, so the container's name alone is the
        // answer; elsewhere it becomes, for example, "PCM in M4A".
        if (is_pcm(codec) && (demuxer == "wav" || demuxer == "w64")) return container_name(demuxer);
        if (is_pcm(codec)) {
            name = "PCM";
        } else {
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
            name = descriptor && descriptor->long_name ? descriptor->long_name : avcodec_get_name(codec);
        }
        break;
    }
    // Where the container is the codec's own, the codec's name says both.
    const bool own = (demuxer == "flac" && codec == AV_CODEC_ID_FLAC) || demuxer == "aac" || demuxer == "loas" ||
                     (demuxer == "mp3" && (codec == AV_CODEC_ID_MP1 || codec == AV_CODEC_ID_MP2 ||
                                           codec == AV_CODEC_ID_MP3)) ||
                     (ogg && (codec == AV_CODEC_ID_VORBIS || codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_FLAC)) ||
                     (demuxer == "wv" && codec == AV_CODEC_ID_WAVPACK) || (demuxer == "ape" && codec == AV_CODEC_ID_APE) ||
                     (demuxer.starts_with("mpc") &&
                      (codec == AV_CODEC_ID_MUSEPACK7 || codec == AV_CODEC_ID_MUSEPACK8)) ||
                     (demuxer == "tta" && codec == AV_CODEC_ID_TTA) || (demuxer == "asf" && name.starts_with("WMA")) ||
                     demuxer.empty();
    // An empty demuxer name counts as own above, so that no bare " in " is appended.
    if (!own) name += " in " + container_name(demuxer);
    return name;
}

std::string bit_depth_text(const AVCodecParameters& parameters)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
    if (!descriptor || !(descriptor->props & AV_CODEC_PROP_LOSSLESS)) return {};
    const auto format = static_cast<AVSampleFormat>(parameters.format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const bool floating = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
    int bits = 0;
    // The sources go from the most exact to the least. A 24-bit FLAC decodes into 32-bit samples,
    // so the decoded format's size comes last: it would report 32 where the raw depth says 24.
    if (is_pcm(parameters.codec_id)) bits = av_get_bits_per_sample(parameters.codec_id);
    if (bits <= 0) bits = parameters.bits_per_raw_sample;
    if (bits <= 0) bits = parameters.bits_per_coded_sample;
    if (bits <= 0 && format != AV_SAMPLE_FMT_NONE) bits = av_get_bytes_per_sample(format) * 8;
    if (bits <= 0) return {};
    return std::to_string(bits) + "-bit" + (floating ? " float" : "");
}

bool mp3_declares_vbr(std::string_view head)
{
    const std::size_t skip = id3v2_size(head);
    // The tag may be longer than the bytes given, in which case no frame is in view and the answer
    // is false.
    if (skip >= head.size()) return false;
    head.remove_prefix(skip);
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    // Padding may follow a tag; the first frame starts at the first sync.
    std::size_t at = 0;
    while (at + 4 <= head.size() && !(p[at] == 0xFF && (p[at + 1] & 0xE0) == 0xE0)) ++at;
    if (at + 4 > head.size()) return false;
    const int version = (p[at + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (p[at + 1] >> 1) & 3;   // 1: layer III
    if (version == 1 || layer != 1) return false;
    const bool mono = (p[at + 3] >> 6) == 3;
    // The Xing mark follows the four-byte frame header and the side information, whose length
    // depends on version and channels: for MPEG-1 stereo it is at 4 + 32 = 36, for mono at 21.
    const std::size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::string_view frame = head.substr(at);
    if (frame.size() >= 4 + side + 4 && frame.substr(4 + side, 4) == "Xing") return true;
    // VBRI sits at byte 36 whatever the version or channel mode, so it needs no side length.
    return frame.size() >= 40 && frame.substr(36, 4) == "VBRI";
}

bool known_vbr(AVFormatContext& format, const AVCodecParameters& parameters)
{
    switch (parameters.codec_id) {
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_MUSEPACK7:
    case AV_CODEC_ID_MUSEPACK8: return true;
    case AV_CODEC_ID_VORBIS: return vorbis_varies(parameters);
    case AV_CODEC_ID_MP3: break;
    default: return false;
    }
    AVIOContext* io = format.pb;
    if (!io) return false;
    // The demuxer shares this I/O context, so its position is noted before any seek and restored
    // below on success and failure alike.
    const std::int64_t was = avio_tell(io);
    if (was < 0) return false;
    std::string head(10, '\0');
    bool vbr = false;
    if (avio_seek(io, 0, SEEK_SET) == 0 &&
        avio_read(io, reinterpret_cast<unsigned char*>(head.data()), static_cast<int>(head.size())) == 10) {
        // The tag is measured from its ten bytes first because cover art can make it far longer
        // than the 4096 bytes read next; the second read then starts just past it.
        const std::size_t tag = id3v2_size(head);
        std::string frame(4096, '\0');
        if (avio_seek(io, static_cast<std::int64_t>(tag), SEEK_SET) == static_cast<std::int64_t>(tag)) {
            const int got = avio_read(io, reinterpret_cast<unsigned char*>(frame.data()), static_cast<int>(frame.size()));
            // Only the bytes really read are passed on, so a short file's zero filling is not
            // searched.
            if (got > 0) vbr = mp3_declares_vbr(std::string_view(frame).substr(0, static_cast<std::size_t>(got)));
        }
    }
    avio_seek(io, was, SEEK_SET);
    return vbr;
}

} // namespace vorl
