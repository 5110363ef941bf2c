// The command line's JSON lines (resumed from, repaired, written whole from
// many threads) and the report's page and CSV built from files' objects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "html_report.h"
#include "json_lines.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file's object as the library writes it, with the figures the page shows.
json analysed(const std::string& file, bool suspicious, const char* band, std::optional<double> cutoff_hz)
{
    // The fixed figures give three findings on their own: 16 of 24 bits used, 2 + 1 = 3 clipped
    // runs, and a true peak above 0. The tests below count on them. band_limit_text differs from
    // band_limit by the added " words", which shows which of the two an output took. A missing
    // cutoff_hz becomes null, not a missing key.
    return {{"file", file},
            {"format",
             {{"name", "FLAC"}, {"codec", "flac"}, {"lossy", false}, {"sample_rate", 44100}, {"channels", 2},
              {"bits", 24}, {"bit_rate", nullptr}, {"vbr", false}, {"duration_s", 3.0}}},
            {"verdict",
             {{"band_limit", band}, {"band_limit_text", std::string(band) + " words"},
              {"cutoff_hz", cutoff_hz ? json(*cutoff_hz) : json(nullptr)}, {"upsampled", false},
              {"effective_bits", 16}, {"dual_mono", false}, {"inverted", false}, {"suspicious", suspicious}}},
            {"loudness", {{"integrated_lufs", -9.8}, {"range_lu", 5.1}, {"true_peak_dbtp", 0.3}}},
            {"channels", json::array({{{"name", "front left"}, {"clipped_runs", 2}}, {{"name", "front right"}, {"clipped_runs", 1}}})},
            {"image", {{"width", 1200}, {"height", 800}, {"plot_areas", json::array()}}}};
}

// The text of the row that holds `needle`.
std::string row_with(const std::string& page, const std::string& needle)
{
    // Finds the first place of the needle, goes back to the nearest "<tr" and forward to the row's
    // end, leaving "</tr>" out. A needle that is not in the page gives an empty string, so the
    // checks on it fail instead of reading another row. Callers add "</td>" to a file name so that
    // the match is the end of a cell.
    const std::size_t at = page.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t start = page.rfind("<tr", at);
    return page.substr(start, page.find("</tr>", at) - start);
}

TEST(report_page, escapes_every_file_name_and_message)
{
    // The name holds all five characters that HTML treats specially, and the failure below brings
    // some of them into its message as well.
    const std::string name = "dir/<b>Tom & \"Jerry\"</b> 'live'.flac";
    const std::string page = vorl_cli::report_page({analysed(name, true, "lossy_steep", 16000).dump()},
                                                   {{"bad <i>.flac", "'bad <i>.flac': damaged & cut"}});
    // No raw tag may be left anywhere in the page, so a single place that forgets to escape the
    // name fails here, whatever the other places do.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; &#39;live&#39;.flac"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"message\">&#39;bad &lt;i&gt;.flac&#39;: damaged &amp; cut</td>"),
              std::string::npos);
    // The page reaches nothing outside its folder.
    EXPECT_EQ(page.find("http"), std::string::npos);
    // Together with the check above, this keeps out style sheets, scripts or pictures fetched from
    // elsewhere, so the page can be read offline.
    EXPECT_EQ(page.find("<link"), std::string::npos);
}

// The cell of `label` in `row`, whole.
std::string cell_of(const std::string& row, const std::string& label)
{
    // The closing quote is part of the search, so a label does not match a longer one that starts
    // with it. The 5 is the length of "</td>", which the result includes. A row without the label
    // gives an empty string.
    const std::size_t at = row.find("<td data-label=\"" + label + "\"");
    if (at == std::string::npos) return {};
    return row.substr(at, row.find("</td>", at) + 5 - at);
}

