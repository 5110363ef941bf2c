// What the image may never do: replace the audio it was made from, replace
// something that is no file, break a link, or leave a temporary file behind
// when the run is stopped; and "-" for standard input and output.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_checks.h"
#include "files.h"
#include "fixtures.h"
#include "privileges.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

// googletest builds a new fixture object for each test, so `work` is made before the body and
// destroyed after it, and what one test plants is not seen by the next. The parameterized suites
// below derive from this class as well, which gives them the same folder and the same `at`.
class output_safety : public ::testing::Test {
protected:
    temporary_folder work;
    // Joined as plain text, not through fs::path: the result is both an argument to the program
    // and part of the messages looked for, so its spelling must not change on the way.
    std::string at(const std::string& name) const { return work.path() + "/" + name; }
};

// ---- the output is never the input ------------------------------------

struct same_file_case {
    // Also becomes the end of the test's name, where googletest takes only letters, digits and
    // underscores and wants no duplicates within a suite.
    const char* name;
    // Makes the output name in `folder` for the input `folder/in.flac`.
    std::function<std::string(const std::string& folder)> output;
};

// googletest finds this overload by argument-dependent lookup when it prints the parameter;
// without it a struct like this is shown as raw bytes.
void PrintTo(const same_file_case& c, std::ostream* out) { *out << c.name; }

class same_file : public output_safety, public ::testing::WithParamInterface<same_file_case> {};

// Order matters here: in.flac must exist before the case makes its output name, since a hard link
// needs an existing target, and the folder is listed only after that, so the case's own links and
// folders count as expected names.
TEST_P(same_file, is_refused_and_the_audio_is_kept)
{
    fs::copy_file(fixture("tone.flac"), at("in.flac"));
    const std::string output = GetParam().output(work.path());
    // Asked of the name itself, not of what it leads to: true for the two symbolic link cases,
    // false for the two spellings and the hard link. The same question after the run shows a link
    // that was swapped for a plain file.
    const bool link = fs::is_symlink(output);
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({at("in.flac"), output});
    expect_clean_failure(outcome, vorl_usage, "'" + output + "' is the input '" + at("in.flac") + "'",
                         "would destroy the audio", output, before);
    // Compared with the fixture, not just checked for existence: writing through a link would
    // leave the name in place and change the bytes behind it.
    EXPECT_EQ(read_file(at("in.flac")), read_file(fixture("tone.flac"))) << "the input must be untouched";
    EXPECT_EQ(fs::is_symlink(output), link) << "a link stays a link";
}

// The cases go from easy to hard to notice: equal text, text that differs by "/./", a second name
// for the same inode that no path comparison can reveal, and links that must be followed to reach
// the input.
INSTANTIATE_TEST_SUITE_P(
    output_safety, same_file,
    ::testing::Values(
        same_file_case{"the_same_path", [](const std::string& f) { return f + "/in.flac"; }},
        same_file_case{"another_spelling", [](const std::string& f) { return f + "/./in.flac"; }},
        same_file_case{"a_hard_link",
                       [](const std::string& f) {
                           fs::create_hard_link(f + "/in.flac", f + "/hard.png");
                           return f + "/hard.png";
                       }},
        same_file_case{"a_symbolic_link",
                       [](const std::string& f) {
                           // A relative target is resolved from the folder that holds the link, so
                           // "in.flac" means the one beside link.png, whatever the working folder
                           // is.
                           fs::create_symlink("in.flac", f + "/link.png");
                           return f + "/link.png";
                       }},
        same_file_case{"a_chain_of_links_through_another_folder",
                       [](const std::string& f) {
                           fs::create_directory(f + "/sub");
                           // Resolved from `sub`, hence the "..": second.png leads to
                           // sub/first.png, which leads to sub/../in.flac, the input itself. Taken
                           // from the top folder instead, the same text would point outside it.
                           fs::create_symlink("../in.flac", f + "/sub/first.png");
                           fs::create_symlink("sub/first.png", f + "/second.png");
                           return f + "/second.png";
                       }}),
    [](const auto& test) { return std::string(test.param.name); });

// The input argument is only "-", so comparing the two arguments cannot reveal the clash; the
// message has to name the output's path and call the input "standard input".
TEST_F(output_safety, standard_input_that_is_the_output_file_is_refused)
{
    fs::copy_file(fixture("tone.flac"), at("in.flac"));
    const auto before = names_in(work.path());
    child_options options;
    options.folder = work.path();
    options.input_path = at("in.flac");
    const vorl_run outcome = run_vorl({"-", at("in.flac")}, options);
    expect_clean_failure(outcome, vorl_usage, "'" + at("in.flac") + "' is the input standard input",
                         "would destroy the audio", at("in.flac"), before);
    EXPECT_EQ(read_file(at("in.flac")), read_file(fixture("tone.flac")));
}

