// The system seam on Windows: the library is loaded from pnglib\ beside
// this program, the cores come from the process's affinity mask.
#include "system.h"

#include <io.h>
#include <windows.h>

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

} // namespace vorl_cli
