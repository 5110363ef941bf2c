// The JSON lines' file on Linux: flock, and O_NOFOLLOW past the links
// that followed_output allows.
#include "shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "failure.h"
#include "system/file_ops.h"

namespace vorl_cli {

shared_file::shared_file(const std::string& path) : path_(path)
{
    const std::string target = vorl::followed_output(path);
    const auto refuse = [&](const std::string& why) {
        throw file_refused("cannot use " + vorl::quoted(path) + " for the JSON lines: " + why);
    };
    // A new file only where there is none; else the one there, never
    // through a link planted since the links were looked at.
    int descriptor = ::open(target.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno == EEXIST)
        descriptor = ::open(target.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        const int error = errno;
        struct stat facts {};
        if (error == EACCES && ::stat(target.c_str(), &facts) == 0 && (facts.st_mode & 0222) == 0)
            refuse("it is read-only");
        if (error == ELOOP) refuse("it became a symbolic link while it was opened");
        if (error == ENOENT || error == ENOTDIR) refuse("its folder does not exist");
        if (error == EACCES || error == EPERM || error == EROFS) refuse("no permission to write it");
        if (error == EISDIR) refuse("it is a folder");
        refuse(std::strerror(error));
    }
    handle_ = descriptor;
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0) refuse(std::strerror(errno));
    if (!S_ISREG(facts.st_mode)) refuse("it is not a regular file");
    // Root may write anything; a file nobody may write is read-only all the same.
    if ((facts.st_mode & 0222) == 0) refuse("it is read-only");
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
}

shared_file::~shared_file()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int shared_file::lock()
{
    while (::flock(static_cast<int>(handle_), LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

void shared_file::unlock() { ::flock(static_cast<int>(handle_), LOCK_UN); }

int shared_file::read_all(std::string& bytes)
{
    bytes.clear();
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t count = ::pread(static_cast<int>(handle_), buffer, sizeof buffer, at);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return 0;
        bytes.append(buffer, static_cast<std::size_t>(count));
        at += count;
    }
}

int shared_file::truncate(std::int64_t size)
{
    while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

int shared_file::append(const std::string& bytes)
{
    const int descriptor = static_cast<int>(handle_);
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0) return errno;
    // One write; a second only after one cut short, which then says why
    // (past the size limit, out of room) and the part written is taken
    // back, so that no line is left cut short.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            if (done > 0) truncate(facts.st_size);
            return error;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

} // namespace vorl_cli
