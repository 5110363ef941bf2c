/*
 * Runs programs for the tests, feeds their input, collects what they write and ends them on time.
 * The constructor forks and sets up the child, two threads drain its output and errors, and wait()
 * polls until it has ended, kills what is left of its group and joins the threads. Those threads
 * write out_ and err_, so the texts are read only after the join. run_child does the whole round
 * in one call, while run_forked runs a function in a copy of the test program itself.
 */
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "temporary_folder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs on a thread of its own until read gives 0, which happens only when every copy of the pipe's
// write end is closed, those held by the child's own children included. A read error other than an
// interruption ends it too.
void read_all(int fd, std::string* into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        into->append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
}

// One per test program, made on first use and removed at its end.  The
// folders are made up front because some programs give up on a missing
// one instead of making it.
const environment_changes& own_home()
{
    // Constructed before variables, which is built from its path, and so destroyed after it.
    static temporary_folder folder;
    static const environment_changes variables = [] {
        const std::string home = folder.path() + "/home";
        const environment_changes v = {
            {"HOME", home},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_STATE_HOME", home + "/.local/state"},
            {"XDG_RUNTIME_DIR", folder.path() + "/runtime"},
        };
        for (const auto& [name, value] : v) fs::create_directories(*value);
        // XDG_RUNTIME_DIR must be private to its owner (mode 0700).
        fs::permissions(folder.path() + "/runtime", fs::perms::owner_all);
        return v;
    }();
    return variables;
}

// Reads the figure after "VmPeak:", whose 7 characters are skipped; stol passes over the blanks
// and stops before the unit. Gives 0 when the file cannot be read or has no such line, so it has
// to be called while the process still has its memory.
long peak_vm_kib_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
    return 0;
}

// Five milliseconds, the step at which wait() looks again. An end or a deadline is therefore
// noticed up to about that much late.
void pause_briefly()
{
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

} // namespace

child_options started_in(const std::string& folder, const environment_changes& environment, const std::string& input)
{
    child_options options;
    options.folder = folder;
    options.environment = environment;
    options.input = input;
    return options;
}

// Lays three layers over each other, later ones winning: the test program's own variables, the
// private home, then the caller's changes. A change with no value removes the variable. So a test
// can set HOME itself, or take it away, in spite of own_home().
std::vector<std::string> child_environment(const environment_changes& changes)
{
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" is A with the value "b=c". An entry without one is
        // left out.
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const environment_changes* layer : {&own_home(), &changes})
        for (const auto& [name, value] : *layer) {
            if (value)
                variables[name] = *value;
            else
                variables.erase(name);
        }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

// argv and envp point into the strings of words and environment, so those must not be changed or
// moved while the pointers are in use. All of it is built before the fork, because the child may
// not allocate memory.
exec_arguments::exec_arguments(const std::vector<std::string>& command, const environment_changes& changes)
    : words(command), environment(child_environment(changes))
{
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
}

