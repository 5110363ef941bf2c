// The operating system's part of the job: reading the input, putting the
// finished image in place without ever leaving a partial one behind, and how
// many cores there are to use.  Only this file and its implementation know
// about descriptors, paths and affinity masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "progress.h"

namespace vorl {

// The last component of a path, as users know the file.
std::string file_name_of(const std::string& path);

// The cores this process may run on: those its affinity mask allows, so that
// a program started under `taskset -c 0` gets one worker.
int usable_cores();

// The memory this process may fill: the machine's, or less where a control
// group limits it (a container), or where a 32-bit process's address space
// does; 0 when it cannot be told.
std::uint64_t machine_memory();

// The input the run reads: a file by its path or, for "-", standard input.
// Most demuxers seek, so standard input is copied once into an unnamed
// temporary file (none is made when it already is a regular file read from
// its start); every decoder of the run reads that one copy, which is gone
// with the last of them.  Throws vorl::failure when the copy cannot be made,
// and the interruption `progress` throws when the caller asks to stop while
// the copy waits for input (it is asked at least ten times a second).
class input_source {
public:
    explicit input_source(const std::string& path, const progress_reporter* progress = nullptr);
    ~input_source();
    input_source(const input_source&) = delete;
    input_source& operator=(const input_source&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The copy's descriptor, -1 for a file read by its path.
    int copy() const noexcept { return copy_; }

private:
    std::string path_;
    int copy_ = -1;
};

// An input file opened for reading.  The constructor throws vorl::failure
// with the cause (missing, no permission, a folder, empty) in plain words.
// Reads go to the file's own positions, so that decoders on one copy of
// standard input never move each other.
class input_file {
public:
    explicit input_file(const std::string& path);
    explicit input_file(const input_source& source);
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Bytes read, 0 at the end, -1 on failure (see last_error()).
    std::ptrdiff_t read(void* buffer, std::size_t size);
    // New position, or -1 when the offset is out of reach.
    std::int64_t seek(std::int64_t offset);
    std::int64_t size() const noexcept { return size_; }
    std::int64_t position() const noexcept { return position_; }
    // The system's error of the last failed read, 0 when none failed.
    int last_error() const noexcept { return last_error_; }
    // Throws what the last failed read stands for, in the user's words.
    [[noreturn]] void fail_read() const;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    int descriptor_ = -1;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    int last_error_ = 0;
};

// The result and message a problem with a file stands for, the same on every
// system so that a cause reads alike wherever it happens.  `error` is the
// system's errno.
enum class input_step { open, examine, read };
failure input_failure(input_step step, const std::string& path, int error);
// An input that opened but is no file of audio.
enum class input_kind { folder, not_regular, empty };
failure input_failure(input_kind kind, const std::string& path);
// While making, writing, flushing or renaming the image for `output`.
failure output_failure(const std::string& output, int error);

// What the image's folder and name turned out to be, before anything is
// written: the folder is missing, or the output names a folder or something
// else that is no regular file (a device, a FIFO, a socket).
failure output_folder_missing(const std::string& folder, const std::string& output);
failure output_is_a_folder(const std::string& output);
failure output_not_a_file(const std::string& output);
// The output names the input itself (also through links): the image would
// destroy the audio.
failure output_is_the_input(const std::string& input, const std::string& output);

// Whether `input` and `output` are one file (device and inode; volume and
// file index on Windows), through hard and symbolic links; "-" stands for
// the standard stream.  False when either does not exist.
bool same_file(const std::string& input, const std::string& output);

// The name a file written at `output` really goes under: through every
// symbolic link there to the last one's target (a dangling link's target as
// it is).  A link is followed only when it belongs to whoever runs this or
// to root, as the kernel's protected_symlinks does in sticky folders:
// another user's link could send the file where its maker may not write.
// Throws vorl::failure (vorl_output_not_writable) naming the link and its
// owner.  On Windows a link is never written through (the new file replaces
// the link itself), so the output is returned as it is.
std::string followed_output(const std::string& output);

// Makes the temporary file for `output`: a hidden, marked name beside it
// (`prefix` is its folder with a separator, or empty), tried until
// `create_exclusive` makes one that did not exist.  `create_exclusive`
// returns a descriptor, or -1 with errno set.  Returns the descriptor and
// sets `name`; throws the failure an error other than an existing name
// stands for.
int create_temporary(const std::string& prefix, const std::string& output,
                     const std::function<int(const std::string&)>& create_exclusive, std::string& name);

// Where bytes of the image go.
class byte_sink {
public:
    virtual ~byte_sink() = default;
    virtual bool write(const void* data, std::size_t size) = 0;
};

// A new file beside `output`, renamed onto it by commit() and removed by the
// destructor otherwise.  Failures throw vorl::failure naming `output`.
//
// A symbolic link (or a chain of them) of the user's own or root's is
// written through (followed_output): the new file is made beside the link's
// final target and renamed onto that, so the link stays; a dangling link
// makes its target when the target's folder exists.  The new file is made
// with O_EXCL and O_NOFOLLOW (Windows: CREATE_NEW), never through a name
// that is there already.
// An existing output that is no regular file is refused before anything is
// made.  Where the system allows (Linux, O_TMPFILE), the new file has no name
// until commit() links it under a hidden one and renames that onto the
// target, so a run killed at any point before leaves nothing; elsewhere a
// hidden named file is made at once and a run killed before the destructor
// runs leaves it behind.  "-" writes to standard output directly.
class temporary_output : public byte_sink {
public:
    explicit temporary_output(const std::string& output);
    ~temporary_output() override;
    temporary_output(const temporary_output&) = delete;
    temporary_output& operator=(const temporary_output&) = delete;

    bool write(const void* data, std::size_t size) override;
    // Throws the failure a write error stands for, if there was one.
    void check_written() const;
    void commit();

private:
    bool flush();
    // Gives the unnamed file its hidden name beside the target.
    void name_unnamed();
    [[noreturn]] void fail_with(int error) const;

    std::string output_;
    std::string target_;    // where the image goes: the output, or its link's final target
    std::string temporary_; // the hidden name, once there is one
    int descriptor_ = -1;
    bool unnamed_ = false;  // the file has no name until commit()
    bool standard_output_ = false;
    std::vector<unsigned char> buffer_;
    int write_error_ = 0;
    bool committed_ = false;
};

} // namespace vorl
