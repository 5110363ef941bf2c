// The command line's JSON lines (resumed from, repaired, written whole from
// many threads) and the report's page built from files' objects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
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
    // Each inner pair that starts with a string becomes a key and its value, so the nested braces
    // build objects. The figures are picked for what the page derives from them: clipped runs 2
    // and 1 add up to 3, and 24 bits with 16 effective become "24 (16 used)". Without a cutoff_hz
    // the key stays, holding null.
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
    // Goes back from the match to the nearest "<tr" and on to the next "</tr>", so the result
    // begins with the row's opening tag. The callers rely on that when they test with rfind(...,
    // 0). A needle that is not there gives an empty string, which fails their searches for cells.
    const std::size_t at = page.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t start = page.rfind("<tr", at);
    return page.substr(start, page.find("</tr>", at) - start);
}

TEST(report_page, escapes_every_file_name_and_message)
{
    // Holds all five characters that HTML text and attributes need escaped: <, >, &, and both
    // quotes.
    const std::string name = "dir/<b>Tom & \"Jerry\"</b> 'live'.flac";
    const std::string page = vorl_cli::report_page({analysed(name, true, "lossy_steep", 16000).dump()},
                                                   {{"bad <i>.flac", "'bad <i>.flac': damaged & cut"}});
    // These two hold only while the page's own markup uses no plain <b> or <i> tag.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; &#39;live&#39;.flac"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"message\">&#39;bad &lt;i&gt;.flac&#39;: damaged &amp; cut</td>"),
              std::string::npos);
    // The page reaches nothing outside its folder.
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
}

TEST(report_page, colours_each_verdict_and_shows_the_figures_with_their_sort_values)
{
    // One file for each colour a row can take here: suspicious, clean and unsure.
    const std::string page = vorl_cli::report_page(
        {analysed("warm.flac", true, "lossy_steep", 16000).dump(), analysed("calm.flac", false, "full_band", {}).dump(),
         analysed("grey.flac", false, "cannot_tell", 21500).dump()},
        {});
    const std::string warm = row_with(page, "warm.flac</td>");
    EXPECT_EQ(warm.rfind("<tr class=\"suspicious\" data-suspicious=\"true\">", 0), 0u) << warm;
    EXPECT_NE(warm.find("<td class=\"verdict suspicious\" data-value=\"2\">suspicious</td>"), std::string::npos) << warm;
    // The cell shows kHz with one decimal, while data-value keeps the plain hertz for sorting.
    EXPECT_NE(warm.find("<td data-value=\"16000\">16.0</td>"), std::string::npos) << warm;
    // The sort value is the double with 17 significant digits, so 0.3 appears as
    // 0.29999999999999999; the text is rounded to one decimal. The same goes for -9.8 below.
    EXPECT_NE(warm.find("<td class=\"warn\" data-value=\"0.29999999999999999\">0.3</td>"), std::string::npos) << warm;
    // The sum over both channels, 2 + 1.
    EXPECT_NE(warm.find("<td class=\"warn\" data-value=\"3\">3</td>"), std::string::npos) << warm; // clipped runs
    EXPECT_NE(warm.find("<td data-value=\"-9.8000000000000007\">-9.8</td>"), std::string::npos) << warm;
    // Sorted by the 16 bits in use, not by the 24 the format declares.
    EXPECT_NE(warm.find("<td class=\"warn\" data-value=\"16\">24 (16 used)</td>"), std::string::npos) << warm;
    EXPECT_NE(warm.find("<td>FLAC, 44.1 kHz, stereo</td>"), std::string::npos) << warm;
    const std::string picture = vorl_cli::report_picture_name("warm.flac");
    // The thumbnail is 160 wide and keeps the picture's shape: 160 * 800 / 1200 = 106.7, rounded
    // to 107.
    EXPECT_NE(warm.find("<a href=\"" + picture + "\"><img src=\"" + picture + "\" width=\"160\" height=\"107\""),
              std::string::npos)
        << warm;

    const std::string calm = row_with(page, "calm.flac</td>");
    EXPECT_EQ(calm.rfind("<tr class=\"clean\" data-suspicious=\"false\">", 0), 0u) << calm;
    // The three bytes are an em dash in UTF-8. The cell has no data-value, as there is no figure
    // to sort by.
    EXPECT_NE(calm.find("<td class=\"none\">\xe2\x80\x94</td>"), std::string::npos) << calm; // no cut-off
    const std::string grey = row_with(page, "grey.flac</td>");
    // This file is not suspicious either, yet its row is unsure and not clean: the band limit
    // "cannot_tell" decides between the two.
    EXPECT_EQ(grey.rfind("<tr class=\"unsure\" data-suspicious=\"false\">", 0), 0u) << grey;
    EXPECT_NE(grey.find("<td class=\"verdict unsure\" data-value=\"1\">cannot tell</td>"), std::string::npos) << grey;
    // The unsure file counts among the "2 not", together with the clean one.
    EXPECT_NE(page.find("<p id=\"summary\">1 suspicious, 2 not, 0 failed.</p>"), std::string::npos);
}

