/*
 * Decodes FLAC packets one at a time with libFLAC into planar float frames. open() checks the
 * codec's STREAMINFO and builds a 42-byte stream header from it, which start() feeds through the
 * read callback so that the decoder stands before the first frame. decode() points the same
 * callback at a packet, lets the write callback fill the caller's frame, and accepts the result
 * only if one frame used up exactly the packet's bytes. The callbacks report through failed_,
 * frames_ and left_, which are therefore set before a run and judged after it.
 */
#include "decode/flac_frames.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <FLAC/stream_decoder.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vorl {

namespace {

constexpr std::size_t stream_info_bytes = 34;

// FFmpeg keeps the STREAMINFO block as the codec's extradata, alone or
// after the stream's "fLaC" and the block's header.
const std::uint8_t* stream_info_of(const AVCodecContext& codec)
{
    if (!codec.extradata) return nullptr;
    const auto size = static_cast<std::size_t>(codec.extradata_size);
    // The 8 bytes skipped are the marker's 4 and the block header's 4, so this form needs at least
    // 42 bytes; shorter extradata is taken as the bare block.
    if (size >= 8 + stream_info_bytes && std::memcmp(codec.extradata, "fLaC", 4) == 0) return codec.extradata + 8;
    return size >= stream_info_bytes ? codec.extradata : nullptr;
}

flac_frames::stream_info parse_stream_info(const std::uint8_t* b)
{
    // 16 + 16 bits of block sizes, 24 + 24 of frame sizes, then 20 bits of
    // rate, 3 of channels - 1 and 5 of bits - 1.
    flac_frames::stream_info info;
    // For 44100 Hz, 16-bit stereo the bytes from b[10] are 0A C4 42 F0: the rate is 0xA000 | 0xC40
    // | 4 = 44100, the channels ((0x42 >> 1) & 7) + 1 = 2, and the bits (0 | 15) + 1 = 16.
    info.sample_rate = (b[10] << 12) | (b[11] << 4) | (b[12] >> 4);
    info.channels = ((b[12] >> 1) & 7) + 1;
    info.bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
    return info;
}

} // namespace

