// The command line's analysis: --json on standard output or beside the
// picture, --jsonl appended to and resumed from, --report=DIR with its
// pictures and page; every object checked against the schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <set>

#include "cli_checks.h"
#include "files.h"
#include "fixtures.h"
#include "temporary_folder.h"
#include "vorl_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The status expected from a run in which some files failed and the rest were still drawn.
// make_music() plants one damaged file, so a first run over its folder ends with this status and
// not 0.
constexpr int batch_failed = 20;

// What is wrong with `lines` against the analysis schema; empty when nothing.
std::string not_valid(const std::string& lines)
{
    // The lines go to the checker through started_in, not as an argument, so any number of them
    // can be checked in one run.
    const child_result checked =
        run_child({VORL_PYTHON3, VORL_JSON_CHECK, VORL_ANALYSIS_SCHEMA}, started_in({}, {}, lines));
    // Status 0 alone counts as valid. Otherwise the result carries the status, both output streams
    // and the lines themselves, so that a failed EXPECT_EQ(not_valid(...), "") shows everything
    // needed to find the bad object.
    if (checked.status == 0) return {};
    return "status " + std::to_string(checked.status) + ": " + checked.out + checked.err + "\nin:\n" + lines;
}

// One object for each line, in the order of the lines. json::parse throws on a line that is not
// whole JSON, so a line cut short ends the test instead of being passed over.
std::vector<json> objects(const std::string& lines)
{
    std::vector<json> found;
    for (const std::string& line : split_lines(lines)) found.push_back(json::parse(line));
    return found;
}

// A multiset leaves out the order of the lines but keeps repeats: a file analysed twice appears
// twice. That is what lets the tests tell a resumed run from one that did the work again.
std::multiset<std::string> files_of(const std::string& lines)
{
    std::multiset<std::string> files;
    for (const json& object : objects(lines)) files.insert(object["file"].get<std::string>());
    return files;
}

// The width and height a PNG's header gives.
std::pair<int, int> png_size(const fs::path& path)
{
    const std::string bytes = read_file(path.string());
    // A PNG starts with 8 signature bytes, then the header chunk's 4-byte length and 4-byte type,
    // so the width is at 16 and the height at 20. Both end by byte 24; anything shorter gives 0 by
    // 0.
    if (bytes.size() < 24) return {0, 0};
    // PNG numbers have their highest byte first: 00 00 05 00 is 5 * 256 = 1280. The casts matter
    // where char is signed, since a byte from 0x80 up would otherwise be negative and set all the
    // bits above it.
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

// music/: three good files, the first two of one name in two folders, and
// a damaged one.
void make_music(const fs::path& music)
{
    // copy_file does not make folders, so both must exist before the copies.
    fs::create_directories(music / "a");
    fs::create_directories(music / "b");
    fs::copy_file(fixture("tone.flac"), music / "a/take.flac");
    // A WAV file under a .flac name. The tests count it among the good files, so the extension
    // must not decide how it is decoded.
    fs::copy_file(fixture("tone.wav"), music / "b/take.flac");
    fs::copy_file(fixture("music.mp3"), music / "music.mp3");
    // The first 3000 bytes of a good file: it still begins as FLAC does but ends too soon, so it
    // is taken as an input and then fails.
    write_file((music / "cut.flac").string(), read_file(fixture("music.flac").string()).substr(0, 3000));
}

TEST(command_line_analysis, json_alone_prints_one_valid_line_per_file_and_draws_no_picture)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    fs::copy_file(fixture("music.mp3"), work / "music.mp3");

    const vorl_run one = run_vorl({"--json", "tone.flac"}, started_in(work.path()));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(not_valid(one.out), "");
    ASSERT_EQ(split_lines(one.out).size(), 1u) << one.out;
    const json object = json::parse(one.out);
    EXPECT_EQ(object["file"], "tone.flac");
    EXPECT_EQ(object["format"]["codec"], "flac");
    // With no picture drawn, the object still holds the image key, set to null.
    EXPECT_TRUE(object["image"].is_null());
    // Listing the whole folder shows that neither a picture nor a file of JSON was left beside the
    // inputs.
    EXPECT_EQ(files_under(work.path()), (std::vector<std::string>{"music.mp3", "tone.flac"}));

    const vorl_run two = run_vorl({"--json", "tone.flac", "music.mp3"}, started_in(work.path()));
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(not_valid(two.out), "");
    // Compared as a multiset, since the test does not ask for the lines in the order of the
    // arguments.
    EXPECT_EQ(files_of(two.out), (std::multiset<std::string>{"music.mp3", "tone.flac"})) << two.out;
    // With several files the progress is told on standard error, which leaves standard output as
    // nothing but JSON lines.
    EXPECT_EQ(lines_with(two.err, "analysed 'music.mp3'").size(), 1u) << two.err;
    EXPECT_EQ(files_under(work.path()), (std::vector<std::string>{"music.mp3", "tone.flac"}));
}

