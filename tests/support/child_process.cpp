#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

static void read_all(int fd, std::string* into)
{
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        into->append(buffer, (size_t)got);
    }
    close(fd);
}

std::vector<std::string> environment_with(const environment_changes& changes)
{
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

child_process::child_process(const std::vector<std::string>& command, const std::string& folder,
                             const environment_changes& environment)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::vector<std::string> env_strings = environment_with(environment);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    signal(SIGPIPE, SIG_IGN);
    out_reader_ = std::thread(read_all, out[0], &out_);
    err_reader_ = std::thread(read_all, err[0], &err_);
}

child_process::~child_process()
{
    if (pid_ > 0) wait(0);
}

void child_process::write_input(const std::string& text)
{
    size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        ssize_t put = write(input_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += (size_t)put;
    }
}

void child_process::close_input()
{
    if (input_ >= 0) close(input_);
    input_ = -1;
}

bool child_process::running()
{
    if (pid_ <= 0) return false;
    // Looks without reaping, so that wait() still collects the status.
    siginfo_t info{};
    if (waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

run_result child_process::wait(double seconds)
{
    run_result result;
    if (pid_ <= 0) return result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = seconds > 0;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    pid_ = -1;
    close_input();
    out_reader_.join();
    err_reader_.join();
    result.out = out_;
    result.err = err_;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

run_result run_program(const std::vector<std::string>& command, const std::string& folder,
                       const environment_changes& environment, const std::string& input,
                       double seconds)
{
    child_process child(command, folder, environment);
    child.write_input(input);
    child.close_input();
    return child.wait(seconds);
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

temporary_folder::temporary_folder()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorl-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

temporary_folder::~temporary_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
