#include "spectrum/band_spectrum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "machine_code.h"
#include "spectrum/window.h"

namespace vorl {

namespace {

// Each bin's power, bounded as the long-term spectrum needs: NaN is nothing.
VORL_WIDE_VECTORS void bounded_powers(const float* spectrum, int bins, float most, float* power)
{
    for (int k = 0; k < bins; ++k)
        power[k] = std::min(std::max(0.0f, spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]),
                            most);
}

} // namespace

int band_spectrum_size(int sample_rate)
{
    // Bins this wide resolve an encoder's edge to well within the ±300 Hz a
    // cut-off is read to, and 4096 points at 44.1 kHz cost a few per cent
    // of a render at half-transform hops (docs/speed.md).
    constexpr double bin_hz = 11.0;
    const double wanted = sample_rate / bin_hz;
    int size = 256;
    // Nearest on a log scale: the next size up is taken past the geometric
    // mean of the two.
    while (size < 65536 && wanted > size * 1.4142135623730951) size *= 2;
    return size;
}

band_spectrum_plan make_band_spectrum_plan(int sample_rate, int channels, int fft_size, int bits)
{
    if (sample_rate <= 0 || channels <= 0) throw std::invalid_argument("a spectrum needs a rate and channels");
    band_spectrum_plan plan;
    plan.channels = channels;
    plan.fft_size = fft_size > 0 ? fft_size : band_spectrum_size(sample_rate);
    // Half a transform apart: any closer would cost more than the picture's
    // own frames gain the judgement nothing (the mean of a long stretch
    // hardly moves, and the window's low leakage, not its overlap, keeps
    // the band above an edge clean).
    plan.hop = plan.fft_size / 2;
    plan.window = kaiser_window(plan.fft_size, kaiser_beta);
    plan.power_scale = sine_power_scale(plan.window);
    if (bits > 0 && bits <= 32) {
        // Decoded integer codes are k / 2^(bits-1): the highest falls short of 1 by one step.
        const double scale = std::ldexp(1.0, bits - 1);
        plan.full_scale_high = static_cast<float>((scale - 1.0) / scale);
    }
    const double bin_hz = static_cast<double>(sample_rate) / plan.fft_size;
    plan.top_cell_bins = std::max(1, static_cast<int>(std::lround(100.0 / bin_hz)));
    const double cell_hz = plan.top_cell_bins * bin_hz;
    plan.top_span_cells = std::max(1, static_cast<int>(std::lround(500.0 / cell_hz)));
    plan.top_guard_cells = std::max(1, static_cast<int>(std::ceil(0.01 * sample_rate / 2 / cell_hz)));
    keep_planner_ready(plan.fft_size);
    return plan;
}

band_transform::band_transform(const band_spectrum_plan& plan)
    : plan_(plan), transform_(plan.fft_size), powers_(static_cast<std::size_t>(plan.fft_size / 2 + 1)),
      halves_(static_cast<std::size_t>(plan.channels))
{
}

band_transform::~band_transform() = default;

namespace {

bool any_at_full_scale(const float* x, std::int64_t count, float high, float low)
{
    // Without an early way out, so that the compiler can vectorise it.
    unsigned at = 0;
    for (std::int64_t i = 0; i < count; ++i) at |= static_cast<unsigned>(x[i] >= high) | static_cast<unsigned>(x[i] <= low);
    return at != 0;
}

} // namespace

bool band_transform::holds_full_scale(int channel, const float* frame, std::int64_t frame_start)
{
    const std::int64_t size = plan_.fft_size, hop = plan_.hop;
    const float high = plan_.full_scale_high, low = plan_.full_scale_low;
    if (2 * hop != size) return any_at_full_scale(frame, size, high, low);
    // Frames half a transform apart share a half: each half is read once,
    // the later one kept for the next frame.
    half_seen& seen = halves_[static_cast<std::size_t>(channel)];
    const bool first = seen.start == frame_start ? seen.full_scale : any_at_full_scale(frame, hop, high, low);
    seen.start = frame_start + hop;
    seen.full_scale = any_at_full_scale(frame + hop, hop, high, low);
    return first || seen.full_scale;
}