TEST(command_line_analysis, json_to_a_path_goes_beside_the_picture_and_describes_it)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    const vorl_run run = run_vorl({"--json=tone.json", "tone.flac"}, started_in(work.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(not_a_picture(work / "tone.png"), "");
    const std::string lines = read_file((work / "tone.json").string());
    EXPECT_EQ(not_valid(lines), "");
    const json object = json::parse(lines);
    EXPECT_EQ(object["file"], "tone.flac");
    // The size is read from the PNG's own bytes, not through the program, so the JSON is held
    // against what was really written.
    const auto [width, height] = png_size(work / "tone.png");
    EXPECT_EQ(object["image"]["width"], width);
    EXPECT_EQ(object["image"]["height"], height);
    // png_size() gives 0 by 0 for a file too short to hold a header; this keeps two zeros from
    // passing as agreement.
    EXPECT_GT(width, 0);
}

TEST(command_line_analysis, refuses_what_cannot_be_carried_out_saying_why)
{
    temporary_folder work;
    fs::copy_file(fixture("tone.flac"), work / "tone.flac");
    // A second real input, so that the cases with two files are refused for their options and not
    // for a missing file.
    fs::copy_file(fixture("tone.flac"), work / "other.flac");
    // Each case is a command line and the whole line it must print, without the line break. The
    // runs share one folder, which works because a refused run must leave it as it was.
    struct case_ {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--json=a.json", "-o", "pictures", "tone.flac", "other.flac"},
         "vorl: --json=PATH holds the analysis of one file: for several, --jsonl=PATH writes a line for each (or "
         "--json alone prints them)"},
        {{"--json", "-o", "tone.png", "tone.flac"},
         "vorl: --json alone prints the analysis and draws no picture: -o is not needed (--json=PATH writes the "
         "analysis beside the picture)"},
        {{"--json", "--jsonl=a.jsonl", "tone.flac"},
         "vorl: --json and --jsonl both name where the analysis goes: give one of them"},
        {{"--report=report", "-o", "pictures", "tone.flac"}, "vorl: --report=DIR puts the pictures in DIR: -o is not needed"},
        {{"--report=report", "--json", "tone.flac"},
         "vorl: --report=DIR keeps the analysis in DIR/analysis.jsonl: --json is not needed"},
        {{"--report=report"}, "vorl: no input was given, and 'report' holds no analysis.jsonl to make its page from"},
        {{"--report=tone.flac", "other.flac"}, "vorl: --report 'tone.flac' is not a folder"},
    };
    for (const case_& c : cases) {
        const vorl_run run = run_vorl(c.arguments, started_in(work.path()));
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, std::string(c.message) + "\n");
        // Checked after each case, so a stray file is blamed on the command line that wrote it and
        // cannot change the outcome of the next.
        EXPECT_EQ(files_under(work.path()), (std::vector<std::string>{"other.flac", "tone.flac"})) << c.message;
    }
}

