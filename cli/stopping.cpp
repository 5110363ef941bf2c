#include "stopping.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "progress_display.h"
#include "vorl.h"

namespace vorl_cli {

namespace {

volatile std::sig_atomic_t stop_signal = 0;
std::atomic<int*> waiting_render{nullptr};

void stop_the_waiting_render()
{
    if (int* steps = waiting_render.load()) std::atomic_ref<int>(*steps).store(-1);
}

// Once: a second signal ends the program at once, for a run that does not
// reach its next check soon enough.
extern "C" void ask_to_stop(int signal)
{
    stop_signal = signal;
    stop_the_waiting_render();
    std::signal(signal, SIG_DFL);
}

#ifdef SIGXCPU
// Sent again every second past the limit: the handler stays, the stop is
// asked once.
extern "C" void cpu_time_is_up(int)
{
    if (!stop_signal) stop_signal = SIGXCPU;
    stop_the_waiting_render();
}
#endif

void handle(int signal, void (*handler)(int))
{
#ifdef _WIN32
    std::signal(signal, handler);
#else
    // No SA_RESTART: a read that waits (standard input) returns at the signal.
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
#endif
}

} // namespace

void stop_on_signals()
{
    handle(SIGINT, ask_to_stop);
    handle(SIGTERM, ask_to_stop);
#ifdef SIGHUP
    handle(SIGHUP, ask_to_stop);
#endif
#ifdef SIGXCPU
    handle(SIGXCPU, cpu_time_is_up);
#endif
#ifdef SIGPIPE
    // Progress and messages are a side channel: a reader that went away
    // (`vorl ... 2>&1 | head -1`) makes the writes fail, which the printing
    // notices and stops at, instead of ending the render; an image written
    // into a closed pipe fails as a write does.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool stop_asked() { return stop_signal != 0; }

void pass_on_stop(int* steps)
{
    if (stop_signal && steps) std::atomic_ref<int>(*steps).store(-1);
}

void stop_at_once(int* steps)
{
    waiting_render.store(steps);
    if (stop_signal && steps) std::atomic_ref<int>(*steps).store(-1);
}

int end_by_signal_if_asked(int status)
{
    const int signal = stop_signal;
    if (!signal) return status;
#ifdef SIGXCPU
    if (signal == SIGXCPU) {
        show_error("the CPU time limit (ulimit -t) was reached: stopped");
        return vorl_internal_error;
    }
#endif
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return status;
}

} // namespace vorl_cli
