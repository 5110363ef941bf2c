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

struct channel_figures {
    std::string name;
    double peak_dbfs = 0;          // -infinity for a silent channel
    double true_peak_dbtp = 0;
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
    double true_peak_dbtp = 0;     // the highest channel's
    bool lossy = false;
    std::string format_name;       // "MP3", "AAC in M4A"
    int format_bits = 0;           // integer PCM or lossless bits per sample, 0 otherwise
    std::optional<int> effective_bits;
    std::optional<bool> dual_mono, inverted; // stereo only
    bool upsampled = false;
    std::optional<band_limit> band;  // the most telling channel's (most_telling_channel)
    int band_channel = -1;

    std::int64_t clipped_runs() const;
    bool suspicious() const;
};

// Bits per sample of integer PCM and lossless streams, from the header's
// words ("24-bit"); 0 for float ("32-bit float") and lossy ones.
int integer_bits(const stream_facts& facts);

// `gathered`: the stretches of the pass joined (null: none gathered);
// `spectrum` of every channel, of
// transforms `fft_size` long.  `start_s`: the file's time of the first
// sample analysed (a stretch asked for), which the clipped runs' times count from.
file_figures make_file_figures(const stretch_figures* gathered, const long_term_spectrum& spectrum,
                               int fft_size, const stream_facts& facts, const sample_format& format,
                               double start_s = 0);

} // namespace vorl
