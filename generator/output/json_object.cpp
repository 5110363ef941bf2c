/*
 * Builds a file's analysis as a JSON tree and prints it on a single line. The stream's own facts
 * always go in; the verdict, loudness and channel figures are filled only when an analysis was
 * made and are null otherwise, so a reader finds the same keys either way. Measured numbers are
 * rounded on their way in, while plot areas keep their exact values. The library stores an
 * object's keys sorted by name, so the order of assignment here does not show in the output.
 */
#include "output/json_object.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "output/analysis_line.h"
#include "output/name_text.h"
#include "spectrum/frequency_axis.h"

namespace vorl {

namespace {

using nlohmann::json;

// Rounded to what the figure means; null where it is not a number (the
// peak of a silent channel).
json figure(double value, int decimals)
{
    // Has to come before the arithmetic: JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    // -0.04 at one decimal rounds to -0.0, which compares equal to 0 and is replaced by a plain
    // 0.0, so no "-0.0" is written.
    return rounded == 0 ? 0.0 : rounded;
}

// An empty value becomes null; a present one is rounded by the overload above, which may still
// make it null.
json figure(const std::optional<double>& value, int decimals) { return value ? figure(*value, decimals) : json(); }

// For counts and flags, which need no rounding. Only an empty optional is null: a known false
// stays false and a known 0 stays 0.
template <typename value>
json maybe(const std::optional<value>& v)
{
    return v ? json(*v) : json();
}

} // namespace

std::string analysis_json(const std::string& input, const stream_facts& facts, const sample_format& format,
                          double duration_s, const file_figures* figures, const json_image* image)
{
    const int bits = integer_bits(facts);
    json object;
    object["file"] = as_utf8(input);
    // The key is left out, not null, when the text alone gives the name's bytes back.
    if (const auto bytes = name_bytes_field(input)) object["file_bytes"] = *bytes;
    // A list made up of name and value pairs becomes a JSON object. The bit rate is divided by
    // 1000 and kept to one decimal, so 128500 is written as 128.5; a rate or bit depth that is not
    // above 0 is null.
    object["format"] = {
        {"name", facts.format},
        {"codec", facts.codec},
        {"lossy", facts.bit_depth.empty()},
        {"sample_rate", format.sample_rate},
        {"channels", static_cast<int>(format.channel_names.size())},
        {"bits", bits > 0 ? json(bits) : json()},
        {"bit_rate", facts.bit_rate > 0 ? figure(static_cast<double>(facts.bit_rate) / 1000.0, 1) : json()},
        {"vbr", facts.vbr},
        {"duration_s", figure(duration_s, 3)},
    };

    // Each key is set to null first, so a run without figures still writes the full set. A key
    // added in the branch below belongs here too.
    json verdict = {{"band_limit", nullptr},   {"band_limit_text", nullptr}, {"cutoff_hz", nullptr},
                    {"upsampled", nullptr},    {"upsampled_from_hz", nullptr}, {"effective_bits", nullptr},
                    {"dual_mono", nullptr},    {"inverted", nullptr},     {"truncated", nullptr},
                    {"declared_s", nullptr},   {"decoded_s", nullptr},    {"suspicious", nullptr}};
    json loudness = {{"integrated_lufs", nullptr}, {"range_lu", nullptr}, {"true_peak_dbtp", nullptr}};
    // Made an array explicitly: a default json value is null, and a stream without channels should
    // give [].
    json channels = json::array();
    if (figures) {
        const file_figures& f = *figures;
        if (f.band) {
            verdict["band_limit"] = band_verdict_name(f.band->verdict);
            verdict["cutoff_hz"] = figure(f.band->cutoff_hz, 0);
        }
        // The same precedence as the analysis line: silent, then lossy, then the band's words. The
        // cut-off is not repeated in the lossy text, since cutoff_hz above carries it.
        verdict["band_limit_text"] = f.silent              ? json("silent")
                                     : f.lossy             ? json("lossy source (" + f.format_name + ")")
                                     : f.band              ? json(band_limit_words(*f.band))
                                                           : json();
        verdict["upsampled"] = f.upsampled;
        verdict["upsampled_from_hz"] = f.upsampled_from_hz > 0 ? json(f.upsampled_from_hz) : json();
        verdict["effective_bits"] = maybe(f.effective_bits);
        verdict["dual_mono"] = maybe(f.dual_mono);
        verdict["inverted"] = maybe(f.inverted);
        verdict["truncated"] = f.truncated;
        verdict["declared_s"] = figure(f.declared_s, 3);
        verdict["decoded_s"] = figure(f.decoded_s, 3);
        verdict["suspicious"] = f.suspicious();
        loudness["integrated_lufs"] = figure(f.integrated_lufs, 2);
        loudness["range_lu"] = figure(f.range_lu, 2);
        // NaN (every channel silent) is null, as any figure not a number is.
        loudness["true_peak_dbtp"] = f.channels.empty() ? json() : figure(f.true_peak_dbtp, 2);
        for (const channel_figures& c : f.channels) {
            // An analysed channel without clipping gives [], which differs from the null written
            // when no analysis was made.
            json times = json::array();
            for (const double t : c.clipped_at_s) times.push_back(figure(t, 4));
            // The slope and the floor describe the edge at the cut-off, so both are null for a
            // channel that has none, even when its band verdict is known.
            channels.push_back({
                {"name", c.name},
                {"peak_dbfs", figure(c.peak_dbfs, 2)},
                {"true_peak_dbtp", figure(c.true_peak_dbtp, 2)},
                {"clipped_runs", c.clipped_runs},
                {"clipped_at_s", times},
                {"dc_offset", figure(c.dc_offset, 7)},
                {"rms_dbfs", figure(c.rms_dbfs, 2)},
                {"silence_start_s", figure(c.silence_start_s, 3)},
                {"silence_end_s", figure(c.silence_end_s, 3)},
                {"cutoff_hz", c.band ? figure(c.band->cutoff_hz, 0) : json()},
                {"edge_db_per_khz", c.band && c.band->cutoff_hz ? figure(c.band->edge_db_per_khz, 1) : json()},
                {"floor_db", c.band && c.band->cutoff_hz ? figure(c.band->floor_db, 1) : json()},
                {"band_limit", c.band ? json(band_verdict_name(c.band->verdict)) : json()},
            });
        }
    } else {
        // Channel names come from the format and are known without an analysis. The keys must
        // match those of the analysed channels above, so a change to one list needs the same
        // change in the other.
        for (const std::string& name : format.channel_names)
            channels.push_back({{"name", name},           {"peak_dbfs", nullptr},       {"true_peak_dbtp", nullptr},
                                {"clipped_runs", nullptr}, {"clipped_at_s", nullptr},    {"dc_offset", nullptr},
                                {"rms_dbfs", nullptr},     {"silence_start_s", nullptr}, {"silence_end_s", nullptr},
                                {"cutoff_hz", nullptr},    {"edge_db_per_khz", nullptr}, {"floor_db", nullptr},
                                {"band_limit", nullptr}});
    }
    object["verdict"] = verdict;
    object["loudness"] = loudness;
    object["channels"] = channels;
    if (image) {
        json areas = json::array();
        // Limits and times go in unrounded, so that positions in the picture can be mapped back
        // without added error.
        for (const plot_area& a : image->areas)
            areas.push_back({{"x", a.x},           {"y", a.y},          {"width", a.width},
                             {"height", a.height}, {"min_hz", a.min_hz}, {"max_hz", a.max_hz},
                             {"start_s", a.start_s}, {"end_s", a.end_s}, {"scale", scale_name(a.scale)}});
        object["image"] = {{"width", image->width}, {"height", image->height}, {"plot_areas", areas}};
    } else {
        object["image"] = nullptr;
    }
    // Invalid UTF-8 in a file's name is replaced rather than refused.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace vorl
