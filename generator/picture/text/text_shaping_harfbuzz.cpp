#include "picture/text/text_shaping.h"

#include <memory>
#include <mutex>

#include <hb-ft.h>
#include <hb.h>

namespace vorl {

namespace {

// HarfBuzz makes its default language on first use and publishes it with
// its own atomics, which the thread sanitizer cannot see inside a library
// it did not instrument.  Made once here, before any shaping, every render
// reads it after that, also in the sanitizer's eyes.
void make_default_language()
{
    static std::once_flag once;
    std::call_once(once, [] { hb_language_get_default(); });
}

// FreeType hands its finalizer the face, not the data.
void destroy_font(void* face)
{
    hb_font_destroy(static_cast<hb_font_t*>(static_cast<FT_Face>(face)->generic.data));
}

// The face's HarfBuzz font, made on its first run and kept in the face's
// own slot for a client's data until FreeType lets the face go: the
// labels of a picture are shaped with one font rather than each with a new
// one, whose tables HarfBuzz would read again every time.
hb_font_t* font_of(FT_Face face)
{
    auto* font = static_cast<hb_font_t*>(face->generic.data);
    if (font) {
        // The face may have been sized anew since.
        hb_ft_font_changed(font);
        return font;
    }
    // Not referencing the face: the face owns the font.
    font = hb_ft_font_create(face, nullptr);
    // Hinted advances, the same as the glyphs are drawn with.
    hb_ft_font_set_load_flags(font, FT_LOAD_DEFAULT);
    face->generic.data = font;
    face->generic.finalizer = &destroy_font;
    return font;
}

} // namespace

std::vector<shaped_glyph> shape_run(FT_Face face, std::u32string_view run)
{
    make_default_language();
    hb_font_t* font = font_of(face);
    const std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
    hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const std::uint32_t*>(run.data()), static_cast<int>(run.size()),
                        0, static_cast<int>(run.size()));
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(font, buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer.get(), &count);
    std::vector<shaped_glyph> glyphs;
    glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        glyphs.push_back(
            {info[i].codepoint, info[i].cluster, position[i].x_advance, position[i].x_offset, position[i].y_offset});
    return glyphs;
}

} // namespace vorl
