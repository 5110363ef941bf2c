// The JSON lines' file on Windows: LockFileEx, and no file written through
// a link or junction.
#include "shared_file.h"

#include <windows.h>

#include <cerrno>
#include <stdexcept>

#include "failure.h"
#include "system/windows_errors.h"

namespace vorl_cli {

namespace {

// Keeps one handle open on a file that several runs append to, and turns Windows errors into errno
// values for callers. The constructor opens or creates the file or throws file_refused; the other
// methods work on the handle it stored. Finding the end and writing there are separate steps in
// append, so a caller needs lock() around them, and around any read_all or truncate that the
// append relies on.
HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

shared_file::shared_file(const std::string& path) : path_(path)
{
    const auto refuse = [&](const std::string& why) {
        throw file_refused("cannot use " + vorl::quoted(path) + " for the JSON lines: " + why);
    };
    // Looked at first so that a refusal can name its reason; a path with no file yet passes on to
    // be created.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            refuse("it is a link or a junction, which is not written through");
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) refuse("it is a folder");
        if (attributes & FILE_ATTRIBUTE_READONLY) refuse("it is read-only");
    }
    // Other runs may have the file open at the same time; only the lock keeps their changes apart.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    HANDLE handle = CreateFileA(path.c_str(), access, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The reparse flag opens a link itself, not its target, so one put there after the attributes
    // were read is still caught by the check on the handle.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
        handle = CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) refuse("its folder does not exist");
        if (error == ERROR_ACCESS_DENIED) refuse("no permission to write it");
        refuse("Windows error " + std::to_string(error));
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION facts {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &facts) ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        refuse("it is not a regular file");
}

shared_file::~shared_file()
{
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

int shared_file::lock()
{
    // Zero offset and the largest length lock bytes not yet written too. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits for its turn.
    OVERLAPPED whole {};
    return LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)
               ? 0
               : vorl::errno_of(GetLastError());
}

void shared_file::unlock()
{
    // Must name the same range as lock(), or the unlock fails.
    OVERLAPPED whole {};
    UnlockFileEx(as_handle(handle_), 0, MAXDWORD, MAXDWORD, &whole);
}

int shared_file::read_all(std::string& bytes)
{
    bytes.clear();
    char buffer[1 << 16];
    for (std::uint64_t at = 0;;) {
        OVERLAPPED from {};
        // The offset is split in two halves: at = 0x100010000 gives Offset 0x10000 and OffsetHigh
        // 1.
        from.Offset = static_cast<DWORD>(at & 0xffffffffu);
        from.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD count = 0;
        if (!ReadFile(as_handle(handle_), buffer, sizeof buffer, &count, &from)) {
            const DWORD error = GetLastError();
            // A read at an explicit offset at the end fails with this error, which here means all
            // was read.
            return error == ERROR_HANDLE_EOF ? 0 : vorl::errno_of(error);
        }
        if (count == 0) return 0;
        bytes.append(buffer, count);
        at += count;
    }
}

int shared_file::truncate(std::int64_t size)
{
    LARGE_INTEGER at;
    at.QuadPart = size;
    // SetEndOfFile cuts at the file pointer, so the pointer moves first.
    if (!SetFilePointerEx(as_handle(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(as_handle(handle_)))
        return vorl::errno_of(GetLastError());
    return 0;
}

int shared_file::append(const std::string& bytes)
{
    const HANDLE handle = as_handle(handle_);
    LARGE_INTEGER end {};
    const LARGE_INTEGER nowhere {};
    // Moving by zero from the end also yields the old length, kept for the rollback.
    if (!SetFilePointerEx(handle, nowhere, &end, FILE_END)) return vorl::errno_of(GetLastError());
    DWORD written = 0;
    const bool wrote = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (wrote && written == bytes.size()) return 0;
    // The part that went out is taken back: no line is left cut short.
    const int error = wrote ? ENOSPC : vorl::errno_of(GetLastError());
    // With 500 bytes before and 20 of 80 written, this cuts 520 back to 500. The error is saved
    // beforehand, as these calls may replace it.
    truncate(end.QuadPart);
    return error;
}

} // namespace vorl_cli
