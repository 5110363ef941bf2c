// Brings every decoded frame to planar float samples in the format of the
// first one: the sample format, rate and channel layout the sink was told.
#pragma once

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "decode/decode.h"

namespace vorl {

class sample_converter {
public:
    sample_converter() = default;
    ~sample_converter();
    sample_converter(const sample_converter&) = delete;
    sample_converter& operator=(const sample_converter&) = delete;

    bool started() const { return rate_ > 0; }

    // Takes the format of `frame` as the one to convert to.
    sample_format start(const AVFrame& frame);

    // Planar float samples of `frame`, or false when the frame cannot be
    // brought to the stream's format.  The planes stay valid until the next
    // call or until `frame` changes.
    bool convert(const AVFrame& frame, const float* const*& planes, int& count);

private:
    int rate_ = 0;
    AVChannelLayout layout_{};
    SwrContext* resampler_ = nullptr;
    int in_format_ = -1;
    int in_rate_ = 0;
    AVChannelLayout in_layout_{};
    std::vector<std::vector<float>> planes_;
    std::vector<float*> pointers_;
};

} // namespace vorl
