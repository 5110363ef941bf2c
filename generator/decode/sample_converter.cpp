/*
 * Brings decoded frames to one format, planar float at the rate and layout of the frame given to
 * start(), which must come before convert(). Frames already in that format pass through without a
 * copy; others go through a libswresample context that is kept while the input format stays the
 * same. start() also describes the layout and names its channels for the caller.
 */
#include "decode/sample_converter.h"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vorl {

namespace {

std::string layout_name(const AVChannelLayout& layout)
{
    char text[128];
    // A description longer than the buffer is cut to fit and not treated as an error.
    if (av_channel_layout_describe(&layout, text, sizeof text) < 0) return {};
    return text;
}

std::vector<std::string> channel_names(const AVChannelLayout& layout)
{
    std::vector<std::string> names;
    for (int i = 0; i < layout.nb_channels; ++i) {
        char text[64] = "";
        const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
        // Channels that FFmpeg cannot name get their place counted from 1, so the list has one
        // entry for each channel in order.
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || channel == AV_CHAN_NONE ||
            av_channel_description(text, sizeof text, channel) < 0 ||
            std::string_view(text).starts_with("USR") || std::string_view(text).empty())
            names.push_back("channel " + std::to_string(i + 1));
        else
            names.emplace_back(text);
    }
    return names;
}

// The layout's short names ("FL", "LFE"); empty where the layout has none.
std::vector<std::string> channel_ids(const AVChannelLayout& layout)
{
    std::vector<std::string> ids;
    for (int i = 0; i < layout.nb_channels; ++i) {
        char text[64] = "";
        const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
        // An empty entry is added and not left out, so that ids and names keep the same index.
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || channel == AV_CHAN_NONE ||
            av_channel_name(text, sizeof text, channel) < 0 || std::string_view(text).starts_with("USR"))
            ids.emplace_back();
        else
            ids.emplace_back(text);
    }
    return ids;
}

} // namespace

sample_converter::~sample_converter()
{
    swr_free(&resampler_);
    av_channel_layout_uninit(&layout_);
    av_channel_layout_uninit(&in_layout_);
}

sample_format sample_converter::start(const AVFrame& frame)
{
    rate_ = frame.sample_rate;
    if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0) throw std::bad_alloc();
    planes_.resize(static_cast<std::size_t>(layout_.nb_channels));
    pointers_.resize(planes_.size());
    return {rate_, layout_name(layout_), channel_names(layout_), channel_ids(layout_)};
}

// The planes returned belong either to the frame or to planes_, so they are good only until the
// frame is released or the next call converts. False means that the frame cannot be converted.
bool sample_converter::convert(const AVFrame& frame, const float* const*& planes, int& count)
{
    const bool same_layout = av_channel_layout_compare(&frame.ch_layout, &layout_) == 0;
    if (frame.format == AV_SAMPLE_FMT_FLTP && frame.sample_rate == rate_ && same_layout) {
        planes = reinterpret_cast<const float* const*>(frame.extended_data);
        count = frame.nb_samples;
        return true;
    }
    // Set up again only when the input differs from the last converted frame's; otherwise the
    // context goes on with the samples it holds between calls.
    if (!resampler_ || frame.format != in_format_ || frame.sample_rate != in_rate_ ||
        av_channel_layout_compare(&frame.ch_layout, &in_layout_) != 0) {
        // A change of rate or sample format alone still passes with an unspecified order, since
        // the channels then match one to one.
        if (!same_layout && (layout_.order == AV_CHANNEL_ORDER_UNSPEC ||
                             frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC))
            return false; // nothing says which channel is which
        swr_free(&resampler_);
        av_channel_layout_uninit(&in_layout_);
        if (av_channel_layout_copy(&in_layout_, &frame.ch_layout) < 0) throw std::bad_alloc();
        in_format_ = frame.format;
        in_rate_ = frame.sample_rate;
        if (swr_alloc_set_opts2(&resampler_, &layout_, AV_SAMPLE_FMT_FLTP, rate_, &in_layout_,
                                static_cast<AVSampleFormat>(in_format_), in_rate_, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            // A null context makes the next frame try the setup again, though in_format_ and
            // in_rate_ already match it.
            swr_free(&resampler_);
            return false;
        }
    }
    // An upper bound that includes samples held back from earlier calls, so it can exceed the
    // frame's own count.
    const int capacity = swr_get_out_samples(resampler_, frame.nb_samples);
    if (capacity < 0) return false;
    for (std::size_t c = 0; c < planes_.size(); ++c) {
        // The buffers only grow, so frames of varying size do not allocate each time.
        if (planes_[c].size() < static_cast<std::size_t>(capacity)) planes_[c].resize(static_cast<std::size_t>(capacity));
        pointers_[c] = planes_[c].data();
    }
    // The real number of samples for each channel, which may be below the capacity; samples past
    // it are not part of the result.
    count = swr_convert(resampler_, reinterpret_cast<std::uint8_t**>(pointers_.data()), capacity,
                        const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (count < 0) return false;
    planes = pointers_.data();
    return true;
}

} // namespace vorl