TEST(command_line_analysis, jsonl_appends_a_line_per_file_skips_them_run_again_and_repairs_a_line_cut_short)
{
    temporary_folder work;
    make_music(work / "music");
    // The first three runs use these same arguments, so what differs between them comes only from
    // what the folder already holds.
    const std::vector<std::string> arguments = {"-r", "-o", "pictures", "--jsonl=analysis.jsonl", "music"};

    const vorl_run first = run_vorl(arguments, started_in(work.path()));
    EXPECT_EQ(first.status, batch_failed) << first.err;
    const std::string lines = read_file((work / "analysis.jsonl").string());
    EXPECT_EQ(not_valid(lines), "");
    // The damaged file has no line at all: a failure is told on standard error and by the status,
    // not in the JSONL.
    EXPECT_EQ(files_of(lines), (std::multiset<std::string>{"music/a/take.flac", "music/b/take.flac", "music/music.mp3"}))
        << lines;
    // rfind with position 0 finds the text only at the very start, so this asks whether the
    // summary begins with it. The end of the line, after "in ", is left out of the comparison.
    EXPECT_EQ(split_lines(first.err).back().rfind("vorl: 3 rendered (3 new), 0 up to date, 1 failed in ", 0), 0u) << first.err;
    EXPECT_EQ(not_a_picture(work / "pictures/a/take.png"), "");

    const vorl_run again = run_vorl(arguments, started_in(work.path()));
    // The damaged file fails again: with neither a picture nor a line to its name, it is tried on
    // every run.
    EXPECT_EQ(split_lines(again.err).back().rfind("vorl: 0 rendered, 3 up to date, 1 failed in ", 0), 0u) << again.err;
    // Equal byte for byte: a run that draws nothing adds nothing and does not reorder the lines.
    EXPECT_EQ(read_file((work / "analysis.jsonl").string()), lines);

    // A run killed while writing its last line left half of it.
    const std::vector<std::string> whole = split_lines(lines);
    // The third line keeps its first 40 characters and loses its line break. All three pictures
    // are still there, so only the JSONL can tell the next run that something is undone.
    write_file((work / "analysis.jsonl").string(), whole[0] + "\n" + whole[1] + "\n" + whole[2].substr(0, 40));
    const vorl_run repaired = run_vorl(arguments, started_in(work.path()));
    EXPECT_EQ(lines_with(repaired.err,
                         "vorl: 'analysis.jsonl' ended in a line cut short (a run stopped while writing it): taken out")
                  .size(),
              1u)
        << repaired.err;
    // The file whose line was cut counts as new although its picture exists: to be up to date it
    // needs both its picture and its whole line.
    EXPECT_EQ(split_lines(repaired.err).back().rfind("vorl: 1 rendered (1 new), 2 up to date, 1 failed in ", 0), 0u)
        << repaired.err;
    const std::string after = read_file((work / "analysis.jsonl").string());
    EXPECT_EQ(not_valid(after), "");
    EXPECT_EQ(files_of(after), files_of(lines));
    // Taking off the last line and its line break must leave the first two untouched. If the last
    // line has 500 characters, 501 are dropped from the end.
    EXPECT_EQ(after.substr(0, after.size() - split_lines(after).back().size() - 1),
              whole[0] + "\n" + whole[1] + "\n")
        << "the whole lines kept as they were, in place";

    // Drawn again, each file gets a line more, which stands for it from then
    // on; the lines before stay.
    const vorl_run forced =
        run_vorl({"-r", "-o", "pictures", "--jsonl=analysis.jsonl", "--force", "music"}, started_in(work.path()));
    EXPECT_EQ(split_lines(forced.err).back().rfind("vorl: 3 rendered (3 --force), 0 up to date, 1 failed in ", 0), 0u) << forced.err;
    const std::string forced_lines = read_file((work / "analysis.jsonl").string());
    // The forced run may only append: everything from before is still the start of the file, and
    // what follows it holds one new line for each good file.
    EXPECT_EQ(forced_lines.substr(0, after.size()), after);
    EXPECT_EQ(files_of(forced_lines.substr(after.size())), files_of(lines));
}

