// The decoder's supply of packets, and the policy for a file that stops
// making sense: damage is skipped and counted, and the stream is ended at
// the end of the file, after too many failed reads in a row, or once
// packets stop bringing anything new from the file.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decode/decode.h"
#include "decode/frame_decoder.h"
#include "system/file_ops.h"

namespace vorl {

struct packet_deleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

class packet_feed {
public:
    packet_feed(const input_file& file, AVFormatContext& format, frame_decoder& decoder, int stream_index);

    // Sends the decoder the next packet of the stream, or the end of the
    // stream.  Counts the stream's packets and the damaged ones into
    // `summary`, and reports how far into the file the packets reached.  A
    // read error of the system throws.
    void send_next(decode_summary& summary, const audio_decoder::progress_sink& on_progress);

    // Whether the decoder was told the stream ended.
    bool ended() const noexcept { return ended_; }

    // After a seek, when the file is read afresh from elsewhere.
    void restart() noexcept;

private:
    void end();

    const input_file& file_;
    AVFormatContext& format_;
    frame_decoder& decoder_;
    int stream_index_;
    double file_size_;
    std::unique_ptr<AVPacket, packet_deleter> packet_{av_packet_alloc()};
    bool ended_ = false;
    int consecutive_errors_ = 0;
    std::int64_t furthest_ = -1; // the furthest byte of the file a packet reached
    int stalled_packets_ = 0;
};

} // namespace vorl
