/*
 * Measures, shortens and draws UTF-8 labels with FreeType. The common path is layout, which sizes
 * the faces, decodes the text, picks a face for each character and shapes each run of one face;
 * width, draw and fit all work from the glyphs and advance it yields. Positions stay in 26.6 fixed
 * point, 64 units to a pixel, until the last step. The faces, the current size and the characters
 * already looked up persist between calls and change even while measuring, so threads sharing one
 * renderer must take turns.
 */
#include "picture/text/text_renderer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "failure.h"
#include "picture/text/font_lookup.h"
#include "picture/text/text_shaping.h"

namespace vorl {

namespace {

// The header holds FreeType's handles as void pointers and so does without its includes; these
// casts bring the types back.
FT_Library as_library(void* p) { return static_cast<FT_Library>(p); }
FT_Face as_face(void* p) { return static_cast<FT_Face>(p); }

// Short of memory, FreeType's drivers fail to read a good font as one and
// call its format unknown: whether room for the font twice over can be had
// says whether the memory or the file is to blame.
bool room_for_font(const std::string& font_file)
{
    std::FILE* file = std::fopen(font_file.c_str(), "rb");
    // A file that cannot be opened says nothing about memory, so the constructor goes on to its
    // other causes.
    if (!file) return true;
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::max(0L, std::ftell(file));
    std::fclose(file);
    // Twice the file plus 1 MiB: a 3 MiB font asks for 7 MiB.
    const std::size_t room = 2 * static_cast<std::size_t>(size) + (std::size_t{1} << 20);
    void* probe = std::malloc(room);
    if (!probe) return false;
    // The volatile write keeps the compiler from dropping the otherwise unused allocation, and
    // with it the test.
    static_cast<volatile char*>(probe)[room - 1] = 0;
    std::free(probe);
    return true;
}

} // namespace

std::u32string decode_text(std::string_view text)
{
    std::vector<std::size_t> starts;
    return decode_text(text, starts);
}

std::u32string decode_text(std::string_view text, std::vector<std::size_t>& starts)
{
    std::u32string out;
    out.reserve(text.size());
    starts.clear();
    starts.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        int length = 0;
        char32_t code = 0;
        if (lead < 0x80) { length = 1; code = lead; }
        else if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1Fu; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0Fu; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; code = lead & 0x07u; }
        // A stray continuation byte leaves length at 0, and a sequence cut off by the end of the
        // text would be read past it; both are invalid here.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = byte(i + static_cast<std::size_t>(k));
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Indexed by sequence length, the least code that needs that many bytes. C1 81 decodes to
        // 0x41, below 0x80, so this overlong form is refused, as are surrogates and codes above
        // 0x10FFFF.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)))
            valid = false;
        starts.push_back(i);
        if (valid) {
            out.push_back(code);
            i += static_cast<std::size_t>(length);
        } else {
            // Only the lead byte is used up, so decoding picks up again at the very next one: E9
            // 74 gives U+00E9 and then "t".
            out.push_back(lead);
            ++i;
        }
    }
    return out;
}

void fail_when_out_of_descriptors(const char* probe, const std::string& doing)
{
    std::FILE* file = std::fopen(probe, "rb");
    // Saved at once, since fclose may change errno.
    const int error = errno;
    if (file) std::fclose(file);
    if (!file && (error == EMFILE || error == ENFILE))
        throw failure(vorl_internal_error, "cannot " + doing + ": " +
                                               (error == EMFILE ? "this process has as many files open as its limit allows"
                                                                : "the system has as many files open as it allows"));
}

text_renderer::text_renderer(const std::string& font_file)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw std::bad_alloc();
    library_ = library;
    FT_Face face = nullptr;
    if (const FT_Error error = FT_New_Face(library, font_file.c_str(), 0, &face); error != 0) {
        // The destructor does not run when a constructor throws, so the library is released here.
        FT_Done_FreeType(library);
        // Memory is ruled out first, then descriptors; only what remains is reported as a font
        // problem.
        if (error == FT_Err_Out_Of_Memory || !room_for_font(font_file)) throw std::bad_alloc();
        // With no descriptor to be had, the font is not to blame.
        fail_when_out_of_descriptors(font_file.c_str(), "load the font " + quoted(font_file));
        throw failure(vorl_font_missing, "the font " + quoted(font_file) + " cannot be loaded");
    }
    faces_.push_back(face);
}

