// The graphical dialog for real: vorl_console on a virtual display (the
// test runs under xvfb-run), answered with xdotool as a user would answer
// it, with the keyboard.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "console_run.h"
#include "files.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;

namespace {

std::string find_program(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string candidate = list.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

class gtk_dialog : public ::testing::Test {
protected:
    temporary_folder folder;
    std::string home, record_path, xdotool;

    void SetUp() override
    {
        const char* display = getenv("DISPLAY");
        xdotool = find_program("xdotool");
        bool in_ci = getenv("CI") && std::string(getenv("CI")) == "true";
        if (!display || !*display || xdotool.empty()) {
            if (in_ci) FAIL() << "CI must run the dialog test: it needs DISPLAY (xvfb-run) and xdotool";
            GTEST_SKIP() << "no graphical display or no xdotool: run under xvfb-run with xdotool installed";
        }
        home = folder.path() + "/start";
        make_starting_folder(home, TEST_GENERATOR_PATH);
        record_path = folder.path() + "/record.txt";
        write_file(home + "/Tune.FLAC", "x");
    }

    std::string xdo(const std::vector<std::string>& arguments, double seconds = 20)
    {
        std::vector<std::string> command = {xdotool};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_child(command, started_in(folder.path()), seconds).out;
    }

    // The dialog's window, once it is up and has the keyboard.  A minute,
    // since a loaded machine can take many seconds to map GTK's window.
    std::string wait_for_dialog()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string found = xdo({"search", "--onlyvisible", "--name", "^Open$"}, 5);
            if (!found.empty()) {
                std::string window = split_lines(found).front();
                xdo({"windowfocus", "--sync", window}, 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

    // What the console said, when its dialog never appeared: GTK's
    // complaint, or the terminal prompt it fell back to.
    static std::string what_it_printed(child_process& console)
    {
        console.close_input();
        const child_result r = console.wait(5);
        return "standard output:\n" + r.out + "standard error:\n" + r.err;
    }

    void type_path(const std::string& path)
    {
        // Open the location bar first: a "/" typed into the file list opens
        // it too, but swallows the key after it.
        xdo({"key", "ctrl+l"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        xdo({"type", "--delay", "20", path});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        xdo({"key", "Return"});
    }
};

} // namespace

TEST_F(gtk_dialog, a_chosen_file_reaches_the_library)
{
    child_process console({VORL_CONSOLE_PATH}, started_in(home, {{"VORL_TEST_RECORD", record_path}}));
    ASSERT_FALSE(wait_for_dialog().empty()) << "the dialog did not open\n" << what_it_printed(console);
    // The upper-case extension is offered by "All supported files" too.
    type_path(home + "/Tune.FLAC");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    console.close_input();
    child_result r = console.wait(30);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(record_path).find("argv[1]=" + home + "/Tune.FLAC\n"), std::string::npos)
        << read_file(record_path);
    EXPECT_NE(r.out.find("success!\nPress any key to continue . . . \n"), std::string::npos) << r.out;
}

TEST_F(gtk_dialog, a_missing_name_does_not_close_it_and_escape_cancels)
{
    child_process console({VORL_CONSOLE_PATH}, started_in(home, {{"VORL_TEST_RECORD", record_path}}));
    ASSERT_FALSE(wait_for_dialog().empty()) << "the dialog did not open\n" << what_it_printed(console);
    type_path(home + "/missing.flac");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(console.running()) << "a missing file must not be accepted";
    // The warning about it, then the dialog again.
    xdo({"key", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(wait_for_dialog().empty()) << "the dialog closed on a missing file";
    xdo({"key", "Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (console.running()) xdo({"key", "Escape"}); // the first may only close the location bar
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    console.close_input();
    child_result r = console.wait(30);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Press any key to continue . . . \n");
    EXPECT_FALSE(fs::exists(record_path)) << "the library must not be called";
}
