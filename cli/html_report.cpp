/*
 * Builds the report over a batch of analysed files: a sortable HTML page and the same table as
 * CSV, both from the files' JSON lines. Both go through in_report_order, which keeps one object
 * per file and puts the suspicious first, and both judge an object with verdict_of, so page and
 * table agree. The accessors at, number, flag and text treat a figure that is missing, null or of
 * another type as absent, and the rest shows absence as a dash or an empty field. The finished
 * texts are written whole into the report's folder.
 */
#include "html_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "failure.h"
#include "fnv1a.h"
#include "json_lines.h"
#include "output/name_text.h"
#include "path_text.h"
#include "system/file_ops.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vorl_cli {

namespace {

// A value at `path` in `object`, or nothing when any step is missing or null.
const json* at(const json& object, std::initializer_list<const char*> path)
{
    // The result points into `object`, so it is good only as long as that lives; an empty path
    // gives the object itself.
    const json* here = &object;
    for (const char* name : path) {
        if (!here->is_object()) return nullptr;
        const auto found = here->find(name);
        if (found == here->end() || found->is_null()) return nullptr;
        here = &*found;
    }
    return here;
}

std::optional<double> number(const json& object, std::initializer_list<const char*> path)
{
    const json* value = at(object, path);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<bool> flag(const json& object, std::initializer_list<const char*> path)
{
    const json* value = at(object, path);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::string text(const json& object, std::initializer_list<const char*> path)
{
    const json* value = at(object, path);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The value a column sorts by: the number itself, whatever it shows.
std::string sort_value(double value)
{
    // 17 significant digits are enough for any double to be read back unchanged, so values that
    // differ do not sort as equal.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

const char* const dash = "\xe2\x80\x94"; // what a missing figure shows

// What td writes as one table cell, as it stands, without escaping. A missing figure has an empty
// value, which leaves data-value out and lets the script sort it last.
struct cell {
    std::string shown;      // HTML, already escaped
    std::string value;      // data-value for sorting; empty: the shown text
    std::string css;        // class
};

// The scale applies to the shown text alone: a cut-off of 16000 Hz with scale 0.001 and one
// decimal shows 16.0 and sorts by 16000. The order is the same as long as the scale is positive.
cell figure(std::optional<double> value, int decimals, double scale = 1)
{
    if (!value) return {dash, "", "none"};
    return {fixed(*value * scale, decimals), sort_value(*value), ""};
}

// Three cases: unknown is a dash and not a no, and a known value sorts as 1 or 0. Only a yes can
// be marked, and only in a column that asks for it.
cell yes_no(std::optional<bool> value, bool warn_when_yes)
{
    if (!value) return {dash, "", "none"};
    return {*value ? "yes" : "no", *value ? "1" : "0", *value && warn_when_yes ? "warn" : ""};
}

std::string format_words(const json& object)
{
    std::string words = text(object, {"format", "name"});
    if (const auto rate = number(object, {"format", "sample_rate"})) {
        std::string khz = fixed(*rate / 1000.0, 1);
        // 48000 comes out of fixed as 48.0 and is shortened to 48, while 44.1 keeps its decimal.
        if (khz.size() > 2 && khz.compare(khz.size() - 2, 2, ".0") == 0) khz.resize(khz.size() - 2);
        words += (words.empty() ? "" : ", ") + khz + " kHz";
    }
    if (const auto channels = number(object, {"format", "channels"})) {
        const int count = static_cast<int>(*channels);
        words += count == 1 ? ", mono" : count == 2 ? ", stereo" : ", " + std::to_string(count) + " channels";
    }
    if (flag(object, {"format", "lossy"}).value_or(false))
        if (const auto rate = number(object, {"format", "bit_rate"}))
            words += ", " + fixed(*rate, 0) + " kbit/s" + (flag(object, {"format", "vbr"}).value_or(false) ? " VBR" : "");
    return words;
}

int clipped_runs(const json& object)
{
    // -1 says that no channel has a figure, which the page shows as a dash; 0 says that the
    // figures are there and add up to none. Channels without a figure are passed over, so 2 and a
    // missing one make 2.
    int runs = 0;
    const json* channels = at(object, {"channels"});
    if (!channels || !channels->is_array()) return -1;
    bool any = false;
    for (const json& channel : *channels) {
        const auto found = number(channel, {"clipped_runs"});
        if (!found) continue;
        any = true;
        runs += static_cast<int>(*found);
    }
    return any ? runs : -1;
}

// 32000 -> "32", 22050 -> "22.05".
std::string kilohertz(double hz, int decimals)
{
    std::string text = fixed(hz / 1000.0, decimals);
    // Only a text with a point loses its zeros: 22.050 becomes 22.05 and 32.000 becomes 32, but
    // 100 without decimals must not become 1.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

// Why a file is suspicious, in the words the report's verdict shows.

std::vector<std::string> reasons_of(const json& object)
{
    // Each check stands alone, so one file can gather several reasons, in this fixed order. The
    // suspicious flag is not looked at here; a caller that wants reasons for suspicious files
    // alone tests it first.
    std::vector<std::string> reasons;
    const std::string band = text(object, {"verdict", "band_limit"});
    if (band == "silent") reasons.push_back("silent");
    if (flag(object, {"verdict", "truncated"}).value_or(false)) {
        const auto decoded = number(object, {"verdict", "decoded_s"});
        const auto declared = number(object, {"verdict", "declared_s"});
        reasons.push_back(decoded && declared ? "truncated: " + fixed(*decoded, 1) + " of " + fixed(*declared, 1) + " s"
                                              : "truncated");
    }
    if (band == "lossy_steep") {
        const auto cutoff = number(object, {"verdict", "cutoff_hz"});
        reasons.push_back(cutoff ? "lossy source: steep edge at " + fixed(*cutoff / 1000.0, 1) + " kHz"
                                 : "lossy source: steep edge");
    }
    if (flag(object, {"verdict", "upsampled"}).value_or(false)) {
        const auto from = number(object, {"verdict", "upsampled_from_hz"});
        reasons.push_back(from ? "upsampled from " + kilohertz(*from, 3) + " kHz" : "upsampled");
    }
    if (const int runs = clipped_runs(object); runs > 0)
        reasons.push_back("clipped: " + std::to_string(runs) + (runs == 1 ? " run" : " runs"));
    const auto bits = number(object, {"format", "bits"});
    const auto used = number(object, {"verdict", "effective_bits"});
    // Fewer bits in use than the format has: 16 of 24 gives "padded: 16 of 24 bits". Equal counts
    // or a missing one give no reason.
    if (bits && used && *used < *bits)
        reasons.push_back("padded: " + fixed(*used, 0) + " of " + fixed(*bits, 0) + " bits");
    return reasons;
}

// The verdict: suspicious in a warm colour, clean in a calm one, and a
// file the analysis cannot judge (or was not asked to) neutral.  Sorted
// by how much a file wants a look: suspicious first.
struct verdict {
    // Also the key by which row_of and report_csv tell a suspicious file, so the word has to
    // change in those places and in the style together.
    std::string css;
    std::string words;
    int rank = 0;
};

verdict verdict_of(const json& object)
{
    // The flag alone makes a file suspicious; the reasons only supply the words, and with none
    // found the word suspicious stands in for them.
    const std::optional<bool> suspicious = flag(object, {"verdict", "suspicious"});
    if (suspicious.value_or(false)) {
        std::string words;
        for (const std::string& reason : reasons_of(object))
            words += (words.empty() ? "" : "; ") + reason;
        return {"suspicious", words.empty() ? "suspicious" : words, 0};
    }
    const std::string band = text(object, {"verdict", "band_limit"});
    // Clean needs an outright false and a band limit that could be judged. A missing flag, a
    // missing band limit or cannot_tell all fall to unsure, so an object without a verdict is not
    // passed as clean.
    if (!suspicious || band.empty() || band == "cannot_tell") return {"unsure", "cannot tell", 1};
    return {"clean", "clean", 2};
}

// The columns' headers, which a narrow screen shows beside each figure.
const char* const labels[] = {"Picture", "File", "Verdict", "Format", "Band limit", "Cut-off (kHz)",
                              "True peak (dBTP)", "Clipped runs", "Loudness (LUFS)", "Range (LU)", "Bits",
                              "Upsampled", "Dual mono"};

// `column` indexes labels and has to be within it; row_of passes the numbers by hand, so a column
// added or moved changes there, in labels and in the header types of report_page.
std::string td(const cell& c, int column)
{
    std::string out = std::string("<td data-label=\"") + labels[column] + "\"";
    if (!c.css.empty()) out += " class=\"" + c.css + "\"";
    if (!c.value.empty()) out += " data-value=\"" + c.value + "\"";
    return out + ">" + c.shown + "</td>";
}

// A path that a narrow column may break after each separator, and nowhere else.
std::string breakable_path(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        out += html_escaped(std::string(1, c));
#ifdef _WIN32
        if (c == '/' || c == '\\') out += "<wbr>";
#else
        // A backslash here begins an escape (\e, \xNN), no separator.
        if (c == '/') out += "<wbr>";
#endif
    }
    return out;
}

// `name`, the file's bytes, is what its picture is named from; the row
// shows its text, its controls escaped as a message shows them.
std::string row_of(const json& object, const std::string& name)
{
    // Controls are escaped here but HTML is not yet: breakable_path and html_escaped do that at
    // each use below, and doing it here as well would escape twice.
    const std::string file = vorl::escaped(text(object, {"file"}));
    const verdict judged = verdict_of(object);
    std::string row = "<tr class=\"" + judged.css + "\" data-suspicious=\"" +
                      (judged.css == "suspicious" ? "true" : "false") + "\">";

    const std::string picture = html_escaped(report_picture_name(name));
    if (at(object, {"image"})) {
        // The thumbnail's height from the picture's own, so that the rows
        // keep their place while thumbnails load.
        std::string height;
        // A picture of 1600 by 800 gets a height of 160 * 800 / 1600 = 80. With a width of 0 or
        // less the height is left out, which also avoids dividing by zero.
        const auto width_px = number(object, {"image", "width"}), height_px = number(object, {"image", "height"});
        if (width_px && height_px && *width_px > 0)
            height = " height=\"" + std::to_string(static_cast<int>(std::lround(160 * *height_px / *width_px))) + "\"";
        row += "<td data-label=\"Picture\" class=\"picture\"><a href=\"" + picture + "\"><img src=\"" + picture +
               "\" width=\"160\"" + height + " loading=\"lazy\" alt=\"spectrogram of " + html_escaped(file) +
               "\"></a></td>";
    }
    else
        row += "<td data-label=\"Picture\" class=\"picture none\">" + std::string(dash) + "</td>";
    row += "<td data-label=\"File\" class=\"file\">" + breakable_path(file) + "</td>";
    row += "<td data-label=\"Verdict\" class=\"verdict " + judged.css + "\" data-value=\"" +
           std::to_string(judged.rank) + "\">" + html_escaped(judged.words) + "</td>";
    row += td({html_escaped(format_words(object)), "", ""}, 3);

    const std::string band_text = text(object, {"verdict", "band_limit_text"});
    row += td({band_text.empty() ? dash : html_escaped(band_text), "", band_text.empty() ? "none" : ""}, 4);
    row += td(figure(number(object, {"verdict", "cutoff_hz"}), 1, 0.001), 5);

    cell peak = figure(number(object, {"loudness", "true_peak_dbtp"}), 1);
    if (const auto value = number(object, {"loudness", "true_peak_dbtp"}); value && *value > 0) peak.css = "warn";
    row += td(peak, 6);

    const int runs = clipped_runs(object);
    row += td(runs < 0 ? cell{dash, "", "none"}
                       : cell{std::to_string(runs), std::to_string(runs), runs > 0 ? "warn" : ""},
              7);
    row += td(figure(number(object, {"loudness", "integrated_lufs"}), 1), 8);
    row += td(figure(number(object, {"loudness", "range_lu"}), 1), 9);

    // Bits: the format's, and the ones in use when fewer carry anything.
    const auto bits = number(object, {"format", "bits"});
    const auto used = number(object, {"verdict", "effective_bits"});
    // Three cases: neither count known, a dash; fewer in use than the format has, both shown and
    // marked, as 24 (16 used), sorted by the 16; otherwise the one figure.
    if (!bits && !used) {
        row += td({dash, "", "none"}, 10);
    } else if (bits && used && *used < *bits) {
        row += td({fixed(*bits, 0) + " (" + fixed(*used, 0) + " used)", sort_value(*used), "warn"}, 10);
    } else {
        // One of the two is present here, as the first case took the rows with neither, so `used`
        // has a value when `bits` is missing.
        const double shown = bits ? *bits : *used;
        row += td({fixed(shown, 0), sort_value(used ? *used : shown), ""}, 10);
    }
    row += td(yes_no(flag(object, {"verdict", "upsampled"}), true), 11);
    row += td(yes_no(flag(object, {"verdict", "dual_mono"}), false), 12);
    return row + "</tr>\n";
}

// The selectors rest on the classes, ids and data- attributes that td, row_of and report_page
// write, and have to change with them. On a narrow screen the header row is hidden and data-label
// takes its place.
const char* const style = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #ccc; padding: .25em .5em; vertical-align: middle; text-align: left; }
th { background: #eee; position: sticky; top: 0; }
th[data-type] { cursor: pointer; user-select: none; }
th[aria-sort="ascending"]::after { content: " \25B2"; }
th[aria-sort="descending"]::after { content: " \25BC"; }
td[data-value]:not(.verdict) { text-align: right; font-variant-numeric: tabular-nums; }
td.file { overflow-wrap: break-word; max-width: 22em; }
td.picture img { display: block; border: 0; max-width: 100%; height: auto; }
td.verdict { font-weight: bold; max-width: 16em; }
td.verdict.suspicious { background: #f6c28b; color: #6b2a00; }
td.verdict.clean { background: #bfe3d6; color: #0c4a3a; }
td.verdict.unsure { background: #e4e4e4; color: #444; }
td.warn { background: #fde2c8; }
td.none { color: #999; }
tr.failed td.message { color: #8a1f11; }
#controls { margin: .6em 0; display: flex; flex-wrap: wrap; gap: .4em 1.2em; align-items: center; }
#controls input[type="search"] { font: inherit; padding: .2em .4em; min-width: 14em; }
#files tr[hidden] { display: none; }
/* A narrow screen: one card per file, each figure under its column's name. */
@media (max-width: 48em) {
  body { margin: .8em; }
  #files, #files tbody, #files tr, #files td { display: block; }
  #files { border: 0; background: none; }
  #files thead { display: none; }
  #files tr { background: #fff; border: 1px solid #ccc; border-radius: 4px; margin: 0 0 .8em; padding: .3em .4em; }
  #files td { border: 0; padding: .15em .3em; max-width: none; text-align: left; }
  #files td[data-value]:not(.verdict) { text-align: left; }
  #files td::before { content: attr(data-label) ": "; color: #666; font-weight: normal; }
  #files td.picture::before, #files td.file::before { content: none; }
  #files td.file { font-weight: bold; }
  #files td.verdict { border-radius: 3px; }
}
)";

// Sorting by a header (again: the other way), a search over the names and
// verdicts, and "only suspicious".  Missing figures sort last either way;
// equal keys keep their order.  The rows come sorted by verdict.
const char* const script = R"(
(function () {
  var table = document.getElementById('files');
  if (!table || !table.tBodies.length) return;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var sorted = -1, descending = false;
  Array.prototype.forEach.call(heads, function (head, column) {
    if (head.getAttribute('aria-sort') === 'ascending') sorted = column;
  });
  function key(row, column, numeric) {
    var cell = row.cells[column];
    var value = cell.getAttribute('data-value');
    if (numeric) return value === null ? null : parseFloat(value);
    return cell.textContent.trim();
  }
  function sortBy(column) {
    var numeric = heads[column].getAttribute('data-type') === 'number';
    descending = sorted === column ? !descending : false;
    sorted = column;
    var rows = Array.prototype.slice.call(body.rows).map(function (row, index) {
      return { row: row, key: key(row, column, numeric), index: index };
    });
    rows.sort(function (a, b) {
      if (a.key === null || b.key === null) {
        if (a.key === b.key) return a.index - b.index;
        return a.key === null ? 1 : -1;
      }
      var order = numeric ? a.key - b.key : a.key.localeCompare(b.key);
      if (descending) order = -order;
      return order || a.index - b.index;
    });
    rows.forEach(function (entry) { body.appendChild(entry.row); });
    for (var i = 0; i < heads.length; ++i) heads[i].removeAttribute('aria-sort');
    heads[column].setAttribute('aria-sort', descending ? 'descending' : 'ascending');
  }
  Array.prototype.forEach.call(heads, function (head, column) {
    if (!head.hasAttribute('data-type')) return;
    head.tabIndex = 0;
    head.title = 'sort by this column (again: the other way)';
    head.addEventListener('click', function () { sortBy(column); });
    head.addEventListener('keydown', function (event) {
      if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); sortBy(column); }
    });
  });
  var controls = document.getElementById('controls');
  var search = document.createElement('input');
  search.type = 'search';
  search.id = 'search';
  search.placeholder = 'search names and verdicts';
  search.setAttribute('aria-label', 'search names and verdicts');
  controls.appendChild(search);
  var label = document.createElement('label');
  var box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'only-suspicious';
  label.appendChild(box);
  label.appendChild(document.createTextNode(' only suspicious'));
  controls.appendChild(label);
  function filter() {
    var words = search.value.trim().toLowerCase();
    Array.prototype.forEach.call(body.rows, function (row) {
      var text = (row.querySelector('td.file').textContent + ' ' +
                  row.querySelector('td.verdict').textContent).toLowerCase();
      row.hidden = (box.checked && row.getAttribute('data-suspicious') !== 'true') ||
                   (words !== '' && text.indexOf(words) < 0);
    });
  }
  box.addEventListener('change', filter);
  search.addEventListener('input', filter);
})();
)";

// The objects that parse, suspicious first, then those that cannot be
// told, then the clean ones; each kind in the order of their paths.
// A file's object and the bytes of its name, which its picture is named from.
struct named_object {
    std::string name;
    json object;
};

// One object per file, from its last line, the suspicious first, then by
// the files' paths, whichever order the files finished in.
std::vector<named_object> in_report_order(const std::vector<std::string>& json_lines)
{
    // A later line for the same name replaces the earlier one, and the map keeps the names in byte
    // order, which becomes the order within each kind.
    std::map<std::string, json> last;
    for (const std::string& line : json_lines) {
        std::string name;
        if (file_of_line(line, name)) last[name] = json::parse(line);
    }
    std::vector<named_object> objects;
    for (auto& [name, object] : last) objects.push_back({name, std::move(object)});
    // The sort has to be stable to keep the map's order inside a rank: a clean, b suspicious and c
    // suspicious come out as b, c, a.
    std::stable_sort(objects.begin(), objects.end(), [](const named_object& a, const named_object& b) {
        return verdict_of(a.object).rank < verdict_of(b.object).rank;
    });
    return objects;
}

// A CSV field, quoted where it must be (RFC 4180).
std::string csv_field(const std::string& value)
{
    // Text without a comma, quote or line break goes out as it is; otherwise it is wrapped and
    // each quote inside is doubled, so 7" mix becomes "7"" mix".
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The shortest text that reads back as the same number: the figure as the
// JSON line gives it (0.3, not 0.29999999999999999).
std::string csv_number(std::optional<double> value)
{
    if (!value) return {};
    char buffer[64];
    // to_chars writes no closing zero, so the length comes from written.ptr. The shortest form of
    // a double takes well under 64 characters, which leaves no failure to check, and the decimal
    // point is a point in any locale.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return std::string(buffer, written.ptr);
}

// A name as a cell: one that starts like a formula (=, +, -, @, a tab or a
// carriage return) is prefixed by an apostrophe, so that a spreadsheet
// opening the table shows it and never runs it.
std::string csv_name(const std::string& name)
{
    if (!name.empty() && std::string_view("=+-@\t\r").find(name.front()) != std::string_view::npos)
        return "'" + name;
    return name;
}

// Unknown is an empty field, kept apart from no.
std::string csv_flag(std::optional<bool> value)
{
    return value ? (*value ? "yes" : "no") : "";
}

// Whole or not at all, as the pictures are: a new file beside it, made as
// a new name only, renamed onto it; another user's link there is not
// written through.
void write_whole(const fs::path& target, const std::string& text)
{
    // check_written has to come before commit: the other way round, a file cut short could take
    // the target's name.
    vorl::temporary_output out(text_of(target));
    out.write(text.data(), text.size());
    out.check_written();
    out.commit();
}

} // namespace

// Both kinds of quote are replaced, so the result fits between tags and inside a quoted attribute.
// Each character of the source is looked at once, so the & of a replacement is not escaped again.
std::string html_escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string report_picture_name(const std::string& file)
{
    // A hash of the path's bytes as given: the same file, the same picture,
    // run after run; the page finds it from the bytes its line gives back.
    vorl::fnv1a hash;
    // unsigned char keeps bytes above 127 positive; a signed one could give another hash, and so
    // another name, on another platform.
    for (const unsigned char c : file) hash.add(c);
    // The stem is for the reader, while the hash of the whole path tells apart files that share
    // one: a/my song.flac gives images/my_song- followed by eight hex digits and .png, and b/my
    // song.flac as a rule gives other digits.
    std::string stem = text_of(path_of(file).stem());
    std::string safe;
    for (const char c : stem)
        safe += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                        c == '.'
                    ? c
                    : '_';
    // What is left is one-byte characters, so the cut cannot split one; it bounds the name's
    // length however long the stem was.
    if (safe.size() > 80) safe.resize(80);
    // An empty stem or one that begins with a point gets an underscore in front, so the picture is
    // not a hidden file.
    if (safe.empty() || safe[0] == '.') safe = "_" + safe;
    char suffix[20];
    // The low 32 bits as eight digits, padded with zeros: with the dash, .png and the closing zero
    // that is 14 of the 20 characters.
    std::snprintf(suffix, sizeof suffix, "-%08llx.png", static_cast<unsigned long long>(hash.value & 0xffffffffu));
    return "images/" + safe + suffix;
}

std::vector<std::string> verdict_reasons(const std::string& json_line)
{
    // Parsed without exceptions: a broken line gives a discarded value and so no reasons, and does
    // not stop the caller.
    const json object = json::parse(json_line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return {};
    return reasons_of(object);
}

std::string report_page(const std::vector<std::string>& json_lines, const std::vector<report_failure>& failures)
{
    const std::vector<named_object> objects = in_report_order(json_lines);
    std::string rows;
    const int files = static_cast<int>(objects.size());
    int suspicious = 0;
    for (const named_object& each : objects) {
        // The same test as in verdict_of, so the figure in the summary matches the rows marked
        // suspicious. The files counted as not suspicious include those that cannot be told.
        if (flag(each.object, {"verdict", "suspicious"}).value_or(false)) ++suspicious;
        rows += row_of(each.object, each.name);
    }

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>vorl: the analysis of " +
                       std::to_string(files) + (files == 1 ? " file" : " files") + "</title>\n<style>" + style +
                       "</style>\n</head>\n<body>\n";
    page += "<h1>The analysis of " + std::to_string(files) + (files == 1 ? " file" : " files") + "</h1>\n";
    page += "<p id=\"summary\">" + std::to_string(suspicious) + " suspicious, " +
            std::to_string(files - suspicious) + " not, " + std::to_string(failures.size()) +
            " failed. <a id=\"csv\" href=\"" + std::string(report_csv_name) + "\" download>The table as CSV</a>.</p>\n";
    // Left empty for the script to fill, so without scripting the page shows no search box that
    // does nothing.
    page += "<p id=\"controls\"></p>\n";
    std::string heads;
    for (int column = 0; column < static_cast<int>(std::size(labels)); ++column) {
        // A column without a type cannot be sorted: the script skips its header, as for the
        // pictures. The verdict counts as a number because its cells carry the rank.
        const char* type = column == 0 ? nullptr : column == 1 || column == 3 || column == 4 ? "text" : "number";
        heads += "<th";
        if (type) heads += std::string(" data-type=\"") + type + "\"";
        // The rows already come in rank order. The script reads this mark as its starting state,
        // so the first click on Verdict turns the order round.
        if (column == 2) heads += " aria-sort=\"ascending\"";
        heads += std::string(">") + labels[column] + "</th>";
    }
    page += "<table id=\"files\">\n<thead><tr>" + heads + "</tr></thead>\n<tbody>\n";
    page += rows;
    page += "</tbody>\n</table>\n";
    // A table of its own with another id, so sorting and search leave it alone.
    if (!failures.empty()) {
        page += "<h2>Files that failed</h2>\n<table id=\"failures\">\n<thead><tr><th>File</th><th>Why</th></tr>"
                "</thead>\n<tbody>\n";
        // The page is UTF-8 whatever the names and messages hold, and
        // shows no control character.
        for (const report_failure& failure : failures)
            page += "<tr class=\"failed\"><td class=\"file\">" +
                    breakable_path(vorl::escaped(vorl::as_utf8(failure.file))) + "</td><td class=\"message\">" +
                    html_escaped(vorl::escaped(vorl::as_utf8(failure.message))) + "</td></tr>\n";
        page += "</tbody>\n</table>\n";
    }
    // At the end of the body, because the script looks up the table and the controls as soon as it
    // runs.
    page += "<script>" + std::string(script) + "</script>\n</body>\n</html>\n";
    return page;
}

std::string report_csv(const std::vector<std::string>& json_lines)
{
    // The names stand in the order of `fields` below, sixteen in each; a column added to one has
    // to be added to the other. The cut-off is in Hz here, not in kHz as on the page.
    std::string csv = "file,verdict,reasons,format,band_limit,cutoff_hz,true_peak_dbtp,clipped_runs,"
                      "integrated_lufs,range_lu,bits,effective_bits,upsampled,upsampled_from_hz,dual_mono,"
                      "truncated\r\n";
    for (const auto& [name, object] : in_report_order(json_lines)) {
        const verdict judged = verdict_of(object);
        std::string reasons;
        // The verdict column holds the kind alone and the reasons have a column of their own; for
        // other verdicts that stays empty even where reasons_of would find some.
        if (judged.css == "suspicious")
            for (const std::string& reason : reasons_of(object)) reasons += (reasons.empty() ? "" : "; ") + reason;
        const int runs = clipped_runs(object);
        const std::vector<std::string> fields = {
            csv_name(text(object, {"file"})),
            judged.css == "suspicious" ? "suspicious" : judged.words,
            reasons,
            format_words(object),
            text(object, {"verdict", "band_limit_text"}),
            csv_number(number(object, {"verdict", "cutoff_hz"})),
            csv_number(number(object, {"loudness", "true_peak_dbtp"})),
            runs < 0 ? std::string() : std::to_string(runs),
            csv_number(number(object, {"loudness", "integrated_lufs"})),
            csv_number(number(object, {"loudness", "range_lu"})),
            csv_number(number(object, {"format", "bits"})),
            csv_number(number(object, {"verdict", "effective_bits"})),
            csv_flag(flag(object, {"verdict", "upsampled"})),
            csv_number(number(object, {"verdict", "upsampled_from_hz"})),
            csv_flag(flag(object, {"verdict", "dual_mono"})),
            csv_flag(flag(object, {"verdict", "truncated"})),
        };
        std::string line;
        for (const std::string& field : fields) line += (line.empty() ? "" : ",") + csv_field(field);
        csv += line + "\r\n";
    }
    return csv;
}

void write_report_page(const std::string& folder, const std::string& page)
{
    write_whole(path_of(folder) / "index.html", page);
}

void write_report_csv(const std::string& folder, const std::string& csv)
{
    // report_csv_name is also the target of the page's link, which is relative, so both files have
    // to lie in the same folder.
    write_whole(path_of(folder) / report_csv_name, csv);
}

} // namespace vorl_cli
