// FLAC's frames decoded by libFLAC, which takes about 0.6 of the time
// FFmpeg's decoder does on 16-bit stereo.  The demuxer stays FFmpeg's: it
// finds, places and stamps each frame (a packet), so seeking, timestamps and
// what is admitted stay as they were.  A packet that is anything but one
// whole, valid frame of the stream's own format is left to FFmpeg's decoder
// (frame_decoder), which handles and counts damage as it always did; a valid
// frame decodes to the very samples either way, FLAC being lossless.
#pragma once

#include <cstdint>
#include <memory>

#include <FLAC/stream_decoder.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vorl {

class flac_frames {
public:
    // Null unless `codec` decodes FLAC, has the stream's STREAMINFO, and its
    // samples have at most 24 bits (which floats hold exactly).
    static std::unique_ptr<flac_frames> open(const AVCodecContext& codec);
    ~flac_frames();
    flac_frames(const flac_frames&) = delete;
    flac_frames& operator=(const flac_frames&) = delete;

    // The frame in `packet` into `frame`: planar float in the codec's layout
    // and rate, stamped with the packet's times.  False, `frame` left empty,
    // where the packet is not one whole, valid frame of the stream's format.
    bool decode(const AVPacket& packet, AVFrame& frame);
    // After a seek: nothing of the frames before is kept.
    void flush();

    struct stream_info {
        int sample_rate = 0, channels = 0, bits = 0;
    };

private:
    flac_frames(const AVCodecContext& codec, const stream_info& info);
    bool start();

    const AVCodecContext& codec_;
    stream_info info_;
    FLAC__StreamDecoder* decoder_ = nullptr;
    // What the read callback hands libFLAC: the stream's header first, then
    // each packet.
    std::uint8_t header_[42] = {};
    const std::uint8_t* data_ = nullptr;
    std::size_t left_ = 0;
    std::uint64_t given_ = 0; // bytes handed over since the decoder started
    // Of the frame being decoded.
    AVFrame* out_ = nullptr;
    bool failed_ = false;
    int frames_ = 0;

    friend struct flac_callbacks;
};

} // namespace vorl
