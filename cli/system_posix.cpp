// The system seam on Linux: the library is linked in, the cores come from
// the affinity mask.
#include "system.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

namespace vorl_cli {

entry_function load_entry(std::string&) { return &vorl_generate_spectrogram; }

int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? static_cast<int>(reported) : 1;
}

bool errors_go_to_terminal() { return isatty(STDERR_FILENO) == 1; }

int terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

bool standard_input_is(const std::string& path)
{
    struct stat input {}, file {};
    return fstat(STDIN_FILENO, &input) == 0 && stat(path.c_str(), &file) == 0 && input.st_dev == file.st_dev &&
           input.st_ino == file.st_ino;
}

void keep_freed_memory()
{
#if defined(__GLIBC__)
    // Below 32 MiB (a picture's buffers are a few) blocks come from the
    // heap, and up to 128 MiB free at its top stays there.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

} // namespace vorl_cli
