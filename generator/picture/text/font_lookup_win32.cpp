// Where the labels' font is on Windows, which has no fontconfig: the
// system's own sans-serif faces, else the copy of DejaVu Sans the build puts
// in "fonts" beside the library.
#include <array>
#include <string>
#include <vector>

#include <windows.h>

#include "failure.h"
#include "picture/text/font_lookup.h"

namespace vorl {

namespace {

bool is_file(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder of the library this code is in, with a trailing separator;
// empty when Windows cannot say.
std::string library_folder()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&library_folder), &self))
        return {};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string folder(path, length);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

} // namespace

std::string find_font_file()
{
    constexpr std::array system_faces = {"segoeui.ttf", "arial.ttf", "tahoma.ttf"};
    char windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    std::string fonts;
    if (length > 0 && length < MAX_PATH) {
        fonts = std::string(windows, length);
        if (fonts.back() != '\\') fonts += '\\';
        fonts += "Fonts\\";
        for (const char* face : system_faces)
            if (is_file(fonts + face)) return fonts + face;
    }
    const std::string shipped = library_folder() + "fonts\\DejaVuSans.ttf";
    if (is_file(shipped)) return shipped;
    throw failure(vorl_font_missing, "no font for the labels was found: neither Segoe UI, Arial nor Tahoma in " +
                                         quoted(fonts.empty() ? std::string("the Windows fonts folder") : fonts) +
                                         ", nor " + quoted(shipped));
}

std::vector<font_face_file> find_fallback_fonts(const std::u32string&)
{
    // Without fontconfig's coverage lists: the CJK faces Windows ships,
    // whichever are there; the renderer keeps those that hold a missing
    // character.
    constexpr std::array cjk_faces = {"msyh.ttc", "msgothic.ttc", "malgun.ttf", "simsun.ttc", "mingliu.ttc"};
    std::vector<font_face_file> found;
    char windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return found;
    std::string fonts(windows, length);
    if (fonts.back() != '\\') fonts += '\\';
    fonts += "Fonts\\";
    for (const char* face : cjk_faces)
        if (is_file(fonts + face)) found.push_back({fonts + face, 0});
    return found;
}

} // namespace vorl
