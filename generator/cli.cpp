// vorl INPUT OUTPUT: the library's entry for the command line.
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include <unistd.h>

#include "vorl.h"

namespace {

// The progress context is an int*; the struct starts with the steps wanted
// so the library reads them, and the line's own state follows.
struct cli_progress {
    int steps;
    bool terminal;
};
static_assert(std::is_standard_layout_v<cli_progress> && offsetof(cli_progress, steps) == 0 &&
                  std::is_same_v<decltype(cli_progress::steps), int>,
              "the progress context points to the steps, which the state must start with");

void show_progress(float fraction, int* size)
{
    const auto* state = reinterpret_cast<const cli_progress*>(size);
    const double percent = static_cast<double>(fraction) * 100.0;
    if (state && state->terminal) {
        std::fprintf(stderr, "\rvorl: %3.0f%%", percent);
        if (fraction >= 1.0f) std::fputc('\n', stderr);
    } else {
        std::fprintf(stderr, "vorl: %.0f%%\n", percent);
    }
    std::fflush(stderr);
}

void show_error(const char* message, void* context)
{
    const auto* state = static_cast<const cli_progress*>(context);
    // Start afresh when a progress line is still open.
    if (state && state->terminal) std::fputc('\n', stderr);
    std::fprintf(stderr, "vorl: %s\n", message ? message : "unknown error");
}

} // namespace

int main(int argc, char** argv)
{
    // A terminal gets every percent on one line; a log gets ten lines.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    cli_progress state{terminal ? 100 : 10, terminal};
    return vorl_generate_spectrogram(argc, argv, show_progress, &state.steps, show_error, &state);
}