TEST(report_page, colours_each_verdict_names_why_and_shows_the_figures_with_their_sort_values)
{
    // One file for each of the three classes a row can have. All three carry the same clipping,
    // padding and peak, so the differences in their verdict cells come from the suspicious flag
    // and the band limit.
    const std::string page = vorl_cli::report_page(
        {analysed("warm.flac", true, "lossy_steep", 16000).dump(), analysed("calm.flac", false, "full_band", {}).dump(),
         analysed("grey.flac", false, "cannot_tell", 21500).dump()},
        {});
    const std::string warm = row_with(page, "warm.flac</td>");
    // rfind with position 0 can match only at the start, so this asks whether the row begins with
    // the text.
    EXPECT_EQ(warm.rfind("<tr class=\"suspicious\" data-suspicious=\"true\">", 0), 0u) << warm;
    // The data-value is what the column sorts by: 0 for suspicious, 1 for cannot tell and 2 for
    // clean, so an ascending sort puts the suspicious first.
    EXPECT_EQ(cell_of(warm, "Verdict"),
              "<td data-label=\"Verdict\" class=\"verdict suspicious\" data-value=\"0\">lossy source: steep edge at "
              "16.0 kHz; clipped: 3 runs; padded: 16 of 24 bits</td>");
    // The cell shows kHz with one decimal, but its sort value stays in Hz, so rounding for display
    // does not make different files equal in the order.
    EXPECT_EQ(cell_of(warm, "Cut-off (kHz)"), "<td data-label=\"Cut-off (kHz)\" data-value=\"16000\">16.0</td>");
    // The sort value is the double written with 17 significant digits, which is enough to give the
    // same number back. 0.3 has no exact binary form and so appears as 0.29999999999999999, while
    // the reader sees 0.3.
    EXPECT_EQ(cell_of(warm, "True peak (dBTP)"),
              "<td data-label=\"True peak (dBTP)\" class=\"warn\" data-value=\"0.29999999999999999\">0.3</td>");
    EXPECT_EQ(cell_of(warm, "Clipped runs"), "<td data-label=\"Clipped runs\" class=\"warn\" data-value=\"3\">3</td>");
    EXPECT_EQ(cell_of(warm, "Loudness (LUFS)"),
              "<td data-label=\"Loudness (LUFS)\" data-value=\"-9.8000000000000007\">-9.8</td>");
    // The sort value is the number of bits in use, 16, and not the 24 that the format declares.
    EXPECT_EQ(cell_of(warm, "Bits"), "<td data-label=\"Bits\" class=\"warn\" data-value=\"16\">24 (16 used)</td>");
    EXPECT_EQ(cell_of(warm, "Format"), "<td data-label=\"Format\">FLAC, 44.1 kHz, stereo</td>");
    const std::string picture = vorl_cli::report_picture_name("warm.flac");
    // The picture is scaled to a width of 160 with its shape kept: 800 * 160 / 1200 = 106.67,
    // rounded to 107.
    EXPECT_NE(warm.find("<a href=\"" + picture + "\"><img src=\"" + picture + "\" width=\"160\" height=\"107\""),
              std::string::npos)
        << warm;

    const std::string calm = row_with(page, "calm.flac</td>");
    EXPECT_EQ(calm.rfind("<tr class=\"clean\" data-suspicious=\"false\">", 0), 0u) << calm;
    // Clipped runs and padding are in this file's figures too, but without the suspicious flag its
    // verdict cell gives no reasons.
    EXPECT_EQ(cell_of(calm, "Verdict"), "<td data-label=\"Verdict\" class=\"verdict clean\" data-value=\"2\">clean</td>");
    // A missing figure shows an em dash, here as its UTF-8 bytes, and has no data-value.
    EXPECT_EQ(cell_of(calm, "Cut-off (kHz)"), "<td data-label=\"Cut-off (kHz)\" class=\"none\">\xe2\x80\x94</td>");
    const std::string grey = row_with(page, "grey.flac</td>");
    // The band limit "cannot_tell" makes the row unsure even though a cut-off of 21500 Hz is
    // given.
    EXPECT_EQ(grey.rfind("<tr class=\"unsure\" data-suspicious=\"false\">", 0), 0u) << grey;
    EXPECT_EQ(cell_of(grey, "Verdict"),
              "<td data-label=\"Verdict\" class=\"verdict unsure\" data-value=\"1\">cannot tell</td>");
    // The file that cannot be told is counted among the 2 that are not suspicious; the summary has
    // no count of its own for it.
    EXPECT_NE(page.find("<p id=\"summary\">1 suspicious, 2 not, 0 failed. <a id=\"csv\" href=\"analysis.csv\" "
                        "download>The table as CSV</a>.</p>"),
              std::string::npos);
    // Sorted by verdict to begin with, its header says so.
    EXPECT_NE(page.find("<th data-type=\"number\" aria-sort=\"ascending\">Verdict</th>"), std::string::npos);
}