TEST(command_line_analysis, an_interrupted_jsonl_run_resumes_where_it_stopped)
{
    temporary_folder work;
    fs::create_directories(work / "music");
    // Five copies of the long fixture, so that work remains when the signal arrives after the
    // first.
    for (const char* name : {"1.flac", "2.flac", "3.flac", "4.flac", "5.flac"})
        fs::copy_file(fixture("long.flac"), work / "music" / name);
    fs::create_directories(work / "tmp");
    // The run gets a temporary folder of its own, so whatever it leaves behind can be listed below
    // without other programs' files among it.
    child_options options = started_in(work.path(), {{"TMPDIR", (work / "tmp").string()}});
    // The signal is sent on the first line that holds this text, which ties the interruption to
    // the progress of the run and not to a clock.
    options.kill_at = [](const std::string& line) { return line.find("1/5 rendered") != std::string::npos; };
    options.kill_signal = SIGINT;
    const vorl_run stopped = run_vorl({"-r", "-j", "1", "--jsonl=analysis.jsonl", "music"}, options);
    // The run must end by the signal itself, not with an ordinary exit status. Without an
    // interruption the rest of the test would prove nothing, hence ASSERT.
    ASSERT_TRUE(stopped.killed) << stopped.err;
    EXPECT_EQ(stopped.signal, SIGINT) << stopped.err;
    const std::string lines = read_file((work / "analysis.jsonl").string());
    EXPECT_EQ(not_valid(lines), "");
    // Not fixed at 1, since the run may finish another file before the signal takes effect. What
    // must hold is that lines written and files reported as rendered agree in number, and that
    // some files remain.
    const std::size_t done = split_lines(lines).size();
    EXPECT_EQ(done, lines_with(stopped.err, " rendered '").size()) << stopped.err;
    EXPECT_LT(done, 5u) << stopped.err;
    EXPECT_EQ(files_under(work / "tmp"), std::vector<std::string>{}) << "left by the stopped run";

    const vorl_run resumed = run_vorl({"-r", "-j", "1", "--jsonl=analysis.jsonl", "music"}, started_in(work.path()));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // The counts follow from where the run stopped: with 1 line done, this expects "vorl: 4
    // rendered (4 new), 1 up to date, 0 failed in ".
    EXPECT_EQ(split_lines(resumed.err).back().rfind("vorl: " + std::to_string(5 - done) + " rendered (" +
                                                        std::to_string(5 - done) + " new), " +
                                                        std::to_string(done) + " up to date, 0 failed in ",
                                                    0),
              0u)
        << resumed.err;
    const std::string all = read_file((work / "analysis.jsonl").string());
    EXPECT_EQ(not_valid(all), "");
    // Each name once: a repeat in the multiset would mean that a file finished before the
    // interruption was analysed again.
    EXPECT_EQ(files_of(all), (std::multiset<std::string>{"music/1.flac", "music/2.flac", "music/3.flac", "music/4.flac",
                                                         "music/5.flac"}));
}

