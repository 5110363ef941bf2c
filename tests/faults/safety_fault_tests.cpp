// What vorl promises against links planted by others and careless command
// lines, with the JSON lines shared by runs side by side, under memory and
// resource limits, with standard streams closed and with names that are not
// UTF-8: each fault a case, its reproduction, the result and message it
// gets, and that nothing changed that should not have.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_checks.h"
#include "files.h"
#include "fixtures.h"
#include "privileges.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The exit status expected when a batch ran on but at least one of its files failed, as with one
// unwritable report picture or one input that is not audio. A run refused as a whole is compared
// with one of the vorl_ codes instead.
constexpr int batch_failed = 20;

// GoogleTest builds a new fixture object for each test, and `work` with it, so a case can compare
// the folder's names with an exact set. `at` only joins strings: it takes names relative to the
// folder.
class safety_faults : public ::testing::Test {
protected:
    temporary_folder work;
    std::string at(const std::string& name) const { return work.path() + "/" + name; }
};

// Every file under `folder` with its bytes, links as "-> TARGET".
std::map<std::string, std::string> contents_under(const std::string& folder)
{
    // Errors go to `ignored` instead of being thrown: a folder that cannot be opened gives an
    // empty map, and an error on the way ends the walk. The iterator does not enter linked folders
    // by default, so a link that leads back up cannot make it go round.
    std::map<std::string, std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Asked first, because is_regular_file and is_directory follow links and would describe
        // the target instead. A FIFO matches none of the three and is never opened, which would
        // block.
        if (it->is_symlink())
            found[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            found[name] = read_file(it->path().string());
        else if (it->is_directory())
            found[name] = "(folder)";
        else
            found[name] = "(something else)";
    }
    return found;
}

// A line of vorl's, the least of one: its file, format and verdict.
std::string vorl_line(const std::string& file)
{
    // For "old.flac" this gives {"file":"old.flac","format":{},"verdict":{}}, 44 characters and a
    // newline. The name has to be valid UTF-8, as dump throws on anything else.
    return json{{"file", file}, {"format", json::object()}, {"verdict", json::object()}}.dump() + "\n";
}

// The lines of a JSON lines file that do not parse as objects.
std::vector<std::string> broken_lines(const std::string& text)
{
    // An empty text has no broken line, so a caller that expects lines must count them as well.
    std::vector<std::string> broken;
    for (const std::string& line : split_lines(text)) {
        // With exceptions turned off, a line that does not parse comes back as a discarded value.
        // A number or an array parses but still counts as broken. Only the first 80 characters are
        // kept, so that a failure over a very long line stays readable.
        const json object = json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) broken.push_back(line.substr(0, 80));
    }
    if (!text.empty() && text.back() != '\n') broken.push_back("(no newline at the end)");
    return broken;
}

bool has_byte(const std::string& text, char byte) { return text.find(byte) != std::string::npos; }

// Counts lines, not occurrences: a line that holds the text twice adds one.
std::size_t lines_with_text(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (const std::string& line : split_lines(text)) count += line.find(part) != std::string::npos;
    return count;
}

// A file's bytes; never blocks on a FIFO.
std::string content_of(const std::string& path)
{
    // is_regular_file asks for the file's type without opening it. A missing file, a folder and a
    // FIFO all give the same placeholder, so a test can compare before and after even when there
    // was nothing to read.
    std::error_code ignored;
    return fs::is_regular_file(path, ignored) ? read_file(path) : std::string("(no file)");
}

// ---- links planted by another user -------------------------------------

// The user "nobody" makes a link in a folder anyone may write (sticky, as
// /tmp is), to a file of root's in a folder only root may enter; root then
// runs vorl there.  Whatever the link stands at, it is not written through.
struct planted_case {
    // Becomes the last part of the test's name, so it must be unique in its list and made of
    // letters, digits and underscores only.
    const char* name;
    const char* link;                      // made by nobody, in pub/
    std::vector<std::string> arguments;    // run in pub/
    int status;
};

// GoogleTest finds this by the argument's type and prints the name; otherwise a failure would show
// the struct as raw bytes.
void PrintTo(const planted_case& c, std::ostream* out) { *out << c.name; }

// The fixture is already a ::testing::Test, so only the parameter interface is added, which
// supplies GetParam.
class planted_link : public safety_faults, public ::testing::WithParamInterface<planted_case> {};