// Each reason a file is suspicious, in the words its verdict cell shows.
TEST(report_page, names_each_reason_a_file_is_suspicious)
{
    // Each case changes an object that starts out with three reasons, and gives the reasons that
    // must be left, in their order.
    struct reason_case {
        const char* what;
        std::function<void(json&)> change;
        std::vector<std::string> reasons;
    };
    // Takes away all three starting reasons: a band limit that accuses nothing, 24 bits used of
    // 24, and one channel without clipping. A case that calls it first then shows its own reason
    // alone.
    const auto plain = [](json& o) {
        o["verdict"]["band_limit"] = "cannot_tell";
        o["verdict"]["effective_bits"] = 24;
        o["channels"] = json::array({{{"name", "mono"}, {"clipped_runs", 0}}});
    };
    // The "nothing" case keeps the suspicious flag set and still expects an empty list, so the
    // flag alone is no reason. "all at once" changes nothing and fixes the order: source,
    // clipping, padding.
    const reason_case cases[] = {
        {"nothing", [&](json& o) { plain(o); }, {}},
        {"silent", [&](json& o) { plain(o); o["verdict"]["band_limit"] = "silent"; }, {"silent"}},
        {"truncated",
         [&](json& o) {
             plain(o);
             // The seconds are rounded to one decimal, so 49.213 is shown as 49.2 and 61.752 as
             // 61.8.
             o["verdict"]["truncated"] = true;
             o["verdict"]["declared_s"] = 61.752;
             o["verdict"]["decoded_s"] = 49.213;
         },
         {"truncated: 49.2 of 61.8 s"}},
        {"upsampled from 32 kHz",
         [&](json& o) { plain(o); o["verdict"]["upsampled"] = true; o["verdict"]["upsampled_from_hz"] = 32000; },
         {"upsampled from 32 kHz"}},
        {"upsampled from 22.05 kHz",
         [&](json& o) { plain(o); o["verdict"]["upsampled"] = true; o["verdict"]["upsampled_from_hz"] = 22050; },
         {"upsampled from 22.05 kHz"}},
        {"one clipped run", [&](json& o) { plain(o); o["channels"][0]["clipped_runs"] = 1; }, {"clipped: 1 run"}},
        {"all at once", [](json&) {}, {"lossy source: steep edge at 16.8 kHz", "clipped: 3 runs", "padded: 16 of 24 bits"}},
    };
    for (const reason_case& c : cases) {
        // 16832 Hz is shown as 16.8 kHz, so this also checks the rounding inside the text of a
        // reason.
        json object = analysed("x.flac", true, "lossy_steep", 16832);
        c.change(object);
        EXPECT_EQ(vorl_cli::verdict_reasons(object.dump()), c.reasons) << c.what;
    }
}

