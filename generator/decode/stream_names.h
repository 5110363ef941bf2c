// What the header calls a stream: the format as a listener knows it
// ("FLAC", "AAC in M4A", "Ogg Vorbis"), rather than FFmpeg's names for its
// codec and demuxer, and the facts FFmpeg leaves implicit: the bit depth of
// lossless sources and whether the encoder varied its bit rate.
#pragma once

#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vorl {

// `demuxer` is FFmpeg's name for it ("flac", "mov,mp4,m4a,3gp,3g2,mj2").
std::string plain_format_name(AVCodecID codec, std::string_view demuxer);

// "16-bit", "24-bit", "32-bit float" for PCM and lossless codecs; empty for
// lossy ones, whose decoded depth says nothing about the source.
std::string bit_depth_text(const AVCodecParameters& parameters);

// Whether a lossy MP3's first frame is a Xing or VBRI header of a variable
// bit rate ("Info" is LAME's header of a constant one).  `head` is the
// file's start.
bool mp3_declares_vbr(std::string_view head);

// Whether the stream is known to vary its bit rate: an MP3 that says so,
// Vorbis without a fixed managed rate, Opus and Musepack (which vary it by
// design).  Reads the file's start through `format`'s I/O for MP3 and puts
// the position back.
bool known_vbr(AVFormatContext& format, const AVCodecParameters& parameters);

} // namespace vorl
