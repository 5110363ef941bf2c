// The parts of file_ops.h that are the same on every system: buffering the
// image's bytes and turning a system error into the user's words.
#include "file_ops.h"

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace vorl {

// Small pieces gather in buffer_ and go out through flush() once the next one would exceed the
// reserved capacity. With a capacity of 65,536 and 65,000 bytes held, a piece of 1,000 flushes
// first and is then buffered. A false result is not an exception; the reason waits in
// write_error_.
bool temporary_output::write(const void* data, std::size_t size)
{
    // A failed flush() leaves its bytes in the buffer, so further data is refused here and the
    // first error is kept for check_written().
    if (write_error_) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (buffer_.size() + size > buffer_.capacity() && !flush()) return false;
    // A block this large gets here only with an empty buffer: held bytes would have pushed the sum
    // over the capacity and been flushed above. So assign() overwrites nothing unsent.
    if (size >= buffer_.capacity()) {
        buffer_.assign(bytes, bytes + size);
        return flush();
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

// Throws the error that an earlier write() could only report as false. It does not flush, so bytes
// still in the buffer are not vouched for until commit().
void temporary_output::check_written() const
{
    if (write_error_) fail_with(write_error_);
}

void temporary_output::fail_with(int error) const
{
    // EFBIG: a file size limit is as final for this image as a full disk.
    bool disk_full = error == ENOSPC || error == EFBIG;
#ifdef EDQUOT
    disk_full = disk_full || error == EDQUOT;
#endif
    if (disk_full) throw failure(vorl_disk_full, "no space left on the disk for " + quoted(output_));
    if (error == EACCES || error == EPERM || error == EROFS)
        throw failure(vorl_output_not_writable, "no permission to write " + quoted(output_));
    if (error == EISDIR)
        throw failure(vorl_output_not_writable,
                      quoted(output_) + " is a folder; the image needs a file name");
    if (error == ENOENT || error == ENOTDIR)
        throw failure(vorl_output_folder_missing,
                      "the folder for " + quoted(output_) + " does not exist");
    throw failure(vorl_output_not_writable,
                  "cannot write " + quoted(output_) + ": " + std::strerror(error));
}

} // namespace vorl