TEST(report_page, puts_the_suspicious_first_then_those_it_cannot_tell_then_the_clean_each_by_path)
{
    // Given in an order that is neither by verdict nor by path, so the page has to sort them
    // itself. "full_band" and "rolloff" both count as clean and are ordered together by path.
    const std::string page = vorl_cli::report_page(
        {analysed("b/clean.flac", false, "full_band", {}).dump(), analysed("z.flac", true, "lossy_steep", 16000).dump(),
         analysed("a/clean.flac", false, "rolloff", 9000).dump(), analysed("m.flac", false, "cannot_tell", 21000).dump(),
         analysed("c.flac", true, "lossy_steep", 12000).dump()},
        {});
    std::vector<std::size_t> at;
    // Listed in the order the page must show. The <wbr> is there because the file cell allows a
    // break after each '/'.
    for (const char* file : {"c.flac</td>", "z.flac</td>", "m.flac</td>", "a/<wbr>clean.flac</td>", "b/<wbr>clean.flac</td>"})
        at.push_back(page.find(file));
    for (std::size_t k = 0; k < at.size(); ++k) {
        // Must come before the comparison: npos is the largest value, so a missing file would
        // otherwise pass as standing after the one before it.
        ASSERT_NE(at[k], std::string::npos) << k;
        if (k > 0) {
            EXPECT_LT(at[k - 1], at[k]) << k;
        }
    }
}

TEST(report_page, lets_names_break_after_each_path_separator_alone)
{
    // The first name has spaces and a hyphen, which must get no <wbr>. The second goes in as a
    // failure, so the failures' table is held to the same rule.
    const std::string page =
        vorl_cli::report_page({analysed("Studio takes/2024/24-bit.wav", false, "full_band", {}).dump()},
                              {{"a\\b/cut <1>.flac", "damaged"}});
    EXPECT_NE(page.find("<td data-label=\"File\" class=\"file\">Studio takes/<wbr>2024/<wbr>24-bit.wav</td>"),
              std::string::npos);
    // A backslash separates only on Windows; here it begins an escape.
    EXPECT_NE(page.find("<td class=\"file\">a\\b/<wbr>cut &lt;1&gt;.flac</td>"), std::string::npos);
    // No break inside a name: the style does not let a cell break anywhere.
    EXPECT_EQ(page.find("overflow-wrap: anywhere"), std::string::npos);
}

TEST(report_page, writes_the_table_as_csv_in_the_pages_order)
{
    // A comma and quotes in one name: the field must be quoted and each quote inside it doubled.
    json tricky = analysed("dir/a, \"b\".flac", true, "lossy_steep", 16000);
    // The last entry is cut short and is not valid JSON. It must be left out without harm to the
    // other rows.
    const std::string csv = vorl_cli::report_csv(
        {analysed("calm.flac", false, "full_band", {}).dump(), tricky.dump(), "{\"file\": cut sh"});
    const std::vector<std::string> lines = split_lines(csv);
    // The header and two rows. split_lines leaves the '\r' on each line, so the comparisons below
    // also show that rows end in CRLF.
    ASSERT_EQ(lines.size(), 3u) << csv;
    EXPECT_EQ(lines[0], "file,verdict,reasons,format,band_limit,cutoff_hz,true_peak_dbtp,clipped_runs,integrated_lufs,"
                        "range_lu,bits,effective_bits,upsampled,upsampled_from_hz,dual_mono,truncated\r");
    // Comes first although it was given second, as on the page. The numbers are in their short
    // form here, 0.3 and not the page's 17 digits. The field between the two "no" is empty because
    // no upsampled_from_hz is given, and the last one because the verdict has no "truncated".
    EXPECT_EQ(lines[1], "\"dir/a, \"\"b\"\".flac\",suspicious,lossy source: steep edge at 16.0 kHz; clipped: 3 runs; "
                        "padded: 16 of 24 bits,\"FLAC, 44.1 kHz, stereo\",lossy_steep words,16000,"
                        "0.3,3,-9.8,5.1,24,16,no,,no,\r");
    // The reasons field stays empty for a file that is not suspicious, though its figures hold
    // clipping and padding.
    EXPECT_EQ(lines[2].rfind("calm.flac,clean,,", 0), 0u) << lines[2];
    // A name that starts like a formula stays text in a spreadsheet.
    for (const char* name : {"=HYPERLINK(x).flac", "+1.flac", "-2.flac", "@3.flac"}) {
        const std::vector<std::string> rows =
            split_lines(vorl_cli::report_csv({analysed(name, false, "full_band", {}).dump()}));
        ASSERT_EQ(rows.size(), 2u);
        // The leading apostrophe makes a spreadsheet take the cell as text.
        EXPECT_EQ(rows[1].rfind(std::string("'") + name + ",", 0), 0u) << rows[1];
    }

    temporary_folder work;
    vorl_cli::write_report_csv(work.path(), csv);
    EXPECT_EQ(read_file((work / "analysis.csv").string()), csv);
    // The folder must hold this one file, so nothing used on the way to writing it may be left
    // behind.
    EXPECT_EQ(work.names(), (std::vector<std::string>{"analysis.csv"}));
}

