// POSIX implementation of file_ops.h.
#include "file_ops.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sched.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"

namespace vorl {

namespace {

// Gives the folder part without its trailing slash: "out/a.png" gives "out", "/a.png" gives "/",
// and a bare "a.png" gives ".", so the result is never empty for a path that has no folder.
std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

// Trailing slashes are dropped first, so "music/a/" gives "a" rather than an empty name; "/" alone
// has nothing after its slash and gives an empty string.
std::string file_name_of(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

int usable_cores()
{
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
    // hardware_concurrency() may return 0 when it cannot tell, hence the floor of one.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

input_file::input_file(const std::string& path) : path_(path)
{
    // Non-blocking so that a FIFO given by mistake cannot hang the open.
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor_ < 0) throw input_failure(input_step::open, path, errno);
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be read. A constructor that throws gets no destructor call, so each failing branch closes
    // the descriptor itself.
    struct stat facts {};
    if (::fstat(descriptor_, &facts) != 0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(descriptor_);
        throw input_failure(input_step::examine, path, error);
    }
    if (!S_ISREG(facts.st_mode)) {
        ::close(descriptor_);
        throw input_failure(S_ISDIR(facts.st_mode) ? input_kind::folder : input_kind::not_regular, path);
    }
    if (facts.st_size == 0) {
        ::close(descriptor_);
        throw input_failure(input_kind::empty, path);
    }
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = facts.st_size;
}

input_file::~input_file()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::ptrdiff_t input_file::read(void* buffer, std::size_t size)
{
    // A signal arriving before any byte was read is retried; 0 means the end of the file. The
    // count may be less than asked, and position_ moves by what really arrived.
    for (;;) {
        const ssize_t count = ::read(descriptor_, buffer, size);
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
    const off_t result = ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET);
    if (result < 0) return -1;
    position_ = result;
    return result;
}

temporary_output::temporary_output(const std::string& output) : output_(output)
{
    const std::string folder = folder_of(output);
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) throw output_folder_missing(folder, output);
    if (::stat(output.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) throw output_is_a_folder(output);
    // 0666 so that the umask decides, as for any file the user makes.
    descriptor_ = create_temporary(
        folder == "/" ? "/" : folder + "/", output,
        [](const std::string& name) { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); },
        temporary_);
    // write() flushes when its data would exceed this capacity, so the reservation sets how much
    // is gathered for one system call.
    buffer_.reserve(1 << 16);
}

temporary_output::~temporary_output()
{
    if (descriptor_ >= 0) ::close(descriptor_);
    // Until commit() has renamed the file, every way out, exceptions included, removes the
    // temporary.
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool temporary_output::flush()
{
    std::size_t done = 0;
    // write() may accept only part of the data, so the loop goes on from `done`.
    while (done < buffer_.size()) {
        const ssize_t count = ::write(descriptor_, buffer_.data() + done, buffer_.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            write_error_ = errno;
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    // clear() keeps the capacity, which write() relies on as its threshold.
    buffer_.clear();
    return true;
}

void temporary_output::commit()
{
    if (!flush()) fail_with(write_error_);
    // Durable before it becomes visible: a crash must not leave an empty image
    // under the real name.
    if (::fsync(descriptor_) != 0 && errno != EINVAL) fail_with(errno);
    const int descriptor = descriptor_;
    // Given up before close(), so that the destructor cannot close the same number again when
    // close() fails and fail_with() throws.
    descriptor_ = -1;
    if (::close(descriptor) != 0) fail_with(errno);
    // The rename replaces an existing image in one step; readers find the old file or the new one,
    // never a part.
    if (::rename(temporary_.c_str(), output_.c_str()) != 0) fail_with(errno);
    committed_ = true;
}

} // namespace vorl
