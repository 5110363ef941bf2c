// Labels drawn with a real font, found by the system's own means
// (font_lookup.h), shaped (text_shaping.h) and rendered by FreeType;
// characters the font lacks come from fallback faces.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "picture/canvas.h"

namespace vorl {

// Code points of a UTF-8 text; bytes that are not UTF-8 are taken as
// Latin-1, which is what a file name that is not UTF-8 most often is.
std::u32string decode_text(std::string_view text);
// The same, with where each character starts in `text` in `starts`.
std::u32string decode_text(std::string_view text, std::vector<std::size_t>& starts);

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
    // ellipsis when shortened.  In time linear in the text's length: the
    // text is shaped once whole, then only as much of it as can fit.
    std::string fit(std::string_view text, int pixel_size, int max_width);

private:
    struct placed_glyph {
        void* face;
        unsigned index;
        long x, y;      // 26.6, from the pen's start
        std::size_t code; // the first character it stands for
    };
    std::vector<placed_glyph> layout(std::string_view text, int pixel_size, long& advance);
    // The face for each character: the first that holds it, else the main.
    std::vector<std::size_t> faces_for(const std::u32string& codes);
    void size(int pixel_size);
    void* library_ = nullptr;
    std::vector<void*> faces_; // the labels' font first, then fallbacks
    std::set<char32_t> looked_up_;
    int current_size_ = 0;
};

} // namespace vorl
