// Whether a file's content stops short of the top of its band, judged from
// its long-term spectrum: where the content ends, how steeply it falls there
// and how low the level above lies.  A steep fall to an empty band is what a
// lossy encoder's low-pass leaves; a gentle one is usually the recording.
// Pure functions of a spectrum, so that they can be tested and tuned apart.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spectrum/frame_tops.h"

namespace vorl {

enum class band_verdict { full_band, lossy_steep, rolloff, cannot_tell, lossy_format, silent };

struct band_limit {
    band_verdict verdict = band_verdict::cannot_tell;
    std::optional<double> cutoff_hz;   // null for full_band / lossy_format when none is found
    double edge_db_per_khz = 0;        // steepness of the edge at the cut-off
    double floor_db = 0;               // level above the cut-off relative to the 1-5 kHz level
    std::string encoder_hint;          // e.g. "MP3 ≈ 128–192 kbit/s", empty when no signature matches
    double reference_db = 0;           // the 1-5 kHz level, dB per Hz re full scale
    bool silent = false;               // nothing to judge: the channel holds no signal
    // A common rate below the file's whose half the edge lies just under:
    // with `resampled` the content was made at that rate and resampled
    // (the edge is the resampler's filter); without, the edge could be a
    // lossy encoder's as well as a resampler's.  0: none.
    int origin_rate = 0;
    bool resampled = false;
};

// The verdict's name in the JSON object: full_band, lossy_steep, rolloff,
// cannot_tell, lossy_format, silent.
const char* band_verdict_name(band_verdict);

// Where the loud frames of a channel end (frame_tops), as the judgement
// reads them: in frames within 20 dB of the loudest tenth, how many end in
// each cell of the band, and how many have no top.
struct frame_ends {
    double first_hz = 0, cell_hz = 0;   // centre of the first cell, width of each
    std::vector<std::int64_t> tops;     // per cell
    std::int64_t without_top = 0;

    std::int64_t with_top() const;
    // Of the loud frames with a top, the share that ends within `reach_hz`
    // of `hz`, and between two frequencies.
    double share_near(double hz, double reach_hz) const;
    double share_between(double from_hz, double to_hz) const;
    // The largest share that ends within any stretch 2 * reach_hz wide.
    double largest_share(double reach_hz) const;
    // The median share of the stretches 2 * reach_hz wide, side by side,
    // that any frame ends in.
    double typical_share(double reach_hz) const;
};
frame_ends frame_ends_of(const frame_tops& tops, int channel, double bin_hz);

// mean_power[k]: the mean power of transform bin k (0 .. fft_size/2) over the
// whole channel, where a full-scale sine on a bin reads 1; bin_hz =
// sample_rate / fft_size.  peak_power[k]: the largest power bin k reached in
// any one frame, scaled alike (empty: judged from the mean alone).  A cliff in
// the mean spectrum is taken for a low-pass only when the peak hold, too,
// holds nothing above it.  lossy_source: the stream's own codec is lossy
// (MP3, AAC, Vorbis, Opus, WMA, MPC, ...), which gives lossy_format (with the
// cut-off still measured).  `ends`: where the loud frames end (null: not
// known); a steep edge that they do not hold to is content ending, not a
// low-pass, and one just under half a lower common rate that they hold to
// with a resampler's gentler fall is that rate's.
band_limit judge_band_limit(std::span<const double> mean_power, std::span<const double> peak_power, double bin_hz,
                            bool lossy_source, const frame_ends* ends = nullptr);

// Above 48 kHz: 44100 or 48000 when the band above half of it (whichever
// the content stops at) holds nothing but the floor: the file was upsampled
// from that rate; 0 otherwise.
int upsampled_from(std::span<const double> mean_power, double bin_hz, int sample_rate);

// The channels' verdicts as the file's: the encoders' signatures are those
// of stereo, so a file of other channels names none.
std::vector<band_limit> across_channels(std::span<const band_limit> channels);

// Which channel's verdict stands for the file: the one whose content
// reaches highest, since a lossy encoder's low-pass cuts every channel while
// joint stereo narrows some below it (MP2 at 192 kbit/s: 12.6 kHz left,
// 11.8 kHz right; at 256 kbit/s 20.9 kHz left, a steep 19.4 kHz right), and
// a steep edge in one channel while another reaches well above it is that
// channel's own material ending (a sweep, an instrument panned there).  A
// steep edge within the accuracy of a cut-off (400 Hz) of the highest
// still stands.  Silent channels never stand; `channels.size()` when all
// are silent.
std::size_t most_telling_channel(std::span<const band_limit> channels);

// The words of the verdict as the image's analysis line and the report show
// them, e.g. "band-limited at 16.8 kHz (steep edge: typical of a lossy
// encoder, e.g. MP3 ≈ 128–192 kbit/s)", "full band", "cannot tell (content
// reaches 21.5 kHz)", "steep edge at 15.3 kHz: a lossy encoder, or a
// recording made at 32 kHz", "silent".
std::string band_limit_words(const band_limit&);

} // namespace vorl
