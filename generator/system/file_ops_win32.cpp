// Windows implementation of file_ops.h, on the C runtime's descriptors so
// that the header stays the same.  Paths are narrow strings in the system's
// code page, as the console hands them over.
#include "system/file_ops.h"
#include "system/windows_errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "failure.h"
#include "system/system_calls.h"

namespace vorl {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    // "C:\x" lives in "C:\", not in "C:" (which means the current folder
    // of drive C).
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

} // namespace

int errno_of(unsigned long windows_error)
{
    switch (windows_error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    default:
        return EIO;
    }
}

std::string file_name_of(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && is_separator(trimmed.back())) trimmed.pop_back();
    const auto slash = trimmed.find_last_of("/\\");
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

int usable_cores()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        int count = 0;
        for (DWORD_PTR bits = process; bits; bits &= bits - 1) ++count;
        return count;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::uint64_t machine_memory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // A 32-bit program fills its own address space long before the machine.
    return std::min<std::uint64_t>(status.ullTotalPhys, status.ullTotalVirtual);
}

namespace {

// Standard input, copied into a temporary file that goes when its last
// descriptor is closed.
int copy_standard_input()
{
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    char name[MAX_PATH + 16];
    if (length == 0 || length > MAX_PATH || !GetTempFileNameA(folder, "vorl", 0, name))
        throw failure(vorl_read_failed, "cannot make a copy of standard input in the temporary folder");
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        throw failure(vorl_read_failed, "cannot make a copy of standard input in " + quoted(folder));
    }
    const int copy = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (copy < 0) {
        CloseHandle(handle);
        throw failure(vorl_read_failed, "cannot make a copy of standard input in " + quoted(folder));
    }
    ::_setmode(0, _O_BINARY);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const int count = ::_read(0, buffer.data(), static_cast<unsigned int>(buffer.size()));
        if (count == 0) break;
        if (count < 0) {
            const int error = errno;
            ::_close(copy);
            throw input_failure(input_step::read, "-", error);
        }
        if (::_write(copy, buffer.data(), static_cast<unsigned int>(count)) != count) {
            ::_close(copy);
            throw failure(vorl_read_failed, "cannot make a copy of standard input in " + quoted(folder));
        }
    }
    return copy;
}

// A file's volume and index, through every link; "-" is the standard stream.
bool identity_of(const std::string& path, DWORD stream, BY_HANDLE_FILE_INFORMATION& facts)
{
    if (is_standard_stream(path)) return GetFileInformationByHandle(GetStdHandle(stream), &facts) != 0;
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &facts) != 0;
    CloseHandle(handle);
    return known;
}

} // namespace

bool same_file(const std::string& input, const std::string& output)
{
    BY_HANDLE_FILE_INFORMATION a {}, b {};
    return identity_of(input, STD_INPUT_HANDLE, a) && identity_of(output, STD_OUTPUT_HANDLE, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Windows has no signal that a stop could come from while the copy
// waits; Ctrl-C ends the program there.
input_source::input_source(const std::string& path, const progress_reporter*) : path_(path)
{
    if (is_standard_stream(path)) copy_ = copy_standard_input();
}

input_source::~input_source()
{
    if (copy_ >= 0) ::_close(copy_);
}

input_file::input_file(const input_source& source) : path_(source.path())
{
    const std::string& path = path_;
    descriptor_ = source.copy() >= 0 ? ::_dup(source.copy())
                                     : ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor_ < 0) {
        const int error = errno;
        // Windows refuses to open a folder as if it were forbidden.
        struct _stat64 facts {};
        if (source.copy() < 0 && ::_stat64(path.c_str(), &facts) == 0 && (facts.st_mode & _S_IFDIR))
            throw input_failure(input_kind::folder, path);
        throw input_failure(input_step::open, path, error);
    }
    struct _stat64 facts {};
    if (::_fstat64(descriptor_, &facts) != 0) {
        const int error = errno;
        ::_close(descriptor_);
        throw input_failure(input_step::examine, path, error);
    }
    if (!(facts.st_mode & _S_IFREG)) {
        ::_close(descriptor_);
        throw input_failure(input_kind::not_regular, path);
    }
    if (facts.st_size == 0) {
        ::_close(descriptor_);
        throw input_failure(input_kind::empty, path);
    }
    size_ = facts.st_size;
}

input_file::~input_file()
{
    if (descriptor_ >= 0) ::_close(descriptor_);
}

std::ptrdiff_t input_file::read(void* buffer, std::size_t size)
{
    // At the file's own position, as pread does: decoders sharing one copy of
    // standard input share its file pointer too.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position_) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position_) >> 32);
    DWORD count = 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_));
    if (!ReadFile(handle, buffer, chunk, &count, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        last_error_ = errno_of(error);
        return -1;
    }
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
}

std::int64_t input_file::seek(std::int64_t offset)
{
    if (offset < 0) return -1;
    position_ = offset;
    return offset;
}

std::string followed_output(const std::string& output) { return output; }

temporary_output::temporary_output(const std::string& output) : output_(output), target_(output)
{
    buffer_.reserve(1 << 16);
    if (is_standard_stream(output)) {
        ::_setmode(1, _O_BINARY);
        descriptor_ = 1;
        standard_output_ = true;
        return;
    }
    const std::string folder = folder_of(output);
    struct _stat64 facts {};
    if (::_stat64(folder.c_str(), &facts) != 0 || !(facts.st_mode & _S_IFDIR)) throw output_folder_missing(folder, output);
    // Asked of the system itself: the C runtime's stat does not know NUL,
    // CON or a named pipe, none of which can be renamed onto.
    const HANDLE existing = CreateFileA(output.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION about {};
        const bool folder_there = type == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &about) &&
                                  (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(existing);
        if (folder_there) throw output_is_a_folder(output);
        if (type != FILE_TYPE_DISK) throw output_not_a_file(output);
    }
    std::string prefix = folder;
    if (!prefix.empty() && !is_separator(prefix.back())) prefix += '\\';
    descriptor_ = create_temporary(
        prefix, output,
        [](const std::string& name) {
            // A new name only, never opened through a link or junction there.
            const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : errno_of(error);
                return -1;
            }
            const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (descriptor < 0) {
                CloseHandle(handle);
                errno = EIO;
            }
            return descriptor;
        },
        temporary_);
    // Hidden, as the leading dot makes it elsewhere.
    SetFileAttributesA(temporary_.c_str(), FILE_ATTRIBUTE_HIDDEN);
}

temporary_output::~temporary_output()
{
    if (descriptor_ >= 0 && !standard_output_) ::_close(descriptor_);
    if (!committed_ && !temporary_.empty()) ::_unlink(temporary_.c_str());
}

void temporary_output::name_unnamed() {}

namespace system_calls {

int write_some(int descriptor, const void* data, std::size_t size, std::size_t& written)
{
    const auto chunk = static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30));
    const int count = ::_write(descriptor, data, chunk);
    if (count < 0) return errno;
    written = static_cast<std::size_t>(count);
    return count == 0 && size > 0 ? ENOSPC : 0;
}

int make_durable(int descriptor) { return ::_commit(descriptor) == 0 ? 0 : errno; }

int close_descriptor(int descriptor) { return ::_close(descriptor) == 0 ? 0 : errno; }

int replace_file(const std::string& from, const std::string& to)
{
    // The C runtime's rename refuses to replace an existing file; this one
    // replaces it in one step.
    SetFileAttributesA(from.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return errno_of(GetLastError());
}

} // namespace system_calls

} // namespace vorl
