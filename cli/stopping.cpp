#include "stopping.h"

#include <csignal>

namespace vorl_cli {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

// Once: a second signal ends the program at once, for a run that does not
// reach its next check soon enough (standard input still being copied).
extern "C" void ask_to_stop(int signal)
{
    stop_signal = signal;
    std::signal(signal, SIG_DFL);
}

} // namespace

void stop_on_signals()
{
    std::signal(SIGINT, ask_to_stop);
    std::signal(SIGTERM, ask_to_stop);
#ifdef SIGHUP
    std::signal(SIGHUP, ask_to_stop);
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
    if (stop_signal && steps) *steps = -1;
}

void end_by_signal_if_asked()
{
    if (const int signal = stop_signal) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

} // namespace vorl_cli
