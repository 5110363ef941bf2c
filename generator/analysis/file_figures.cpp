#include "analysis/file_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl {

namespace {


double decibels(double amplitude)
{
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
    return (band && band->verdict == band_verdict::lossy_steep) || upsampled ||
           (effective_bits && format_bits > 0 && *effective_bits < format_bits) || clipped_runs() > 0;
}

int integer_bits(const stream_facts& facts)
{
    if (facts.bit_depth.empty() || facts.bit_depth.find("float") != std::string::npos) return 0;
    int bits = 0;
    for (const char c : facts.bit_depth) {
        if (c < '0' || c > '9') break;
        bits = bits * 10 + (c - '0');
    }
    return bits > 0 && bits <= 32 ? bits : 0;
}

file_figures make_file_figures(const stretch_figures* gathered, const long_term_spectrum& spectrum,
                               int fft_size, const stream_facts& facts, const sample_format& format,
                               double start_s)
{
    file_figures figures;
    const int channels = static_cast<int>(format.channel_names.size());
    const double rate = format.sample_rate;
    figures.lossy = facts.bit_depth.empty();
    figures.format_name = facts.format;
    figures.format_bits = integer_bits(facts);
    if (!gathered) return figures;

    const sample_figures& samples = gathered->samples;
    figures.integrated_lufs = gathered->loudness.integrated_lufs();
    figures.range_lu = gathered->loudness.range_lu();

    const std::int64_t total = samples.samples();
    const double count = static_cast<double>(std::max<std::int64_t>(1, total));
    const double bin_hz = rate / fft_size;
    double highest_true_peak = 0;
    for (int c = 0; c < channels; ++c) {
        const channel_samples& s = samples.channels()[static_cast<std::size_t>(c)];
        channel_figures channel;
        channel.name = format.channel_names[static_cast<std::size_t>(c)];
        channel.peak_dbfs = decibels(s.peak);
        const double true_peak = gathered->peaks.true_peak(c);
        highest_true_peak = std::isnan(true_peak) ? true_peak : std::max(highest_true_peak, true_peak);
        channel.true_peak_dbtp = decibels(true_peak);
        channel.clipped_runs = samples.clipped_runs(c);
        for (const std::int64_t start : samples.clipped_starts(c)) channel.clipped_at_s.push_back(start_s + static_cast<double>(start) / rate);
        channel.dc_offset = s.sum / count;
        channel.rms_dbfs = decibels(std::sqrt(s.sum_squares / count));
        if (s.first_loud < 0) {
            channel.silence_start_s = channel.silence_end_s = static_cast<double>(total) / rate;
        } else {
            channel.silence_start_s = static_cast<double>(s.first_loud - samples.first()) / rate;
            channel.silence_end_s = static_cast<double>(samples.first() + total - 1 - s.last_loud) / rate;
        }
        const std::vector<double> mean = spectrum.mean(c);
        if (!mean.empty()) channel.band = judge_band_limit(mean, spectrum.peak(c), bin_hz, figures.lossy);
        figures.channels.push_back(std::move(channel));
    }
    figures.true_peak_dbtp = decibels(highest_true_peak);

    // The channel whose verdict stands for the file.  Channels without a
    // verdict (no spectrum) count as silent.
    std::vector<band_limit> bands;
    for (const auto& channel : figures.channels) {
        band_limit band = channel.band.value_or(band_limit{});
        if (!channel.band) band.silent = true;
        bands.push_back(std::move(band));
    }
    bands = across_channels(bands);
    if (const std::size_t telling = most_telling_channel(bands); telling < bands.size()) {
        figures.band = bands[telling];
        figures.band_channel = static_cast<int>(telling);
    }
    if (format.sample_rate > 48000) {
        bool any = false, all = true;
        for (int c = 0; c < channels; ++c) {
            const auto& band = figures.channels[static_cast<std::size_t>(c)].band;
            if (!band || band->silent) continue;
            any = true;
            all = all && upsampled(spectrum.mean(c), bin_hz, format.sample_rate);
        }
        figures.upsampled = any && all;
    }
    if (figures.format_bits > 0 && !figures.lossy) {
        if (const int bits = samples.effective_bits(); bits > 0) figures.effective_bits = bits;
    }
    if (channels == 2 && samples.any_sound()) {
        figures.dual_mono = samples.identical();
        figures.inverted = samples.opposite();
    } else if (channels == 2) {
        figures.dual_mono = figures.inverted = false;
    }
    return figures;
}

} // namespace vorl
