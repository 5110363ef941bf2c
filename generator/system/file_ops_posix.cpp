// POSIX implementation of file_ops.h.
#include "system/file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <sched.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "system/system_calls.h"

namespace vorl {

namespace {

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

std::string file_name_of(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

int usable_cores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// A limit in bytes read from a control group's file; nothing for "max" or
// when there is no such file.
std::optional<std::uint64_t> group_limit(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    unsigned long long value = 0;
    const bool number = std::fscanf(file, "%llu", &value) == 1;
    std::fclose(file);
    if (!number) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

} // namespace

std::uint64_t machine_memory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    std::uint64_t memory = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
    const auto lower = [&](std::optional<std::uint64_t> limit) {
        if (limit && *limit > 0 && (memory == 0 || *limit < memory)) memory = *limit;
    };
    // This process's control group and every group above it: cgroup v2's
    // memory.max, or v1's memory controller.
    if (std::FILE* file = std::fopen("/proc/self/cgroup", "re")) {
        char line[4096];
        while (std::fgets(line, sizeof line, file)) {
            const std::string entry(line);
            const bool unified = entry.rfind("0::", 0) == 0;
            const std::size_t controller = entry.find(":memory:");
            if (!unified && controller == std::string::npos) continue;
            std::string group = entry.substr(unified ? 3 : controller + 8);
            while (!group.empty() && (group.back() == '\n' || group.back() == '/')) group.pop_back();
            const std::string root = unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
            const char* limit = unified ? "/memory.max" : "/memory.limit_in_bytes";
            for (;;) {
                lower(group_limit(root + group + limit));
                if (group.empty()) break;
                const std::size_t slash = group.find_last_of('/');
                group.resize(slash == std::string::npos ? 0 : slash);
            }
        }
        std::fclose(file);
    }
    return memory;
}

namespace {

// A descriptor closed when it goes out of scope, unless released.
struct held_descriptor {
    int descriptor;
    ~held_descriptor()
    {
        if (descriptor >= 0) ::close(descriptor);
    }
    int release() { return std::exchange(descriptor, -1); }
};

// Copies standard input into a file without a name, in the temporary
// folder, so that nothing is left of it however the run ends.  While it
// waits for input, a stop the caller asks for is looked at ten times a
// second.
int copy_standard_input(const progress_reporter* progress)
{
    struct stat facts {};
    // Already a file, read from its start: no copy needed.
    if (::fstat(STDIN_FILENO, &facts) == 0 && S_ISREG(facts.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        const int descriptor = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) throw input_failure(input_step::open, "-", errno);
        return descriptor;
    }
    const char* folder = std::getenv("TMPDIR");
    const std::string where = folder && *folder ? folder : "/tmp";
    held_descriptor copy{::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
    if (copy.descriptor < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = where + "/.vorl-standard-input.XXXXXX";
        copy.descriptor = ::mkostemp(name.data(), O_CLOEXEC);
        if (copy.descriptor >= 0) ::unlink(name.c_str());
    }
    if (copy.descriptor < 0)
        throw failure(vorl_read_failed, "cannot make a copy of standard input in " + quoted(where) + ": " +
                                            std::strerror(errno));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (progress) {
            progress->check();
            pollfd waiting{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw input_failure(input_step::read, "-", errno);
        }
        for (ssize_t done = 0; done < count;) {
            const ssize_t written = ::write(copy.descriptor, buffer.data() + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0)
                throw failure(vorl_read_failed, "cannot make a copy of standard input in " + quoted(where) +
                                                    ": " + std::strerror(errno));
            done += written;
        }
    }
    return copy.release();
}

} // namespace

input_source::input_source(const std::string& path, const progress_reporter* progress) : path_(path)
{
    if (is_standard_stream(path)) copy_ = copy_standard_input(progress);
}

input_source::~input_source()
{
    if (copy_ >= 0) ::close(copy_);
}

input_file::input_file(const input_source& source) : path_(source.path())
{
    if (source.copy() >= 0) {
        descriptor_ = ::fcntl(source.copy(), F_DUPFD_CLOEXEC, 0);
        if (descriptor_ < 0) throw input_failure(input_step::open, path_, errno);
    } else {
        // Non-blocking so that a FIFO given by mistake cannot hang the open.
        descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (descriptor_ < 0) throw input_failure(input_step::open, path_, errno);
    }
    struct stat facts {};
    if (::fstat(descriptor_, &facts) != 0) {
        const int error = errno;
        ::close(descriptor_);
        throw input_failure(input_step::examine, path_, error);
    }
    if (!S_ISREG(facts.st_mode)) {
        ::close(descriptor_);
        throw input_failure(S_ISDIR(facts.st_mode) ? input_kind::folder : input_kind::not_regular, path_);
    }
    if (facts.st_size == 0) {
        ::close(descriptor_);
        throw input_failure(input_kind::empty, path_);
    }
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = facts.st_size;
}

input_file::~input_file()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::ptrdiff_t input_file::read(void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::pread(descriptor_, buffer, size, static_cast<off_t>(position_));
        if (count >= 0) {
            position_ += count;
            return count;
        }
        if (errno != EINTR) {
            last_error_ = errno;
            return -1;
        }
    }
}

std::int64_t input_file::seek(std::int64_t offset)
{
    // A failed seek is the demuxer's wrong guess, not a failing disk, so it
    // leaves last_error() alone.
    if (offset < 0) return -1;
    position_ = offset;
    return offset;
}

namespace {

// A file's identity, through every link; "-" is the standard stream.
std::optional<std::pair<dev_t, ino_t>> identity_of(const std::string& path, int stream)
{
    struct stat facts {};
    const int status = is_standard_stream(path) ? ::fstat(stream, &facts) : ::stat(path.c_str(), &facts);
    if (status != 0) return std::nullopt;
    return std::pair{facts.st_dev, facts.st_ino};
}

// "nobody (uid 65534)", or the number alone for a user without a name.
std::string owner_words(uid_t owner)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(owner);
    if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

} // namespace

std::string followed_output(const std::string& output)
{
    std::string path = output;
    const uid_t self = ::geteuid();
    for (int hops = 0; hops < 40; ++hops) {
        struct stat facts {};
        if (::lstat(path.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode)) return path;
        if (facts.st_uid != self && facts.st_uid != 0)
            throw failure(vorl_output_not_writable,
                          (path == output ? quoted(path) : quoted(path) + ", which " + quoted(output) + " leads to,") +
                              " is a symbolic link owned by " + owner_words(facts.st_uid) +
                              ", not by you or root: it is not written through");
        std::string target(static_cast<std::size_t>(facts.st_size > 0 ? facts.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) throw output_failure(output, errno);
        if (static_cast<std::size_t>(length) >= target.size()) continue; // it changed meanwhile: read again
        target.resize(static_cast<std::size_t>(length));
        if (target.empty()) throw output_failure(output, ENOENT);
        const auto slash = path.find_last_of('/');
        if (target.front() != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        path = target;
    }
    throw output_failure(output, ELOOP);
}

namespace {

// The unnamed file's own name in /proc, through which linkat gives it one
// without the privilege AT_EMPTY_PATH needs.
std::string proc_name(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

} // namespace

bool same_file(const std::string& input, const std::string& output)
{
    const auto a = identity_of(input, STDIN_FILENO);
    const auto b = identity_of(output, STDOUT_FILENO);
    return a && b && *a == *b;
}

temporary_output::temporary_output(const std::string& output) : output_(output)
{
    buffer_.reserve(1 << 16);
    if (is_standard_stream(output)) {
        // A pipe cannot be renamed onto; what is written there is the image.
        descriptor_ = STDOUT_FILENO;
        standard_output_ = true;
        return;
    }
    // Another user's link is refused before anything else is asked of it.
    target_ = followed_output(output);
    struct stat facts {};
    // Through every link at once: a link such as /dev/stdout to a pipe names
    // no file that readlink could follow.
    if (::stat(output.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode))
        throw output_not_a_file(output);
    const std::string folder = folder_of(target_);
    if (::stat(folder.c_str(), &facts) != 0) {
        // A path longer than the system takes says nothing of the folder.
        if (errno == ENAMETOOLONG) throw output_failure(output, ENAMETOOLONG);
        throw output_folder_missing(folder, output);
    }
    if (!S_ISDIR(facts.st_mode)) throw output_folder_missing(folder, output);
    if (::lstat(target_.c_str(), &facts) == 0) {
        if (S_ISDIR(facts.st_mode)) throw output_is_a_folder(output);
        if (!S_ISREG(facts.st_mode)) throw output_not_a_file(output);
    }
    // 0666 so that the umask decides, as for any file the user makes.
    if (::access("/proc/self/fd", X_OK) == 0) {
        descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        unnamed_ = descriptor_ >= 0;
    }
    if (!unnamed_)
        descriptor_ = create_temporary(
            folder == "/" ? "/" : folder + "/", output_,
            [](const std::string& name) {
                return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            },
            temporary_);
}

temporary_output::~temporary_output()
{
    if (descriptor_ >= 0 && !standard_output_) ::close(descriptor_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

namespace {

// A write past the file size limit raises SIGXFSZ, which would end the
// process with the image half written.  Blocked in this thread while it
// writes, the signal waits and the write fails with EFBIG, which is the
// result the caller gets; the signal it leaves pending is taken before the
// mask is restored, so that it cannot end the process later either.
class file_size_signal_held {
public:
    file_size_signal_held()
    {
        sigemptyset(&held_);
        sigaddset(&held_, SIGXFSZ);
        blocked_ = pthread_sigmask(SIG_BLOCK, &held_, &before_) == 0;
    }
    ~file_size_signal_held()
    {
        if (!blocked_) return;
        if (!sigismember(&before_, SIGXFSZ)) {
            const timespec now{0, 0};
            while (sigtimedwait(&held_, nullptr, &now) == SIGXFSZ) {}
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    file_size_signal_held(const file_size_signal_held&) = delete;
    file_size_signal_held& operator=(const file_size_signal_held&) = delete;

private:
    sigset_t held_{};
    sigset_t before_{};
    bool blocked_ = false;
};

} // namespace

void temporary_output::name_unnamed()
{
    // linkat cannot replace a file, so the image gets a fresh hidden name
    // and is renamed from there: only a run killed between the two steps
    // can leave that name behind.
    const std::string folder = folder_of(target_);
    const int descriptor = descriptor_;
    create_temporary(folder == "/" ? "/" : folder + "/", output_,
                     [descriptor](const std::string& name) {
                         if (::linkat(AT_FDCWD, proc_name(descriptor).c_str(), AT_FDCWD, name.c_str(),
                                      AT_SYMLINK_FOLLOW) == 0 ||
                             (errno != EEXIST &&
                              ::linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0))
                             return descriptor;
                         return -1;
                     },
                     temporary_);
}

namespace system_calls {

int write_some(int descriptor, const void* data, std::size_t size, std::size_t& written)
{
    const file_size_signal_held held;
    for (;;) {
        const ssize_t count = ::write(descriptor, data, size);
        if (count >= 0) {
            written = static_cast<std::size_t>(count);
            return count == 0 && size > 0 ? ENOSPC : 0;
        }
        if (errno != EINTR) return errno;
    }
}

// Some file systems cannot sync (EINVAL), which leaves nothing to wait for.
int make_durable(int descriptor) { return ::fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno; }

int close_descriptor(int descriptor) { return ::close(descriptor) == 0 ? 0 : errno; }

int replace_file(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace system_calls

} // namespace vorl