void band_transform::add_frames(const float* const* planes, std::int64_t buffer_start,
                                     std::int64_t buffer_length, std::int64_t first_centre,
                                     std::int64_t end_centre, std::int64_t stream_first, std::int64_t stream_end,
                                     long_term_spectrum& into)
{
    const std::int64_t size = plan_.fft_size;
    const std::int64_t hop = plan_.hop;
    const int bins = plan_.fft_size / 2 + 1;
    const float* window = plan_.window.data();
    const float* spectrum = transform_.spectrum();
    // The largest power the long-term spectrum takes, +18 dB over a
    // full-scale sine, a little under it after rounding.
    const auto most = static_cast<float>(64.0 / plan_.power_scale * (1.0 - 1e-6));
    const std::int64_t last = std::min(end_centre, stream_end);
    for (std::int64_t centre = std::max<std::int64_t>(0, round_up(first_centre, hop)); centre < last;
         centre += hop) {
        const std::int64_t frame_start = centre - size / 2;
        const std::int64_t from = std::clamp<std::int64_t>(buffer_start - frame_start, 0, size);
        const std::int64_t to = std::clamp<std::int64_t>(buffer_start + buffer_length - frame_start, from, size);
        const bool whole = frame_start >= stream_first && frame_start + size <= stream_end;
        for (int c = 0; c < plan_.channels; ++c) {
            const float* samples = planes[c] + (frame_start - buffer_start);
            const bool clipped = whole && holds_full_scale(c, samples, frame_start);
            transform_.load_windowed(samples, window, from, to);
            transform_.run();
            float* power = powers_.data();
            bounded_powers(spectrum, bins, most, power);
            using kind = long_term_spectrum::frame_kind;
            into.add(c, plan_.channels, power, bins, plan_.power_scale,
                     !whole ? kind::cut : clipped ? kind::clipped : kind::whole);
            if (whole && !clipped)
                into.tops.add(c, plan_.channels, power, bins, plan_.power_scale, plan_.top_cell_bins,
                              plan_.top_span_cells, plan_.top_guard_cells);
        }
    }
}

band_spectrum_stream::band_spectrum_stream(const band_spectrum_plan& plan, std::int64_t stream_first,
                                           std::int64_t first_pushed, std::int64_t begin, std::int64_t end,
                                           std::int64_t last_pushed)
    : plan_(plan), transform_(plan), pending_(plan.channels, first_pushed), stream_first_(stream_first),
      first_pushed_(first_pushed), last_pushed_(last_pushed),
      next_(std::max<std::int64_t>(0, round_up(begin, plan.hop))), end_(end)
{
}

void band_spectrum_stream::push(const sample_block& block)
{
    const std::int64_t half = plan_.fft_size / 2;
    cursor_.assign(block.planes, block.planes + plan_.channels);
    std::int64_t count = block.count;
    while (count > 0) {
        // In pieces, so that a long block never makes the held samples long.
        const auto piece = static_cast<int>(std::min<std::int64_t>(count, plan_.fft_size));
        pending_.append(cursor_.data(), piece);
        // Every frame whose samples are all in.
        const std::int64_t ready_end = std::min(end_, pending_.end() - half + 1);
        if (next_ < ready_end) {
            transform_.add_frames(pending_.planes(), pending_.start(), pending_.length(), next_, ready_end,
                               stream_first_, unbounded, spectrum);
            next_ = round_up(ready_end, plan_.hop);
        }
        const std::int64_t needed_from = next_ - half;
        if (needed_from - pending_.start() >= plan_.fft_size) pending_.drop_before(needed_from);
        count -= piece;
        for (auto& p : cursor_) p += piece;
    }
}

void band_spectrum_stream::finish()
{
    transform_.add_frames(pending_.planes(), pending_.start(), pending_.length(), next_, end_, stream_first_,
                       pending_.end(), spectrum);
    next_ = end_;
}

void band_spectrum_stream::join(sample_consumer& next)
{
    spectrum.join(dynamic_cast<band_spectrum_stream&>(next).spectrum);
}

} // namespace vorl
