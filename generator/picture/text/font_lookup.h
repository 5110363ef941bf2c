// Where the labels' fonts come from: one interface, one backend per system
// (font_lookup_fontconfig.cpp on Linux, font_lookup_win32.cpp on Windows).
#pragma once

#include <string>
#include <vector>

namespace vorl {

// The file of a sans-serif font: DejaVu Sans through fontconfig; on Windows
// Segoe UI, Arial or Tahoma from the system's fonts, else the DejaVu Sans
// shipped beside the library.  Throws vorl::failure when there is none.
std::string find_font_file();

// Throws vorl_internal_error naming the cause, "cannot DOING: ...", when
// `probe` cannot be opened for want of file descriptors: a font that
// cannot be had for that reason is not missing.
void fail_when_out_of_descriptors(const char* probe, const std::string& doing);

// A face in a font file; collections (.ttc) hold several.
struct font_face_file {
    std::string path;
    int index = 0;
};

// Faces that hold some of the characters `missing`, best first, for the
// glyphs the labels' font lacks (CJK in a file name): fontconfig's fallback
// list; on Windows the system's CJK fonts where present.  May be empty.
std::vector<font_face_file> find_fallback_fonts(const std::u32string& missing);

} // namespace vorl