text_renderer::~text_renderer()
{
    // Faces go before the library, because FT_Done_FreeType would destroy those still open and
    // leave these handles dangling. Releasing a face also runs the finalizer that frees its
    // HarfBuzz font.
    for (void* face : faces_) FT_Done_Face(as_face(face));
    FT_Done_FreeType(as_library(library_));
}

void text_renderer::size(int pixel_size)
{
    // All loaded faces share one size, so a repeated size costs nothing. A face added later has to
    // be sized on its own, as faces_for does.
    if (pixel_size == current_size_) return;
    for (void* face : faces_) FT_Set_Pixel_Sizes(as_face(face), 0, static_cast<FT_UInt>(pixel_size));
    current_size_ = pixel_size;
}

std::vector<std::size_t> text_renderer::faces_for(const std::u32string& codes)
{
    const auto holder = [&](char32_t code) {
        for (std::size_t f = 0; f < faces_.size(); ++f)
            if (FT_Get_Char_Index(as_face(faces_[f]), code) != 0) return f;
        // One past the last face means that none holds the character.
        return faces_.size();
    };
    // Fallbacks are asked for once per character the loaded faces lack.
    std::u32string missing;
    // The insert comes last, so only characters that no face holds are recorded. A recorded one is
    // not asked for again, even if no fallback was found, which spares a font search on each
    // label. Control characters are left out.
    for (char32_t code : codes)
        if (code >= 0x20 && holder(code) == faces_.size() && looked_up_.insert(code).second) missing.push_back(code);
    if (!missing.empty()) {
        for (const font_face_file& file : find_fallback_fonts(missing)) {
            FT_Face face = nullptr;
            if (FT_New_Face(as_library(library_), file.path.c_str(), file.index, &face) != 0) continue;
            bool useful = false;
            // The look-up may offer faces that hold none of the missing characters, so each is
            // checked before it is kept.
            for (char32_t code : missing) useful = useful || FT_Get_Char_Index(face, code) != 0;
            if (!useful) {
                FT_Done_Face(face);
                continue;
            }
            // Sized here because size() returns early while the pixel size stays the same.
            if (current_size_ > 0) FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(current_size_));
            faces_.push_back(face);
        }
    }
    std::vector<std::size_t> chosen;
    chosen.reserve(codes.size());
    for (char32_t code : codes) {
        // Searched again, as faces_ may have grown above. A character still without a face goes to
        // the main font, which shows its missing-glyph shape.
        const std::size_t f = holder(code);
        chosen.push_back(f == faces_.size() ? 0 : f);
    }
    return chosen;
}

std::vector<text_renderer::placed_glyph> text_renderer::layout(std::string_view text, int pixel_size, long& advance)
{
    // Must precede shaping, since the advances depend on the size set on the face.
    size(pixel_size);
    const std::u32string codes = decode_text(text);
    const std::vector<std::size_t> chosen = faces_for(codes);
    std::vector<placed_glyph> placed;
    advance = 0;
    // Each run of characters from one face is shaped as a whole.
    for (std::size_t start = 0; start < codes.size();) {
        std::size_t end = start + 1;
        while (end < codes.size() && chosen[end] == chosen[start]) ++end;
        FT_Face face = as_face(faces_[chosen[start]]);
        for (const shaped_glyph& glyph : shape_run(face, std::u32string_view(codes).substr(start, end - start))) {
            // The shaper counts clusters from the start of its run; adding start makes them index
            // the whole text, which fit relies on.
            placed.push_back({face, glyph.index, advance + glyph.x_offset, glyph.y_offset, start + glyph.cluster});
            advance += glyph.x_advance;
        }
        start = end;
    }
    return placed;
}

