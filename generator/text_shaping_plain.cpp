/*
 * Looks up each character's glyph and loads it to read its advance; both offsets stay zero.
 */
#include "text_shaping.h"

namespace vorl {

std::vector<shaped_glyph> shape_run(FT_Face face, std::u32string_view run)
{
    std::vector<shaped_glyph> glyphs;
    glyphs.reserve(run.size());
    for (char32_t code : run) {
        const FT_UInt index = FT_Get_Char_Index(face, code);
        long advance = 0;
        // A glyph that fails to load stays in the run with zero advance.
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0) advance = face->glyph->advance.x;
        glyphs.push_back({index, advance, 0, 0});
    }
    return glyphs;
}

} // namespace vorl