TEST(report_page, shows_a_file_analysed_without_figures_as_cannot_tell_with_dashes)
{
    json bare = analysed("bare.flac", false, "full_band", {});
    // The loop variable is a reference, so each value in the object becomes null while its key
    // stays. That includes band_limit and suspicious, so the "full_band" given above no longer
    // counts.
    for (auto& [name, value] : bare["verdict"].items()) value = nullptr;
    for (auto& [name, value] : bare["loudness"].items()) value = nullptr;
    bare["channels"] = json::array({{{"name", "mono"}, {"clipped_runs", nullptr}}});
    bare["image"] = nullptr;
    // The line cut short is passed along to show that it does not disturb the row of the file
    // beside it.
    const std::string row = row_with(vorl_cli::report_page({bare.dump(), "{\"file\": cut sh"}, {}), "bare.flac</td>");
    EXPECT_EQ(row.rfind("<tr class=\"unsure\"", 0), 0u) << row;
    EXPECT_EQ(row.find("<img"), std::string::npos) << row;
    // Every figure missing but the format's bits, a fact of the stream.
    for (const char* label : {"Band limit", "Cut-off (kHz)", "True peak (dBTP)", "Clipped runs", "Loudness (LUFS)",
                              "Range (LU)", "Upsampled", "Dual mono"})
        EXPECT_EQ(cell_of(row, label), std::string("<td data-label=\"") + label + "\" class=\"none\">\xe2\x80\x94</td>")
            << label;
    // With effective_bits null there is nothing to compare the 24 with, so the cell has neither a
    // "used" note nor the warn class.
    EXPECT_EQ(cell_of(row, "Bits"), "<td data-label=\"Bits\" data-value=\"24\">24</td>");
}

TEST(report_page, names_pictures_apart_for_files_of_one_name_in_different_folders)
{
    const std::string first = vorl_cli::report_picture_name("a/take 1.flac");
    // The same path must give the same name on every call, since the page links to a picture that
    // is written in a separate step.
    EXPECT_EQ(first, vorl_cli::report_picture_name("a/take 1.flac"));
    EXPECT_NE(first, vorl_cli::report_picture_name("b/take 1.flac"));
    // The space becomes an underscore, and what follows the '-' tells apart files that share a
    // name. The next check takes the last 4 characters, which must be ".png".
    EXPECT_EQ(first.rfind("images/take_1-", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 4), ".png");
    // None of the characters that HTML or a link would need escaped may be left in the name.
    EXPECT_EQ(vorl_cli::report_picture_name("x/<&>\"'.wav").find_first_of("<&>\"' "), std::string::npos);
    // A leading dot is replaced, so the picture does not become a hidden file.
    EXPECT_EQ(vorl_cli::report_picture_name(".hidden.flac").rfind("images/_", 0), 0u);
    // Named from the bytes: two names that are not UTF-8 and differ in
    // such a byte keep pictures of their own.
    EXPECT_NE(vorl_cli::report_picture_name("a/caf\xe9.flac"), vorl_cli::report_picture_name("a/caf\xe8.flac"));
    // The bytes ef bf bd are U+FFFD, which a decoder puts in place of a byte it cannot read. A
    // name made from decoded text would give these two files one picture.
    EXPECT_NE(vorl_cli::report_picture_name("a/caf\xe9.flac"), vorl_cli::report_picture_name("a/caf\xef\xbf\xbd.flac"));
}