// ---- only a regular file is replaced ----------------------------------

struct not_a_file_case {
    const char* name;
    // Makes the thing at `path` and says whether it is still that thing.
    std::function<std::string(const std::string& path)> make; // empty or why it cannot be made
    // Run after the program. The checks look at the entry at `path` itself, so an image written in
    // its place fails them even though the name still exists.
    std::function<bool(const std::string& path)> still_there;
    const char* cause;
};

void PrintTo(const not_a_file_case& c, std::ostream* out) { *out << c.name; }

class not_a_file : public output_safety, public ::testing::WithParamInterface<not_a_file_case> {};

// `make` goes first because it may decline, and the names are listed after it because it may add
// more than the output, as the fifo beside its link does.
TEST_P(not_a_file, is_refused_and_left_as_it_was)
{
    const std::string output = at("out.png");
    const std::string why_not = GetParam().make(output);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({fixture("tone.flac"), output});
    expect_clean_failure(outcome, vorl_output_not_writable, "'" + output + "'", GetParam().cause, output, before);
    EXPECT_TRUE(GetParam().still_there(output)) << "the output must not be replaced";
}

// symlink_status does not follow links, so a link to a fifo is not taken for the fifo itself; the
// last case therefore checks the link and its target separately.
bool is_fifo(const std::string& p) { return fs::is_fifo(fs::symlink_status(p)); }