// Root prepares the folders, a forked child plants the link as "nobody", and vorl then runs as
// root in pub/. The checks cover the message, root's file, and the link's target and owner.
TEST_P(planted_link, is_not_written_through_and_is_named_with_its_owner)
{
    const planted_case& c = GetParam();
    const permission_bound_user user = permission_bound();
    // `switch_to` is empty in two cases: the test does not run as root, which leaves `why_not`
    // empty too, or root cannot become "nobody", which `why_not` explains.
    if (!user.switch_to) GTEST_SKIP() << (user.why_not.empty() ? "a link of another user's is planted by root only, "
                                                                 "as \"nobody\" (not running as root)"
                                                               : user.why_not);
    // "nobody" must be able to pass through the work folder to reach pub/, whatever mode the
    // temporary folder was made with.
    fs::permissions(work.path(), open_to_all);
    fs::create_directories(at("private"));
    // This does not hinder the planting: symlink() does not look at its target, so "nobody" can
    // make a link to a file it could never open.
    fs::permissions(at("private"), fs::perms::owner_all);
    write_file(at("private/important"), "root's own file");
    fs::create_directories(at("pub/rep/images"));
    // Set one by one after the folders exist, because the umask cuts down the mode
    // create_directories gives them, and without write permission for others "nobody" could not
    // make its link.
    for (const char* folder : {"pub", "pub/rep", "pub/rep/images"})
        fs::permissions(at(folder), fs::perms::all | fs::perms::sticky_bit);
    fs::copy_file(fixture("tone.flac"), at("pub/a.flac"));
    fs::copy_file(fixture("tone.ogg"), at("pub/b.ogg"));
    // The report's picture of a.flac has a name of its own: learnt from a
    // report drawn elsewhere.
    std::string link = c.link;
    if (link == "report picture") {
        fs::create_directories(at("learn"));
        fs::copy_file(fixture("tone.flac"), at("learn/a.flac"));
        ASSERT_EQ(run_vorl({"--report=rep", "a.flac"}, started_in(at("learn"))).status, 0);
        link = "rep/images/" + fs::directory_iterator(at("learn/rep/images"))->path().filename().string();
    }
    const std::string planted = at("pub/" + link);
    // Done in a child because a process that has left root by setuid cannot return, and the rest
    // of this test needs root. The child's status tells the failures apart: 1 when it could not
    // become "nobody", 2 when the link could not be made, with the reason in the report.
    const forked_result made = run_forked([&](std::string& report) {
        // Looked up again for the group id, since permission_bound hands on the uid only.
        const passwd* nobody = getpwuid(*user.switch_to);
        if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            return 1;
        if (symlink(at("private/important").c_str(), planted.c_str()) != 0) {
            report = std::strerror(errno);
            return 2;
        }
        return 0;
    });
    ASSERT_EQ(made.status, 0) << made.report;
    // Taken after the planting, so that the link itself counts as there before the run.
    const auto before = contents_under(work.path());

    const vorl_run outcome = run_vorl(c.arguments, started_in(at("pub")));
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.status, c.status) << describe(outcome);
    EXPECT_NE(outcome.err.find("'" + link + "' is a symbolic link owned by nobody (uid " +
                               std::to_string(*user.switch_to) + "), not by you or root: it is not written through"),
              std::string::npos)
        << describe(outcome);
    EXPECT_EQ(read_file(at("private/important")), "root's own file");
    EXPECT_EQ(fs::read_symlink(planted), at("private/important")) << "the link stays as it was";
    struct stat facts {};
    // lstat looks at the link itself; stat would follow it and report the owner of root's file.
    ASSERT_EQ(lstat(planted.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, *user.switch_to);
    const auto after = contents_under(work.path());
    EXPECT_EQ(after.at("private/important"), before.at("private/important"));
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(before.count(name) || name.rfind("pub/", 0) == 0) << name << " appeared outside pub/";
}

// `link` is the path that the arguments beside it make vorl write, so each row plants its link
// just where an output is due. In the last row the link stands at the picture of one input of two,
// so the run ends as a batch with a failed file, not with the code for an output that cannot be
// written.
INSTANTIATE_TEST_SUITE_P(
    safety_faults, planted_link,
    ::testing::Values(planted_case{"at_the_picture", "a.png", {"a.flac"}, vorl_output_not_writable},
                      planted_case{"at_the_json", "a.json", {"--json=a.json", "a.flac", "own.png"},
                                   vorl_output_not_writable},
                      planted_case{"at_the_json_lines", "J.jsonl", {"--jsonl=J.jsonl", "-o", "out", "a.flac", "b.ogg"},
                                   vorl_output_not_writable},
                      planted_case{"at_the_reports_page", "rep/index.html", {"--report=rep", "a.flac", "b.ogg"},
                                   vorl_output_not_writable},
                      planted_case{"at_a_reports_picture", "report picture", {"--report=rep", "a.flac", "b.ogg"},
                                   batch_failed}),
    [](const auto& test) { return std::string(test.param.name); });

