/*
 * Runs a command in a child on a new pseudo-terminal and plays the part of the person at the
 * keyboard. The parent alternates between collecting what the child shows and typing the entries
 * whose awaited text has appeared. The loop ends when the terminal closes or the deadline passes,
 * and the child is then reaped for its exit status.
 */
#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

terminal_result run_in_terminal(const std::vector<std::string>& command, const child_options& options,
                                const std::vector<typed_text>& typed, double seconds)
{
    // Built before the fork, so the child only has to hand ready-made pointers to execve.
    const exec_arguments exec(command, options.environment);

    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("cannot start a child on a pseudo-terminal (forkpty)");
    if (pid == 0) {
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        // An ignored signal stays ignored across execve, so the default is put back for the new
        // program.
        signal(SIGPIPE, SIG_DFL);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    terminal_result result;
    std::size_t next = 0;
    // Each search starts after the previous match: two entries that both wait for "? " need it
    // shown twice.
    std::size_t searched_from = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto type_what_is_due = [&] {
        while (next < typed.size()) {
            const std::string& after = typed[next].after;
            if (!after.empty()) {
                const std::size_t at = result.shown.find(after, searched_from);
                if (at == std::string::npos) return;
                searched_from = at + after.size();
            }
            const std::string& text = typed[next].text;
            for (std::size_t written = 0; written < text.size();) {
                const ssize_t n = write(terminal, text.data() + written, text.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                written += static_cast<std::size_t>(n);
            }
            ++next;
        }
    };
    type_what_is_due();
    for (;;) {
        pollfd watched{terminal, POLLIN, 0};
        // The 50 ms limit lets the deadline be checked even while the child shows nothing.
        const int ready = poll(&watched, 1, 50);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            // EIO: the child has gone and the terminal is closed.
            if (got <= 0 && errno != EINTR) break;
            if (got > 0) result.shown.append(buffer, static_cast<std::size_t>(got));
            type_what_is_due();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(terminal);
    // A child killed at the deadline did not exit by itself, so its status is -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