TEST(report_page, shows_a_file_analysed_without_figures_as_cannot_tell_with_dashes)
{
    json bare = analysed("bare.flac", false, "full_band", {});
    // `value` refers into the object, so each key stays and only its figure turns to null.
    for (auto& [name, value] : bare["verdict"].items()) value = nullptr;
    for (auto& [name, value] : bare["loudness"].items()) value = nullptr;
    bare["channels"] = json::array({{{"name", "mono"}, {"clipped_runs", nullptr}}});
    bare["image"] = nullptr;
    // The second line does not parse as JSON; the page must still come out with the row of the
    // first.
    const std::string row = row_with(vorl_cli::report_page({bare.dump(), "{\"file\": cut sh"}, {}), "bare.flac</td>");
    EXPECT_EQ(row.rfind("<tr class=\"unsure\"", 0), 0u) << row;
    EXPECT_EQ(row.find("<img"), std::string::npos) << row;
    // Every figure missing but the format's bits, a fact of the stream.
    const std::size_t bits = row.find("<td data-value=\"24\">24</td>");
    // The next three checks pin down that exactly one data-value follows the verdict's. "<td " is
    // four characters long, so the bits cell's data-value starts at bits + 4, and a search from
    // bits + 5 must find no further one.
    EXPECT_NE(bits, std::string::npos) << row;
    EXPECT_EQ(row.find("data-value", row.find("data-value=\"1\">cannot tell") + 1), bits + 4) << row;
    EXPECT_EQ(row.find("data-value", bits + 5), std::string::npos) << row;
    EXPECT_NE(row.find("<td class=\"none\">\xe2\x80\x94</td><td class=\"none\">\xe2\x80\x94</td>"), std::string::npos) << row;
}

TEST(report_page, names_pictures_apart_for_files_of_one_name_in_different_folders)
{
    const std::string first = vorl_cli::report_picture_name("a/take 1.flac");
    // The name depends on the path alone, so the page and whoever writes the picture arrive at the
    // same one separately.
    EXPECT_EQ(first, vorl_cli::report_picture_name("a/take 1.flac"));
    EXPECT_NE(first, vorl_cli::report_picture_name("b/take 1.flac"));
    // The space becomes an underscore, and what follows the dash tells the two folders apart.
    EXPECT_EQ(first.rfind("images/take_1-", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 4), ".png");
    EXPECT_EQ(vorl_cli::report_picture_name("x/<&>\"'.wav").find_first_of("<&>\"' "), std::string::npos);
    // The leading dot is replaced, so the picture is not a hidden file.
    EXPECT_EQ(vorl_cli::report_picture_name(".hidden.flac").rfind("images/_", 0), 0u);
    // A name that is not UTF-8 is named as its JSON line holds it.
    EXPECT_EQ(vorl_cli::as_json_text("a/caf\xe9.flac"), "a/caf\xef\xbf\xbd.flac");
    // The lone byte e9 turns into U+FFFD (ef bf bd) in the JSON line. The page knows only that
    // form, so both spellings must lead to one picture.
    EXPECT_EQ(vorl_cli::report_picture_name("a/caf\xe9.flac"), vorl_cli::report_picture_name("a/caf\xef\xbf\xbd.flac"));
}

TEST(report_page, is_written_whole_and_replaces_the_last_one)
{
    temporary_folder work;
    vorl_cli::write_report_page(work.path(), "first");
    vorl_cli::write_report_page(work.path(), "second");
    EXPECT_EQ(read_file((work / "index.html").string()), "second");
    // Nothing may be left beside the page, neither after a replacement nor after the failed write
    // below.
    EXPECT_EQ(work.names(), (std::vector<std::string>{"index.html"}));
    EXPECT_THROW(vorl_cli::write_report_page((work / "missing").string(), "x"), std::runtime_error);
    EXPECT_EQ(work.names(), (std::vector<std::string>{"index.html"}));
}