INSTANTIATE_TEST_SUITE_P(
    output_safety, not_a_file,
    ::testing::Values(
        not_a_file_case{"a_folder",
                        [](const std::string& p) {
                            fs::create_directory(p);
                            return std::string();
                        },
                        [](const std::string& p) { return fs::is_directory(fs::symlink_status(p)); },
                        "is a folder"},
        not_a_file_case{"a_fifo",
                        [](const std::string& p) {
                            return mkfifo(p.c_str(), 0600) == 0 ? std::string() : std::string("mkfifo failed");
                        },
                        is_fifo, "is not a regular file"},
        not_a_file_case{"a_socket",
                        [](const std::string& p) {
                            // Zeroed first because std::string::copy adds no terminator; the bytes
                            // after the copied path supply it.
                            sockaddr_un address{};
                            address.sun_family = AF_UNIX;
                            // `>=` keeps one byte for that terminator: where sun_path has 108
                            // bytes, a path of 107 characters fits and one of 108 makes the test
                            // skip.
                            if (p.size() >= sizeof address.sun_path) return std::string("the path is too long for a socket");
                            p.copy(address.sun_path, p.size());
                            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                            // Also covers a failed socket(): bind on -1 fails, and the case is
                            // skipped with the reason given below.
                            const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                            // Closing the descriptor does not remove the name bind made; the
                            // socket's entry stays in the folder for the program to meet.
                            close(s);
                            return bound ? std::string() : std::string("cannot bind a socket here");
                        },
                        [](const std::string& p) { return fs::is_socket(fs::symlink_status(p)); },
                        "is not a regular file"},
        not_a_file_case{"a_link_to_a_device",
                        [](const std::string& p) {
                            // A link needs no privilege, unlike making a device node, so this case
                            // can run as an ordinary user.
                            fs::create_symlink("/dev/null", p);
                            return std::string();
                        },
                        [](const std::string& p) {
                            // Three things must hold: the link is still a link, it still has the
                            // same target, and the device behind it was not itself replaced by a
                            // file.
                            return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/null" &&
                                   fs::is_character_file("/dev/null");
                        },
                        "is not a regular file"},
        not_a_file_case{"a_link_to_a_fifo",
                        [](const std::string& p) {
                            // Put beside the link, in the test's folder: for /x/out.png this gives
                            // /x/fifo. `still_there` builds the same path again, so the two must
                            // stay in step.
                            const std::string fifo = p.substr(0, p.rfind('/')) + "/fifo";
                            if (mkfifo(fifo.c_str(), 0600) != 0) return std::string("mkfifo failed");
                            fs::create_symlink("fifo", p);
                            return std::string();
                        },
                        [](const std::string& p) {
                            return fs::is_symlink(p) && is_fifo(p.substr(0, p.rfind('/')) + "/fifo");
                        },
                        "is not a regular file"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(output_safety, a_device_itself_is_refused)
{
    const vorl_run outcome = run_vorl({fixture("tone.flac"), "/dev/null"});
    ASSERT_EQ(outcome.signal, 0) << describe(outcome);
    EXPECT_EQ(outcome.status, vorl_output_not_writable) << describe(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u) << describe(outcome);
    // The whole message is compared, so rewording it in the program means changing it here too.
    EXPECT_EQ(outcome.errors[0], "'/dev/null' is not a regular file (a device, a pipe or a socket); the image is "
                                 "written only to a regular file or a new name");
    // A process with enough rights could rename a file over the node and so change it for the
    // whole system; the refusal has to come before that.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// ---- links are written through ----------------------------------------

TEST_F(output_safety, a_chain_of_links_keeps_its_links_and_its_target_gets_the_image)
{
    fs::create_directory(at("pictures"));
    write_file(at("pictures/real.png"), "an earlier image");
    // One relative and one absolute target, so the chain covers both: second.png leads to
    // first.png by its full path, and that to pictures/real.png as seen from the links' folder.
    fs::create_symlink("pictures/real.png", at("first.png"));
    fs::create_symlink(at("first.png"), at("second.png"));
    const auto top = names_in(work.path());
    // Both folders are listed because a temporary could be left beside the links or beside the
    // target.
    const auto inside = names_in(at("pictures"));

    const vorl_run outcome = run_vorl({fixture("tone.flac"), at("second.png")});
    ASSERT_EQ(outcome.status, 0) << describe(outcome);
    // read_symlink gives the stored text, not where it leads, so a link rewritten to point
    // straight at the target would fail here too.
    EXPECT_EQ(fs::read_symlink(at("second.png")), at("first.png"));
    EXPECT_EQ(fs::read_symlink(at("first.png")), "pictures/real.png");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("pictures/real.png"))));
    EXPECT_TRUE(read_image::load(at("pictures/real.png"))) << "the link's target holds the image";
    EXPECT_EQ(names_in(work.path()), top) << "nothing beside the links";
    EXPECT_EQ(names_in(at("pictures")), inside) << "nothing beside the target";
}

// The link exists but its target does not, so a check that follows links sees nothing at out.png.
// The image must still be made at the target, not in the link's place.
TEST_F(output_safety, a_dangling_link_gets_its_target_made)
{
    fs::create_directory(at("pictures"));
    fs::create_symlink("pictures/new.png", at("out.png"));
    const vorl_run outcome = run_vorl({fixture("tone.flac"), at("out.png")});
    ASSERT_EQ(outcome.status, 0) << describe(outcome);
    EXPECT_EQ(fs::read_symlink(at("out.png")), "pictures/new.png");
    EXPECT_TRUE(read_image::load(at("pictures/new.png")));
    EXPECT_EQ(names_in(at("pictures")), std::set<std::string>{"new.png"});
}

// The link's target is relative, yet the message must name the folder in full, as resolved from
// the link's own folder, together with the output name the user gave.
TEST_F(output_safety, a_dangling_link_into_a_missing_folder_is_reported)
{
    fs::create_symlink("nowhere/new.png", at("out.png"));
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({fixture("tone.flac"), at("out.png")});
    expect_clean_failure(outcome, vorl_output_folder_missing, "the folder '" + work.path() + "/nowhere' for '" +
                                                                  at("out.png") + "'",
                         "does not exist", at("out.png"), before);
    EXPECT_EQ(fs::read_symlink(at("out.png")), "nowhere/new.png");
}

// The two links point at each other, so following them never reaches a file. The expected cause is
// glibc's text for ELOOP; another C library may word it differently.
TEST_F(output_safety, a_loop_of_links_is_reported)
{
    fs::create_symlink("b.png", at("a.png"));
    fs::create_symlink("a.png", at("b.png"));
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({fixture("tone.flac"), at("a.png")});
    expect_clean_failure(outcome, vorl_output_not_writable, "cannot write '" + at("a.png") + "'",
                         "Too many levels of symbolic links", at("a.png"), before);
    EXPECT_EQ(fs::read_symlink(at("a.png")), "b.png");
}

// ---- a stopped run leaves nothing -------------------------------------

struct stop_case {
    const char* name;
    // Used twice: as the signal sent and as the one the program must be seen to end by.
    int signal;
    bool named_temporary; // /proc hidden: the temporary file has a name from the start
};

void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }

class stopped_run : public output_safety, public ::testing::WithParamInterface<stop_case> {};

