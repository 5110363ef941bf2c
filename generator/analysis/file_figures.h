// The analysis of one file as the picture, its chunk and the JSON object
// tell it: the gathered stretches turned into figures and verdicts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/band_limit.h"
#include "analysis/stretch_figures.h"
#include "decode/decode.h"
#include "spectrum/long_term_spectrum.h"

namespace vorl {

// A channel no louder than this (-90 dBFS) throughout is silent: digital
// silence, or nothing but a last bit's flicker or a decoder's dust.
constexpr double silent_below = 3.1622776601683794e-05;

struct channel_figures {
    std::string name;
    double peak_dbfs = 0;          // -infinity for a channel at digital silence
    double true_peak_dbtp = 0;     // NaN for a silent channel: no figure means anything there
    bool silent = false;
    std::int64_t clipped_runs = 0;
    std::vector<double> clipped_at_s; // the first few, in the file's own times
    double dc_offset = 0;          // the mean sample, full scale 1
    double rms_dbfs = 0;
    double silence_start_s = 0, silence_end_s = 0;
    std::optional<band_limit> band; // none without a long-term spectrum
};

struct file_figures {
    std::vector<channel_figures> channels;
    std::optional<double> integrated_lufs, range_lu;
    double true_peak_dbtp = 0;     // the highest channel's; NaN when every channel is silent
    bool silent = false;           // every channel is
    bool lossy = false;
    std::string format_name;       // "MP3", "AAC in M4A"
    int format_bits = 0;           // integer PCM or lossless bits per sample, 0 otherwise
    std::optional<int> effective_bits;
    std::optional<bool> dual_mono, inverted; // stereo only
    bool upsampled = false;
    int upsampled_from_hz = 0;       // the rate it was made at, where known
    std::optional<band_limit> band;  // the most telling channel's (most_telling_channel)
    int band_channel = -1;
    // The length the header declares (none where it declares none, or only
    // a guess from the file's size) and the length decoded; truncated when
    // clearly less was there than declared.
    std::optional<double> declared_s;
    double decoded_s = 0;
    bool truncated = false;

    std::int64_t clipped_runs() const;
    bool suspicious() const;
};

// The band verdicts of a file's channels and the file's own, from their
// long-term spectra (bins `bin_hz` wide): the channels marked silent have
// the verdict silent, the file's is its most telling channel's, and it is
// upsampled where that channel's edge is a lower rate's or, above 48 kHz,
// every channel with sound stops at 22.05 or 24 kHz.
struct file_band {
    std::vector<std::optional<band_limit>> channels;  // none without a spectrum
    std::optional<band_limit> band;
    int band_channel = -1;
    bool upsampled = false;
    int upsampled_from_hz = 0;
};
file_band judge_file_band(const long_term_spectrum& spectrum, double bin_hz, int sample_rate, bool lossy,
                          const std::vector<bool>& silent);

// Bits per sample of integer PCM and lossless streams, from the header's
// words ("24-bit"); 0 for float ("32-bit float") and lossy ones.
int integer_bits(const stream_facts& facts);

// Whether `decoded_s` is clearly less than the `declared_s` a header gives:
// by more than a fifth of a second and half a per cent, beyond an
// encoder's padding and a container's rounding.
bool truncated(double declared_s, double decoded_s);

// `gathered`: the stretches of the pass joined (null: none gathered);
// `spectrum` of every channel, of
// transforms `fft_size` long.  `start_s`: the file's time of the first
// sample analysed (a stretch asked for), which the clipped runs' times count from.
// `declared_s`: the length the header declares for what was decoded (the
// stretch asked for), none where it is not known.
file_figures make_file_figures(const stretch_figures* gathered, const long_term_spectrum& spectrum,
                               int fft_size, const stream_facts& facts, const sample_format& format,
                               double start_s = 0, std::optional<double> declared_s = std::nullopt);

} // namespace vorl
