// Runs a built program the way a user would: in a chosen folder, with a
// chosen environment and standard input, capturing what it prints.
#ifndef VORL_TESTS_CHILD_PROCESS_H
#define VORL_TESTS_CHILD_PROCESS_H

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or -1 when killed by a signal
    bool timed_out = false;
};

// Environment changes: a value sets the variable, std::nullopt removes it.
using environment_changes = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> environment_with(const environment_changes& changes);

class child_process {
public:
    child_process(const std::vector<std::string>& command, const std::string& folder,
                  const environment_changes& environment);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    void write_input(const std::string& text);
    void close_input();
    bool running();
    // Waits up to `seconds`, then kills the child.
    run_result wait(double seconds);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string out_, err_;
    std::thread out_reader_, err_reader_;
};

// Starts, writes all of `input`, closes standard input and waits.
run_result run_program(const std::vector<std::string>& command, const std::string& folder,
                       const environment_changes& environment, const std::string& input,
                       double seconds = 30);

std::vector<std::string> split_lines(const std::string& text);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class temporary_folder {
public:
    temporary_folder();
    ~temporary_folder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#endif
