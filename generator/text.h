// Labels drawn with a real font, found by the system's own means
// (font_lookup_*.cpp) and rendered by FreeType.
#pragma once

#include <string>
#include <string_view>

#include "canvas.h"

namespace vorl {

// The file of a sans-serif font: DejaVu Sans through fontconfig; on Windows
// Segoe UI, Arial or Tahoma from the system's fonts, else the DejaVu Sans
// shipped beside the library.  Throws vorl::failure when there is none.
std::string find_font_file();

// Code points of a UTF-8 text; bytes that are not UTF-8 are taken as
// Latin-1, which is what a file name that is not UTF-8 most often is.
std::u32string decode_text(std::string_view text);

enum class align { left, centre, right };

class text_renderer {
public:
    explicit text_renderer(const std::string& font_file);
    ~text_renderer();
    text_renderer(const text_renderer&) = delete;
    text_renderer& operator=(const text_renderer&) = delete;

    int width(std::string_view text, int pixel_size);
    // Height above the baseline of capital letters and digits.
    int cap_height(int pixel_size);
    // Draws with the baseline at `baseline` and `x` placed as `where` says.
    void draw(canvas& target, int x, int baseline, std::string_view text, int pixel_size, rgb colour,
              align where = align::left);
    // The longest start of `text` that fits in `max_width`, ended by an
    // ellipsis when shortened.
    std::string fit(std::string_view text, int pixel_size, int max_width);

private:
    void size(int pixel_size);
    void* library_ = nullptr;
    void* face_ = nullptr;
    int current_size_ = 0;
};

} // namespace vorl
