// vorl INPUT OUTPUT: the library's entry for the command line.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

#include "vorl.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

namespace {

// The library installs no handlers of its own: a signal here asks the run to
// stop through the progress context, so that it removes its temporary file,
// and the program then ends by that signal, as its caller expects.
volatile std::sig_atomic_t stop_signal = 0;

// Once: a second signal ends the program at once, for a run that does not
// reach its next check soon enough (standard input still being copied).
extern "C" void ask_to_stop(int signal)
{
    stop_signal = signal;
    std::signal(signal, SIG_DFL);
}

void stop_on_signals()
{
    std::signal(SIGINT, ask_to_stop);
    std::signal(SIGTERM, ask_to_stop);
#ifdef SIGHUP
    std::signal(SIGHUP, ask_to_stop);
#endif
}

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
    if (stop_signal && size) *size = -1;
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

using entry_function = decltype(&vorl_generate_spectrogram);

#ifdef _WIN32
// Windows finds a program's libraries beside it, never in a folder under
// it, so the library in pnglib\ next to this program is loaded by name.
entry_function load_entry()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string library(path, length < MAX_PATH ? length : 0);
    library = library.substr(0, library.find_last_of("\\/") + 1) + "pnglib\\vorl.dll";
    HMODULE module = LoadLibraryExA(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    FARPROC entry = module ? GetProcAddress(module, "vorl_generate_spectrogram") : nullptr;
    if (!entry)
        std::fprintf(stderr, "vorl: cannot load the library '%s' (Windows error %lu)\n", library.c_str(),
                     static_cast<unsigned long>(GetLastError()));
    return reinterpret_cast<entry_function>(reinterpret_cast<void*>(entry));
}
#else
entry_function load_entry() { return &vorl_generate_spectrogram; }
#endif

} // namespace

int main(int argc, char** argv)
{
    // A terminal gets every percent on one line; a log gets ten lines.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    cli_progress state{terminal ? 100 : 10, terminal};
    const entry_function generate = load_entry();
    if (!generate) return vorl_internal_error;
    stop_on_signals();
    const int result = generate(argc, argv, show_progress, &state.steps, show_error, &state);
    if (const int signal = stop_signal) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return result;
}