int text_renderer::width(std::string_view text, int pixel_size)
{
    long advance = 0;
    layout(text, pixel_size, advance);
    // Rounded up to whole pixels: 130 units give 193 >> 6 = 3.
    return static_cast<int>((advance + 63) >> 6);
}

int text_renderer::cap_height(int pixel_size)
{
    size(pixel_size);
    FT_Face face = as_face(faces_.front());
    // The digit 0 stands for capitals too; if it cannot be loaded, 70% of the size is used, 14 for
    // 20.
    if (FT_Load_Char(face, U'0', FT_LOAD_DEFAULT) != 0) return pixel_size * 7 / 10;
    return static_cast<int>((face->glyph->metrics.horiBearingY + 63) >> 6);
}

void text_renderer::draw(canvas& target, int x, int baseline, std::string_view text, int pixel_size,
                         rgb colour, align where)
{
    long advance = 0;
    const std::vector<placed_glyph> glyphs = layout(text, pixel_size, advance);
    if (where != align::left) {
        const int w = static_cast<int>((advance + 63) >> 6);
        x -= where == align::centre ? w / 2 : w;
    }
    const long origin = static_cast<long>(x) << 6;
    for (const placed_glyph& placed : glyphs) {
        FT_Face face = as_face(placed.face);
        // Outlines only: some CJK faces carry one-bit bitmaps for small sizes.
        if (FT_Load_Glyph(face, placed.index, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP) != 0) continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        // The loop below reads one byte of coverage per pixel, which only the grey mode provides.
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        const int left = static_cast<int>((origin + placed.x) >> 6) + glyph->bitmap_left;
        // Canvas rows grow downwards while FreeType's y grows upwards, hence the subtractions.
        const int top = baseline - static_cast<int>(placed.y >> 6) - glyph->bitmap_top;
        // Rows are stepped by pitch, not width, as FreeType may pad them.
        for (unsigned j = 0; j < bitmap.rows; ++j)
            for (unsigned i = 0; i < bitmap.width; ++i)
                target.blend(left + static_cast<int>(i), top + static_cast<int>(j), colour,
                             bitmap.buffer[static_cast<std::ptrdiff_t>(j) * bitmap.pitch + i]);
    }
}

std::string text_renderer::fit(std::string_view text, int pixel_size, int max_width)
{
    long advance = 0;
    const std::vector<placed_glyph> glyphs = layout(text, pixel_size, advance);
    if (((advance + 63) >> 6) <= max_width) return std::string(text);
    // The whole text is shaped once: no start longer than the characters
    // of the glyphs that begin within the width (and one more) can fit.
    // The longest start that does is then found by halving among those
    // alone, so that a title of any length costs one shaping of it and a
    // few of what fits, not one of the whole for each character taken off.
    std::vector<std::size_t> starts;
    // The byte offsets let the text be cut between characters, never inside a UTF-8 sequence.
    const std::u32string codes = decode_text(text, starts);
    std::size_t most = 0;
    for (const placed_glyph& glyph : glyphs)
        if (glyph.x <= static_cast<long>(max_width) << 6) most = std::max(most, glyph.code + 1);
    most = std::min(codes.size(), most + 1);
    const std::string ellipsis = "\xE2\x80\xA6";
    const auto start_of = [&](std::size_t count) {
        // There is no start recorded past the last character, so the full count takes the whole
        // text.
        return std::string(text.substr(0, count < codes.size() ? starts[count] : text.size()));
    };
    // Fewer than fails characters may fit, and fits is the best count so far. With most at 5, 3 is
    // tried first; if it fits, 4 is next, and if that fails the answer is 3. Zero is never
    // measured, so a very small max_width still yields the bare ellipsis.
    std::size_t fits = 0, fails = most + 1;
    while (fails - fits > 1) {
        const std::size_t middle = fits + (fails - fits) / 2;
        // Measured together with the ellipsis and shaped anew, because a cut can change how the
        // neighbouring characters are shaped.
        if (width(start_of(middle) + ellipsis, pixel_size) <= max_width)
            fits = middle;
        else
            fails = middle;
    }
    return start_of(fits) + ellipsis;
}

} // namespace vorl