TEST(report_page, is_written_whole_and_replaces_the_last_one)
{
    temporary_folder work;
    vorl_cli::write_report_page(work.path(), "first");
    vorl_cli::write_report_page(work.path(), "second");
    EXPECT_EQ(read_file((work / "index.html").string()), "second");
    // Neither the first version nor a temporary file may be left beside the page after it is
    // replaced.
    EXPECT_EQ(work.names(), (std::vector<std::string>{"index.html"}));
    // A folder that does not exist is an error and is not made, as the unchanged list of names
    // shows.
    EXPECT_THROW(vorl_cli::write_report_page((work / "missing").string(), "x"), std::runtime_error);
    EXPECT_EQ(work.names(), (std::vector<std::string>{"index.html"}));
}

// The least of a line of vorl's: a file, its format and its verdict.
std::string ours(const std::string& file)
{
    // Returned without a newline, so that the cases below decide for themselves how a line ends.
    return json{{"file", file}, {"format", json::object()}, {"verdict", json::object()}}.dump();
}

// Each case gives a file's content before resume(), the names it must report, whether it counts as
// repaired, and the content afterwards.
TEST(json_lines, resume_from_the_files_held_keep_what_is_not_ours_and_take_out_only_a_last_line_cut_short)
{
    temporary_folder work;
    const std::string path = (work / "analysis.jsonl").string();
    const std::string one = ours("one.flac"), two = ours("two.flac");
    // The length is given because the text starts with a NUL, at which a plain conversion would
    // stop and give an empty string. The 13 bytes take in the NUL that ends the literal.
    const std::string binary("\x00\x01\xff\xfe binary\x7f", 13);
    const std::string latin1 = json{{"file", "caf\\xe9.flac"}, {"file_bytes", "636166e92e666c6163"},
                                    {"format", json::object()}, {"verdict", json::object()}}
                                   .dump() +
                               "\n";
    // repaired is true only where bytes were taken out; adding a missing newline does not count. A
    // cut line is removed only at the end: the first 9 characters of a line, {"file":", go when
    // they come last, while {"fi in the middle stays.
    struct case_ {
        const char* what;
        std::string content;
        std::set<std::string> files;
        bool repaired;
        std::string after;
    } cases[] = {
        {"whole lines", one + "\n" + two + "\n", {"one.flac", "two.flac"}, false, one + "\n" + two + "\n"},
        {"a run killed mid-line", one + "\n" + two.substr(0, 9), {"one.flac"}, true, one + "\n"},
        {"a run killed in its first line", two.substr(0, 20), {}, true, ""},
        {"a whole line of ours without its newline", one + "\n" + two, {"one.flac", "two.flac"}, false,
         one + "\n" + two + "\n"},
        {"lines that are not ours among them", one + "\nhello\n{\"not\":\"ours\"}\n" + binary + "\n{\"fi\n" + two + "\n",
         {"one.flac", "two.flac"}, false, one + "\nhello\n{\"not\":\"ours\"}\n" + binary + "\n{\"fi\n" + two + "\n"},
        {"a last line not ours without its newline", one + "\nhello", {"one.flac"}, false, one + "\nhello\n"},
        {"a name that is not UTF-8", latin1, {"caf\xe9.flac"}, false, latin1},
        {"empty", "", {}, false, ""},
    };
    for (const case_& c : cases) {
        write_file(path, c.content);
        // A new object for each case, so nothing remembered from the file before can affect the
        // result.
        vorl_cli::json_lines_file lines(path);
        const vorl_cli::json_lines_state state = lines.resume();
        EXPECT_EQ(state.files, c.files) << c.what;
        EXPECT_EQ(state.repaired, c.repaired) << c.what;
        EXPECT_EQ(read_file(path), c.after) << c.what;
        // The repair must leave no second file, such as a copy, beside the original.
        EXPECT_EQ(work.names(), (std::vector<std::string>{"analysis.jsonl"})) << c.what;
    }
}