child_process::child_process(const std::vector<std::string>& command, const child_options& options)
    : kill_at_(options.kill_at), kill_signal_(options.kill_signal)
{
    const exec_arguments exec(command, options.environment);
    gid_t group = 0;
    // Looked up before the fork, as getpwuid is no plain system call. A user without an entry gets
    // a group with the same number as the user.
    if (options.user) {
        const passwd* entry = getpwuid(*options.user);
        group = entry ? entry->pw_gid : static_cast<gid_t>(*options.user);
    }

    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other children started meanwhile, which would hold a
    // pipe open and delay its end of file. The copies that dup2 makes at 0, 1 and 2 do not have
    // the flag and survive the exec.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("cannot make pipes for a child process");
    // A child that stops reading must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start a child process (fork)");
    if (pid_ == 0) {
        // Only system calls from here to exec: the parent may have threads.
        // A process group of its own, so that what it starts goes with it.
        setpgid(0, 0);
        // Opened before the change of folder and user, so a relative path counts from the test's
        // own folder and is opened with the test's rights. Each step that can fail has its own
        // exit status from 122 to 127, which wait() reports as the child's status.
        if (!options.input_path.empty()) {
            const int file = open(options.input_path.c_str(), O_RDONLY);
            if (file < 0 || dup2(file, 0) < 0) _exit(122);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Comes before the exec, so a relative path in command[0] is looked up from the new
        // folder.
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        if (options.address_space) {
            const rlimit limit{*options.address_space, *options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        if (options.file_size) {
            const rlimit limit{*options.file_size, *options.file_size};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        // An ignored signal stays ignored across exec.
        signal(SIGXFSZ, options.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (options.user && *options.user != geteuid()) {
            // The user must change last, since a process that has given up root may no longer
            // change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.user) != 0) _exit(124);
        }
        if (options.stop_at_exit) {
            // Stops itself so that wait() can set the tracing options before the program starts. A
            // child run this way needs wait() to get going at all.
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(123);
            raise(SIGSTOP);
        }
        // Does no search of the PATH, so command[0] has to be a path.
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    // Here too, so that the group is there before any kill is sent to it.
    setpgid(pid_, pid_);
    // The parent must let go of the child's ends. While it held a write end of its own, the reader
    // threads would never see the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    // Started at once, so that a child that writes a lot does not block on a full pipe while the
    // test is still sending input.
    out_reader_ = std::thread(read_all, out[0], &out_);
    err_reader_ = std::thread(&child_process::read_errors, this, err[0]);
}

// A child not yet waited for is killed at once, as a limit of 0 has already passed. This also
// joins the reader threads, which must not be destroyed while joinable.
child_process::~child_process()
{
    if (pid_ > 0) wait(0);
}

// Line by line, so that kill_at hears of each line as it comes.
void child_process::read_errors(int fd)
{
    char buffer[4096];
    // Where the first line not yet passed on begins in err_. After "ab\ncd" the line "ab" has been
    // handed over and this is 3; "cd" waits for its newline, and is never handed over if none
    // comes.
    std::size_t line_start = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        err_.append(buffer, static_cast<std::size_t>(got));
        // Once kill_at_ has said yes it is not asked again. The signal is not sent from here but
        // by wait(), which sees kill_requested_ on its next round.
        for (std::size_t end; kill_at_ && (end = err_.find('\n', line_start)) != std::string::npos;
             line_start = end + 1)
            if (!kill_requested_ && kill_at_(err_.substr(line_start, end - line_start))) kill_requested_ = true;
    }
    close(fd);
}

// Goes on after partial writes and blocks while the pipe is full. It gives up quietly on an error,
// such as a child that has stopped reading, and does nothing once the input is closed.
void child_process::write_input(const std::string& text)
{
    std::size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        const ssize_t put = write(input_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
}

// The child sees the end of its input only through this. The -1 makes a second call harmless and
// keeps a reused descriptor number from being closed.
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
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

// Collects the child once; later calls find pid_ at -1 and return an empty result. A limit of 0
// means kill now, and is not reported as a time-out.
child_result child_process::wait(double seconds)
{
    child_result result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        // Only this thread reaps, so a kill here never meets a reused pid.
        if (!killed && kill_requested_) {
            // The negative number sends the signal to the whole group. Setting killed also keeps
            // the deadline below from sending another.
            kill(-pid_, kill_signal_);
            killed = result.killed = true;
        }
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            if (WIFSTOPPED(status)) {
                // ptrace puts its event number above the lower 16 bits of the status. An ordinary
                // stop by a signal has 0 there.
                const int event = status >> 16;
                const int stop = WSTOPSIG(status);
                int deliver = 0;
                if (event == PTRACE_EVENT_EXIT) {
                    // Still holding its memory: the peak is final now.
                    result.peak_vm_kib = peak_vm_kib_of(pid_);
                } else if (event == PTRACE_EVENT_EXEC) {
                } else if (stop == SIGSTOP && !tracing_) {
                    // Its own stop before exec: from here on its exit stops it.
                    ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                           reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
                    // Only the first SIGSTOP is the child's own; a later one is passed on to it
                    // like other signals.
                    tracing_ = true;
                } else {
                    deliver = stop;
                }
                // With deliver at 0 the stop is swallowed, otherwise the child gets the signal it
                // was stopped for. Without this call it would stay stopped until the deadline.
                ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
                continue;
            }
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = seconds > 0;
            kill(-pid_, SIGKILL);
            killed = true;
        }
        pause_briefly();
    }
    // Whatever it started and left, which may hold its output open.  The
    // group's number is not reused while any member lives.
    kill(-pid_, SIGKILL);
    pid_ = -1;
    close_input();
    out_reader_.join();
    err_reader_.join();
    result.out = out_;
    result.err = err_;
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Writes all the input before waiting, so the time limit starts to count only when the child has
// taken it or stopped reading.
child_result run_child(const std::vector<std::string>& command, const child_options& options, double seconds)
{
    child_process child(command, options);
    child.write_input(options.input);
    child.close_input();
    return child.wait(seconds);
}

// Runs work in a forked copy, so a crash or a changed global does not touch the test program. Only
// the report, sent through a pipe, and the exit status or signal come back.
forked_result run_forked(const std::function<int(std::string& report)>& work)
{
    forked_result result;
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        close(channel[0]);
        std::string report;
        const int status = work(report);
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = write(channel[1], report.data() + done, report.size() - done);
            // Status 125 stands for a report that could not be sent, so work should not return it
            // for something else.
            if (n <= 0) _exit(125);
            done += static_cast<std::size_t>(n);
        }
        // _exit, so that the copy does not run the test program's exit handlers or the destructors
        // of its static objects.
        _exit(status);
    }
    // Closed before reading, as the loop below would otherwise wait forever for an end that this
    // process itself holds open.
    close(channel[1]);
    char buffer[1024];
    // Reads to the end before waitpid; the other way round, a report larger than the pipe would
    // block the child while the parent waits for it.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        result.report.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
