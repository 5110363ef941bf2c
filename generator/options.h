// Every setting a caller can give the picture, in one record, and the one
// table that names them: the entry parses its argument entries after the
// third against the table, and the command line builds its options and its
// --help from the same table, so the two can never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorl {

enum class frequency_scale { linear, log, mel };
enum class window_kind { kaiser, hann, blackman_harris };
enum class channel_mode { each, mix, list };
// How a column's frames make its pixels: their mean power, or the strongest.
enum class column_mode { mean, peak };

struct picture_options {
    int plot_width = 1000;   // columns of every pane
    int pane_height = 0;     // rows per channel pane; 0: by the channel count
    double min_db = -120.0;
    double max_db = 0.0;
    frequency_scale scale = frequency_scale::linear;
    std::optional<double> min_hz; // default: 0 on linear, 20 on log and mel
    std::optional<double> max_hz; // default: half the sample rate
    // A max_hz above half the file's sample rate draws up to half its rate
    // instead of being refused, for a caller that gives one value to files
    // of many rates.
    bool fit_max_hz = false;
    double start_s = 0.0;
    std::optional<double> end_s;  // default: the end of the file
    window_kind window = window_kind::kaiser;
    int fft_size = 0;             // 0: the default length
    channel_mode channels = channel_mode::each;
    // With channel_mode::list: 1-based indices or layout names (FL, FR,
    // LFE, ...) as given, resolved once the stream's layout is known.
    std::vector<std::string> channel_list;
    std::string palette = "magma";
    bool light = false;           // light background theme
    bool legend = true;           // false: the plot alone, no header, axes or bar
    std::optional<std::string> title; // replaces the file's name in the header
    column_mode columns = column_mode::mean;
};

// What the run writes besides the picture's pixels.
struct output_options {
    bool analysis = true;                // the figures, the analysis line, cut-off marks, the Analysis chunk
    std::optional<std::string> json_path; // "-": standard output
    bool image = true;                   // false: no PNG, the output path untouched
};

// How a file is passed over: on how many workers, and whether it may be
// cut into segments decoded apart.
struct pass_options {
    int workers = 0;                // 0: one per usable core
    std::uint64_t memory = 0;       // the most the render may take, bytes; 0: half the machine's memory
    // Shorter segments would spend a noticeable share of their time on the
    // pre-roll and on opening their own demuxer.
    double minimum_segment_s = 8.0;
    bool allow_segments = true;     // false: never seek, one decoder at most
    std::int64_t chunk_samples = 0; // transform jobs of one decoder; 0: the default
    // Other renders of the process run beside this one, and no count of
    // workers was given: a file that cannot be cut goes in one pass on a
    // core of the pool rather than holding several.
    bool crowded = false;
};

struct render_options {
    pass_options passes;
    picture_options picture;
    output_options output;
};

// One option as users see it: `--name=VALUE` (or a flag without a value).
struct option_entry {
    std::string_view name;        // without the dashes
    char short_name;              // for the command line; 0 when none
    std::string_view value_name;  // "PX", "DB", ...; empty for a flag
    std::string_view default_text;
    std::string_view range_text;  // what is allowed, in words
    std::string_view help;
    // The values a choice takes, "a|b|c", where value_name names them as one
    // word ("NAME"); empty when value_name lists them or the value is free.
    std::string_view choices = {};
};

// Every option of the picture and of the work (threads), in --help order.
std::span<const option_entry> option_table();

// The bytes a --memory value stands for: a whole number of bytes, or with
// K, M, G or T after it (powers of 1024; "4G", "512M"); nothing when it is
// not one.
std::optional<std::uint64_t> memory_size(std::string_view text);

// Names that later versions will understand: given through the entry, they
// are ignored rather than refused, so an older library still draws for a
// newer caller.
std::span<const std::string_view> reserved_option_names();

} // namespace vorl
