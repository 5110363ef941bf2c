#include "decode/frame_decoder.h"

#include <new>

#include "decode/flac_frames.h"

namespace vorl {

frame_decoder::frame_decoder(AVCodecContext& codec) : codec_(codec), flac_(flac_frames::open(codec))
{
    if (flac_) {
        ready_ = av_frame_alloc();
        if (!ready_) throw std::bad_alloc();
    }
}

frame_decoder::~frame_decoder() { av_frame_free(&ready_); }

int frame_decoder::send(const AVPacket* packet)
{
    // As with FFmpeg's decoder alone, a packet goes in only once every
    // frame has come out: the frames keep the packets' order.
    if (has_ready_) return AVERROR(EAGAIN);
    if (flac_ && packet && flac_->decode(*packet, *ready_)) {
        has_ready_ = true;
        return 0;
    }
    return avcodec_send_packet(&codec_, packet);
}

int frame_decoder::receive(AVFrame& frame)
{
    if (has_ready_) {
        av_frame_move_ref(&frame, ready_);
        has_ready_ = false;
        return 0;
    }
    return avcodec_receive_frame(&codec_, &frame);
}

void frame_decoder::flush()
{
    avcodec_flush_buffers(&codec_);
    if (flac_) flac_->flush();
    if (ready_) av_frame_unref(ready_);
    has_ready_ = false;
}

} // namespace vorl