// A tree that someone else may write can link to files only its reader
// may read: -r takes no file through a link out of the folders given, nor
// goes into a linked folder; -L follows them, as find -L does.
TEST_F(safety_faults, recursion_follows_no_link_out_of_the_folders_given_unless_asked)
{
    fs::create_directories(at("private/deep"));
    fs::copy_file(fixture("tone.flac"), at("private/secret.flac"));
    fs::copy_file(fixture("tone.flac"), at("private/deep/secret2.flac"));
    // These modes do not shut out the user running the test, who owns the files. The first run
    // could therefore read them and must leave them out because of the links, while the second can
    // still draw them.
    fs::permissions(at("private/secret.flac"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(at("private"), fs::perms::owner_all);
    fs::create_directories(at("tree/sub"));
    fs::copy_file(fixture("tone.ogg"), at("tree/own.ogg"));
    // A link whose target lies inside the tree, so even the plain run draws it, as again.png.
    fs::create_symlink("own.ogg", at("tree/again.ogg"));
    fs::create_symlink(at("private/secret.flac"), at("tree/link.flac"));
    fs::create_symlink(at("private/deep"), at("tree/sub/linked"));
    // A link's target is read from the folder the link is in, so ".." here is tree itself. The run
    // with -L has to come to an end although this leads round in a circle.
    fs::create_symlink("..", at("tree/sub/loop"));

    const vorl_run plain = run_vorl({"-r", "-o", "pictures", "tree"}, started_in(work.path()));
    EXPECT_EQ(plain.status, 0) << describe(plain);
    EXPECT_EQ(names_in(at("pictures")), (std::set<std::string>{"again.png", "own.png"})) << describe(plain);
    // Everything under sub is reached through a link, so the plain run has no picture to put there
    // and does not make the folder.
    EXPECT_FALSE(fs::exists(at("pictures/sub"))) << describe(plain);

    const vorl_run followed = run_vorl({"-r", "-L", "-o", "followed", "tree"}, started_in(work.path()));
    EXPECT_EQ(followed.status, 0) << describe(followed);
    EXPECT_TRUE(read_image::load(at("followed/link.png"))) << describe(followed);
    EXPECT_TRUE(read_image::load(at("followed/sub/linked/secret2.png"))) << describe(followed);
}

// ---- the JSON lines ----------------------------------------------------

// `--jsonl=J.jsonl` (or what the case gives) over a.flac and b.ogg, drawn
// into out/, with J.jsonl made first as the case says.
struct lines_case {
    const char* name;
    // Called with the path of the work folder, after a.flac and b.ogg have been copied there and
    // before the first look at the files. It may do nothing, and then J.jsonl does not exist.
    std::function<void(const std::string& folder)> make; // J.jsonl and what goes with it
    std::vector<std::string> arguments;
    int status;
    const char* message;                                 // in standard error
    // The file afterwards, given what it held before; empty: as it was.
    std::function<std::string(const std::string& before)> after;
};

void PrintTo(const lines_case& c, std::ostream* out) { *out << c.name; }

class json_lines_file : public safety_faults, public ::testing::WithParamInterface<lines_case> {};

const std::vector<std::string> two_files = {"--jsonl=J.jsonl", "-o", "out", "a.flac", "b.ogg"};

// The marker stands for two lines whose contents the test does not know beforehand. The test
// recognises it by its 11 characters at the end, so text and length must change together.
std::string with_two_lines(const std::string& before)
{
    return before + "(two lines)";
}

// Records J.jsonl and the whole folder, runs vorl, then takes one of two ways: a case without
// `after` must have left everything alone, and one with it must have kept the old bytes and the
// same file.
TEST_P(json_lines_file, keeps_what_is_not_vorls_and_refuses_what_it_may_not_use)
{
    const lines_case& c = GetParam();
    fs::copy_file(fixture("tone.flac"), at("a.flac"));
    fs::copy_file(fixture("tone.ogg"), at("b.ogg"));
    c.make(work.path());
    const std::string before = content_of(at("J.jsonl"));
    const bool linked = fs::is_symlink(at("J.jsonl"));
    struct stat was {};
    // stat follows a link, so for the linked case these are the facts of the file behind it. They
    // are compared at the end to tell writing in place from replacing.
    const bool existed = stat(at("J.jsonl").c_str(), &was) == 0;
    const auto everything = contents_under(work.path());

    const vorl_run outcome = run_vorl(c.arguments, started_in(work.path()));
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.status, c.status) << describe(outcome);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << describe(outcome);
    const std::string after = content_of(at("J.jsonl"));
    EXPECT_EQ(read_file(at("a.flac")), read_file(fixture("tone.flac"))) << "the input is untouched";
    EXPECT_EQ(fs::is_symlink(at("J.jsonl")), linked) << "a link stays a link";
    if (!c.after) {
        EXPECT_EQ(after, before) << "the file is left as it was";
        auto now = contents_under(work.path());
        // Refused after the folder for the pictures was made: it stays empty.
        now.erase("out");
        auto then = everything;
        then.erase("out");
        EXPECT_EQ(now, then) << "nothing else changed";
        // A missing out/ and an empty one both pass: a refusal may come before or after the folder
        // is made.
        EXPECT_FALSE(fs::exists(at("out")) && !fs::is_empty(at("out"))) << "no picture drawn";
        return;
    }
    const std::string expected = c.after(before);
    // The length is tested first so that the subtraction cannot wrap round. With the 45 bytes of
    // vorl_line("old.flac") kept, the expected text has 56, and 56 - 11 gives back the 45. At
    // least one byte must be kept for the marker to be seen.
    if (expected.size() > 11 && expected.substr(expected.size() - 11) == "(two lines)") {
        const std::string kept = expected.substr(0, expected.size() - 11);
        EXPECT_EQ(after.substr(0, kept.size()), kept) << "what was there stays, in place";
        // If the file came out shorter than what should have been kept, substr would throw for a
        // start past the end. With the smaller of the two lengths, `added` is empty and the checks
        // report it.
        const std::string added = after.substr(std::min(kept.size(), after.size()));
        EXPECT_EQ(split_lines(added).size(), 2u) << added;
        EXPECT_EQ(broken_lines(added), std::vector<std::string>{});
    } else {
        EXPECT_EQ(after, expected);
    }
    struct stat now {};
    ASSERT_EQ(stat(at("J.jsonl").c_str(), &now), 0);
    if (existed) {
        // Writing a new file and renaming it over the old one would give another inode. It would
        // also part hard links and lose the file's mode.
        EXPECT_EQ(now.st_ino, was.st_ino) << "changed in place, never replaced";
        EXPECT_EQ(now.st_mode, was.st_mode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    safety_faults, json_lines_file,
    ::testing::Values(
        lines_case{"of_plain_text_is_refused", [](const std::string& f) { write_file(f + "/J.jsonl", "hello\n"); },
                   two_files, vorl_usage, "'J.jsonl' for the JSON lines: it holds no line of vorl's analysis", {}},
        lines_case{"of_other_json_is_refused",
                   [](const std::string& f) { write_file(f + "/J.jsonl", "{\"not\":\"ours\"}\n"); }, two_files,
                   vorl_usage, "holds no line of vorl's analysis", {}},
        lines_case{"holding_audio_is_refused",
                   [](const std::string& f) { fs::copy_file(fixture("tone.wav"), f + "/J.jsonl"); }, two_files,
                   vorl_usage, "holds no line of vorl's analysis", {}},
        lines_case{"that_is_an_input_is_refused", [](const std::string&) {},
                   {"--jsonl=a.flac", "a.flac"}, vorl_usage,
                   "--jsonl 'a.flac' names the input 'a.flac': the analysis would replace the audio", {}},
        lines_case{"that_is_a_picture_is_refused", [](const std::string&) {},
                   {"--jsonl=out/a.png", "-o", "out", "a.flac", "b.ogg"}, vorl_usage,
                   "--jsonl 'out/a.png' names the picture of 'a.flac'", {}},
        lines_case{"with_an_empty_value_takes_no_next_argument", [](const std::string&) {},
                   {"--jsonl=", "a.flac", "b.ogg", "-o", "out"}, vorl_usage, "'--jsonl=' has an empty value", {}},
        lines_case{"beside_a_json_that_is_the_picture_is_refused", [](const std::string&) {},
                   {"--json=out.png", "a.flac", "out.png"}, vorl_usage,
                   "--json 'out.png' names the picture of 'a.flac'", {}},
        lines_case{"that_is_read_only_is_refused",
                   [](const std::string& f) {
                       // The line is one of vorl's, so the contents give no reason to refuse and
                       // only the mode is left. The case is not skipped for root, whom the mode
                       // would not stop from writing, so the refusal is expected there too.
                       write_file(f + "/J.jsonl", vorl_line("old.flac"));
                       fs::permissions(f + "/J.jsonl", fs::perms::owner_read | fs::perms::group_read |
                                                            fs::perms::others_read);
                   },
                   two_files, vorl_usage, "'J.jsonl' for the JSON lines: it is read-only", {}},
        lines_case{"that_is_a_fifo_is_refused",
                   [](const std::string& f) { mkfifo((f + "/J.jsonl").c_str(), 0600); }, two_files, vorl_usage,
                   "it is not a regular file", {}},
        lines_case{"with_lines_not_vorls_keeps_them",
                   [](const std::string& f) {
                       // The length 11 is needed because the text begins with a zero byte, at
                       // which a plain C string would end. The last piece is an unfinished object
                       // but does end in a newline, so it counts as somebody's line and is kept,
                       // unlike the cut line in the next case.
                       write_file(f + "/J.jsonl", vorl_line("old.flac") + "hello\n{\"not\":\"ours\"}\n" +
                                                      std::string("\x00\x01\xff binary\n", 11) + "{\"fi\n");
                   },
                   two_files, 0, "2 rendered", with_two_lines},
        lines_case{"cut_short_in_its_last_line_is_repaired_in_place",
                   [](const std::string& f) {
                       // The first 30 characters end after "format":{}, without the closing brace
                       // or a newline. The expected text keeps everything up to the first newline,
                       // which is the 45 bytes of the whole line, and then the two new ones.
                       write_file(f + "/J.jsonl", vorl_line("old.flac") + vorl_line("cut.flac").substr(0, 30));
                   },
                   two_files, 0, "'J.jsonl' ended in a line cut short (a run stopped while writing it): taken out",
                   [](const std::string& before) { return before.substr(0, before.find('\n') + 1) + "(two lines)"; }},
        lines_case{"hard_linked_stays_one_file",
                   [](const std::string& f) {
                       // K.jsonl is a second name for the same file. Replacing J.jsonl would leave
                       // K.jsonl behind with the old contents, and the comparison of inodes
                       // catches that.
                       write_file(f + "/J.jsonl", vorl_line("old.flac"));
                       fs::create_hard_link(f + "/J.jsonl", f + "/K.jsonl");
                   },
                   two_files, 0, "2 rendered", with_two_lines},
        lines_case{"through_a_link_of_ones_own_is_written_there",
                   [](const std::string& f) {
                       fs::create_directory(f + "/kept");
                       write_file(f + "/kept/J.jsonl", vorl_line("old.flac"));
                       // The target is relative to the folder the link is in, so it leads to
                       // kept/J.jsonl wherever the work folder lies.
                       fs::create_symlink("kept/J.jsonl", f + "/J.jsonl");
                   },
                   two_files, 0, "2 rendered", with_two_lines}),
    [](const auto& test) { return std::string(test.param.name); });

// Names long enough that each line is past 16 KiB, which a write to a pipe
// or a file could split: every byte of them is Latin-1, so the line holds
// the name escaped and in hex.
std::string deep_folder(const std::string& top)
{
    std::string path = top;
    // Each folder's name has 201 or 202 bytes, under the usual limit of 255, and the 15 levels add
    // 3035 bytes to the path, under Linux's 4096. In a line of JSON each of the 3000 Latin-1 bytes
    // takes 5 characters escaped, as the backslash is doubled, and 2 in hex: 21000 in all, past
    // the 16384 the test asks for.
    for (int level = 0; level < 15; ++level) path += "/" + std::string(200, '\xe9') + std::to_string(level);
    fs::create_directories(path);
    return path;
}

TEST_F(safety_faults, two_runs_appending_long_lines_to_one_file_keep_every_line_whole)
{
    // The same six file names in both trees, but under different top folders, so the twelve paths
    // all differ.
    for (const char* tree : {"one", "two"}) {
        const std::string folder = deep_folder(at(tree));
        for (int i = 0; i < 6; ++i) fs::copy_file(fixture("tone.flac"), folder + "/" + std::to_string(i) + ".flac");
    }
    // Both programs are started before either is waited for, so that their writes to J.jsonl can
    // overlap.
    child_process first({vorl_path(), "-r", "-j", "3", "-W", "100", "--jsonl=J.jsonl", "-o", "out", "one"},
                        started_in(work.path()));
    child_process second({vorl_path(), "-r", "-j", "3", "-W", "100", "--jsonl=J.jsonl", "-o", "out", "two"},
                         started_in(work.path()));
    first.close_input();
    second.close_input();
    const child_result a = first.wait(240), b = second.wait(240);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    const std::string lines = read_file(at("J.jsonl"));
    EXPECT_EQ(broken_lines(lines), std::vector<std::string>{});
    std::set<std::string> files;
    for (const std::string& line : split_lines(lines)) {
        EXPECT_GT(line.size(), 16384u);
        const json object = json::parse(line, nullptr, false);
        // The hex form identifies a file exactly. Twelve different values and, below, twelve lines
        // together mean that no line was lost and none written twice.
        if (object.is_object() && object.contains("file_bytes")) files.insert(object["file_bytes"].get<std::string>());
    }
    EXPECT_EQ(files.size(), 12u);
    EXPECT_EQ(split_lines(lines).size(), 12u);
}

// A run with --force while a batch appends: both only ever append, so the
// batch keeps every line it wrote.
TEST_F(safety_faults, a_forced_run_during_a_batch_loses_none_of_its_lines)
{
    fs::create_directories(at("slow"));
    for (int i = 0; i < 5; ++i) fs::copy_file(fixture("long.flac"), at("slow/" + std::to_string(i) + ".flac"));
    fs::copy_file(fixture("tone.flac"), at("a.flac"));
    // A line for a.flac is already there, so vorl accepts the file as its own, and the forced run
    // has something it might be tempted to replace.
    write_file(at("J.jsonl"), vorl_line("a.flac"));
    child_options options = started_in(work.path());
    bool forced = false;
    child_result forced_run;
    // The hook is used for its timing, not to kill: it returns false every time. At the batch's
    // first "1/5 rendered" it runs the forced program to its end while the batch still has files
    // to go, and `forced` keeps that from happening twice.
    options.kill_at = [&](const std::string& line) {
        if (forced || line.find("1/5 rendered") == std::string::npos) return false;
        forced = true;
        forced_run = run_vorl({"--jsonl=J.jsonl", "--force", "-o", "forced", "a.flac", "slow/0.flac"},
                              started_in(work.path()));
        return false;
    };
    const vorl_run batch = run_vorl({"-r", "-j", "1", "--threads=1", "-W", "200", "--jsonl=J.jsonl", "-o", "out", "slow"},
                                    options);
    EXPECT_EQ(batch.status, 0) << describe(batch);
    ASSERT_TRUE(forced) << describe(batch);
    EXPECT_EQ(forced_run.status, 0) << forced_run.err;
    const std::string lines = read_file(at("J.jsonl"));
    EXPECT_EQ(broken_lines(lines), std::vector<std::string>{});
    std::multiset<std::string> files;
    for (const std::string& line : split_lines(lines)) files.insert(json::parse(line)["file"].get<std::string>());
    for (int i = 0; i < 5; ++i) EXPECT_GE(files.count("slow/" + std::to_string(i) + ".flac"), 1u) << lines;
    EXPECT_EQ(files.count("a.flac"), 2u);
    // One line made beforehand, five from the batch and two from the forced run. So a.flac and
    // slow/0.flac appear twice and the other four files once.
    EXPECT_EQ(files.size(), 8u);
}

// ---- memory ------------------------------------------------------------

// Should the bound not hold, the run meets an address space limit instead
// of filling the machine, and its message is another.
child_options within(std::uint64_t bytes)
{
    // No limit in a sanitizer build, whose shadow memory alone needs far more address space than
    // this would allow.
    child_options options;
    if (!sanitizer_build()) options.address_space = bytes;
    return options;
}

TEST_F(safety_faults, a_picture_past_the_memory_bound_is_refused_with_both_figures)
{
    const auto before = names_in(work.path());
    // The limit of 4 GiB lies well above the 1 GiB given to --memory, so the bound is met first if
    // it works. The 4 is made a 64-bit number because shifting an int that far would overflow.
    const vorl_run outcome = run_vorl({fixture("tone.flac"), at("out.png"), "-W", "20000", "-H", "8000", "--memory=1G"},
                                      within(std::uint64_t{4} << 30));
    expect_clean_failure(outcome, vorl_out_of_memory, "the picture of '" + fixture("tone.flac").string() + "'",
                         "GiB of memory, more than the 1.0 GiB that --memory allows: draw it smaller", at("out.png"),
                         before);
}

TEST_F(safety_faults, a_picture_past_half_the_machines_memory_is_refused_by_default)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    long kib = 0;
    // The first line of /proc/meminfo is the machine's total memory in KiB, so 48 << 20 below is
    // 48 GiB. Half of that is 24 GiB, still less than the picture needs; on a machine with much
    // more, half could be enough and the refusal would not come.
    meminfo >> key >> kib;
    // 8 channels of 20000 x 8000 would take some 30 GiB.
    if (kib > 48L << 20) GTEST_SKIP() << "this machine's memory (" << (kib >> 20) << " GiB) would hold the picture";
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({fixture("surround_7_1_96k_f32.wav"), at("out.png"), "-W", "20000", "-H", "8000"},
                                      within(static_cast<std::uint64_t>(kib) << 10));
    expect_clean_failure(outcome, vorl_out_of_memory, "surround_7_1_96k_f32.wav",
                         "allowed (half of the machine's", at("out.png"), before);
}

// Fewer workers where the bound leaves room for fewer; in a batch,
// --threads is each file's most and the cores are shared out.
TEST_F(safety_faults, workers_past_the_bound_or_the_cores_are_not_started)
{
    if (sanitizer_build()) GTEST_SKIP() << "a sanitizer's shadow memory swells every figure of memory";
    // 1024 workers are asked for and must not be had: the run has to succeed with fewer instead of
    // failing. The peak is in KiB, so the 128 MiB are written as 128 * 1024.
    const vorl_run bounded =
        run_vorl({fixture("long.flac"), at("one.png"), "--threads=1024", "--memory=128M"}, started_in(work.path()));
    EXPECT_EQ(bounded.status, 0) << describe(bounded);
    EXPECT_LT(bounded.max_rss_kib, 128 * 1024) << "the bound was kept";
    fs::create_directories(at("two"));
    fs::copy_file(fixture("long.flac"), at("two/1.flac"));
    fs::copy_file(fixture("long.flac"), at("two/2.flac"));
    // No --memory is given here, so this is about sharing out the cores between two files at once.
    // The ceiling of 300 MiB lies well below what the full number of workers would take.
    const vorl_run batch =
        run_vorl({"-r", "-j", "2", "--threads=1024", "-o", "out", "two"}, started_in(work.path()));
    EXPECT_EQ(batch.status, 0) << describe(batch);
    // 1024 workers each took some 800 MiB.
    EXPECT_LT(batch.max_rss_kib, 300 * 1024) << "no more workers than cores";
}

// Memory that runs out anywhere, the PNG writer's threads too, is that
// file's failure: the batch goes on and never aborts.
TEST_F(safety_faults, memory_running_out_in_a_batch_fails_files_not_the_run)
{
    if (sanitizer_build()) GTEST_SKIP() << "a sanitizer's shadow memory makes an address space limit meaningless";
    fs::create_directories(at("music"));
    for (int i = 0; i < 4; ++i) fs::copy_file(fixture("music.flac"), at("music/" + std::to_string(i) + ".flac"));
    // ulimit -v 300000 once ended such a batch by abort() two times in six:
    // memory ran out in a thread of the PNG writer's.
    for (const char* width : {"1000", "2000"})
        for (int run = 0; run < 6; ++run) {
            SCOPED_TRACE(std::string("-W ") + width + ", run " + std::to_string(run));
            child_options options = started_in(work.path());
            // ulimit -v counts in KiB, so the shift turns its 300000 into the same limit in bytes.
            options.address_space = std::uint64_t{300000} << 10;
            // All the runs draw into the same out/. Without --force, pictures from an earlier run
            // could be up to date and the later runs would have little left to do.
            const vorl_run outcome =
                run_vorl({"-r", "-j", "2", "--force", "-W", width, "-H", "1000", "-o", "out", "music"}, options);
            ASSERT_EQ(outcome.signal, 0) << describe(outcome);
            // Whether memory runs out depends on how the threads happen to meet, so both endings
            // are allowed. What is ruled out is an end by a signal, and a failure put down to
            // something other than memory.
            EXPECT_TRUE(outcome.status == 0 || outcome.status == batch_failed) << describe(outcome);
            for (const std::string& error : outcome.errors) {
                // The messages also hold the notes on files drawn or up to date and the final
                // count; these are passed over, and whatever remains must speak of memory.
                if (error.find("rendered") == std::string::npos && error.find("up to date") == std::string::npos) {
                    EXPECT_NE(error.find("memory"), std::string::npos) << error;
                }
            }
        }
}

// ---- limits and signals ------------------------------------------------

// A file size limit (ulimit -f) reached while appending: the line is not
// written, nothing is left cut short, and the run says why and goes on.
TEST_F(safety_faults, the_file_size_limit_leaves_the_json_lines_whole)
{
    fs::copy_file(fixture("tone.flac"), at("a.flac"));
    fs::copy_file(fixture("tone.ogg"), at("b.ogg"));
    json old = json::parse(vorl_line("old.flac"));
    old["padding"] = std::string(60000, 'x');
    for (const char* folder : {"lines", "rep"}) {
        SCOPED_TRACE(folder);
        fs::create_directories(at(folder));
        // A report keeps its JSON lines in rep/analysis.jsonl, so with the same old line in both
        // places the limit is met by way of --report and of --jsonl.
        const std::string path = std::string(folder) == "rep" ? at("rep/analysis.jsonl") : at("lines/J.jsonl");
        write_file(path, old.dump() + "\n");
        // The padded old line and its newline take 60058 bytes, so 942 remain under the limit of
        // 61000. The part of a new line that would fit there must not stay in the file.
        child_options options = started_in(work.path());
        // Room for the small pictures, not for another line after 60 kB.
        options.file_size = 61000;
        const vorl_run outcome =
            std::string(folder) == "rep"
                ? run_vorl({"--report=rep", "-W", "100", "-H", "64", "--no-legend", "a.flac", "b.ogg"}, options)
                : run_vorl({"--jsonl=lines/J.jsonl", "-W", "100", "-H", "64", "--no-legend", "-o", "out", "a.flac",
                            "b.ogg"},
                           options);
        ASSERT_EQ(outcome.signal, 0) << describe(outcome);
        EXPECT_EQ(outcome.status, batch_failed) << describe(outcome);
        // One message for each of the two inputs: the first failure does not keep the second file
        // from being tried.
        EXPECT_EQ(lines_with_text(outcome.err, "the file would grow past the size limit (ulimit -f)"), 2u)
            << describe(outcome);
        EXPECT_EQ(read_file(path), old.dump() + "\n");
    }
}

TEST_F(safety_faults, the_cpu_time_limit_stops_the_run_with_its_message)
{
    // -S sets the soft limit alone, which sends SIGXCPU, a signal a program can handle; at a hard
    // limit the kernel kills it before it can say anything. The argument after the script becomes
    // $0, and exec puts vorl in the shell's place, so the status is vorl's own. The input must be
    // long enough to use more than a second of processor time.
    const child_result outcome =
        run_child({"/bin/sh", "-c", "ulimit -S -t 1 && exec \"$0\" --threads=1 \"$1\" \"$2\"", vorl_path(),
                   fixture("hour_burst.flac"), at("out.png")},
                  started_in(work.path()));
    ASSERT_EQ(outcome.signal, 0) << outcome.err;
    EXPECT_EQ(outcome.status, vorl_internal_error) << outcome.err;
    EXPECT_NE(outcome.err.find("vorl: the CPU time limit (ulimit -t) was reached: stopped\n"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(names_in(work.path()), std::set<std::string>{}) << "nothing left";
}

// Standard input that never comes: a stop ends the run at once, not when
// the writer goes away.
TEST_F(safety_faults, a_stop_while_standard_input_is_copied_takes_effect_at_once)
{
    child_options options = started_in(work.path());
    // Waits for the first progress line, so the signal comes once the run has begun and not while
    // the program is still loading.
    options.kill_at = [](const std::string& line) { return line == "vorl: 0%"; };
    options.kill_signal = SIGTERM;
    child_process waiting({vorl_path(), "-", "out.png"}, options);
    // A thousand bytes are written and the input is left open, so the program waits for more. If
    // the stop took effect only at the end of input, the wait of 20 seconds would run out and
    // `timed_out` would show it.
    waiting.write_input(read_file(fixture("tone.flac")).substr(0, 1000));
    const child_result outcome = waiting.wait(20);
    EXPECT_FALSE(outcome.timed_out) << outcome.err;
    // The run must be seen to end by the signal itself, not by an exit status, though it prints
    // its message first.
    EXPECT_EQ(outcome.signal, SIGTERM) << outcome.err;
    EXPECT_NE(outcome.err.find("vorl: the render of standard input was interrupted"), std::string::npos) << outcome.err;
    EXPECT_EQ(names_in(work.path()), std::set<std::string>{});
}

// The objects of a batch's files wait in a folder of the run's own, named
// by its process: one left by a run killed is removed by the next run, one
// of a run still going is not.
TEST_F(safety_faults, a_killed_runs_temporary_folder_is_removed_by_the_next_run)
{
    fs::create_directories(at("tmp"));
    fs::create_directories(at("music"));
    for (int i = 0; i < 4; ++i) fs::copy_file(fixture("long.flac"), at("music/" + std::to_string(i) + ".flac"));
    child_options options = started_in(work.path(), {{"TMPDIR", at("tmp")}});
    // Killed after the first of four long files, when three are still to be drawn, so the run
    // cannot have tidied up by itself. SIGKILL gives it no chance to do so either.
    options.kill_at = [](const std::string& line) { return line.find("1/4 rendered") != std::string::npos; };
    options.kill_signal = SIGKILL;
    const vorl_run killed = run_vorl({"-r", "-j", "1", "--jsonl=J.jsonl", "-o", "out", "music"}, options);
    ASSERT_TRUE(killed.killed) << describe(killed);
    const std::set<std::string> left = names_in(at("tmp"));
    ASSERT_EQ(left.size(), 1u) << "the killed run's folder";
    // rfind with position 0 looks only at the beginning, so this tests for a prefix.
    EXPECT_EQ(left.begin()->rfind("vorl-json-", 0), 0u) << *left.begin();
    // The test's own process number belongs to a process that is certainly alive, which makes this
    // folder look like that of a run still going. It is made only after the leftovers were
    // counted, so the count of one is the killed run's alone.
    const std::string live = "vorl-json-" + std::to_string(getpid()) + "-1";
    fs::create_directory(at("tmp/" + live));

    child_options again = started_in(work.path(), {{"TMPDIR", at("tmp")}});
    const vorl_run resumed = run_vorl({"-r", "--jsonl=J.jsonl", "-o", "out", "music"}, again);
    EXPECT_EQ(resumed.status, 0) << describe(resumed);
    EXPECT_EQ(names_in(at("tmp")), std::set<std::string>{live}) << "the dead run's folder gone, the live one's kept";
}

// ---- closed standard streams -------------------------------------------

TEST_F(safety_faults, closed_standard_streams_take_no_file_of_the_run)
{
    // A newly opened file gets the lowest free descriptor, so with a standard stream closed the
    // run's own files could land on its number. The exec without a command closes the stream in
    // the shell itself, and the program started after it inherits that.
    fs::create_directories(at("music"));
    fs::copy_file(fixture("tone.flac"), at("music/a.flac"));
    fs::copy_file(fixture("tone.ogg"), at("music/b.ogg"));
    // Standard error closed: the JSON lines got descriptor 2 and every
    // progress line.
    const child_result no_errors =
        run_child({"/bin/sh", "-c", "exec 2>&- && exec \"$0\" -r --jsonl=J.jsonl -o out music", vorl_path()},
                  started_in(work.path()));
    EXPECT_EQ(no_errors.status, 0);
    const std::string lines = read_file(at("J.jsonl"));
    EXPECT_EQ(broken_lines(lines), std::vector<std::string>{}) << lines.substr(0, 200);
    EXPECT_EQ(split_lines(lines).size(), 2u);
    // Progress and error messages begin with "vorl:", so one written into the JSON lines would
    // show here.
    EXPECT_EQ(lines.find("vorl:"), std::string::npos);

    // Standard input closed: the copy of it got descriptor 0 and was read
    // as the input.
    const auto before = names_in(work.path());
    const child_result no_input =
        run_child({"/bin/sh", "-c", "exec 0<&- && exec \"$0\" - in.png", vorl_path()}, started_in(work.path()));
    // A closed standard input is expected to count as an empty one, with a message, and not as
    // some file of the run's own.
    EXPECT_EQ(no_input.status, vorl_input_empty) << no_input.err;
    EXPECT_NE(no_input.err.find("vorl: standard input is empty (0 bytes)"), std::string::npos) << no_input.err;
    EXPECT_EQ(names_in(work.path()), before);
}

// ---- names that are not UTF-8 ------------------------------------------

TEST_F(safety_faults, names_in_latin1_keep_their_bytes_through_the_json_and_the_json_lines)
{
    fs::create_directories(at("music"));
    // The two names differ in one byte, and neither is valid UTF-8. Putting a replacement
    // character in for that byte would make them the same name.
    fs::copy_file(fixture("tone.flac"), at("music/caf\xe9.flac"));
    fs::copy_file(fixture("tone.ogg"), at("music/caf\xe8.flac"));

    const vorl_run printed = run_vorl({"--json", "-r", "music"}, started_in(work.path()));
    ASSERT_EQ(printed.status, 0) << describe(printed);
    // Keyed by the printed text, so two names printed alike would leave a single entry and the
    // comparison below would fail.
    std::map<std::string, std::string> bytes_of_text;
    for (const std::string& line : split_lines(printed.out)) {
        const json object = json::parse(line);
        ASSERT_TRUE(object.contains("file_bytes")) << line;
        bytes_of_text[object["file"].get<std::string>()] = object["file_bytes"].get<std::string>();
    }
    EXPECT_EQ(bytes_of_text, (std::map<std::string, std::string>{{"music/caf\\xe8.flac", "6d757369632f636166e82e666c6163"},
                                                                 {"music/caf\\xe9.flac", "6d757369632f636166e92e666c6163"}}));

    // Both drawn, neither taken for the other as up to date; then both are.
    const vorl_run first = run_vorl({"-r", "--jsonl=J.jsonl", "-o", "out", "music"}, started_in(work.path()));
    EXPECT_EQ(first.status, 0) << describe(first);
    EXPECT_NE(first.err.find("vorl: 2 rendered (2 new), 0 up to date, 0 failed"), std::string::npos) << first.err;
    const vorl_run again = run_vorl({"-r", "--jsonl=J.jsonl", "-o", "out", "music"}, started_in(work.path()));
    EXPECT_NE(again.err.find("vorl: 0 rendered, 2 up to date, 0 failed"), std::string::npos) << again.err;
    // Still two lines after the second run: files found up to date add none.
    EXPECT_EQ(split_lines(read_file(at("J.jsonl"))).size(), 2u);
}

TEST_F(safety_faults, names_with_control_characters_are_escaped_in_every_message_and_the_page)
{
    fs::create_directories(at("music"));
    // The name holds terminal sequences that set the window title and clear the screen, a newline
    // that would split a message in two, and a byte that never occurs in UTF-8.
    const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\n\xff.flac";
    // One file that cannot be read as audio and one that can, so that a name is shown both in a
    // failure and in the note on a picture drawn.
    write_file(at("music/" + hostile), "not audio at all");
    fs::copy_file(fixture("tone.flac"), at("music/\x1b[31mred.flac"));
    const vorl_run outcome = run_vorl({"--report=rep", "music"}, started_in(work.path()));
    EXPECT_EQ(outcome.status, batch_failed) << describe(outcome);
    EXPECT_FALSE(has_byte(outcome.err, '\x1b')) << outcome.err;
    EXPECT_FALSE(has_byte(outcome.err, '\x07')) << outcome.err;
    EXPECT_NE(outcome.err.find("vorl: 'music/\\e]0;pwned\\x07\\e[2J\\n\\xff.flac' is not an audio file"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("rendered 'music/\\e[31mred.flac' as"), std::string::npos) << outcome.err;
    const std::string page = read_file(at("rep/index.html"));
    EXPECT_FALSE(has_byte(page, '\x1b'));
    EXPECT_FALSE(has_byte(page, '\xff'));
    // The page has newlines of its own, so a search for that byte would prove nothing; the escaped
    // name is looked for whole instead. The break hint after the slash is part of the markup.
    EXPECT_NE(page.find("<td class=\"file\">music/<wbr>\\e]0;pwned\\x07\\e[2J\\n\\xff.flac</td>"), std::string::npos);
    EXPECT_NE(page.find("class=\"file\">music/<wbr>\\e[31mred.flac</td>"), std::string::npos);
}

// ---- the title ---------------------------------------------------------

TEST_F(safety_faults, a_title_far_too_long_is_cut_and_drawn)
{
    // Long for a title, but below the 128 KiB that Linux allows for a single argument, so the
    // program does start and has to deal with it.
    const std::string title(64000, 'x');
    const vorl_run outcome = run_vorl({fixture("tone.flac"), at("out.png"), "--title=" + title});
    // The empty set says that the folder held nothing before the run.
    expect_image(outcome, at("out.png"), {});
}

} // namespace
