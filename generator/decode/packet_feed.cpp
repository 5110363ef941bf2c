#include "decode/packet_feed.h"

#include <algorithm>
#include <new>

namespace vorl {

namespace {

// A demuxer that keeps failing without reaching the end is not resyncing.
constexpr int maximum_consecutive_read_errors = 64;
// Packets that bring nothing new from the file: a demuxer that keeps
// handing out the same bytes (a damaged frame count can make one do so for
// millions of packets) has in truth reached the end.
constexpr int maximum_stalled_packets = 4096;

} // namespace

packet_feed::packet_feed(const input_file& file, AVFormatContext& format, frame_decoder& decoder, int stream_index)
    : file_(file), format_(format), decoder_(decoder), stream_index_(stream_index),
      file_size_(static_cast<double>(std::max<std::int64_t>(1, file.size())))
{
    if (!packet_) throw std::bad_alloc();
}

void packet_feed::end()
{
    decoder_.send(nullptr);
    ended_ = true;
}

void packet_feed::restart() noexcept
{
    ended_ = false;
    consecutive_errors_ = 0;
    furthest_ = -1;
    stalled_packets_ = 0;
}

void packet_feed::send_next(decode_summary& summary, const audio_decoder::progress_sink& on_progress)
{
    for (;;) {
        const int result = av_read_frame(&format_, packet_.get());
        if (result < 0) {
            if (file_.last_error()) file_.fail_read();
            if (result == AVERROR_EOF || avio_feof(format_.pb) ||
                ++consecutive_errors_ > maximum_consecutive_read_errors) {
                end();
                return;
            }
            ++summary.damaged_packets;
            continue;
        }
        consecutive_errors_ = 0;
        const bool ours = packet_->stream_index == stream_index_;
        if (ours) {
            ++summary.packets;
            const int sent = decoder_.send(packet_.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) ++summary.damaged_packets;
        }
        // The packet's place in the file, not the read-ahead position, so
        // that a small file does not leap to the end at once.
        const std::int64_t reached = packet_->pos >= 0 ? packet_->pos + packet_->size : avio_tell(format_.pb);
        av_packet_unref(packet_.get());
        if (on_progress) on_progress(static_cast<double>(reached) / file_size_);
        if (reached > furthest_) {
            furthest_ = reached;
            stalled_packets_ = 0;
        } else if (++stalled_packets_ > maximum_stalled_packets) {
            end();
            return;
        }
        if (ours) return;
    }
}

} // namespace vorl