TEST(json_lines, resume_from_the_files_held_and_take_out_a_line_cut_short)
{
    temporary_folder work;
    const std::string path = (work / "analysis.jsonl").string();
    const std::string one = json{{"file", "one.flac"}}.dump(), two = json{{"file", "two.flac"}}.dump();
    // `repaired` counts the lines taken out. A complete object at the end without its newline is
    // taken out too, so its file is done again. The cut at 9 characters leaves {"file":" of the
    // second line.
    struct case_ {
        const char* what;
        std::string content;
        std::set<std::string> files;
        int repaired;
        std::string after;
    } cases[] = {
        {"whole lines", one + "\n" + two + "\n", {"one.flac", "two.flac"}, 0, one + "\n" + two + "\n"},
        {"a run killed mid-line", one + "\n" + two.substr(0, 9), {"one.flac"}, 1, one + "\n"},
        {"a whole object without its newline", one + "\n" + two, {"one.flac"}, 1, one + "\n"},
        {"a broken line among whole ones", one + "\n{\"fi\n" + two + "\n", {"one.flac", "two.flac"}, 1,
         one + "\n" + two + "\n"},
        {"an object naming no file", "{\"format\": {}}\n" + one + "\n", {"one.flac"}, 1, one + "\n"},
        {"empty", "", {}, 0, ""},
    };
    for (const case_& c : cases) {
        write_file(path, c.content);
        const vorl_cli::json_lines_state state = vorl_cli::open_json_lines(path);
        EXPECT_EQ(state.files, c.files) << c.what;
        EXPECT_EQ(state.repaired, c.repaired) << c.what;
        EXPECT_EQ(read_file(path), c.after) << c.what;
        // The repair must leave no helper file next to the lines.
        EXPECT_EQ(work.names(), (std::vector<std::string>{"analysis.jsonl"})) << c.what;
    }
    // A missing file reads as nothing done yet, and opening it must not create it.
    fs::remove(path);
    EXPECT_TRUE(vorl_cli::open_json_lines(path).files.empty());
    EXPECT_FALSE(fs::exists(path));

    // Files to be done again are taken out, the others kept.
    write_file(path, one + "\n" + two + "\n");
    EXPECT_EQ(vorl_cli::open_json_lines(path, {"one.flac"}).files, (std::set<std::string>{"two.flac"}));
    EXPECT_EQ(read_file(path), two + "\n");
}

TEST(json_lines, written_from_many_threads_stay_whole_lines_appended_to_what_was_there)
{
    temporary_folder work;
    const std::string path = (work / "analysis.jsonl").string();
    write_file(path, json{{"file", "before.flac"}}.dump() + "\n");
    // Being constexpr, lines_each can be read inside the lambda without a capture.
    constexpr int threads = 8, lines_each = 200;
    {
        vorl_cli::json_lines_writer writer(path);
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&writer, t] {
                for (int i = 0; i < lines_each; ++i) {
                    std::string problem;
                    // The name "t/i" is unique to each line, so a lost or doubled line shows in
                    // the set below. The padding of 3000 to 3199 characters makes lines long
                    // enough for torn writes to show.
                    const json object = {{"file", std::to_string(t) + "/" + std::to_string(i)},
                                         {"padding", std::string(3000 + i, 'x')}};
                    // Odd lines bring their own newline and even ones do not; both must end up as
                    // exactly one line.
                    EXPECT_TRUE(writer.append(object.dump() + (i % 2 ? "\n" : ""), problem)) << problem;
                }
            });
        // The threads hold a reference to the writer, so they are joined before the scope destroys
        // it.
        for (std::thread& thread : running) thread.join();
    }
    const std::vector<std::string> lines = split_lines(read_file(path));
    // The line from before plus 8 * 200, so 1601. An assertion, as lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u + threads * lines_each);
    EXPECT_EQ(json::parse(lines[0])["file"], "before.flac");
    std::set<std::string> files;
    for (const std::string& line : lines) files.insert(json::parse(line)["file"].get<std::string>());
    // Equal sizes mean that no name came twice.
    EXPECT_EQ(files.size(), lines.size());
    EXPECT_EQ(vorl_cli::read_json_lines(path).size(), lines.size());

    EXPECT_THROW(vorl_cli::json_lines_writer((work / "no/such/folder.jsonl").string()), std::runtime_error);
}

} // namespace
