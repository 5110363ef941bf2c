// The band judgement's own long-term spectrum, from frames of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/sample_consumer.h"
#include "spectrum/fft.h"
#include "spectrum/frame_schedule.h"
#include "spectrum/held_samples.h"
#include "spectrum/long_term_spectrum.h"

namespace vorl {

// The analysis's own long-term spectrum, apart from the picture's frames:
// its transform's length follows the sample rate alone (bins some 11 Hz
// wide), so that the band limit judged from it does not change with the
// picture's size, and a 1024-point picture's bins (43 Hz) no longer smear an
// encoder's edge into a slope.
struct band_spectrum_plan {
    int channels = 0;
    int fft_size = 0;              // 0: no spectrum wanted
    int hop = 0;                   // frames are centred on its multiples of the stream's samples
    std::vector<float> window;     // Kaiser with kaiser_beta, like the picture's
    double power_scale = 0;        // makes a full-scale sine read 1
    // A sample at or beyond these is at full scale: the format's extreme
    // codes, |x| >= 1 for float and lossy streams.
    float full_scale_high = 1.0f, full_scale_low = -1.0f;
    // Where each frame ends (frame_tops): cells about 100 Hz wide, a fall
    // within 500 Hz, and the top 1 % of the band left out, where resamplers
    // put their own roll-off.
    int top_cell_bins = 1, top_span_cells = 1, top_guard_cells = 1;
};

// The power of two nearest sample_rate / 11 Hz, 256 to 65536: 4096 at 44.1
// and 48 kHz, 8192 at 96 kHz.
int band_spectrum_size(int sample_rate);

// `fft_size` 0: band_spectrum_size.  `bits`: integer PCM's (or a lossless
// format's) bits per sample, whose extreme codes are full scale; 0 for
// float and lossy.  Readies FFTW's planner for the size, as
// make_transform_plan does, so that the workers' transforms plan safely.
band_spectrum_plan make_band_spectrum_plan(int sample_rate, int channels, int fft_size = 0, int bits = 0);

// The transform and its buffers for band_spectrum_plan; one per thread.
class band_transform {
public:
    explicit band_transform(const band_spectrum_plan& plan);
    ~band_transform();
    band_transform(const band_transform&) = delete;
    band_transform& operator=(const band_transform&) = delete;

    // Every channel's frames centred on the hop's multiples in
    // [first_centre, end_centre), and before `stream_end`, into `into`.
    // Samples as frame_transform::add_frames takes them.  The stream's
    // samples are [stream_first, stream_end): a frame reaching outside them
    // is left out of the peak hold, and one holding a sample at full scale
    // is kept apart.
    void add_frames(const float* const* planes, std::int64_t buffer_start, std::int64_t buffer_length,
                    std::int64_t first_centre, std::int64_t end_centre, std::int64_t stream_first,
                    std::int64_t stream_end, long_term_spectrum& into);

private:
    // Whether the whole frame of `channel` starting at sample `frame_start`
    // holds a sample at full scale.
    bool holds_full_scale(int channel, const float* frame, std::int64_t frame_start);

    struct half_seen {
        std::int64_t start = -1;  // the stream's index of its first sample
        bool full_scale = false;
    };

    const band_spectrum_plan& plan_;
    real_transform transform_;
    std::vector<float> powers_;
    std::vector<half_seen> halves_;  // per channel: the last frame's later half
};

// A stretch's long-term spectrum from the stream's samples pushed in order,
// frames taken as soon as their samples are in; a transform's worth of
// samples per channel is held.
class band_spectrum_stream final : public sample_consumer {
public:
    // Frames centred in [begin, end); the stream starts at `stream_first`,
    // and the samples wanted are [first_pushed, last_pushed), which must
    // start no later than half a transform before `begin` unless at the
    // stream's first.
    band_spectrum_stream(const band_spectrum_plan& plan, std::int64_t stream_first, std::int64_t first_pushed,
                         std::int64_t begin, std::int64_t end = unbounded, std::int64_t last_pushed = unbounded);

    std::int64_t wanted_from() const override { return first_pushed_; }
    std::int64_t wanted_to() const override { return last_pushed_; }
    void push(const sample_block& block) override;
    // The frames still waiting: where the stream ended after the last
    // sample pushed, those reaching past it are cut short.
    void finish() override;
    void join(sample_consumer& next) override;

    long_term_spectrum spectrum;

private:
    const band_spectrum_plan& plan_;
    band_transform transform_;
    held_samples pending_;
    std::int64_t stream_first_;
    std::int64_t first_pushed_;
    std::int64_t last_pushed_;
    std::int64_t next_;            // the next frame's centre
    std::int64_t end_;
    std::vector<const float*> cursor_; // where push() has got to in each channel
};

} // namespace vorl
