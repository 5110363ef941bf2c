#include "decode/audio_stream.h"

#include <string>

#include "decode/stream_names.h"
#include "failure.h"

namespace vorl {

audio_stream open_audio_stream(AVFormatContext& format, const std::string& path)
{
    const std::string name = quoted_input(path);
    const AVCodec* decoder = nullptr;
    const int found = av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (found == AVERROR_STREAM_NOT_FOUND) {
        // FFmpeg passes over an audio stream whose rate or channels it could
        // not learn (an ADTS file whose frame headers do not decode): the
        // stream is there, damaged.
        for (unsigned i = 0; i < format.nb_streams; ++i)
            if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                throw failure(vorl_damaged, name + " is damaged: its audio stream's rate and channels cannot be read");
        throw failure(vorl_no_audio_stream, name + " contains no audio stream");
    }
    if (found < 0 || !decoder) {
        const AVStream* any = nullptr;
        for (unsigned i = 0; i < format.nb_streams; ++i)
            if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) any = format.streams[i];
        const char* codec_name = any ? avcodec_get_name(any->codecpar->codec_id) : "unknown";
        throw failure(vorl_unsupported_format,
                      name + " holds audio in a codec this program cannot decode (" + codec_name + ")");
    }
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (static_cast<int>(i) != found) format.streams[i]->discard = AVDISCARD_ALL;
    const AVStream& stream = *format.streams[found];
    // The channel converter (libswresample) takes at most this many.
    constexpr int most_channels = 64;
    if (stream.codecpar->ch_layout.nb_channels > most_channels)
        throw failure(vorl_unsupported_format, name + " has " + std::to_string(stream.codecpar->ch_layout.nb_channels) +
                                                   " channels; this program reads at most " +
                                                   std::to_string(most_channels));

    audio_stream opened{found, {}};
    opened.codec.reset(avcodec_alloc_context3(decoder));
    AVCodecContext* codec = opened.codec.get();
    if (!codec) throw std::bad_alloc();
    if (avcodec_parameters_to_context(codec, stream.codecpar) < 0) throw std::bad_alloc();
    codec->pkt_timebase = stream.time_base;
    // With checksums checked, a damaged frame is dropped instead of being
    // drawn as a burst of noise.
    codec->err_recognition |= AV_EF_CRCCHECK;
    codec->thread_count = 1;
    if (avcodec_open2(codec, decoder, nullptr) < 0)
        throw failure(vorl_damaged, name + ": the " + avcodec_get_name(stream.codecpar->codec_id) +
                                        " decoder rejects this stream's parameters");
    return opened;
}

stream_facts read_stream_facts(AVFormatContext& format, const AVStream& stream, std::int64_t file_size)
{
    const AVCodecParameters& parameters = *stream.codecpar;
    stream_facts facts;
    facts.format = plain_format_name(parameters.codec_id, format.iformat->name ? format.iformat->name : "");
    facts.bit_depth = bit_depth_text(parameters);
    facts.codec = avcodec_get_name(parameters.codec_id);
    facts.vbr = known_vbr(format, parameters);
    facts.sample_rate = parameters.sample_rate;
    facts.channels = parameters.ch_layout.nb_channels;
    facts.bit_rate = parameters.bit_rate > 0 ? parameters.bit_rate : format.bit_rate;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        facts.duration_s = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    else if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
        facts.duration_s = static_cast<double>(format.duration) / AV_TIME_BASE;
        facts.duration_guessed = format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    } else if (facts.bit_rate > 0) {
        facts.duration_s = static_cast<double>(file_size) * 8.0 / static_cast<double>(facts.bit_rate);
        facts.duration_guessed = true;
    }
    // Where nothing in the file gives the length (ADTS AAC, an MP3 without
    // a Xing header), FFmpeg puts one from the bit rate on the stream too.
    if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) facts.duration_guessed = true;
    if (!facts.duration_guessed) facts.declared_s = facts.duration_s;
    return facts;
}

} // namespace vorl
