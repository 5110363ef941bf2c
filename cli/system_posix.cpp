// The system seam on Linux: the library is linked in, the cores come from
// the affinity mask.
#include "system.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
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

bool output_goes_to_terminal() { return isatty(STDOUT_FILENO) == 1; }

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

void open_closed_standard_streams()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as the ones below are open.
        const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

void fail_writes_past_the_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

std::optional<std::int64_t> last_written(const std::string& path)
{
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return static_cast<std::int64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec;
}

bool process_runs(long id) { return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH; }

long this_process() { return static_cast<long>(::getpid()); }

int make_private_folder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

bool is_own_folder(const std::string& path)
{
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid();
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
