/*
 * Turns the sample figures, loudness, true peaks and spectrum gathered for a file into its figures
 * and verdicts. make_file_figures measures the channels first, because the silence it finds in
 * them decides which ones judge_file_band judges by their spectrum. The band verdicts then go back
 * into the channels by index, and one of them stands for the file. suspicious and clipped_runs
 * read the finished figures and store nothing.
 */
#include "analysis/file_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl {

namespace {


// An amplitude of 0.5 gives about -6.02 dB, and zero gives minus infinity.
double decibels(double amplitude)
{
    // NaN has to be caught first: it fails the comparison below and would come out as minus
    // infinity, the reading of digital silence.
    if (std::isnan(amplitude)) return amplitude; // not measured
    return amplitude > 0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

} // namespace

std::int64_t file_figures::clipped_runs() const
{
    std::int64_t runs = 0;
    for (const channel_figures& c : channels) runs += c.clipped_runs;
    return runs;
}

bool file_figures::suspicious() const
{
    // A single clipped run is enough, while a rolloff or cannot_tell verdict does not count. Bit
    // depths are compared only when both are known, so 16 effective bits in a 24-bit file count.
    return (band && band->verdict == band_verdict::lossy_steep) || upsampled ||
           (effective_bits && format_bits > 0 && *effective_bits < format_bits) || clipped_runs() > 0 || silent ||
           truncated;
}

bool truncated(double declared_s, double decoded_s)
{
    // The two tolerances meet at 40 s: a 10 s file may fall 0.2 s short, a 200 s file 1 s.
    // Decoding more than was declared gives a negative difference and never counts.
    return declared_s - decoded_s > std::max(0.2, 0.005 * declared_s);
}

int integer_bits(const stream_facts& facts)
{
    if (facts.bit_depth.empty() || facts.bit_depth.find("float") != std::string::npos) return 0;
    int bits = 0;
    // Reads the leading digits only: "24-bit" gives 2, then 24, and stops at the hyphen. Words
    // that start with anything else leave 0.
    for (const char c : facts.bit_depth) {
        if (c < '0' || c > '9') break;
        bits = bits * 10 + (c - '0');
    }
    return bits > 0 && bits <= 32 ? bits : 0;
}

file_band judge_file_band(const long_term_spectrum& spectrum, double bin_hz, int sample_rate, bool lossy,
                          const std::vector<bool>& silent)
{
    file_band judged;
    // The flags set the channel count; a channel the spectrum does not hold gets an empty mean and
    // so no verdict.
    const auto channels = static_cast<int>(silent.size());
    for (int c = 0; c < channels; ++c) {
        std::optional<band_limit> band;
        const std::vector<double> mean = spectrum.mean(c);
        if (silent[static_cast<std::size_t>(c)]) {
            band.emplace();
            band->verdict = band_verdict::silent;
            band->silent = true;
        } else if (!mean.empty()) {
            const frame_ends ends = frame_ends_of(spectrum.tops, c, bin_hz);
            band = judge_band_limit(mean, spectrum.peak(c), bin_hz, lossy, &ends);
        }
        // Pushed even when empty, so that an index here stays the channel's number.
        judged.channels.push_back(std::move(band));
    }

    // The channel whose verdict stands for the file.  Channels without a
    // verdict (no spectrum) count as silent.
    std::vector<band_limit> bands;
    // False for a file of no channels, which therefore gets no verdict rather than silent.
    bool all_silent = channels > 0;
    for (const auto& channel : judged.channels) {
        band_limit band = channel.value_or(band_limit{});
        // A default band_limit is not silent, so without this a channel that was never judged
        // could stand for the file.
        if (!channel) band.silent = true;
        all_silent = all_silent && band.silent;
        bands.push_back(std::move(band));
    }
    bands = across_channels(bands);
    if (const std::size_t telling = most_telling_channel(bands); telling < bands.size()) {
        judged.band = bands[telling];
        // At least one channel must really have been marked silent. If all merely lack a spectrum,
        // the file's band stays unset.
        judged.band_channel = static_cast<int>(telling);
    } else if (all_silent && std::find(silent.begin(), silent.end(), true) != silent.end()) {
        judged.band.emplace();
        judged.band->verdict = band_verdict::silent;
        judged.band->silent = true;
    }
    if (judged.band && judged.band->resampled) {
        judged.upsampled = true;
        judged.upsampled_from_hz = judged.band->origin_rate;
    } else if (sample_rate > 48000) {
        // Every channel with sound stops where the same lower rate would.
        int from = 0;
        // `all` starts true, so `any` is needed to keep a file without a judged channel from
        // passing. One channel with sound that gives 0 vetoes the rest; if one gives 44100 and
        // another 48000, the higher is reported.
        bool any = false, all = true;
        for (int c = 0; c < channels; ++c) {
            const auto& band = judged.channels[static_cast<std::size_t>(c)];
            if (!band || band->silent) continue;
            any = true;
            const int rate_from = upsampled_from(spectrum.mean(c), bin_hz, sample_rate);
            all = all && rate_from > 0;
            from = std::max(from, rate_from);
        }
        judged.upsampled = any && all;
        if (judged.upsampled) judged.upsampled_from_hz = from;
    }
    return judged;
}

file_figures make_file_figures(const stretch_figures* gathered, const long_term_spectrum& spectrum,
                               int fft_size, const stream_facts& facts, const sample_format& format,
                               double start_s, std::optional<double> declared_s)
{
    file_figures figures;
    const int channels = static_cast<int>(format.channel_names.size());
    const double rate = format.sample_rate;
    figures.lossy = facts.bit_depth.empty();
    figures.format_name = facts.format;
    figures.format_bits = integer_bits(facts);
    // Only the format's facts are known here; the channel list stays empty and the rest keeps its
    // defaults.
    if (!gathered) return figures;

    const sample_figures& samples = gathered->samples;
    figures.integrated_lufs = gathered->loudness.integrated_lufs();
    figures.range_lu = gathered->loudness.range_lu();

    const std::int64_t total = samples.samples();
    // At least 1, so that the mean and RMS below never divide by zero when nothing was decoded.
    const double count = static_cast<double>(std::max<std::int64_t>(1, total));
    const double bin_hz = rate / fft_size;
    figures.decoded_s = static_cast<double>(total) / rate;
    if (declared_s && *declared_s > 0) {
        figures.declared_s = declared_s;
        figures.truncated = truncated(*declared_s, figures.decoded_s);
    }
    double highest_true_peak = 0;
    bool any_sound = false;
    for (int c = 0; c < channels; ++c) {
        const channel_samples& s = samples.channels()[static_cast<std::size_t>(c)];
        channel_figures channel;
        channel.name = format.channel_names[static_cast<std::size_t>(c)];
        channel.peak_dbfs = decibels(s.peak);
        channel.silent = s.peak <= silent_below;
        const double true_peak = channel.silent ? std::nan("") : gathered->peaks.true_peak(c);
        if (!channel.silent) {
            // std::max would drop a NaN given as its second argument, so it is carried over by
            // hand: one sounding channel without a true peak leaves the file's unknown too.
            highest_true_peak = std::isnan(true_peak) || std::isnan(highest_true_peak)
                                    ? std::nan("")
                                    : std::max(highest_true_peak, true_peak);
            any_sound = true;
        }
        channel.true_peak_dbtp = decibels(true_peak);
        channel.clipped_runs = samples.clipped_runs(c);
        for (const std::int64_t start : samples.clipped_starts(c)) channel.clipped_at_s.push_back(start_s + static_cast<double>(start) / rate);
        channel.dc_offset = s.sum / count;
        channel.rms_dbfs = decibels(std::sqrt(s.sum_squares / count));
        // A negative first_loud means no loud sample was found, so both silences span the whole
        // length.
        if (s.first_loud < 0) {
            channel.silence_start_s = channel.silence_end_s = static_cast<double>(total) / rate;
        } else {
            channel.silence_start_s = static_cast<double>(s.first_loud - samples.first()) / rate;
            // Positions count from samples.first(), and the last sample is at first + total - 1.
            // With first 0, total 1000 and loud samples from 100 to 899, each end has 100 silent
            // samples.
            channel.silence_end_s = static_cast<double>(samples.first() + total - 1 - s.last_loud) / rate;
        }
        figures.channels.push_back(std::move(channel));
    }
    figures.silent = channels > 0 && !any_sound;
    figures.true_peak_dbtp = any_sound ? decibels(highest_true_peak) : std::nan("");
    // Clears the loudness set earlier, so that a silent file reports none.
    if (figures.silent) figures.integrated_lufs = figures.range_lu = std::nullopt;

    std::vector<bool> silent;
    for (const channel_figures& channel : figures.channels) silent.push_back(channel.silent);
    file_band band = judge_file_band(spectrum, bin_hz, format.sample_rate, figures.lossy, silent);
    for (int c = 0; c < channels; ++c)
        figures.channels[static_cast<std::size_t>(c)].band = std::move(band.channels[static_cast<std::size_t>(c)]);
    figures.band = std::move(band.band);
    figures.band_channel = band.band_channel;
    figures.upsampled = band.upsampled;
    figures.upsampled_from_hz = band.upsampled_from_hz;
    if (figures.format_bits > 0 && !figures.lossy) {
        // A count of 0 leaves effective_bits unset, which keeps suspicious from taking it for a
        // depth below the format's.
        if (const int bits = samples.effective_bits(); bits > 0) figures.effective_bits = bits;
    }
    // Both stay unset unless there are exactly two channels; a stereo file without sound gets
    // false for both.
    if (channels == 2 && samples.any_sound()) {
        figures.dual_mono = samples.identical();
        figures.inverted = samples.opposite();
    } else if (channels == 2) {
        figures.dual_mono = figures.inverted = false;
    }
    return figures;
}

} // namespace vorl
