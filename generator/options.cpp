/*
 * Holds the table of options and reads memory sizes. option_parser.cpp finds an entry's row by
 * name, tells flags from options with a value by it and quotes its texts in error messages, while
 * the conversions and limits themselves are coded over there. Adding or changing an option
 * therefore touches both places. memory_size does only the syntax and overflow checks and leaves
 * the permitted range to its caller.
 */
#include "options.h"

#include <array>

namespace vorl {

namespace {

// The third field is the value's name, and leaving it empty makes the option a flag. The fifth is
// the range as messages show it, placed after "runs from" when it opens with a digit and holds "
// to ", else after "is", so it must read well there.
constexpr std::array options = {
    option_entry{"width", 'W', "PX", "1000", "100 to 20000", "columns of the plot"},
    option_entry{"height", 'H', "PX", "by the channel count", "64 to 8000", "rows of each channel's pane"},
    option_entry{"min-db", 0, "DB", "-120", "a number, 20 to 200 dB below --max-db", "level drawn darkest"},
    option_entry{"max-db", 0, "DB", "0", "a number, 20 to 200 dB above --min-db", "level drawn brightest"},
    option_entry{"scale", 's', "linear|log|mel", "linear", "linear, log or mel", "frequency axis"},
    option_entry{"min-freq", 0, "HZ", "0 (20 on log and mel)", "0 to half the sample rate, as 8000, 8000Hz, 8k or 8kHz",
                 "lowest frequency shown"},
    option_entry{"max-freq", 0, "HZ", "half the sample rate",
                 "above --min-freq, up to half the sample rate, as 8000, 8000Hz, 8k or 8kHz",
                 "highest frequency shown"},
    option_entry{"fit-max-freq", 0, "", "off", "",
                 "a --max-freq above half a file's sample rate draws up to half its rate instead of being refused "
                 "(several files: always)"},
    option_entry{"start", 0, "TIME", "0", "seconds, m:ss or h:mm:ss", "first moment drawn"},
    option_entry{"end", 0, "TIME", "the end of the file", "seconds, m:ss or h:mm:ss, after --start", "last moment drawn"},
    option_entry{"duration", 'd', "TIME", "to the end of the file", "seconds, m:ss or h:mm:ss, above 0", "length drawn (instead of --end)"},
    option_entry{"window", 0, "kaiser|hann|blackman-harris", "kaiser", "kaiser, hann or blackman-harris",
                 "window of each transform"},
    option_entry{"fft-size", 0, "N", "by the pane's rows", "a power of two from 256 to 65536",
                 "length of each transform"},
    option_entry{"columns", 0, "mean|peak", "mean", "mean or peak",
                 "each pixel: the mean power of its column's frames, or the strongest"},
    option_entry{"channels", 'c', "each|mix|LIST", "each", "each, mix, or 1-based numbers or names such as FL,FR,LFE",
                 "panes: one per channel, one of their power sum, or those listed"},
    option_entry{"palette", 'p', "NAME", "magma", "magma, viridis, inferno, plasma, cividis or grey", "colour map",
                 "magma|viridis|inferno|plasma|cividis|grey"},
    option_entry{"light", 0, "", "off", "", "light background"},
    option_entry{"no-legend", 0, "", "off", "", "the plot alone: no header, axes or colour bar"},
    option_entry{"title", 't', "TEXT", "the file's name", "", "the header's title"},
    option_entry{"no-analysis", 0, "", "off", "", "no analysis: no analysis line, cut-off marks or Analysis chunk"},
    option_entry{"json", 0, "PATH", "none", "a file path, or - for standard output",
                 "writes the file's analysis as one line of JSON"},
    option_entry{"no-image", 0, "", "off", "", "writes no picture (the output path is not touched)"},
    option_entry{"threads", 0, "N", "one per usable core", "1 to 1024", "workers (1: one pass on one thread)"},
    option_entry{"memory", 0, "SIZE", "half the machine's memory", "64M to 1024T; bytes, or with K, M, G or T",
                 "the most memory the picture and its workers may take: past it fewer workers, or the file is "
                 "refused"},
};

// Names put here are passed over by parse_options before the table is searched. With none listed,
// every name has to be in the table.
constexpr std::array<std::string_view, 0> reserved = {};

} // namespace

// The array lives as long as the program, so the span, and pointers to its rows such as
// find_option returns, stay valid.
std::span<const option_entry> option_table() { return options; }

std::span<const std::string_view> reserved_option_names() { return reserved; }

// Takes digits and at most one unit letter, in powers of 1024: "64M" is 64 << 20 = 67108864.
std::optional<std::uint64_t> memory_size(std::string_view text)
{
    std::uint64_t number = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Checked before the multiplication: a number up to 2^50 times ten plus a digit stays far
        // below 2^64, so the sum cannot wrap.
        if (number > (std::uint64_t{1} << 50)) return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    // A unit needs a number before it, so "M" alone and empty text are refused.
    if (at == 0) return std::nullopt;
    const std::string_view unit = text.substr(at);
    int shift = 0;
    // The rest must be exactly one letter; "MB" or a space before the unit matches nothing and is
    // refused.
    if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (unit == "T" || unit == "t") shift = 40;
    else if (!unit.empty()) return std::nullopt;
    // Keeps the shifted result within 2^60. For "G" the number may be up to 2^30, since 2^30 << 30
    // is just 2^60.
    if (number > (std::uint64_t{1} << (60 - shift))) return std::nullopt;
    return number << shift;
}

} // namespace vorl
