// Runs a built program the way a user would, in a child process: in a
// chosen folder, with a chosen environment, standard input and limits,
// capturing what it prints.  Every child gets a home and XDG folders of
// its own in a temporary folder, so that nothing it saves (a toolkit's
// list of recent files, a cache) lands in the home of whoever runs the tests.
#ifndef VORL_TESTS_CHILD_PROCESS_H
#define VORL_TESTS_CHILD_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Environment changes: a value sets the variable, std::nullopt removes it.
using environment_changes = std::map<std::string, std::optional<std::string>>;

struct child_options {
    std::string folder;                          // where it starts; empty: where this program is
    environment_changes environment;             // on top of this program's, and of the child's own home
    std::string input;                           // fed to standard input, then closed (run_child only)
    std::string input_path;                      // else standard input is this file itself, as `< FILE` gives
    std::optional<std::uint64_t> address_space;  // RLIMIT_AS, bytes
    std::optional<std::uint64_t> file_size;      // RLIMIT_FSIZE, bytes
    bool ignore_file_size_signal = false;        // SIGXFSZ ignored, so writes past the limit fail with EFBIG
    std::optional<uid_t> user;                   // run as this user and its own group (only root may)
    bool stop_at_exit = false;                   // traced, to read the address space peak as it exits
    // Sends `kill_signal` to the child's group as soon as it prints a line on
    // standard error that this accepts.
    std::function<bool(const std::string&)> kill_at;
    int kill_signal = SIGKILL;
};

// The usual options: a folder, changes to the environment, and standard input.
child_options started_in(const std::string& folder, const environment_changes& environment = {},
                         const std::string& input = {});

struct child_result {
    int status = -1;         // exit status, or -1 when ended by a signal
    int signal = 0;          // the signal that ended it
    std::string out, err;
    bool timed_out = false;  // killed when its time was up
    bool killed = false;     // signalled because kill_at accepted a line
    long max_rss_kib = 0;    // of this child alone
    long peak_vm_kib = 0;    // only with stop_at_exit
};

// The environment a child gets: this program's, the child's own home and
// XDG folders, then `changes`, as "NAME=value" entries.
std::vector<std::string> child_environment(const environment_changes& changes);

// What execve takes for `command` in the environment of child_environment():
// the pointers point into copies held here, so it lives until the exec.
struct exec_arguments {
    exec_arguments(const std::vector<std::string>& command, const environment_changes& changes);
    exec_arguments(const exec_arguments&) = delete;
    exec_arguments& operator=(const exec_arguments&) = delete;

    std::vector<std::string> words, environment;
    std::vector<char*> argv, envp;
};

// A child that runs while the test talks to it.  argv[0] is a full path.
class child_process {
public:
    child_process(const std::vector<std::string>& command, const child_options& options = {});
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    void write_input(const std::string& text);
    void close_input();
    bool running();
    // Waits up to `seconds`, then kills it.
    child_result wait(double seconds);

private:
    void read_errors(int fd);

    pid_t pid_ = -1;
    int input_ = -1;
    bool tracing_ = false;
    std::function<bool(const std::string&)> kill_at_;
    int kill_signal_ = SIGKILL;
    std::atomic<bool> kill_requested_{false};
    std::string out_, err_;
    std::thread out_reader_, err_reader_;
};

// Starts `command`, feeds it options.input, and waits for its end, at most
// `seconds`.
child_result run_child(const std::vector<std::string>& command, const child_options& options = {},
                       double seconds = 120);

// Runs `work` in a forked copy of this process, so that what it does to the
// process (limits, ignored signals, a crash, a user switch) stays there.
// `work` fills in a report for the test and returns the exit status.
struct forked_result {
    int status = -1;  // what `work` returned, or -1 when a signal ended it
    int signal = 0;   // the signal that ended it
    std::string report;
};
forked_result run_forked(const std::function<int(std::string& report)>& work);

#endif
