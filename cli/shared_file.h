// A file that runs append to and read back, in place, side by side with
// other runs (the JSON lines), one file per system.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorl_cli {

// A file the command line names that it may not use as asked (read-only,
// no regular file, in a folder that is not there, not vorl's): refused
// before anything is drawn, as a wrong command line is.
struct file_refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Made when missing as a new file only (O_EXCL|O_NOFOLLOW; CREATE_NEW),
// else opened through links of the user's own or root's alone; every change is made holding the file's advisory
// lock (flock; LockFileEx), so that two runs never mix their writes.
// Methods return 0 or the system's errno.
class shared_file {
public:
    // Throws file_refused (vorl::failure for another user's link) naming
    // `path` when it cannot be opened, is no regular file, or is read-only.
    explicit shared_file(const std::string& path);
    ~shared_file();
    shared_file(const shared_file&) = delete;
    shared_file& operator=(const shared_file&) = delete;

    // Holds the lock until unlock(); waits while another run holds it.
    int lock();
    void unlock();
    // The whole file, read from its start.
    int read_all(std::string& bytes);
    // Cuts the file to its first `size` bytes.
    int truncate(std::int64_t size);
    // `bytes` at the end in one write; a write cut short is taken back, so
    // the file ends as it did or with all of them.
    int append(const std::string& bytes);

private:
    std::string path_;
    std::intptr_t handle_ = -1;
};

} // namespace vorl_cli
