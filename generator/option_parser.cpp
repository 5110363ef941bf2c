/*
 * Reads the argument entries into render_options and writes the picture's settings back out as one
 * line. parse_options looks each entry up in option_table(), wraps it in an option_reader that
 * converts the value or throws, and stores the result. Rules that tie two options together are
 * checked after the loop, since entries may come in any order; the entries concerned are kept
 * until then so that messages can quote them. options_record works on the finished record, where a
 * duration has already become an end time.
 */
#include "option_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "failure.h"

namespace vorl {

namespace {

// The pointer leads into the table itself, not to a copy; null means the name is unknown.
const option_entry* find_option(std::string_view name)
{
    for (const option_entry& entry : option_table())
        if (entry.name == name) return &entry;
    return nullptr;
}

// parse_options asks this before find_option, so a reserved name is skipped whole, whatever its
// value, and raises no error.
bool reserved(std::string_view name)
{
    const auto names = reserved_option_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whole text as a number, nothing before or after it.
template <typename number>
bool parse_number(std::string_view text, number& value)
{
    if (text.empty()) return false;
    // std::from_chars takes a minus sign but no plus, so "+5" would fail without this. A lone "+"
    // leaves empty text, which from_chars refuses.
    if (text.front() == '+') text.remove_prefix(1);
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping short of the end is a failure too: "12x" parses as 12 but leaves the "x". A number
    // too large for the type comes back as an error, not as a wrapped value.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return false;
    // from_chars also reads "inf" and "nan", which would slip through or upset later range
    // comparisons.
    if constexpr (std::is_floating_point_v<number>) return std::isfinite(value);
    return true;
}

// "12", "05" or "5.25": digits with an optional fraction, no sign.
bool parse_unsigned_seconds(std::string_view text, double& value)
{
    // Asking for a digit first keeps out signs, a bare ".5" and words like "inf" before the
    // general parser sees them.
    if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return false;
    return parse_number(text, value) && value >= 0;
}

// One entry while it is being read. It owns a copy of the entry for messages, but only refers to
// the table row and views the value in the caller's text, so it must not outlive either. Its
// conversions return a value within range or throw; none returns a marker for failure.
struct option_reader {
    std::string entry;
    const option_entry& option;
    std::string_view value;

    // Declared noreturn so that conversions such as choice can end in it without a return
    // statement.
    [[noreturn]] void refuse(const std::string& why) const
    {
        throw failure(vorl_usage, "bad option " + quoted(entry) + ": " + why);
    }
    // "PX in --width=PX runs from 100 to 20000"
    [[noreturn]] void out_of_range() const
    {
        refuse(std::string(option.value_name) + " in --" + std::string(option.name) + "=" +
               std::string(option.value_name) + " " + range_words());
    }
    // Words the table's range_text as the end of a sentence. "100 to 20000" opens with a digit and
    // gives "runs from 100 to 20000"; "a power of two from 256 to 65536" also holds " to " but
    // opens with a word, so it gives "is a power of two from 256 to 65536".
    std::string range_words() const
    {
        const std::string range(option.range_text);
        if (range.find(" to ") != std::string::npos && range.find_first_of("0123456789") == 0)
            return "runs from " + range;
        return "is " + range;
    }

    // Both ends are allowed. Text that is no number and a number outside the range get the same
    // message, which states the range.
    int integer(int low, int high) const
    {
        int number = 0;
        if (!parse_number(value, number) || number < low || number > high) out_of_range();
        return number;
    }
    double real(double low, double high) const
    {
        double number = 0;
        if (!parse_number(value, number) || number < low || number > high) out_of_range();
        return number;
    }
    // Hz, or kHz with "k": "8000", "8000Hz", "8k", "8kHz", "8 kHz".
    double frequency(double low, double high) const
    {
        std::string_view text = value;
        double scale = 1;
        // Compares without regard to case, with `tail` given in lower case, and on a match also
        // cuts the suffix off `text`. Calling it therefore changes what the next call sees.
        const auto ends_with = [&](std::string_view tail) {
            if (text.size() < tail.size()) return false;
            for (std::size_t i = 0; i < tail.size(); ++i) {
                char c = text[text.size() - tail.size() + i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != tail[i]) return false;
            }
            text.remove_suffix(tail.size());
            return true;
        };
        // The order matters: with "hz" tried before "khz", "8kHz" would lose only "Hz" and leave
        // "8k", which is no number. The first match ends the chain, so at most one suffix goes.
        // `text` is still a prefix of `value`, so value[text.size()] is the first letter cut off,
        // and a "k" there means kilohertz.
        if (!ends_with("khz") && !ends_with("hz") && !ends_with("k")) {
        } else if (value.size() > text.size() && (value[text.size()] == 'k' || value[text.size()] == 'K')) {
            scale = 1000;
        }
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        double number = 0;
        // The limits are in Hz, so they are held against the scaled number: "8 kHz" is cut to "8
        // ", then "8", and checked as 8000.
        if (!parse_number(text, number) || number * scale < low || number * scale > high) out_of_range();
        return number * scale;
    }
    // Sets no limits of its own; callers compare the result with zero or with the start where that
    // matters.
    double time() const
    {
        double seconds = 0;
        if (!parse_time(value, seconds)) out_of_range();
        return seconds;
    }
    // Matches the whole value with case, so "Hann" is refused. The message lists the names from
    // the table's range_text, not from `choices`, so a new name has to be added in both places.
    template <typename kind, std::size_t count>
    kind choice(const std::pair<std::string_view, kind> (&choices)[count]) const
    {
        for (const auto& [name, result] : choices)
            if (value == name) return result;
        refuse("--" + std::string(option.name) + " is " + std::string(option.range_text));
    }
};

// Checks only the form of a list. Whether a number or name fits a channel of the file is not
// decided here.
void read_channels(const option_reader& reader, picture_options& picture)
{
    const std::string_view value = reader.value;
    if (value == "each" || value == "mix") {
        picture.channels = value == "each" ? channel_mode::each : channel_mode::mix;
        // Drops the list of an earlier --channels entry, so that the later entry wins entirely and
        // options_record does not print leftover items.
        picture.channel_list.clear();
        return;
    }
    std::vector<std::string> list;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = value.find(',', from);
        const std::string_view item = value.substr(from, comma == std::string_view::npos ? value.npos : comma - from);
        // An empty item is no word, which refuses an empty value, "FL,,FR" and a trailing comma.
        const bool word = !item.empty() && std::all_of(item.begin(), item.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
        if (!word) reader.refuse("--channels is " + std::string(reader.option.range_text));
        list.emplace_back(item);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    // The picture is changed only once every item has passed.
    picture.channels = channel_mode::list;
    picture.channel_list = std::move(list);
}

} // namespace

namespace {

// The shortest text that reads back as the same double.
std::string exact_number(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Printable ASCII as it is, a backslash doubled, every other byte as \xNN.
std::string ascii_escaped(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : text) {
        // A plain char may be negative; as an unsigned byte, its upper and lower four bits are
        // valid indexes into `digits`. The two bytes of a UTF-8 "é" come out as \xc3\xa9.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            // Doubled so that a backslash typed in a title cannot be mistaken for the start of an
            // escaped byte.
            escaped += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            escaped += c;
        } else {
            escaped += "\\x";
            escaped += digits[byte >> 4];
            escaped += digits[byte & 15];
        }
    }
    return escaped;
}

} // namespace

// Builds the line in a fixed order with numbers written exactly, since two records are compared as
// text. Workers and the memory bound are not written, so renders that differ only in those share a
// record. A start of 10 with a duration of 5 gives the same line as a start of 10 with an end of
// 15, because parse_options stores both as end_s.
std::string options_record(const render_options& options)
{
    const picture_options& p = options.picture;
    const auto optional_number = [](const std::optional<double>& value) {
        return value ? exact_number(*value) : std::string("default");
    };
    // In list mode this starts empty and the loop joins the items with commas; for "each" and
    // "mix" read_channels has left the list empty, so the word stands alone.
    std::string channels = p.channels == channel_mode::each ? "each" : p.channels == channel_mode::mix ? "mix" : "";
    for (const std::string& item : p.channel_list) channels += (channels.empty() ? "" : ",") + item;
    std::string record = "width=" + std::to_string(p.plot_width) +
                         " height=" + (p.pane_height > 0 ? std::to_string(p.pane_height) : std::string("default")) +
                         " min-db=" + exact_number(p.min_db) + " max-db=" + exact_number(p.max_db) + " scale=" +
                         (p.scale == frequency_scale::linear ? "linear" : p.scale == frequency_scale::log ? "log" : "mel") +
                         " min-freq=" + optional_number(p.min_hz) + " max-freq=" + optional_number(p.max_hz) +
                         " start=" + exact_number(p.start_s) + " end=" + optional_number(p.end_s) + " window=" +
                         (p.window == window_kind::kaiser ? "kaiser" : p.window == window_kind::hann ? "hann" : "blackman-harris") +
                         " fft-size=" + (p.fft_size > 0 ? std::to_string(p.fft_size) : std::string("default")) +
                         " columns=" + (p.columns == column_mode::peak ? "peak" : "mean") + " channels=" + channels +
                         " palette=" + p.palette + " light=" + (p.light ? "yes" : "no") +
                         " legend=" + (p.legend ? "yes" : "no") + " analysis=" + (options.output.analysis ? "yes" : "no");
    // Last, as it may hold spaces.
    record += " title=" + (p.title ? "\"" + ascii_escaped(*p.title) + "\"" : std::string("default"));
    return record;
}

// Splits at the colons, then folds the fields from the left, multiplying by 60 at each step.
// `seconds` is written only on success, so a refused text leaves the caller's value alone.
bool parse_time(std::string_view text, double& seconds)
{
    // Up to three fields, hours and minutes whole, seconds (and minutes
    // after hours) below 60 once a larger unit is given.
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = text.find(':', from);
        fields.push_back(text.substr(from, colon == std::string_view::npos ? text.npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (fields.size() > 3) return false;
    double total = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool last = i + 1 == fields.size();
        double part = 0;
        // Empty fields fail here, which covers empty text, "1:" and ":30".
        if (!parse_unsigned_seconds(fields[i], part)) return false;
        if (!last && part != std::floor(part)) return false;
        // After a colon: two digits, and a fraction only on the seconds.
        const std::string_view field = fields[i];
        // Takes "05" and, for the last field, "05.25"; "1:5" and "1:05." are refused. The first
        // field is free of both this and the limit of 60, so "90:00" is 5400 seconds.
        const bool two_digits = field.size() == 2 || (last && field.size() > 3 && field[2] == '.');
        if (i > 0 && (part >= 60 || !two_digits)) return false;
        // "1:02:03.25" runs 1, then 1 * 60 + 2 = 62, then 62 * 60 + 3.25 = 3723.25.
        total = total * 60 + part;
    }
    seconds = total;
    return true;
}

// Handles entries from left to right and throws at the first bad one, so a caller gets a complete
// record or none.
render_options parse_options(std::span<const std::string_view> entries)
{
    render_options options;
    picture_options& picture = options.picture;
    // Held apart from the picture until the loop ends: --end and --duration exclude each other,
    // and both depend on a --start that may come later.
    std::optional<std::string> end_entry, duration_entry;
    std::optional<double> end, duration;
    std::string min_db_entry, max_db_entry; // as given, when given
    std::string min_hz_entry, max_hz_entry;
    for (const std::string_view entry : entries) {
        if (!entry.starts_with("--") || entry.size() == 2)
            throw failure(vorl_usage, "bad argument " + quoted(std::string(entry)) +
                                          ": options after the two paths take the form --name=VALUE");
        // Only the first "=" splits, so a value may hold more of them: "--title=a=b" has the value
        // "a=b".
        const std::size_t equals = entry.find('=');
        const std::string_view name = entry.substr(2, equals == entry.npos ? entry.npos : equals - 2);
        if (reserved(name)) continue;
        const option_entry* option = find_option(name);
        if (!option) throw failure(vorl_usage, "unknown option " + quoted(std::string(entry)));
        const option_reader reader{std::string(entry), *option,
                                   equals == entry.npos ? std::string_view() : entry.substr(equals + 1)};
        // A table row without a value name is a flag. "--light=" is refused as well, since the "="
        // alone counts as giving a value, while "--title=" passes with an empty one.
        const bool flag = option->value_name.empty();
        if (flag && equals != entry.npos) reader.refuse("--" + std::string(name) + " takes no value");
        if (!flag && equals == entry.npos)
            reader.refuse("--" + std::string(name) + "=" + std::string(option->value_name) + " needs a value");

        // Each table row needs its branch in this chain: a name that is in the table but not here
        // would be accepted and have no effect. The limits in the branches are the ones enforced;
        // the table holds them only as text for messages.
        if (name == "threads") {
            options.passes.workers = reader.integer(1, 1024);
        } else if (name == "memory") {
            // memory_size knows the units but not this option's limits, 64 MiB to 1024 TiB, so
            // both are checked here.
            const std::optional<std::uint64_t> bytes = memory_size(reader.value);
            if (!bytes || *bytes < (std::uint64_t{64} << 20) || *bytes > (std::uint64_t{1024} << 40))
                reader.out_of_range();
            options.passes.memory = *bytes;
        } else if (name == "width") {
            picture.plot_width = reader.integer(100, 20000);
        } else if (name == "height") {
            picture.pane_height = reader.integer(64, 8000);
        } else if (name == "min-db") {
            // Only a coarse limit; the distance to --max-db is checked after the loop, when both
            // levels are known.
            picture.min_db = reader.real(-1000, 1000);
            min_db_entry = entry;
        } else if (name == "max-db") {
            picture.max_db = reader.real(-1000, 1000);
            max_db_entry = entry;
        } else if (name == "scale") {
            picture.scale = reader.choice<frequency_scale>(
                {{"linear", frequency_scale::linear}, {"log", frequency_scale::log}, {"mel", frequency_scale::mel}});
        } else if (name == "min-freq") {
            picture.min_hz = reader.frequency(0, 1e6);
            min_hz_entry = entry;
        } else if (name == "max-freq") {
            picture.max_hz = reader.frequency(0, 1e6);
            if (*picture.max_hz <= 0) reader.refuse("--max-freq lies above 0 Hz");
            max_hz_entry = entry;
        } else if (name == "start") {
            picture.start_s = reader.time();
        } else if (name == "end") {
            end = reader.time();
            end_entry = entry;
        } else if (name == "duration") {
            duration = reader.time();
            // parse_time accepts "0", but a picture needs some length.
            if (*duration <= 0) reader.out_of_range();
            duration_entry = entry;
        } else if (name == "window") {
            picture.window = reader.choice<window_kind>({{"kaiser", window_kind::kaiser},
                                                         {"hann", window_kind::hann},
                                                         {"blackman-harris", window_kind::blackman_harris}});
        } else if (name == "fft-size") {
            const int size = reader.integer(256, 65536);
            // A power of two has a single bit set, so taking away 1 flips it and all below: 1024 &
            // 1023 is 0, while 1000 & 999 is 992. integer() has already ruled out zero and
            // negative sizes.
            if ((size & (size - 1)) != 0) reader.out_of_range();
            picture.fft_size = size;
        } else if (name == "columns") {
            picture.columns =
                reader.choice<column_mode>({{"mean", column_mode::mean}, {"peak", column_mode::peak}});
        } else if (name == "channels") {
            read_channels(reader, picture);
        } else if (name == "palette") {
            picture.palette = reader.choice<std::string_view>(
                {{"magma", "magma"}, {"viridis", "viridis"}, {"inferno", "inferno"}, {"plasma", "plasma"},
                 {"cividis", "cividis"}, {"grey", "grey"}});
        } else if (name == "fit-max-freq") {
            picture.fit_max_hz = true;
        } else if (name == "light") {
            picture.light = true;
        } else if (name == "no-legend") {
            picture.legend = false;
        } else if (name == "no-analysis") {
            options.output.analysis = false;
        } else if (name == "no-image") {
            options.output.image = false;
        } else if (name == "json") {
            if (reader.value.empty()) reader.refuse("--json=PATH needs a path (- for standard output)");
            options.output.json_path = std::string(reader.value);
        } else if (name == "title") {
            picture.title = std::string(reader.value);
        }
    }

    // Tested on the final pair, given or default: a lone --min-db=-10 against a maximum of 0
    // leaves a range of 10 and is refused. The message blames the entry that was given, or both,
    // and states the other level when it was not given.
    const double range = picture.max_db - picture.min_db;
    if (range < 20 || range > 200) {
        const auto db = [](double value) { return std::to_string(static_cast<long long>(std::llround(value))); };
        if (!min_db_entry.empty() && !max_db_entry.empty())
            throw failure(vorl_usage, "bad options " + quoted(min_db_entry) + " and " + quoted(max_db_entry) +
                                          ": --max-db must lie 20 to 200 dB above --min-db");
        if (!min_db_entry.empty())
            throw failure(vorl_usage, "bad option " + quoted(min_db_entry) +
                                          ": --min-db must lie 20 to 200 dB below --max-db (" + db(picture.max_db) +
                                          ")");
        throw failure(vorl_usage, "bad option " + quoted(max_db_entry) +
                                      ": --max-db must lie 20 to 200 dB above --min-db (" + db(picture.min_db) + ")");
    }
    if (end && duration)
        throw failure(vorl_usage, "bad options " + quoted(*end_entry) + " and " + quoted(*duration_entry) +
                                      ": give --end or --duration, not both");
    if (end) {
        if (*end <= picture.start_s)
            throw failure(vorl_usage, "bad option " + quoted(*end_entry) + ": --end must come after --start");
        picture.end_s = end;
    }
    // Added after the loop so that a --start placed behind --duration still counts.
    if (duration) picture.end_s = picture.start_s + *duration;
    // A logarithm has no value at 0 Hz. Checked here because --scale may follow --min-freq.
    if (picture.scale != frequency_scale::linear && picture.min_hz && *picture.min_hz <= 0)
        throw failure(vorl_usage, "bad option " + quoted(min_hz_entry) + ": a log or mel scale starts above 0 Hz");
    // The lowest frequency when none is given; the log and mel scales start at 20 Hz, so
    // "--scale=log --max-freq=15" is refused although 15 is above zero.
    const double low = picture.min_hz.value_or(picture.scale == frequency_scale::linear ? 0.0 : 20.0);
    if (picture.max_hz && *picture.max_hz <= low)
        throw failure(vorl_usage, "bad option " + quoted(max_hz_entry) + ": --max-freq must lie above --min-freq (" +
                                      std::to_string(static_cast<long long>(std::llround(low))) + " Hz)");
    return options;
}

} // namespace vorl
