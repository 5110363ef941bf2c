// The stream's decoder as packets go in and frames come out: FFmpeg's, with
// libFLAC in its place for the FLAC frames it takes (flac_frames).  The
// calls and results are those of avcodec_send_packet and
// avcodec_receive_frame.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vorl {

class flac_frames;

class frame_decoder {
public:
    // `codec` is open, and outlives this.
    explicit frame_decoder(AVCodecContext& codec);
    ~frame_decoder();
    frame_decoder(const frame_decoder&) = delete;
    frame_decoder& operator=(const frame_decoder&) = delete;

    // Null: the stream ended.
    int send(const AVPacket* packet);
    int receive(AVFrame& frame);
    // After a seek.
    void flush();

private:
    AVCodecContext& codec_;
    std::unique_ptr<flac_frames> flac_;
    AVFrame* ready_ = nullptr; // decoded by libFLAC, not received yet
    bool has_ready_ = false;
};

} // namespace vorl
