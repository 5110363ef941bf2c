/*
 * Puts a file's figures into words twice over: as a short line for people, which leaves out what
 * does not apply, and as key=value pairs for programs, which keep each key and write "none" where
 * a figure is missing. Fractional numbers in both go through one formatter, so rounding and the
 * handling of a negative zero agree. The line then swaps the hyphen of its signed figures for a
 * true minus sign, while the pairs keep the hyphen that number parsers expect.
 */
#include "output/analysis_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorl {

namespace {

const std::string dot = " \xC2\xB7 ";

std::string plain(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // -0.04 at one decimal prints as "-0.0", which holds nothing but "-", "0" and ".", so the sign
    // goes; "-0.1" holds a 1 and keeps it.
    if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1); // no "-0.0"
    return s;
}

std::string optional_number(const std::optional<double>& value, int decimals)
{
    // NaN and the infinities read "none", just as an empty value does.
    return value && std::isfinite(*value) ? plain(*value, decimals) : "none";
}

// Above 0 dBTP a converter or an encoder clips: an over is signed, and one
// too small for a tenth of a dB is given in hundredths rather than as 0.0.
std::string true_peak_words(double dbtp)
{
    // Written as !(dbtp > 0) so that NaN leaves here too, along with zero and the negatives.
    if (!(dbtp > 0) || std::isinf(dbtp)) return signed_figure(dbtp, 1);
    const std::string tenths = plain(dbtp, 1);
    // 0.04 rounds to "0.0" and so becomes "+0.04"; 0.003 would be zero even in hundredths and is
    // raised to "+0.01".
    return "+" + (tenths == "0.0" ? plain(std::max(dbtp, 0.01), 2) : tenths);
}

std::string flag(const std::optional<bool>& value) { return value ? (*value ? "1" : "0") : "none"; }

// 32000 -> "32 kHz", 22050 -> "22.05 kHz".
std::string rate_text(int rate)
{
    // Three decimals guarantee a point, which stops the loop: "100.000" shrinks to "100." and
    // keeps the zeros of 100.
    std::string text = plain(rate / 1000.0, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + " kHz";
}

} // namespace

std::string signed_figure(double value, int decimals)
{
    if (std::isinf(value)) return value < 0 ? "\xE2\x88\x92\xE2\x88\x9E" : "\xE2\x88\x9E";
    std::string text = plain(value, decimals);
    if (text.starts_with("-")) text = "\xE2\x88\x92" + text.substr(1);
    return text;
}

std::string analysis_line(const file_figures& f)
{
    std::string line;
    const auto add = [&](const std::string& part) { line += (line.empty() ? "" : dot) + part; };
    // Silence outranks a lossy source, which outranks the band verdict, so at most one of them
    // opens the line.
    if (f.silent) {
        add(f.lossy ? "silent (lossy source: " + f.format_name + ")" : "silent");
    } else if (f.lossy) {
        add("lossy source (" + f.format_name +
            (f.band && f.band->cutoff_hz ? ", cut at " + plain(*f.band->cutoff_hz / 1000.0, 1) + " kHz" : "") + ")");
    } else if (f.band) {
        add(band_limit_words(*f.band));
    }
    if (f.upsampled) add(f.upsampled_from_hz > 0 ? "upsampled from " + rate_text(f.upsampled_from_hz) : "upsampled");
    if (f.truncated && f.declared_s)
        add("truncated: " + plain(f.decoded_s, 1) + " of " + plain(*f.declared_s, 1) + " s");
    if (!f.channels.empty() && !std::isnan(f.true_peak_dbtp)) add("true peak " + true_peak_words(f.true_peak_dbtp) + " dBTP");
    const std::int64_t runs = f.clipped_runs();
    if (runs > 0) add(std::to_string(runs) + (runs == 1 ? " clipped run" : " clipped runs"));
    if (f.integrated_lufs) add(signed_figure(*f.integrated_lufs, 1) + " LUFS");
    if (f.effective_bits) {
        std::string bits = std::to_string(*f.effective_bits) + "-bit";
        // 16 effective bits in a 24-bit format read "16-bit (padded to 24)".
        if (*f.effective_bits < f.format_bits) bits += " (padded to " + std::to_string(f.format_bits) + ")";
        add(bits);
    }
    // Not known and known to be false look alike here; only the pairs tell them apart.
    if (f.dual_mono.value_or(false)) add("dual mono");
    if (f.inverted.value_or(false)) add("one channel inverted");
    return line;
}

std::string analysis_chunk_text(const file_figures& f)
{
    // The verdict is given even for a silent or lossy file, where the line puts other words in its
    // place.
    std::string text = "band_limit=" + std::string(f.band ? band_verdict_name(f.band->verdict) : "none");
    text += " cutoff_hz=" + optional_number(f.band ? f.band->cutoff_hz : std::nullopt, 0);
    std::string cutoffs;
    // One entry per channel, "none" included, so the position still tells the channel:
    // "16800,none".
    for (const channel_figures& c : f.channels)
        cutoffs += (cutoffs.empty() ? "" : ",") + optional_number(c.band ? c.band->cutoff_hz : std::nullopt, 0);
    text += " channel_cutoffs_hz=" + (cutoffs.empty() ? std::string("none") : cutoffs);
    text += " upsampled=" + std::string(f.upsampled ? "1" : "0");
    text += " upsampled_from_hz=" + (f.upsampled_from_hz > 0 ? std::to_string(f.upsampled_from_hz) : std::string("none"));
    text += " true_peak_dbtp=" + optional_number(f.channels.empty() ? std::nullopt : std::optional(f.true_peak_dbtp), 2);
    text += " clipped_runs=" + std::to_string(f.clipped_runs());
    text += " integrated_lufs=" + optional_number(f.integrated_lufs, 2);
    text += " range_lu=" + optional_number(f.range_lu, 2);
    text += " effective_bits=" + (f.effective_bits ? std::to_string(*f.effective_bits) : std::string("none"));
    text += " dual_mono=" + flag(f.dual_mono);
    text += " inverted=" + flag(f.inverted);
    text += " truncated=" + std::string(f.truncated ? "1" : "0");
    text += " declared_s=" + optional_number(f.declared_s, 3);
    text += " decoded_s=" + plain(f.decoded_s, 3);
    text += " suspicious=" + std::string(f.suspicious() ? "1" : "0");
    return text;
}

} // namespace vorl
