// The stream that is decoded: the file's best audio stream with its decoder
// open, and what the image's header says about it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decode/decode.h"

namespace vorl {

struct codec_deleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};

struct audio_stream {
    int index = -1;
    std::unique_ptr<AVCodecContext, codec_deleter> codec;
};

// Picks the audio stream, tells the demuxer to drop every other, and opens
// its decoder.  Throws vorl::failure naming `path`.
audio_stream open_audio_stream(AVFormatContext& format, const std::string& path);

// Reads the start of the file again for what the header says (and puts the
// position back).
stream_facts read_stream_facts(AVFormatContext& format, const AVStream& stream, std::int64_t file_size);

} // namespace vorl
