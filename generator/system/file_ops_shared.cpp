// The parts of file_ops.h that are the same on every system: buffering the
// image's bytes and putting them in place (over system_calls.h), and turning
// a system error, for the input or the image, into the user's words.
#include "system/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "failure.h"
#include "system/system_calls.h"

namespace vorl {

// Collects an output's bytes in memory, writes them to a descriptor in large pieces and at the end
// moves the finished temporary file onto its target name. write fills the buffer and flush empties
// it; the first system error stays in write_error_, so later writes fail at once. commit comes
// last, and a file without it never takes the target name. The remaining functions turn errno
// values and input kinds into failure objects, which the throwing methods here raise.
bool temporary_output::write(const void* data, std::size_t size)
{
    if (write_error_) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // With room for 65536 bytes and 60000 held, a new 10000 would make 70000, so the old bytes go
    // out first and keep their order.
    if (buffer_.size() + size > buffer_.capacity() && !flush()) return false;
    // A block that could fill the buffer alone is written at once. The vector may grow to hold it,
    // and as clear keeps the capacity, this threshold grows too.
    if (size >= buffer_.capacity()) {
        buffer_.assign(bytes, bytes + size);
        return flush();
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool temporary_output::flush()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        std::size_t written = 0;
        // One call may take only part of the bytes, so the loop goes on from done. A call that
        // takes none returns ENOSPC, which keeps the loop from spinning.
        if (const int error = system_calls::write_some(descriptor_, buffer_.data() + done, buffer_.size() - done,
                                                       written)) {
            write_error_ = error;
            return false;
        }
        done += written;
    }
    buffer_.clear();
    return true;
}

void temporary_output::commit()
{
    if (!flush()) fail_with(write_error_);
    if (standard_output_) {
        committed_ = true;
        return;
    }
    // Durable before it becomes visible: a crash must not leave an empty image
    // under the real name.
    if (const int error = system_calls::make_durable(descriptor_)) fail_with(error);
    // replace_file works on names, so a file without one must get it first, while its descriptor
    // is still open.
    if (unnamed_) name_unnamed();
    // Given up before the close, so that the destructor cannot close the same number again when a
    // failed close throws.
    const int descriptor = std::exchange(descriptor_, -1);
    if (const int error = system_calls::close_descriptor(descriptor)) fail_with(error);
    if (const int error = system_calls::replace_file(temporary_, target_)) fail_with(error);
    // Set only after the rename: until then the destructor still removes the temporary file.
    committed_ = true;
}

// write only returns false; this raises the error it kept, with the output's name.
void temporary_output::check_written() const
{
    if (write_error_) fail_with(write_error_);
}

void temporary_output::fail_with(int error) const { throw output_failure(output_, error); }

failure output_folder_missing(const std::string& folder, const std::string& output)
{
    return {vorl_output_folder_missing,
            "the folder " + quoted(folder) + " for " + quoted_output(output) + " does not exist"};
}

failure output_is_a_folder(const std::string& output)
{
    return {vorl_output_not_writable, quoted_output(output) + " is a folder; the image needs a file name"};
}

failure output_not_a_file(const std::string& output)
{
    return {vorl_output_not_writable, quoted_output(output) +
                                          " is not a regular file (a device, a pipe or a socket); the image is "
                                          "written only to a regular file or a new name"};
}

failure output_is_the_input(const std::string& input, const std::string& output)
{
    return {vorl_usage, "the output " + quoted_output(output) + " is the input " + quoted_input(input) +
                            " itself; writing the image there would destroy the audio"};
}

// The input_source lives only until the delegated constructor returns, so that one must take its
// own descriptor; on Windows it duplicates the copy of standard input.
input_file::input_file(const std::string& path) : input_file(input_source(path)) {}

// create_exclusive returns a descriptor, or a negative number with errno set, and must refuse a
// name that exists. On success name holds the file made.
int create_temporary(const std::string& prefix, const std::string& output,
                     const std::function<int(const std::string&)>& create_exclusive, std::string& name)
{
    // Hidden and marked, so that a crash leaves something recognisable; the
    // name is cut short so that the suffix always fits.
    const std::string stem = file_name_of(output).substr(0, 200);
    std::random_device entropy;
    std::mt19937_64 random(entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        // The mask leaves 48 bits, which is 12 hex digits: 0xabc gives ".000000000abc.tmp", 17
        // characters and the end mark in 24.
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        name = prefix + "." + stem + suffix;
        const int descriptor = create_exclusive(name);
        if (descriptor >= 0) return descriptor;
        // Only a name already taken is worth another draw; other errors would come back each time.
        if (errno != EEXIST) throw output_failure(output, errno);
    }
    throw output_failure(output, EEXIST);
}

// Meant for use after read has returned -1, which is when last_error_ is set.
void input_file::fail_read() const { throw input_failure(input_step::read, path_, last_error_); }

failure input_failure(input_step step, const std::string& path, int error)
{
    // Copied at once, since strerror may reuse its buffer.
    const std::string cause = std::strerror(error);
    switch (step) {
    case input_step::open:
        if (error == ENOENT || error == ENOTDIR) return {vorl_input_missing, quoted_input(path) + " does not exist"};
        if (error == EACCES || error == EPERM) return {vorl_input_not_permitted, "no permission to read " + quoted_input(path)};
        return {vorl_read_failed, "cannot open " + quoted_input(path) + ": " + cause};
    case input_step::examine:
        return {vorl_read_failed, "cannot examine " + quoted_input(path) + ": " + cause};
    case input_step::read:
        break;
    }
    return {vorl_read_failed, "cannot read " + quoted_input(path) + ": " + cause};
}

failure input_failure(input_kind kind, const std::string& path)
{
    switch (kind) {
    case input_kind::folder:
        return {vorl_input_not_a_file, quoted_input(path) + " is a folder, not an audio file"};
    case input_kind::not_regular:
        return {vorl_input_not_a_file, quoted_input(path) + " is not a regular file"};
    case input_kind::empty:
        break;
    }
    return {vorl_input_empty, quoted_input(path) + " is empty (0 bytes)"};
}

failure output_failure(const std::string& output, int error)
{
    // EFBIG: a file size limit is as final for this image as a full disk.
    if (error == EFBIG)
        return {vorl_disk_full, "no room for " + quoted_output(output) +
                                    ": it would grow past the file size limit (ulimit -f)"};
    bool disk_full = error == ENOSPC;
#ifdef EDQUOT
    disk_full = disk_full || error == EDQUOT;
#endif
    if (disk_full) return {vorl_disk_full, "no space left on the disk for " + quoted_output(output)};
    // On Windows a target held open by another program arrives here too, as errno_of maps a
    // sharing violation to EACCES.
    if (error == EACCES || error == EPERM || error == EROFS)
        return {vorl_output_not_writable, "no permission to write " + quoted_output(output)};
    if (error == EISDIR)
        return {vorl_output_not_writable, quoted_output(output) + " is a folder; the image needs a file name"};
    if (error == ENOENT || error == ENOTDIR)
        return {vorl_output_folder_missing, "the folder for " + quoted_output(output) + " does not exist"};
    if (error == ENAMETOOLONG)
        return {vorl_output_not_writable,
                "cannot write " + quoted_output(output) + ": the path or one of its names is longer than the system allows"};
    return {vorl_output_not_writable, "cannot write " + quoted_output(output) + ": " + std::strerror(error)};
}

} // namespace vorl