// The command line turns the signal into the library's stop request: the
// render ends at its next progress report, removes its temporary file and
// the program ends by that same signal.  Without /proc an unnamed file
// could not be given its name, so the image is made under a hidden name
// from the start, and that name must go too.
TEST_P(stopped_run, leaves_nothing_and_ends_by_its_signal)
{
    const stop_case& c = GetParam();
    child_options options;
    options.folder = work.path();
    // The skips stand before the mount, so neither can leave the test with /proc still covered.
    if (c.named_temporary) {
        if (!running_as_root()) GTEST_SKIP() << "needs root";
        // Without /proc the sanitizer's runtime cannot find the stack's
        // bounds, so an exception (the stop request's) leaves the frames it
        // unwinds poisoned and their reuse reads as an overflow.
        if (sanitizer_build()) GTEST_SKIP() << "a sanitizer's runtime needs /proc to unwind the stop cleanly";
        const std::string why_not = mount_small_file_system("/proc", "size=64k");
        if (!why_not.empty()) GTEST_SKIP() << why_not;
        // The loader finds the library through /proc/self/exe otherwise.
        options.environment["LD_LIBRARY_PATH"] = fs::path(VORL_LIBRARY_PATH).parent_path().string();
    }
    const std::string image = at("out.png");
    // Filled by the callback below, which captures by reference, so it has to outlive the run.
    std::set<std::string> while_running;
    // Returning true asks for the signal. The folder is listed just before that, at a tenth of the
    // render, because the temporary can be seen only while the run is alive.
    options.kill_at = [&](const std::string& line) {
        if (line != "vorl: 10%") return false;
        while_running = names_in(work.path());
        return true;
    };
    // The killed-run test in the other file leaves this unset and sees SIGKILL, which a program
    // cannot catch; tidying up can be tested only with a signal it can.
    options.kill_signal = c.signal;
    // One pass on one thread: progress comes in even steps, with time to
    // spare after the signal.
    const vorl_run run = run_vorl({fixture("long.flac"), image, "--threads=1"}, options);
    // Before the first assertion, since a failed ASSERT returns at once and would leave /proc
    // covered for the tests that follow. MNT_DETACH takes the mount away even if something still
    // uses it.
    if (c.named_temporary) umount2("/proc", MNT_DETACH);
    ASSERT_TRUE(run.killed) << "the render ended before the signal:\n" << run.err;
    // Ending by the signal differs from exiting with a status: a shell or other parent can then
    // tell that the run was interrupted.
    EXPECT_EQ(run.signal, c.signal) << run.err;
    EXPECT_NE(run.err.find("vorl: the render of '" + fixture("long.flac").string() + "' was interrupted\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("vorl: 100%"), std::string::npos) << run.err;
    // An unnamed file has no entry in the folder, so 0 names are expected with /proc and 1
    // without. This also proves that the hidden-name case really took the other way.
    EXPECT_EQ(temporaries_among(while_running, "out.png").size(), c.named_temporary ? 1u : 0u)
        << "the temporary file while the render ran";
    // The input lies outside this folder and the test wrote nothing here, so a name found now came
    // from the run.
    EXPECT_TRUE(names_in(work.path()).empty()) << "nothing may be left in the output folder";
}

INSTANTIATE_TEST_SUITE_P(output_safety, stopped_run,
                         ::testing::Values(stop_case{"sigint", SIGINT, false}, stop_case{"sigterm", SIGTERM, false},
                                           stop_case{"sighup", SIGHUP, false},
                                           stop_case{"sigint_without_proc", SIGINT, true},
                                           stop_case{"sigterm_without_proc", SIGTERM, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- standard input and output ----------------------------------------

// The plot areas' pixels of two pictures of the same sound, which differ in
// their header (the name shown) at most.
void expect_same_plots(const read_image& a, const read_image& b)
{
    // A failed ASSERT returns from this helper only, not from the test that called it. The count
    // must match before the loop, which takes its panes from `a` alone.
    ASSERT_EQ(a.areas.size(), b.areas.size());
    ASSERT_EQ(a.width, b.width);
    for (std::size_t k = 0; k < a.areas.size(); ++k) {
        const read_plot_area& area = a.areas[k];
        int differing = 0;
        // Each unequal pixel adds 1, so a pane gives one failure with a count and not one for each
        // pixel. The same coordinates are read in both pictures, so a pane that moved shows up as
        // differences.
        for (int y = area.y; y < area.y + area.height; ++y)
            for (int x = area.x; x < area.x + area.width; ++x) differing += a.level(x, y) != b.level(x, y);
        EXPECT_EQ(differing, 0) << "pane " << k;
    }
}

struct stream_case {
    const char* name;
    bool from_standard_input;
    // Has meaning only together with `from_standard_input`; the case that reads the file by its
    // path leaves it false.
    bool piped; // through a pipe rather than the file itself
    bool to_standard_output;
};

void PrintTo(const stream_case& c, std::ostream* out) { *out << c.name; }

class standard_streams : public output_safety, public ::testing::WithParamInterface<stream_case> {};

TEST_P(standard_streams, give_the_picture_of_the_file)
{
    const stream_case& c = GetParam();
    const std::string reference = at("reference.png");
    // The reference comes from the same program and the same sound, so the test compares ways of
    // passing data and needs no stored picture. It is made before the folder is listed and so
    // counts as expected.
    ASSERT_EQ(run_vorl({fixture("tone.flac"), reference}).status, 0);

    child_options options;
    options.folder = work.path();
    // A pipe cannot be rewound and does not tell its length, while a redirected file can do both,
    // so the two ways in are worth separate cases. With neither set, the fixture is passed by
    // path.
    if (c.from_standard_input && c.piped) options.input = read_file(fixture("tone.flac"));
    if (c.from_standard_input && !c.piped) options.input_path = fixture("tone.flac");
    const auto before = names_in(work.path());
    const std::string output = c.to_standard_output ? "-" : at("out.png");
    const vorl_run outcome = run_vorl({c.from_standard_input ? "-" : fixture("tone.flac").string(), output}, options);
    ASSERT_EQ(outcome.status, 0) << describe(outcome);
    EXPECT_TRUE(outcome.errors.empty()) << describe(outcome);
    ASSERT_FALSE(outcome.percents.empty()) << "progress stays on standard error";
    EXPECT_EQ(outcome.percents.back(), 100);

    if (c.to_standard_output) {
        // These 8 bytes are the PNG signature; a progress line that strayed onto standard output
        // ahead of the image would push them back. The escape \x89 ends before the P, which is no
        // hex digit.
        EXPECT_EQ(outcome.out.substr(0, 8), "\x89PNG\r\n\x1a\n") << "standard output holds the PNG alone";
        // Saved under the name the other branch's program writes, so the comparisons below serve
        // both.
        write_file(at("out.png"), outcome.out);
        EXPECT_EQ(names_in(work.path()).size(), before.size() + 1) << "nothing but what the test wrote";
    } else {
        EXPECT_TRUE(outcome.out.empty()) << "nothing on standard output";
        // The exact set, here reference.png and out.png, so a leftover temporary fails as surely
        // as a missing image.
        std::set<std::string> expected = before;
        expected.insert("out.png");
        EXPECT_EQ(names_in(work.path()), expected);
    }
    const auto image = read_image::load(at("out.png"));
    const auto wanted = read_image::load(reference);
    ASSERT_TRUE(image && wanted);
    // The source's name is drawn into the header and stored with the image, so input from a stream
    // cannot give identical bytes; only the plots are compared. Input by path must match byte for
    // byte, even when the image went through standard output.
    if (c.from_standard_input) {
        EXPECT_EQ(image->value_of("Source"), "standard input");
        expect_same_plots(*image, *wanted);
    } else {
        EXPECT_EQ(read_file(at("out.png")), read_file(reference)) << "the same bytes as the file's image";
    }
}

INSTANTIATE_TEST_SUITE_P(output_safety, standard_streams,
                         ::testing::Values(stream_case{"input_through_a_pipe", true, true, false},
                                           stream_case{"input_redirected_from_the_file", true, false, false},
                                           stream_case{"output", false, false, true},
                                           stream_case{"input_and_output", true, true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Both runs share `options`, so their order matters: the first must come before `input` is given
// its text. The messages have to say "standard input" where a file's name would stand, and the two
// causes have different statuses.
TEST_F(output_safety, empty_and_non_audio_standard_input_are_named_so)
{
    child_options options;
    options.folder = work.path();
    const vorl_run empty = run_vorl({"-", at("out.png")}, options);
    expect_clean_failure(empty, vorl_input_empty, "standard input is empty (0 bytes)", "", at("out.png"), {});
    options.input = "not audio at all, just words";
    const vorl_run words = run_vorl({"-", at("out.png")}, options);
    expect_clean_failure(words, vorl_unsupported_format,
                         "standard input is not an audio file, or not in a format this program reads", "",
                         at("out.png"), {});
}

} // namespace