TEST(json_lines, a_file_that_is_not_vorls_is_refused_and_left_as_it_was)
{
    temporary_folder work;
    const std::string path = (work / "notes.jsonl").string();
    // None of these holds a single line of ours, which is what separates them from the mixed files
    // that the test above accepts. The RIFF header has an explicit length because of its NUL
    // bytes, and the last one would show a newline added before the refusal.
    for (const std::string& content :
         {std::string("hello\n"), std::string("{\"not\":\"ours\"}\n"), std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16),
          std::string("just words without an end")}) {
        write_file(path, content);
        vorl_cli::json_lines_file lines(path);
        // Caught by hand and not with EXPECT_THROW, because the message is checked too: it must
        // name the file and say why it was refused.
        try {
            lines.resume();
            ADD_FAILURE() << "taken: " << content;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("holds no line of vorl's analysis"), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(path), content);
    }
    // Here the constructor throws, before any call to resume().
    EXPECT_THROW(vorl_cli::json_lines_file((work / "no/such/folder.jsonl").string()), std::runtime_error);
}

TEST(json_lines, written_from_many_threads_stay_whole_lines_appended_to_what_was_there_the_last_for_a_file_standing)
{
    temporary_folder work;
    const std::string path = (work / "analysis.jsonl").string();
    // "again.flac" is written a second time at the end of the test, while "before.flac" shows that
    // earlier lines are kept.
    write_file(path, ours("before.flac") + "\n" + ours("again.flac") + "\n");
    constexpr int threads = 8, lines_each = 200;
    {
        // The inner block ends the writer before the file is read back below.
        vorl_cli::json_lines_file writer(path);
        writer.resume();
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&writer, t] {
                for (int i = 0; i < lines_each; ++i) {
                    std::string problem;
                    // Thread and counter make each name unique, such as "3/17", so a lost or
                    // repeated line shows in the counts.
                    json object = json::parse(ours(std::to_string(t) + "/" + std::to_string(i)));
                    // Lines run from about 3000 to 22900 bytes, long enough that writes from
                    // several threads running into each other would give lines that do not parse.
                    object["padding"] = std::string(3000 + i * 100, 'x');
                    // Every second line already ends in a newline. append() must take both forms
                    // and not write a second newline, which would add empty lines to the count.
                    EXPECT_TRUE(writer.append(object.dump() + (i % 2 ? "\n" : ""), problem)) << problem;
                }
            });
        // All threads must be done before the line for "again.flac" is added, so that it is
        // certainly the last one.
        for (std::thread& thread : running) thread.join();
        std::string problem;
        json again = json::parse(ours("again.flac"));
        again["second"] = true;
        EXPECT_TRUE(writer.append(again.dump(), problem)) << problem;
    }
    const std::vector<std::string> lines = split_lines(read_file(path));
    // 8 * 200 = 1600 lines from the threads, the two that were there before, and the second one
    // for "again.flac": 1603.
    ASSERT_EQ(lines.size(), 3u + threads * lines_each);
    EXPECT_EQ(json::parse(lines[0])["file"], "before.flac");
    std::set<std::string> files;
    for (const std::string& line : lines) files.insert(json::parse(line)["file"].get<std::string>());
    // One less than the lines, since "again.flac" is in the file twice. A line broken by another
    // would already have thrown in json::parse.
    EXPECT_EQ(files.size(), lines.size() - 1);
    vorl_cli::json_lines_file reader(path);
    // Unlike the file itself, which keeps both, lines() gives one line for each file: 1602 here.
    const std::vector<std::string> standing = reader.lines();
    EXPECT_EQ(standing.size(), lines.size() - 1);
    EXPECT_TRUE(std::any_of(standing.begin(), standing.end(),
                            [](const std::string& line) { return json::parse(line).contains("second"); }))
        << "the later line of a file stands for it";
}

} // namespace