TEST(command_line_analysis, report_draws_every_file_apart_and_writes_its_page_again_when_run_again)
{
    temporary_folder work;
    make_music(work / "music");
    // Holds the characters that HTML must escape in text and in attributes; the page is searched
    // below for the escaped form.
    const std::string tricky = "Tom & \"Jerry\" <live>.flac";
    fs::copy_file(fixture("tone.flac"), work / "music" / tricky);
    // A name in Latin-1, which the JSON holds with its byte written \xe9
    // and the name's bytes beside.
    fs::copy_file(fixture("tone.flac"), work / "music" / "caf\xe9.flac");

    const vorl_run first = run_vorl({"--report=report", "music"}, started_in(work.path()));
    EXPECT_EQ(first.status, batch_failed) << first.err;
    EXPECT_EQ(lines_with(first.err, "vorl: the report is 'report/index.html'").size(), 1u) << first.err;
    const std::string lines = read_file((work / "report/analysis.jsonl").string());
    EXPECT_EQ(not_valid(lines), "");
    // Here the backslash is a character of its own: the JSON's name holds \, x, e and 9 in place
    // of the single byte, since that byte alone is not valid UTF-8.
    EXPECT_EQ(files_of(lines), (std::multiset<std::string>{"music/" + tricky, "music/a/take.flac", "music/b/take.flac",
                                                           "music/caf\\xe9.flac", "music/music.mp3"}));
    const std::string page = read_file((work / "report/index.html").string());
    std::set<std::string> pictures;
    for (const std::string& name : files_under(work / "report/images")) {
        pictures.insert(name);
        EXPECT_EQ(not_a_picture(work / "report/images" / name), "");
        // Each picture on disk must be both linked and shown by the page, under a path relative to
        // the page, so the report folder can be moved whole.
        EXPECT_NE(page.find("<a href=\"images/" + name + "\"><img src=\"images/" + name + "\""), std::string::npos)
            << name;
    }
    EXPECT_EQ(pictures.size(), 5u); // the two takes apart
    EXPECT_NE(page.find("<td data-label=\"File\" class=\"file\">music/<wbr>Tom &amp; &quot;Jerry&quot; &lt;live&gt;.flac</td>"),
              std::string::npos);
    // The name put in unescaped would be read as an element of the page.
    EXPECT_EQ(page.find("<live>"), std::string::npos);
    // The position is where the next search starts, so the test must stop here if the row is
    // missing.
    const std::size_t failure = page.find("<tr class=\"failed\"><td class=\"file\">music/<wbr>cut.flac</td>");
    ASSERT_NE(failure, std::string::npos) << page;
    EXPECT_NE(page.find("damaged", failure), std::string::npos);
    // The table as CSV beside the page: a line for each file, after the header.
    EXPECT_EQ(split_lines(read_file((work / "report/analysis.csv").string())).size(), 6u);
    // files_under() sorts, so the expected list is built in sorted order: the set gives the
    // pictures in order, and "images/" comes before "index.html".
    std::vector<std::string> everything = {"analysis.csv", "analysis.jsonl"};
    for (const std::string& picture : pictures) everything.push_back("images/" + picture);
    everything.push_back("index.html");
    EXPECT_EQ(files_under(work / "report"), everything);

    // A file added, a picture lost: those two are drawn, the page holds all.
    fs::copy_file(fixture("tone.ogg"), work / "music/new.ogg");
    fs::remove(work / "report/images" / *pictures.begin());
    const vorl_run again = run_vorl({"--report=report", "music"}, started_in(work.path()));
    // The last line names the report, so the summary is the one before it. Of six good files, the
    // added one and the one without its picture are drawn and four are left; both drawn ones count
    // as new.
    EXPECT_EQ(split_lines(again.err).rbegin()[1].rfind("vorl: 2 rendered (2 new), 4 up to date, 1 failed in ", 0), 0u)
        << again.err;
    const std::string lines_after = read_file((work / "report/analysis.jsonl").string());
    EXPECT_EQ(not_valid(lines_after), "");
    const std::multiset<std::string> files_after = files_of(lines_after);
    // The file drawn again has a second line, which stands for it; the
    // page has a row per file.
    EXPECT_EQ(lines_after.substr(0, lines.size()), lines);
    // Five lines from the first run and two from this one make 7. The file drawn again has two of
    // them, which leaves 6 different names.
    EXPECT_EQ(files_after.size(), 7u) << lines_after;
    EXPECT_EQ(std::set<std::string>(files_after.begin(), files_after.end()).size(), 6u) << lines_after;
    const std::string page_after = read_file((work / "report/index.html").string());
    EXPECT_NE(page_after.find("<td data-label=\"File\" class=\"file\">music/<wbr>new.ogg</td>"), std::string::npos);
    EXPECT_NE(page_after.find("<h1>The analysis of 6 files</h1>"), std::string::npos);
    EXPECT_EQ(files_under(work / "report/images").size(), 6u);
}

} // namespace
