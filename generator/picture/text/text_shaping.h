// Glyphs for a run of text in one face, shaped by HarfBuzz
// (text_shaping_harfbuzz.cpp) on every system.
#pragma once

#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vorl {

// Positions in 26.6 fixed point, as FreeType gives them.
struct shaped_glyph {
    unsigned index = 0;
    unsigned cluster = 0; // the first character of the run it stands for
    long x_advance = 0;
    long x_offset = 0;
    long y_offset = 0;
};

// `face` is sized already; its glyphs load with FT_LOAD_DEFAULT.
std::vector<shaped_glyph> shape_run(FT_Face face, std::u32string_view run);

} // namespace vorl
