// Glyphs for a run of text in one face: HarfBuzz where the build has it
// (text_shaping_harfbuzz.cpp), else one glyph per character at its own
// advance (text_shaping_plain.cpp, the Windows build).
#pragma once

#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vorl {

// Positions in 26.6 fixed point, as FreeType gives them.
struct shaped_glyph {
    unsigned index = 0;
    long x_advance = 0;
    long x_offset = 0;
    long y_offset = 0;
};

// `face` is sized already; its glyphs load with FT_LOAD_DEFAULT.
std::vector<shaped_glyph> shape_run(FT_Face face, std::u32string_view run);

} // namespace vorl
