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

namespace vorl {

enum class band_verdict { full_band, lossy_steep, rolloff, cannot_tell, lossy_format };

struct band_limit {
    band_verdict verdict = band_verdict::cannot_tell;
    std::optional<double> cutoff_hz;   // null for full_band / lossy_format when none is found
    double edge_db_per_khz = 0;        // steepness of the edge at the cut-off
    double floor_db = 0;               // level above the cut-off relative to the 1-5 kHz level
    std::string encoder_hint;          // e.g. "MP3 ≈ 128–192 kbit/s", empty when no signature matches
    double reference_db = 0;           // the 1-5 kHz level, dB per Hz re full scale
    bool silent = false;               // nothing to judge: the channel holds no signal
};

// The verdict's name in the JSON object: full_band, lossy_steep, rolloff,
// cannot_tell, lossy_format.
const char* band_verdict_name(band_verdict);

// mean_power[k]: the mean power of transform bin k (0 .. fft_size/2) over the
// whole channel, where a full-scale sine on a bin reads 1; bin_hz =
// sample_rate / fft_size.  peak_power[k]: the largest power bin k reached in
// any one frame, scaled alike (empty: judged from the mean alone).  A cliff in
// the mean spectrum is taken for a low-pass only when the peak hold, too,
// holds nothing above it.  lossy_source: the stream's own codec is lossy
// (MP3, AAC, Vorbis, Opus, WMA, MPC, ...), which gives lossy_format (with the
// cut-off still measured).
band_limit judge_band_limit(std::span<const double> mean_power, std::span<const double> peak_power, double bin_hz,
                            bool lossy_source);

// Above 48 kHz: true when the band above 22050 or 24000 Hz (whichever the
// content stops at) holds nothing but the floor: the file was upsampled.
bool upsampled(std::span<const double> mean_power, double bin_hz, int sample_rate);

// The channels' verdicts as the file's: a lossy encoder's low-pass cuts
// every channel, so a steep edge in one channel while another's content
// reaches well above it is that channel's own material ending (a sweep, an
// instrument panned there), not a transcode: it becomes "cannot tell".
std::vector<band_limit> across_channels(std::span<const band_limit> channels);

// Which channel's verdict stands for the file: a steep edge before a gentle
// roll-off before "cannot tell" before full band (a lossy format's channels
// by their cut-off alone); among steep edges the one reaching highest, since
// joint stereo narrows some channels of a lossy file below the encoder's own
// low-pass (MP2 at 192 kbit/s: 12.6 kHz left, 11.8 kHz right); among
// "cannot tell" the one whose content reaches highest; among roll-offs the
// lowest.  Silent channels never stand; `channels.size()`
// when all are silent.
std::size_t most_telling_channel(std::span<const band_limit> channels);

// The words of the verdict as the image's analysis line and the report show
// them, e.g. "band-limited at 16.8 kHz (steep edge: typical of a lossy
// encoder, e.g. MP3 ≈ 128–192 kbit/s)", "full band", "cannot tell (content
// reaches 21.5 kHz)".
std::string band_limit_words(const band_limit&);

} // namespace vorl
