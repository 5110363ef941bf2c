// The system seam on Windows: the library is loaded from pnglib\ beside
// this program, the cores come from the process's affinity mask.
#include "system.h"

#include "path_text.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include <bitset>
#include <cstdio>
#include <thread>

namespace vorl_cli {

// Windows finds a program's libraries beside it, never in a folder under
// it, so the library in pnglib\ next to this program is loaded by name.
entry_function load_entry(std::string& problem)
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string library(path, length < MAX_PATH ? length : 0);
    library = library.substr(0, library.find_last_of("\\/") + 1) + "pnglib\\vorl.dll";
    HMODULE module = LoadLibraryExA(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    FARPROC entry = module ? GetProcAddress(module, "vorl_generate_spectrogram") : nullptr;
    if (!entry)
        problem = "cannot load the library '" + library + "' (Windows error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<entry_function>(reinterpret_cast<void*>(entry));
}

int usable_cores()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? static_cast<int>(reported) : 1;
}

bool errors_go_to_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool output_goes_to_terminal() { return _isatty(_fileno(stdout)) != 0; }

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

// The library itself refuses standard input as its own output; here it is
// enough that a redirected input is not taken for a second audio file.
bool standard_input_is(const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION input{}, file{};
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(GetStdHandle(STD_INPUT_HANDLE), &input) &&
                      GetFileInformationByHandle(handle, &file) &&
                      input.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
                      input.nFileIndexHigh == file.nFileIndexHigh && input.nFileIndexLow == file.nFileIndexLow;
    CloseHandle(handle);
    return same;
}

// The system's heap keeps freed blocks for reuse already.
void keep_freed_memory() {}

void open_closed_standard_streams()
{
    // A stream the program was started without has no handle behind its
    // descriptor (-2) or none at all.
    static const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        const intptr_t handle = ::_get_osfhandle(descriptor);
        if (handle != -1 && handle != -2) continue;
        const int opened = ::_open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) continue;
        if (opened != descriptor) {
            ::_dup2(opened, descriptor);
            ::_close(opened);
        }
        SetStdHandle(handles[descriptor], reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
        std::FILE* stream = descriptor == 0 ? stdin : descriptor == 1 ? stdout : stderr;
        if (::_fileno(stream) < 0) std::freopen("NUL", descriptor == 0 ? "r" : "w", stream);
    }
}

// Windows has no file size limit that ends a process.
void fail_writes_past_the_size_limit() {}

std::optional<std::int64_t> last_written(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!GetFileAttributesExW(path_of(path).c_str(), GetFileExInfoStandard, &facts)) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32 |
                                     facts.ftLastWriteTime.dwLowDateTime);
}

bool process_runs(long id)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

long this_process() { return static_cast<long>(GetCurrentProcessId()); }

// A folder in the user's own temporary folder, which others may not enter.
int make_private_folder(const std::string& path)
{
    if (CreateDirectoryA(path.c_str(), nullptr)) return 0;
    return GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
}

bool is_own_folder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace vorl_cli