struct flac_callbacks {
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                              void* client)
    {
        auto& self = *static_cast<flac_frames*>(client);
        // Never more than the packet: a frame running past it is damage.
        if (self.left_ == 0) {
            *bytes = 0;
            self.failed_ = true;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        const std::size_t n = std::min(*bytes, self.left_);
        std::memcpy(buffer, self.data_, n);
        self.data_ += n;
        self.left_ -= n;
        // Runs on across packets and goes back to zero only in start(), as libFLAC's own position
        // does not restart with a packet.
        self.given_ += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    // libFLAC takes the bytes it still holds unread from this offset to give its decode position,
    // which decode() compares with the packet's end.
    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<flac_frames*>(client)->given_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client)
    {
        auto& self = *static_cast<flac_frames*>(client);
        const FLAC__FrameHeader& header = frame->header;
        ++self.frames_;
        // Refuses a second frame in one packet, a frame that comes while decode() is not running,
        // and a change of format within the stream. The decoder is told to continue all the same;
        // decode() sees failed_ and discards the result.
        if (self.frames_ > 1 || !self.out_ || static_cast<int>(header.channels) != self.info_.channels ||
            static_cast<int>(header.bits_per_sample) != self.info_.bits ||
            static_cast<int>(header.sample_rate) != self.codec_.sample_rate) {
            self.failed_ = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        AVFrame& out = *self.out_;
        // Format, sample count and layout have to be set before av_frame_get_buffer, which sizes
        // the planes from them.
        out.format = AV_SAMPLE_FMT_FLTP;
        out.nb_samples = static_cast<int>(header.blocksize);
        out.sample_rate = self.codec_.sample_rate;
        if (av_channel_layout_copy(&out.ch_layout, &self.codec_.ch_layout) < 0 || av_frame_get_buffer(&out, 0) < 0) {
            av_frame_unref(&out);
            throw std::bad_alloc();
        }
        // The integers as FFmpeg's decoder and converter make floats of
        // them: exact, full scale 1.
        const float scale = 1.0f / static_cast<float>(1u << (header.bits_per_sample - 1));
        const int count = out.nb_samples;
        for (int c = 0; c < self.info_.channels; ++c) {
            const FLAC__int32* from = buffer[c];
            auto* to = reinterpret_cast<float*>(out.extended_data[c]);
            // At 16 bits the scale is 1/32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
            for (int i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]) * scale;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        static_cast<flac_frames*>(client)->failed_ = true;
    }
};

std::unique_ptr<flac_frames> flac_frames::open(const AVCodecContext& codec)
{
    if (codec.codec_id != AV_CODEC_ID_FLAC) return nullptr;
    const std::uint8_t* info_bytes = stream_info_of(codec);
    if (!info_bytes) return nullptr;
    const stream_info info = parse_stream_info(info_bytes);
    // The header has to agree with the opened codec, because write() checks a frame's channels and
    // bits against info_ but its rate against the codec.
    if (info.bits < 4 || info.bits > 24 || info.channels != codec.ch_layout.nb_channels ||
        info.sample_rate != codec.sample_rate)
        return nullptr;
    std::unique_ptr<flac_frames> frames(new flac_frames(codec, info));
    std::memcpy(frames->header_, "fLaC", 4);
    // The STREAMINFO block's header: the last block, 34 bytes long.
    frames->header_[4] = 0x80;
    // The length is a 24-bit big-endian number in bytes 5 to 7; 34 fits in the last, and the
    // others stay zero from header_'s initialiser.
    frames->header_[7] = static_cast<std::uint8_t>(stream_info_bytes);
    std::memcpy(frames->header_ + 8, info_bytes, stream_info_bytes);
    if (!frames->start()) return nullptr;
    return frames;
}

flac_frames::flac_frames(const AVCodecContext& codec, const stream_info& info) : codec_(codec), info_(info) {}

flac_frames::~flac_frames()
{
    if (decoder_) FLAC__stream_decoder_delete(decoder_);
}

// Makes a new decoder and runs it through header_, which must be filled by then. It serves open()
// and also flush(), when a decoder cannot be flushed.
bool flac_frames::start()
{
    if (decoder_) FLAC__stream_decoder_delete(decoder_);
    decoder_ = FLAC__stream_decoder_new();
    if (!decoder_) throw std::bad_alloc();
    // The stream's MD5 covers all its samples in order, which cannot match once packets are
    // refused or a seek skips some.
    FLAC__stream_decoder_set_md5_checking(decoder_, false);
    FLAC__stream_decoder_set_metadata_ignore_all(decoder_);
    // There is no seek callback, since the demuxer does the seeking; tell is given because the
    // decode position cannot be had without it.
    if (FLAC__stream_decoder_init_stream(decoder_, flac_callbacks::read, nullptr, flac_callbacks::tell, nullptr,
                                         nullptr, flac_callbacks::write, nullptr, flac_callbacks::error,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    data_ = header_;
    left_ = sizeof header_;
    given_ = 0;
    failed_ = false;
    return FLAC__stream_decoder_process_until_end_of_metadata(decoder_) && !failed_ && left_ == 0 &&
           FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
}

bool flac_frames::decode(const AVPacket& packet, AVFrame& frame)
{
    // Side data (samples to skip, a new format) is FFmpeg's to apply.
    if (!decoder_ || packet.size <= 0 || packet.side_data_elems > 0) return false;
    data_ = packet.data;
    left_ = static_cast<std::size_t>(packet.size);
    // Right after the 42 header bytes, a packet of 1000 bytes has to end at position 1042.
    const std::uint64_t end = given_ + left_;
    out_ = &frame;
    failed_ = false;
    frames_ = 0;
    const bool processed = FLAC__stream_decoder_process_single(decoder_);
    out_ = nullptr;
    FLAC__uint64 decoded_to = 0;
    // One frame, all of the packet and nothing else.
    const bool whole = processed && !failed_ && frames_ == 1 && left_ == 0 &&
                       FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC &&
                       FLAC__stream_decoder_get_decode_position(decoder_, &decoded_to) && decoded_to == end;
    if (!whole) {
        av_frame_unref(&frame);
        // Drops what libFLAC still holds of the refused packet, so that the next one starts clean.
        // given_ stays as it is, and the positions still agree because the reader is then empty.
        flush();
        return false;
    }
    frame.pts = packet.pts;
    frame.pkt_dts = packet.dts;
    frame.best_effort_timestamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    frame.pkt_pos = packet.pos;
    frame.pkt_size = packet.size;
    frame.pkt_duration = packet.duration;
    frame.time_base = codec_.pkt_timebase;
    return true;
}

void flac_frames::flush()
{
    // libFLAC empties its reader and looks for the next frame.
    if (decoder_ && !FLAC__stream_decoder_flush(decoder_) && !start()) {
        // With no decoder left, decode() refuses each later packet, and they all go to FFmpeg's
        // decoder.
        FLAC__stream_decoder_delete(decoder_);
        decoder_ = nullptr;
    }
}

} // namespace vorl
